// The control socket: one fixed-size request record per connection, one reply record back
// (two for the system update request).
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "threads.h"
#include "wemb.h"

namespace {

// Serves requests from local clients over a Unix socket. command_handler accepts connections and
// gives each a thread, where handle_request reads one whole record and passes it to
// handle_control_msg. That function acts on the code, reuses the record as the answer and sends it
// through a callback, whose last flag closes the connection. Requests run side by side and share
// the capture switches, entry lists and log paths with the rest of the daemon. Codes 0 and 7 end
// in reload, which signals the process to stop.
constexpr const char* kSocketPath = "/data/local/tmp/wemb/wemb_sock";
constexpr int kReplyCode = 12;

void sleep_seconds(int n) { std::this_thread::sleep_for(std::chrono::seconds(n)); }

// Returns len once the whole record is in, 0 when the peer closed first, or a negative value on
// error, so the caller need only compare the result with len.
ssize_t recv_all(int fd, char* buf, size_t len) {
    size_t got = 0;
    while (got < len) {
        const ssize_t n = ::recv(fd, buf + got, len - got, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(len);
}

ssize_t send_all(int fd, const char* buf, size_t len) {
    size_t sent = 0;
    while (sent < len) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE for the
        // process.
        const ssize_t n = ::send(fd, buf + sent, len - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 1) return n;
        sent += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(len);
}

bool plain_chars(const char* text, const char* extra) {
    for (const char* p = text; *p != '\0'; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && std::strchr(extra, *p) == nullptr)
            return false;
    return true;
}

// Whether `path` (of letters, digits, "/", ".", "_" and "-") names a file inside the log
// tree of this storage: no ".." part, no part that starts with "-", and its folder, links
// resolved, still inside the tree.
bool inside_log_tree(const char* path) {
    if (!plain_chars(path, "/._-")) return false;
    const std::string p = path;
    const std::string root = current_log_path;
    // The added slash keeps sibling folders out: with the root /a/log, the path /a/log2/x fails
    // because its first seven characters are /a/log2 and not /a/log/.
    if (p.compare(0, root.size() + 1, root + "/") != 0) return false;
    for (size_t start = 0; start <= p.size();) {
        size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        const std::string part = p.substr(start, end - start);
        if (part == ".." || part == "." || (!part.empty() && part[0] == '-')) return false;
        start = end + 1;
    }
    char real_root[PATH_MAX], real_dir[PATH_MAX];
    // The file itself may not exist yet, so only its folder is resolved; realpath fails for a
    // missing folder, and the path is then refused.
    const std::string dir = p.substr(0, p.rfind('/'));
    if (::realpath(root.c_str(), real_root) == nullptr ||
        ::realpath(dir.c_str(), real_dir) == nullptr)
        return false;
    const std::string r = real_root, d = real_dir;
    return d == r || d.compare(0, r.size() + 1, r + "/") == 0;
}

// A plain file name for an archive: letters, digits, ".", "_" and "-", not starting with
// "-" or ".".
bool plain_file_name(const char* name) {
    return name[0] != '\0' && name[0] != '-' && name[0] != '.' && plain_chars(name, "._-");
}

// Capture is switched off before the trees are removed, and reload(0) then ends the process
// without flushing the streams first. The empty-path test covers external_log_path, which is blank
// until init_external_storage has run.
int handle_clear_logs() {
    if (bt_running) operate_bt_status("false", nullptr);
    capture_state = 0;
    // The trees are removed by walking them, never through a shell line.
    for (const char* path : {kInternalLogPath, static_cast<const char*>(external_log_path),
                             "/storage/sdcard0/quib/SYSDUMP/", "/storage/sdcard0/quib/ap/SYSDUMP/",
                             "/storage/sdcard1/quib/SYSDUMP/", "/storage/sdcard1/quib/ap/SYSDUMP/"})
        if (path[0] != '\0') rm_rf(path);
    reload(0);
    return 0;
}

// Works only while the logs are on external storage. The snapshots are taken first so that the
// archive holds them, and the archive goes to the storage root, beside the wemb folder rather than
// inside the tree being packed.
int handle_dump_logs(const char* name) {
    if (entry_is_internal()) return -1;
    if (!plain_file_name(name)) return -1;
    capture_all(snap_list);
    capture_snap_by_name(snap_list, "getprop", nullptr);
    const std::string archive = format_text("%s/%s", external_storage_root, name);
    const char* argv[] = {
        "tar",  "czf", archive.c_str(), "-C", external_storage_root, "wemb", kInternalLogPath,
        nullptr};
    return run_argv(argv) == 0 ? 0 : -1;
}

int handle_screenshot(const char* text) {
    // wemb_main sets startup_done at the end of its start, after log_dir_name has been chosen, so
    // the default path below is complete.
    if (capture_state != 1 || !startup_done) return -1;
    std::string path = text;
    if (path.empty()) {
        const std::string dir = format_text("%s/%s/misc", current_log_path, log_dir_name);
        if (make_dir(dir.c_str(), 0770) != 0 && errno != EEXIST) {
            WEMB_LOG_AS("handle_request", "%s: mkdir %s failed. [%d]\n", dir.c_str());
            ::exit(0);
        }
        const time_t now = ::time(nullptr);
        struct tm tm {};
        localtime_r(&now, &tm);
        // At 15:04:09 this gives screenshot_15-04-09.jpg in the misc folder of the current log
        // directory.
        path = format_text("%s/screenshot_%02d-%02d-%02d.jpg", dir.c_str(), tm.tm_hour, tm.tm_min,
                           tm.tm_sec);
    } else if (!inside_log_tree(path.c_str())) {
        return -1;
    }
    return capture_screenshot(path.c_str()) >= 0 ? 0 : -1;
}

void system_update() {
    // A folder's 0755 line must follow its recursive 0644 line, which also takes the search bit
    // from the folder itself.
    static const char* const kCommands[] = {
        "mount -o remount /system",
        "cp -r /sdcard/gms/system/priv-app/*.apk /system/priv-app/.",
        "chmod -R 0644 /system/priv-app/",
        "chmod 0755 /system/priv-app",
        "cp -r /sdcard/gms/system/app/*.apk /system/app/.",
        "chmod -R 0644 /system/app/",
        "chmod 0755 /system/app/",
        "cp -r /sdcard/gms/system/framework/*.jar /system/framework/.",
        "chmod -R 0644 /system/framework/",
        "chmod 0755 /system/framework/",
        "cp -r /sdcard/gms/system/etc/permissions/*.xml /system/etc/permissions/.",
        "chmod -R 0644 /system/etc/permissions/",
        "chmod 0755 /system/etc/permissions/",
        "cp -r /sdcard/gms/system/lib/*.so /system/lib/.",
        "chmod 0644 /system/lib/*",
        "chmod 0755 /system/lib/*",
        "cp -r /sdcard/gms/system/tts/ /system/",
        "chmod -R 0644 /system/tts/",
        "chmod 0755 /system/tts/",
    };
    // Passing the command through %s keeps its text from being read as a format.
    for (const char* cmd : kCommands) do_cmd(nullptr, 0, 1, "%s", cmd);
}

void handle_request(int fd) {
    control_msg msg{};
    if (recv_all(fd, reinterpret_cast<char*>(&msg), sizeof msg) != sizeof msg) {
        WEMB_LOG_AS("handle_request", "%s: recv data failed! [%d]\n");
        ::close(fd);
        return;
    }
    // fd is captured by value and closed on the last reply, whether or not the send worked, so a
    // path through handle_control_msg must end with exactly one reply marked last.
    handle_control_msg(msg, [fd](const control_msg& reply, bool last) {
        send_all(fd, reinterpret_cast<const char*>(&reply), sizeof reply);
        if (last) ::close(fd);
    });
}

int listen_socket() {
    // bind needs the folder to exist and refuses a path already present, so a socket file left by
    // an earlier run is removed first.
    mkdirs(kWorkDir);
    ::unlink(kSocketPath);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        WEMB_LOG_AS("command_handler", "%s: create socket failed! [%d]\n");
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, kSocketPath, sizeof addr.sun_path - 1);
    // The file gets its owner-and-group mode before the socket listens, so no client can
    // connect while it is open to everyone.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(kSocketPath, 0660) != 0) {
        WEMB_LOG_AS("command_handler", "%s: bind socket failed! [%d]\n");
        ::close(fd);
        return -1;
    }
    if (::listen(fd, 5) != 0) {
        WEMB_LOG_AS("command_handler", "%s: listen socket failed! [%d]\n");
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void handle_control_msg(control_msg& msg, const control_reply& reply) {
    // The text is used only as a terminated string, whatever the client sent.
    msg.text[sizeof msg.text - 1] = '\0';
    // Answered before reload, because reload signals this process to end and the client might
    // otherwise get nothing.
    if (msg.code == 0) {
        control_msg ok{};
        ok.code = kReplyCode;
        std::snprintf(ok.text, sizeof ok.text, "OK");
        reply(ok, true);
        reload(1);
        return;
    }
    bool ok = false;
    bool report = false;
    switch (msg.code) {
        case 1:
            capture_snap_by_name(snap_list, msg.text, nullptr);
            ok = true;
            break;
        case 2:
            capture_all(snap_list);
            ok = true;
            break;
        case 3:
        case 4:
            break;
        case 5:
            capture_state = 0;
            sleep_seconds(3);
            break;
        case 6:
            flush_all_streams();
            gen_state_report(msg.text, sizeof msg.text);
            report = true;
            break;
        case 7:
            ok = handle_clear_logs() == 0;
            break;
        case 8:
            ok = handle_dump_logs(msg.text) == 0;
            break;
        case 9:
            ok = handle_screenshot(msg.text) == 0;
            break;
        case 10:
            flush_all_streams();
            ok = true;
            break;
        case 11:
            if (make_dir("/data/log", 0770) != 0 && errno != EEXIST)
                WEMB_LOG_AS("handle_request", "%s: mkdir /data/log failed. [%d]\n");
            save_cp_ring = 1;
            ok = true;
            break;
        case 13: {
            system_update();
            std::snprintf(msg.text, sizeof msg.text, "All done. Successful.\n");
            // Sent while msg.code is still 13; the closing record repeats this text with code 12.
            reply(msg, false);
            ok = true;
            break;
        }
        default:
            WEMB_LOG_AS("handle_request", "%s: wrong cmd cmd: %d %s. [%d]\n", msg.code, msg.text);
            break;
    }
    msg.code = kReplyCode;
    // Text sent by the client is returned as it came, and OK or FAIL is filled in only when the
    // field is empty. A code 1 request naming getprop is thus answered with getprop.
    if (!report && msg.text[0] == '\0')
        std::snprintf(msg.text, sizeof msg.text, "%s", ok ? "OK" : "FAIL");
    reply(msg, true);
}

// Runs on its own thread for the life of the process. It retries every two seconds until the
// socket listens, then detaches a thread per connection, so a slow request does not hold up the
// next.
void command_handler() {
    int server;
    while ((server = listen_socket()) < 0) sleep_seconds(2);
    for (;;) {
        const int fd = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            WEMB_LOG_AS("command_handler", "%s: accept failed! [%d]\n");
            // The pause keeps a lasting accept error from spinning the loop and flooding the log.
            sleep_seconds(1);
            continue;
        }
        // If no thread can be started, no handler owns fd, so it is closed here.
        try {
            std::thread(handle_request, fd).detach();
        } catch (const std::system_error&) {
            WEMB_LOG_AS("command_handler", "%s: sock thread create error [%d]\n");
            ::close(fd);
        }
    }
}

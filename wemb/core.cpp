// The daemon core: signals, the step and reload properties, storage choice, the log tree of
// the boot with its history, the boot loader log, the capture threads, reload, and the
// periodic storage checks.
#include <cutils/properties.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "threads.h"
#include "wemb.h"

namespace {

// Starts the daemon, chooses where logs go and keeps watch over that storage. wemb_main sets up
// signals and the control thread, reads properties and configuration, resolves the external root,
// prepares a log folder and starts the capture threads; it then loops, flushing streams and
// checking space. Settings are not reread in place: reload marks a property and sends SIGTERM,
// signal_watcher flushes and exits, and the next start reads the mark. The step property, kept
// between starts, decides whether a start opens a new log folder or continues the old one.
int step = 0;
int reload_flag = 0;
// Set while capture is off because the internal storage ran low, so that it resumes when
// space returns.
std::atomic<int> stopped_for_space{0};

int signal_pipe[2] = {-1, -1};
volatile sig_atomic_t pending_signal = 0;

void sleep_seconds(int n) { std::this_thread::sleep_for(std::chrono::seconds(n)); }

int property_int(const char* key, const char* fallback) {
    char value[PROPERTY_VALUE_MAX];
    property_get(key, value, fallback);
    return std::atoi(value);
}

// Termination and ignored signals only note the signal and wake the watcher thread, which
// logs and acts outside the handler.
void sig_handler1(int sig) {
    pending_signal = sig;
    // One byte is enough for a signal number, and write is among the calls allowed inside a
    // handler.
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(signal_pipe[1], &b, 1);
}

// A crash ends the process at once with a status that says so.
void crash_handler(int sig) { ::_exit(128 + sig); }

void signal_watcher() {
    for (;;) {
        unsigned char b = 0;
        const ssize_t n = ::read(signal_pipe[0], &b, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        const int sig = b;
        if (sig == SIGPIPE || sig == SIGALRM) {
            // The log keeps its historic spelling.
            WEMB_LOG_AS("sig_handler2", "%s: get a signal %d, lgnore. [%d]\n", sig);
            continue;
        }
        WEMB_LOG_AS("sig_handler1", "%s: get a signal %d, exit(0). [%d]\n", sig);
        // _exit skips the usual flushing of stdio buffers, so the streams are flushed by hand
        // first.
        flush_open_streams();
        ::_exit(0);
    }
}

// The flags stay zero, so an interrupted blocking call may return EINTR instead of restarting; the
// loops around recv, send and read retry for this reason.
void install(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(sig, &sa, nullptr) != 0)
        WEMB_LOG_AS("setup_signals", "%s: Couldn't establish signal handler (%d): %m [%d]\n", sig);
}

// The pipe and its reader come before the handlers, which write to the pipe from their first
// signal on. If the pipe cannot be made, no handler is installed and the default actions stay.
void setup_signals() {
    if (::pipe2(signal_pipe, O_CLOEXEC) != 0) {
        WEMB_LOG_AS("setup_signals", "%s: Couldn't establish signal handler (%d): %m [%d]\n", 0);
        return;
    }
    std::thread(signal_watcher).detach();
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM}) install(sig, sig_handler1);
    for (int sig : {SIGBUS, SIGSEGV, SIGABRT, SIGILL, SIGFPE}) install(sig, crash_handler);
}

void handle_wemb_property() {
    step = property_int("wemb.step", "0");
    reload_flag = property_int("wemb.reload", "0");
    // Cleared at once, so that one reload request affects a single start.
    property_set("wemb.reload", "0");
    WEMB_LOG_AS("handle_wemb_property", "%s: wemb.step = %d, wemb.reload = %d [%d]\n", step,
                reload_flag);
}

void copy_root(const char* value) {
    std::memset(external_storage_root, 0, sizeof external_storage_root);
    std::strncpy(external_storage_root, value, sizeof external_storage_root - 1);
    // A root too long for the path and its "/wemb" is refused rather than cut.
    const std::string path = std::string(external_storage_root) + "/wemb";
    // The path is five characters longer than the root and needs a terminator: a root of 122
    // characters gives 127 and fits the 128-byte array, while 123 gives 128 and ends the process.
    if (path.size() >= sizeof external_log_path || std::strlen(value) > 127) {
        WEMB_LOG_AS("init_external_storage", "%s: external storage path %s too long [%d]\n", value);
        ::exit(0);
    }
    std::memcpy(external_log_path, path.c_str(), path.size() + 1);
}

// The storage variable named by the type, or the end of the start when it is not set.
const char* storage_variable(const char* var, int t) {
    const char* value = var != nullptr ? std::getenv(var) : nullptr;
    if (value == nullptr) {
        WEMB_LOG_AS("init_external_storage",
                    "%s: SECOND_STORAGE_TYPE is %d, but can't find the external storage "
                    "environment [%d]\n",
                    t);
        ::exit(0);
    }
    return value;
}

// Chooses the environment variable that names the external root. SECOND_STORAGE_TYPE takes
// precedence when set: 0 or 1 requires EXTERNAL_STORAGE, 2 requires SECONDARY_STORAGE, and another
// value ends the start. Otherwise persist.storage.type decides; above 2, or unset and so taken as
// 3, it prefers the secondary variable and falls back to the other.
void init_external_storage() {
    std::memset(external_storage_root, 0, sizeof external_storage_root);
    if (const char* type = std::getenv("SECOND_STORAGE_TYPE")) {
        const int t = std::atoi(type);
        const char* var = t == 0 || t == 1 ? "EXTERNAL_STORAGE"
                          : t == 2         ? "SECONDARY_STORAGE"
                                           : nullptr;
        copy_root(storage_variable(var, t));
        return;
    }
    const int t = property_int("persist.storage.type", "3");
    if (t > 2) {
        const char* value = std::getenv("SECONDARY_STORAGE");
        if (value == nullptr) value = std::getenv("EXTERNAL_STORAGE");
        if (value == nullptr) {
            WEMB_LOG_AS("init_external_storage",
                        "%s: Can't find the external storage environment [%d]\n");
            ::exit(0);
        }
        copy_root(value);
        return;
    }
    copy_root(storage_variable(t == 2 ? "SECONDARY_STORAGE" : "EXTERNAL_STORAGE", t));
}

// With an empty external_log_path this compares zero characters and yields true, so
// init_external_storage has to run first.
bool config_is_external() {
    return std::strncmp(config_log_path, external_log_path, std::strlen(external_log_path)) == 0;
}

// Free space of `path`: blocks available times block size, divided by `unit`; -1 on error.
long long free_space(const char* path, long long unit) {
    struct statfs st {};
    if (::statfs(path, &st) != 0) return -1;
    // Widening before the product avoids a 32-bit overflow: 2,000,000 blocks of 4096 bytes are
    // 8,192,000,000 bytes, or 8,000,000 with a unit of 1024. The division rounds down.
    return static_cast<long long>(st.f_bavail) * static_cast<long long>(st.f_bsize) / unit;
}

void handler_internal_log_size() {
    if (make_dir(kInternalLogPath, 0770) != 0 && errno != EEXIST) {
        WEMB_LOG_AS("handler_internal_log_size", "%s: mkdir %s failed. [%d]\n", kInternalLogPath);
        ::exit(0);
    }
    const long long f = free_space(kInternalLogPath, 1024);
    if (f < 0) {
        capture_state = 0;
        WEMB_LOG_AS("handler_internal_log_size", "%s: statfs %s return err, disable wemb [%d]\n",
                    kInternalLogPath);
        return;
    }
    if (f > 9) {
        // Takes four fifths of the space beyond 5120 KB and divides it by twelve, rounding down at
        // each division: 1,000,000 KB free gives 994,880, then 198,976, then 795,904 and finally
        // 66,325.
        internal_log_size_kb = static_cast<int>((f - 5120) / 5 * 4 / 12);
        WEMB_LOG_AS("handler_internal_log_size", "%s: set internal log size %dKB [%d]\n",
                    internal_log_size_kb.load());
    } else {
        capture_state = 0;
        WEMB_LOG_AS("handler_internal_log_size",
                    "%s: internal available space %dM is not enough, disable wemb [%d]\n",
                    static_cast<int>(f));
    }
}

void create_log_dir() {
    const time_t now = ::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so a tm_year of 124 becomes 24 and prints as
    // 2024. The leading 20 is how use_ori_log_dir and handler_last_dir recognise a log folder.
    std::snprintf(log_dir_name, sizeof log_dir_name, "20%02d-%02d-%02d-%02d-%02d-%02d",
                  tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    const std::string dir = format_text("%s/%s", current_log_path, log_dir_name);
    if (make_dir(dir.c_str(), 0770) != 0 && errno != EEXIST) {
        WEMB_LOG_AS("create_log_dir", "%s: mkdir %s failed. [%d]\n", dir.c_str());
        ::exit(0);
    }
}

// Continues in the folder of an earlier start. It takes the first name beginning with 20 that
// readdir returns, in no sorted order, and makes a new folder when there is none or the directory
// cannot be opened.
void use_ori_log_dir() {
    DIR* d = ::opendir(current_log_path);
    if (d == nullptr) {
        WEMB_LOG_AS("use_ori_log_dir", "%s: Can't open %s. [%d]\n", current_log_path);
    } else {
        while (dirent* de = ::readdir(d)) {
            if (std::strncmp(de->d_name, "20", 2) == 0) {
                std::snprintf(log_dir_name, sizeof log_dir_name, "%.127s", de->d_name);
                ::closedir(d);
                return;
            }
        }
        ::closedir(d);
    }
    create_log_dir();
}

void move_folder(const std::string& from, const std::string& to) {
    WEMB_LOG_AS("rename_history_folder", "%s: rename_history_folder rename  from  %s to %s  [%d]\n",
                from.c_str(), to.c_str());
    // rename does not create missing folders, so the target's parent is made first; this is what
    // creates last_log on first use.
    mkdirs_parent(to.c_str());
    int rc;
    do {
        rc = ::rename(from.c_str(), to.c_str());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        util_log(util_log_level, 0, "wemb<error> rename %s -> %s %s %s\n", from.c_str(), to.c_str(),
                 "failed:", strerror(errno));
    WEMB_LOG_AS("rename_history_folder", "%s: rename_history_folder  %s->%s[%d] [%d]\n",
                from.c_str(), to.c_str(), rc);
}

// Retires the previous log folder into last_log, where 00 is the newest and 03 the oldest. With
// 00-a, 01-b, 02-c and 03-d present, 03-d is deleted, 02-c becomes 03-c, 01-b becomes 02-b, 00-a
// becomes 01-a, and the previous folder moves in as 00.
void handler_last_dir() {
    WEMB_LOG_AS("handler_last_dir", "%s: current_log_path  is :%s [%d]\n", current_log_path);
    DIR* d = ::opendir(current_log_path);
    if (d == nullptr) {
        WEMB_LOG_AS("handler_last_dir", "%s: open %s error! [%d]\n", current_log_path);
        return;
    }
    std::string top;
    while (dirent* de = ::readdir(d))
        if (std::strncmp(de->d_name, "20", 2) == 0) top = de->d_name;
    ::closedir(d);
    WEMB_LOG_AS("handler_last_dir", "%s: find top path name  is :%s [%d]\n", top.c_str());

    const std::string history = format_text("%s/last_log", current_log_path);
    std::vector<std::string> names;
    if (DIR* h = ::opendir(history.c_str())) {
        while (dirent* de = ::readdir(h)) names.emplace_back(de->d_name);
        ::closedir(h);
    }
    // Older folders move up first, so no rename lands on a name still in use.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::atoi(a.c_str()) > std::atoi(b.c_str());
    });
    for (const std::string& name : names) {
        if (name == "." || name == "..") continue;
        const int n = std::atoi(name.c_str());
        const std::string path = history + "/" + name;
        const size_t dash = name.find('-');
        if (n < 3 && dash != std::string::npos) {
            WEMB_LOG_AS("rename_history_folder",
                        "%s: rename_history_folder p_dirent->d_name is %s number  is %d, p_start "
                        "is %s [%d]\n",
                        name.c_str(), n, name.c_str() + dash);
            move_folder(path, history + "/" + format_text("%02d", n + 1) + name.substr(dash));
        } else if (n >= 3) {
            WEMB_LOG_AS("handler_last_dir",
                        "%s: need delete this dir :%s,  keep history num is :%d ....... [%d]\n",
                        path.c_str(), 4);
            rm_rf(path.c_str());
        }
    }
    if (!top.empty())
        move_folder(format_text("%s/%s", current_log_path, top.c_str()),
                    format_text("%s/%02d-%s", history.c_str(), 0, top.c_str()));
}

// Copies the boot loader's log from physical memory to misc/uboot.log. Address and size come from
// the kernel command line as hexadecimal numbers: boot_ram_log=0x9e000000,0x40000 means 262,144
// bytes from that address. A missing flag or a failed open or mapping is logged, and the start
// goes on without the file.
void handle_uboot_log() {
    const int cmd = ::open("/proc/cmdline", O_RDONLY | O_CLOEXEC);
    if (cmd < 0) {
        WEMB_LOG_AS("handle_uboot_log", "%s: open proc file cmdline error! [%d]\n");
        return;
    }
    // One zeroed byte more than read can fill, so the text is terminated for strstr.
    char text[2049] = {};
    const ssize_t n = ::read(cmd, text, 2048);
    ::close(cmd);
    if (n < 0) {
        WEMB_LOG_AS("handle_uboot_log", "%s: read cmdline error [%d]\n");
        return;
    }
    const char* flag = std::strstr(text, "boot_ram_log=");
    if (flag == nullptr) {
        WEMB_LOG_AS("handle_uboot_log", "%s: can not get boot_ram_log flag in cmdline [%d]\n");
        return;
    }
    const char* value = flag + std::strlen("boot_ram_log=");
    unsigned long address = 0, size = 0;
    const char* comma = std::strchr(value, ',');
    const char* blank = std::strpbrk(value, " \n");
    // The comma must come before the next blank, or it belongs to another argument; size then
    // stays 0 and no mapping is attempted.
    if (comma != nullptr && (blank == nullptr || comma < blank)) {
        address = std::strtoul(value, nullptr, 16);
        size = std::strtoul(comma + 1, nullptr, 16);
    }
    const int mem = ::open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
    if (mem < 0) {
        WEMB_LOG_AS("handle_uboot_log", "%s: could not open /dev/mem/ [%d]\n");
        return;
    }
    void* map = size == 0 ? MAP_FAILED
                          : ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, mem,
                                   static_cast<off_t>(address));
    if (map == MAP_FAILED) {
        WEMB_LOG_AS("handle_uboot_log", "%s: can not map region! [%d]\n");
        ::close(mem);
        return;
    }
    const std::string path = format_text("%s/%s/misc/uboot.log", current_log_path, log_dir_name);
    mkdirs_parent(path.c_str());
    const int out = open_log_file(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    if (out < 0) {
        WEMB_LOG_AS("handle_uboot_log", "%s: create log file error! [%d]\n");
    } else {
        write_all(out, static_cast<const char*>(map), size);
        ::close(out);
    }
    if (::munmap(map, size) != 0) WEMB_LOG_AS("handle_uboot_log", "%s: munmap failed! [%d]\n");
    ::close(mem);
}

bool misc_on() {
    const config_entry* misc = misc_entry.load();
    return misc != nullptr && !misc->off;
}

// Full preparation happens at one value of step per storage: 0 for internal, 1 for external. At
// other values the existing folder is continued. Both preparing branches raise wemb.step, so the
// next start on the same storage does not repeat the work.
void handle_top_logdir() {
    if (make_dir(current_log_path, 0770) != 0 && errno != EEXIST) {
        WEMB_LOG_AS("handle_top_logdir", "%s: mkdir %s failed. [%d]\n", current_log_path);
        ::exit(0);
    }
    if (!entry_is_internal()) {
        WEMB_LOG_AS("handle_top_logdir", "%s: wemb use external storage [%d]\n");
        if (step == 1) {
            // The old folder must move away before the new one is made, or the new one could be
            // taken for history. The boot loader log and the dropbox archive come later because
            // both are written below log_dir_name.
            handler_last_dir();
            create_log_dir();
            capture_startup_snaps(snap_list);
            if (misc_on()) handle_uboot_log();
            do_cmd(nullptr, 0, 1, "tar czf %s/%s/dropbox.tgz /data/system/dropbox",
                   current_log_path, log_dir_name);
            // Written last, so a start cut short before this point is prepared again.
            property_set("wemb.step", "2");
        } else {
            use_ori_log_dir();
        }
    } else {
        WEMB_LOG_AS("handle_top_logdir", "%s: wemb use internal storage [%d]\n");
        if (step == 0) {
            handler_last_dir();
            create_log_dir();
            capture_startup_snaps(snap_list);
            if (misc_on()) handle_uboot_log();
            property_set("wemb.step", "1");
        } else {
            use_ori_log_dir();
        }
    }
}

// Runs while logs go to internal storage in place of the configured external one. Once the card
// shows up, reload(1) ends the process so that the next start can select it; the loop merely waits
// in the meantime.
void monitor_sdcard() {
    while (config_is_external()) {
        if (sdcard_mounted() == 1) {
            if (step == 0) sleep_seconds(10);
            reload(1);
        }
        sleep_seconds(10);
    }
}

// Command text of the low-volume notice (two blanks before the number, as receivers expect).
void send_low_volume(long long mb) {
    do_cmd(nullptr, 0, 1, "%s %d",
           "am startservice -a wembui.intent.action.LOW_VOLUME --ei freespace ",
           static_cast<int>(mb));
}

}  // namespace

int sdcard_mounted() {
    if (property_int("persist.storage.type", "-1") == 1) {
        char value[PROPERTY_VALUE_MAX];
        property_get("init.svc.fuse_sdcard0", value, "");
        return std::strncmp(value, "running", 7) == 0 ? 1 : 0;
    }
    FILE* f = std::fopen("/proc/mounts", "re");
    if (f == nullptr) {
        WEMB_LOG_AS("sdcard_mounted", "%s: can't open '/proc/mounts' [%d]\n");
        return 0;
    }
    char line[2048];
    int mounted = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // strstr finds an empty string in every line, so without the first test an unset root
        // would count as mounted.
        if (external_storage_root[0] != '\0' && std::strstr(line, external_storage_root)) {
            mounted = 1;
            break;
        }
    }
    std::fclose(f);
    return mounted;
}

// Ends the process so that a new start can pick up the changes. The property is set before the
// signal, because the process may end at any time after it. The call itself can return, since
// signal_watcher does the exiting on another thread, so callers must be ready to carry on briefly.
void reload(int flush) {
    WEMB_LOG_AS("reload", "%s: wemb reload. [%d]\n");
    if (bt_running) operate_bt_status("false", nullptr);
    if (flush == 1) flush_all_streams();
    property_set("wemb.reload", "1");
    ::kill(::getpid(), SIGTERM);
}

// On external storage low space leads only to a notice, and a missing log folder to a reload. On
// internal storage capture stops at 34 MB or less and resumes at 35 MB or more. Capture switched
// off for another reason is left off.
void check_available_volume() {
    if (!entry_is_internal() && config_is_external()) {
        const long long mb = free_space(external_storage_root, 1 << 20);
        if (capture_state != 1) return;
        if (mb < 0) {
            WEMB_LOG_AS("check_available_volume", "%s: statfs %s return err! [%d]\n",
                        external_storage_root);
            return;
        }
        const std::string dir = format_text("%s/wemb/", external_storage_root);
        if (DIR* d = ::opendir(dir.c_str())) {
            ::closedir(d);
        } else {
            WEMB_LOG_AS("check_available_volume", "%s: wemb dir %s not exist ,reload [%d]\n",
                        dir.c_str());
            reload(0);
            return;
        }
        if (mb >= 1 && mb <= 49) {
            WEMB_LOG_AS("check_available_volume", "%s: sdcard available %dM [%d]\n",
                        static_cast<int>(mb));
            send_low_volume(mb);
            // Keeps low-space notices at least five minutes apart; the main loop, with its
            // flushing, waits here too.
            sleep_seconds(300);
        }
        return;
    }
    if (capture_state != 1 && !stopped_for_space) return;
    const long long mb = free_space(current_log_path, 1 << 20);
    if (mb < 0) {
        WEMB_LOG_AS("check_available_volume", "%s: statfs %s return err! [%d]\n", current_log_path);
        return;
    }
    if (stopped_for_space) {
        // Capture stopped for want of space starts again once there is room; older logs
        // are never deleted to make it.
        if (mb > 34) {
            WEMB_LOG_AS("check_available_volume",
                        "%s: internal available %dM is enough, enable wemb [%d]\n",
                        static_cast<int>(mb));
            stopped_for_space = 0;
            capture_state = 1;
            start_capture_threads();
        }
        return;
    }
    if (mb > 34) return;
    WEMB_LOG_AS("check_available_volume",
                "%s: internal available %dM is not enough, disable wemb [%d]\n",
                static_cast<int>(mb));
    send_low_volume(mb);
    // Marks this stop as one that may be undone. Without the flag, the test of capture_state above
    // would return on later checks and capture would stay off.
    stopped_for_space = 1;
    capture_state = 0;
}

void start_capture_threads() {
    // The running flag keeps a thread from being started again when capture resumes while some
    // threads are still going.
    for (const capture_thread& t : capture_threads)
        if (t.running->load() == 0) std::thread(t.body).detach();
}

// The order matters: config_is_external needs both the path chosen by parse_config and the root
// found by init_external_storage. The umask of 0 lets modes such as 0770 apply in full to what is
// created later.
int wemb_main() {
    WEMB_LOG_AS("main", "%s: wemb begin to work. [%d]\n");
    ::umask(0);
    setup_signals();
    std::thread(command_handler).detach();
    handle_wemb_property();
    parse_config();
    init_external_storage();
    if (config_is_external()) {
        if (sdcard_mounted()) {
            // A start not caused by reload waits ten seconds before using the mounted storage; a
            // reload goes straight on.
            if (reload_flag != 1) sleep_seconds(10);
            current_log_path = external_log_path;
        } else {
            // Without the card, logs go to internal storage, and monitor_sdcard polls for it if
            // capture is on.
            current_log_path = kInternalLogPath;
            if (capture_state == 1) std::thread(monitor_sdcard).detach();
        }
    } else {
        current_log_path = kInternalLogPath;
    }
    if (capture_state == 2 && modem_running == 0) std::thread(modem_log_handler).detach();
    if (capture_state == 1) {
        if (entry_is_internal()) handler_internal_log_size();
        // Tested again because handler_internal_log_size may have just switched capture off.
        if (capture_state == 1) handle_top_logdir();
        capture_all(snap_list);
        if (capture_state == 1) start_capture_threads();
        startup_done = 1;
    }
    for (;;) {
        sleep_seconds(5);
        flush_all_streams();
        check_available_volume();
    }
}

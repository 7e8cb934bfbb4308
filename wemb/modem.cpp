// Modem and connectivity-processor logs from their diagnostic devices, the low-power ring of
// the main modem, the memory dump on an assert, and the monitor of the modem control and
// connectivity daemons' notifications.
#include <cutils/properties.h>
#include <cutils/sockets.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "threads.h"
#include "wemb.h"

namespace {

constexpr size_t kModemRead = 32768;
// Holds 64 full reads of kModemRead. It must stay larger than one read, because the ring stores a
// piece whole.
constexpr size_t kRingSize = 2097152;
constexpr int kReadsPerWake = 8;

// One row per modem, found by the first three characters of an entry's name. The command must take
// four strings (log path, log directory, folder, name) and then six integers from year to second,
// in that order; cp0 gives a name such as cp0_memory_202403-05-14-07-09.log.
struct modem_info {
    const char* name;
    const char* enable_property;
    const char* diag_property;
    const char* proc_command;  // the dump's copy from the modem's memory file
};

// The cp2 name keeps its own time format without dashes, as the readers of those files
// expect.
constexpr modem_info kModems[] = {
    {"cp0", "persist.modem.w.enable", "ro.modem.w.diag",
     "cat /proc/cpw/mem >> %s/%s/%s/%s_memory_%d%02d-%02d-%02d-%02d-%02d.log"},
    {"cp1", "persist.modem.t.enable", "ro.modem.t.diag",
     "cat /proc/cpt/mem >> %s/%s/%s/%s_memory_%d%02d-%02d-%02d-%02d-%02d.log"},
    {"cp2", "ro.modem.wcn.enable", "ro.modem.wcn.diag",
     "cat /proc/cpwcn/mem >> %s/%s/%s/%s_memory_%d%02d%02d%02d%02d%02d.log"},
};

// The monitor thread raises these flags and the modem loop clears them once handled. current_modem
// is stored before the flag is raised, so a loop that sees the flag also finds a modem.
std::atomic<int> modem_assert{0}, modem_reset{0}, modem_alive{0};
std::atomic<config_entry*> current_modem{nullptr};

void sleep_seconds(int n) { std::this_thread::sleep_for(std::chrono::seconds(n)); }

// Null for an entry that is not a modem. handle_init_modem_state and open_modem_diag use the
// result unchecked, so they may be called only for entries that pass is_modem.
const modem_info* info_of(const config_entry* e) {
    for (const modem_info& m : kModems)
        if (e->name.compare(0, 3, m.name) == 0) return &m;
    return nullptr;
}

bool is_modem(const config_entry* e) { return info_of(e) != nullptr; }

// Text that is not a number counts as 0, so with a fallback of "0" an unset or malformed switch
// reads as off.
int property_int(const char* key, const char* fallback) {
    char value[PROPERTY_VALUE_MAX];
    property_get(key, value, fallback);
    return std::atoi(value);
}

struct tm local_now() {
    const time_t now = ::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    return tm;
}

void handle_init_modem_state(config_entry* e) {
    char value[PROPERTY_VALUE_MAX];
    property_get(info_of(e)->enable_property, value, "");
    // An unset property leaves the entry as configured; a value of 0 switches it off.
    if (value[0] != '\0' && std::atoi(value) == 0) e->off = 1;
    WEMB_LOG_AS("handle_init_modem_state", "%s: Init %s state is '%s'. [%d]\n", e->name.c_str(),
                e->off ? "disable" : "enable");
}

// The device path is looked up at each opening. If the open fails, open_device also switches the
// entry off.
int open_modem_diag(config_entry* e) {
    char device[PROPERTY_VALUE_MAX];
    property_get(info_of(e)->diag_property, device, "");
    return open_device(e, device);
}

// Leaves 0 as the mark of a closed device, which the dump and the main loop test for. Calling it
// again is harmless.
void close_device(config_entry* e) {
    if (e->fd > 0) ::close(e->fd);
    e->fd = 0;
}

// Picks the modem by how the message begins: "WCN..." is cp2, "TD..." is cp1 and "W " with its
// space is cp0. The first entry with that name becomes current_modem. An unknown beginning or a
// modem that is not configured returns 0 and leaves current_modem unchanged.
int match_modem_by_message(const char* text) {
    const char* prefix = nullptr;
    if (std::strncmp(text, "WCN", 3) == 0)
        prefix = "cp2";
    else if (std::strncmp(text, "TD", 2) == 0)
        prefix = "cp1";
    else if (std::strncmp(text, "W ", 2) == 0)
        prefix = "cp0";
    if (prefix == nullptr) return 0;
    for (config_entry* e = stream_list; e != nullptr; e = e->next) {
        if (e->name.compare(0, 3, prefix) == 0) {
            current_modem = e;
            return 1;
        }
    }
    return 0;
}

void handle_dump_plorn_dulp_info() {
    WEMB_LOG_AS("handle_dump_plorn_dulp_info", "%s: Start to dump DULP info. [%d]\n");
    const std::string dir = format_text("%s/%s/misc/dulp", current_log_path, log_dir_name);
    if (mkdirs(dir.c_str()) != 0) {
        WEMB_LOG_AS("handle_dump_plorn_dulp_info", "%s: mkdir %s failed. [%d]\n", dir.c_str());
        ::exit(0);
    }
    // Taken once, so the three copies share one time in their names, for example 09-05-30_smsg.log
    // and 09-05-30_sbuf.log.
    const struct tm tm = local_now();
    for (const char* part : {"smsg", "sbuf", "sblock"}) {
        const std::string from = format_text("/d/dulp/%s", part);
        const std::string to = format_text("%s/%02d-%02d-%02d_%s.log", dir.c_str(), tm.tm_hour,
                                           tm.tm_min, tm.tm_sec, part);
        cp_file(from.c_str(), to.c_str());
    }
}

void raise_flag(std::atomic<int>& flag, const char* text) {
    if (match_modem_by_message(text)) flag = 1;
}

// With the modemreset property non-zero an assert only raises the reset flag and nothing is
// dumped. With it at 0 the first test fails and the assert falls through to the last branch, which
// requests a memory dump. A blocked modem is dumped whatever the property says.
void handle_socket_modem(const char* text) {
    if (std::strstr(text, "Modem Assert") != nullptr &&
        property_int("persist.sys.zelk.modemreset", "0") != 0) {
        raise_flag(modem_reset, text);
        WEMB_LOG_AS("handle_socket_modem", "%s: waiting for Modem Alive. [%d]\n");
    } else if (std::strstr(text, "Modem Alive") != nullptr) {
        raise_flag(modem_alive, text);
    } else if (std::strstr(text, "Modem Assert") != nullptr ||
               std::strstr(text, "Modem Blocked") != nullptr) {
        raise_flag(modem_assert, text);
        handle_dump_plorn_dulp_info();
    }
}

void handle_socket_wcn(const char* text) {
    // The log property takes precedence over the reset property, so with both set the exception
    // leads to a dump. With neither set the exception is ignored.
    if (std::strstr(text, "WCN-CP2-EXCEPTION") != nullptr) {
        if (property_int("persist.sys.zelk.wcnlog", "0") != 0) {
            raise_flag(modem_assert, text);
            handle_dump_plorn_dulp_info();
        } else if (property_int("persist.sys.zelk.wcnreset", "0") != 0) {
            raise_flag(modem_reset, text);
            WEMB_LOG_AS("handle_socket_wcn", "%s: waiting for Modem Alive. [%d]\n");
        }
    } else if (std::strstr(text, "WCN-CP2-ALIVE") != nullptr) {
        raise_flag(modem_alive, text);
    }
}

// Tries twice, one second apart, and returns -1 if both attempts fail. The caller owns the
// returned descriptor.
int connect_socket_server(const char* name) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = socket_local_client(name, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
        if (fd >= 0) {
            WEMB_LOG_AS("connect_socket_server", "%s: bind server %s success [%d]\n", name);
            return fd;
        }
        if (attempt == 0) {
            WEMB_LOG_AS("connect_socket_server",
                        "%s: wemb bind server %s failed, try again. [%d]\n", name);
            sleep_seconds(1);
        }
    }
    WEMB_LOG_AS("connect_socket_server", "%s: bind server %s failed. [%d]\n", name);
    return -1;
}

// Appends the dump that the modem sends after the request to its memory file.
void handle_dump_modem_memory(config_entry* e) {
    WEMB_LOG_AS("handle_dump_modem_memory", "%s: Start to dump %s memory. [%d]\n", e->name.c_str());
    const modem_info* info = info_of(e);
    if (info == nullptr) {
        WEMB_LOG_AS("handle_dump_modem_memory", "%s: info name error %s. [%d]\n", e->name.c_str());
        return;
    }
    // Repeats until the two-byte request has been written whole, reopening the device between
    // tries. A device already closed goes straight to the reopening.
    while (e->fd <= 0 || write_all(e->fd, "3\n", 2) != 2) {
        close_device(e);
        sleep_seconds(1);
        // A device that cannot be opened again ends the dump instead of a retry for ever.
        if (open_modem_diag(e) < 0) return;
    }
    const struct tm tm = local_now();
    const std::string path =
        format_text("%s/%s/%s/%s_memory_%d%02d-%02d-%02d-%02d-%02d.log", current_log_path,
                    log_dir_name, e->folder.c_str(), e->name.c_str(), tm.tm_year + 1900,
                    tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    const int out = open_log_file(path.c_str(), O_WRONLY | O_CREAT | O_APPEND);
    if (out < 0) {
        WEMB_LOG_AS("handle_dump_modem_memory", "%s: open modem memory file failed! [%d]\n");
        return;
    }
    std::vector<char> buf(kModemRead);
    int pieces = 0;
    // The dump has no end mark that this loop looks for; three seconds without data are taken as
    // its end. The device is non-blocking, so EAGAIN just leads back to the poll. A read of 0
    // closes and reopens the device and the dump goes on into the same file.
    for (;;) {
        pollfd p{e->fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 3000);
        if (ready == 0) break;
        if (ready < 0) {
            WEMB_LOG_AS("handle_dump_modem_memory", "%s: select error [%d]\n");
            continue;
        }
        const ssize_t n = ::read(e->fd, buf.data(), buf.size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n > 0) {
            write_all(out, buf.data(), static_cast<size_t>(n));
            ++pieces;
        } else if (n == 0) {
            close_device(e);
            sleep_seconds(1);
            if (open_modem_diag(e) < 0) break;
        } else {
            WEMB_LOG_AS("handle_dump_modem_memory", "%s: fd=%d read %d is lower than 0 [%d]\n",
                        e->fd, static_cast<int>(n));
            sleep_seconds(1);
        }
    }
    // Few pieces mean that little came through the device: nine full reads are at most 294912
    // bytes. The memory is then copied from the modem's proc file instead, with a fresh time in
    // the name.
    if (pieces <= 9) {
        WEMB_LOG_AS("handle_dump_modem_memory_from_proc",
                    "%s: Start to dump %s memory for plorn. [%d]\n", e->name.c_str());
        const struct tm t = local_now();
        // Appended, so that a dump of the same second is kept beside the copy.
        do_cmd(nullptr, 0, 1, info->proc_command, current_log_path, log_dir_name, e->folder.c_str(),
               e->name.c_str(), t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
               t.tm_sec);
        WEMB_LOG_AS("handle_dump_modem_memory_from_proc",
                    "%s: Dump %s memory completed for plorn. [%d]\n", e->name.c_str());
    }
    // The log text keeps its historic spelling; log readers match it.
    WEMB_LOG_AS("handle_dump_modem_memory", "%s: select timeout ->save finsh [%d]\n");
    WEMB_LOG_AS("handle_dump_modem_memory", "%s: Dump %s memory completed. [%d]\n",
                e->name.c_str());
    ::close(out);
}

// The main modem's newest log in low-power mode.
struct modem_ring {
    std::vector<char> data = std::vector<char>(kRingSize, 0);
    size_t pos = 0;
    bool wrapped = false;

    void add(const char* p, size_t n) {
        // With pos at 2097000 and a piece of 500 bytes, the last 152 bytes are zeroed, the piece
        // goes to the start and pos becomes 500. Zeroing removes leftovers of the previous round,
        // which would otherwise appear in a saved file out of order. An exact fit wraps too, which
        // keeps pos below the size.
        if (pos + n >= data.size()) {
            std::memset(data.data() + pos, 0, data.size() - pos);
            std::memcpy(data.data(), p, n);
            wrapped = true;
            pos = n;
        } else {
            std::memcpy(data.data() + pos, p, n);
            pos += n;
        }
    }

    void save(const config_entry* e) const {
        const struct tm tm = local_now();
        const std::string path = format_text("%s/%s_%02d-%02d-%02d.log", "/data/log",
                                             e->name.c_str(), tm.tm_hour, tm.tm_min, tm.tm_sec);
        const int fd = open_log_file(path.c_str(), O_WRONLY | O_CREAT | O_APPEND);
        if (fd < 0) {
            WEMB_LOG_AS("modem_log_handler", "%s: open cp log file failed! [%d]\n");
            return;
        }
        // The older part goes first, so the file reads in order of arrival. The ring is not
        // emptied, and a later save repeats what is still in it.
        if (wrapped) write_all(fd, data.data() + pos, data.size() - pos);
        write_all(fd, data.data(), pos);
        ::close(fd);
    }
};

// Counts a piece only when it was taken whole, then lets the size check rotate the files. After a
// missing stream or a short write the stream is closed before gen_outfd replaces it. If that
// fails, fp stays null and the next piece tries again.
void write_modem_data(config_entry* e, const char* data, size_t n) {
    if (e->fp != nullptr && std::fwrite(data, 1, n, e->fp) == n) {
        e->bytes_written += static_cast<long long>(n);
        check_logfile_size(e);
        return;
    }
    close_stream(e);
    sleep_seconds(1);
    gen_outfd(e);
}

}  // namespace

// Runs in its own thread while the capture state is 1. The wait is limited to three seconds, so a
// change of state is noticed even when the sockets are silent.
void handle_modem_state_monitor() {
    struct server {
        const char* name;
        void (*handle)(const char*);
        int fd;
    };
    server servers[] = {{"korvud", handle_socket_modem, -1}, {"dorv", handle_socket_wcn, -1}};
    for (server& s : servers) s.fd = connect_socket_server(s.name);
    while (capture_state == 1) {
        std::vector<int> fds;
        // Unconnected servers are passed as -1 instead of being left out, because the returned
        // index is used on `servers`.
        for (server& s : servers) fds.push_back(s.fd);
        // One socket per wake-up, the modem control daemon's first.
        for (size_t i : wait_readable(fds, 3000)) {
            server& s = servers[i];
            // One byte more than is read, so the text stays zero-terminated for the string
            // searches even when 128 bytes arrive.
            char text[129] = {};
            const ssize_t n = ::read(s.fd, text, 128);
            if (n > 0) {
                WEMB_LOG_AS("handle_modem_state_monitor", "%s: get %d bytes %s [%d]\n",
                            static_cast<int>(n), text);
                s.handle(text);
            } else {
                WEMB_LOG_AS("handle_modem_state_monitor",
                            "%s: get 0 bytes, sleep 10s, reconnect socket. [%d]\n");
                ::close(s.fd);
                s.fd = -1;
                sleep_seconds(10);
                s.fd = connect_socket_server(s.name);
            }
            break;
        }
    }
    for (server& s : servers)
        if (s.fd >= 0) ::close(s.fd);
}

// Reads the modems until the capture state becomes 0. In state 2 the data of cp0 goes to a memory
// ring, otherwise each modem's data goes to its log file. Dumps and reopenings run in this same
// thread, so no modem is read while one lasts.
void modem_log_handler() {
    std::unique_ptr<modem_ring> ring;
    if (capture_state == 2) ring = std::make_unique<modem_ring>();
    std::vector<config_entry*> modems;
    for (config_entry* e = stream_list; e != nullptr; e = e->next) {
        if (e->off || !is_modem(e)) continue;
        handle_init_modem_state(e);
        if (e->off) continue;
        // Drops a stream and device left from an earlier run before new ones are opened, since
        // gen_outfd and open_device overwrite the old values.
        release_entry_io(e);
        if (capture_state != 2) gen_outfd(e);
        open_modem_diag(e);
        if (e->fd > 0) modems.push_back(e);
    }
    if (modems.empty()) {
        WEMB_LOG_AS("modem_log_handler", "%s: modem all disabled! [%d]\n");
        return;
    }
    if (capture_state != 2) std::thread(handle_modem_state_monitor).detach();
    modem_running = 1;
    std::vector<char> buf(kModemRead);
    while (capture_state != 0) {
        // The order matters when several flags are up: assert and reset close the device and alive
        // opens it again. With alive first, a reset seen in the same pass would leave the modem
        // closed.
        if (modem_assert) {
            if (config_entry* e = current_modem.load()) {
                WEMB_LOG_AS("modem_log_handler", "%s: Modem %s Assert! [%d]\n", e->name.c_str());
                handle_dump_modem_memory(e);
                close_device(e);
            }
            modem_assert = 0;
            // Set once the dump call has returned, whichever modem asserted and even if the dump
            // ended early.
            property_set("persist.sys.zelk.wcnlog.result", "1");
        }
        if (modem_reset) {
            if (config_entry* e = current_modem.load()) {
                WEMB_LOG_AS("modem_log_handler", "%s: Modem %s Reset! [%d]\n", e->name.c_str());
                close_device(e);
            }
            modem_reset = 0;
        }
        if (modem_alive) {
            if (config_entry* e = current_modem.load()) {
                WEMB_LOG_AS("modem_log_handler", "%s: Modem %s Alive! [%d]\n", e->name.c_str());
                close_device(e);
                open_modem_diag(e);
                // A modem whose device could not be opened at the start joins the list here. The
                // search prevents a second entry, which would have the same device polled twice.
                if (e->fd > 0 && std::find(modems.begin(), modems.end(), e) == modems.end())
                    modems.push_back(e);
            }
            modem_alive = 0;
        }
        std::vector<int> fds;
        // An entry that is off still takes a place, with 0 for its descriptor, so the index from
        // wait_readable fits `modems`.
        for (config_entry* e : modems) fds.push_back(e->off ? 0 : e->fd);
        for (size_t i : wait_readable(fds, 3000)) {
            config_entry* e = modems[i];
            // A busy device is drained a few full reads at a time.
            for (int round = 0; round < kReadsPerWake; ++round) {
                const ssize_t n = ::read(e->fd, buf.data(), buf.size());
                if (n == 0 || (n < 0 && (errno == EINTR || errno == EAGAIN))) break;
                if (n < 0) {
                    WEMB_LOG_AS("modem_log_handler", "%s: read %s log failed! [%d]\n",
                                e->name.c_str());
                    close_device(e);
                    sleep_seconds(1);
                    open_modem_diag(e);
                    break;
                }
                if (capture_state == 2) {
                    // In state 2 the other modems are still drained but their data is dropped. The
                    // ring exists only if the state was already 2 when the thread started, hence
                    // the test.
                    if (ring && e->name.compare(0, 3, "cp0") == 0) {
                        ring->add(buf.data(), static_cast<size_t>(n));
                        // The exchange takes the request and clears it in one step, so one request
                        // gives one file. It is noticed only when cp0 delivers data, and the piece
                        // just added is included.
                        if (save_cp_ring.exchange(0) == 1) ring->save(e);
                    }
                } else {
                    write_modem_data(e, buf.data(), static_cast<size_t>(n));
                }
                // A read that did not fill the buffer has emptied the device, which saves a
                // further call that would only return EAGAIN.
                if (static_cast<size_t>(n) < buf.size()) break;
            }
        }
    }
    modem_running = 0;
}

// Stream and auxiliary captures: the kernel and Android log buffers, memory-leak reports,
// packet capture and the Bluetooth snoop log.
#include <fcntl.h>
#include <log/logprint.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "threads.h"
#include "wemb.h"

namespace {

// Serves both as the most bytes taken by one read and as the length at which `format_kernel` stops
// holding an unfinished line.
constexpr size_t kReadSize = 5120;
constexpr size_t kKernelOutput = 10240;
// Bytes that stand before the message in each Android record; `format_record` subtracts them to
// check the length.
constexpr size_t kRecordHeader = 20;
constexpr const char* kBtConfig = "/data/misc/bluedroid/bt_stack.conf";

void sleep_seconds(int n) { std::this_thread::sleep_for(std::chrono::seconds(n)); }

// A name shorter than the prefix does not match, and anything may follow the prefix. The choice of
// device, format and thread rests on this test.
bool name_starts(const config_entry* e, const char* prefix) {
    return e->name.compare(0, std::strlen(prefix), prefix) == 0;
}

bool is_kernel(const config_entry* e) { return name_starts(e, "kernel"); }
bool is_android(const config_entry* e) {
    return name_starts(e, "main") || name_starts(e, "system") || name_starts(e, "radio") ||
           name_starts(e, "events");
}

// An entry named "main" reads /dev/log/main, while all kernel entries share one fixed path
// whatever follows "kernel" in their names.
std::string device_of(const config_entry* e) {
    return is_kernel(e) ? "/proc/kmsg" : format_text("%s/%s", "/dev/log", e->name.c_str());
}

// Gives the auxiliary threads their entry. Entries switched off are passed over, so null means
// none is enabled.
config_entry* first_on(const char* prefix) {
    for (config_entry* e = stream_list; e != nullptr; e = e->next)
        if (!e->off && name_starts(e, prefix)) return e;
    return nullptr;
}

// The local time prefix of one kernel read: "MM-DD HH:MM:SS.mmm ".
std::string kernel_prefix() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    const time_t t = tv.tv_sec;
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    // `strftime` answers the length without the terminator, so the milliseconds continue right
    // there: 14 characters such as "05-09 14:03:07", then ".042 " for 42913 microseconds.
    const size_t n = std::strftime(buf, sizeof buf, "%m-%d %H:%M:%S", &tm);
    std::snprintf(buf + n, sizeof buf - n, ".%03d ", static_cast<int>(tv.tv_usec / 1000));
    return buf;
}

// Writes `text` to the entry's file; a failed write reopens the file after a second.
void write_entry(config_entry* e, const std::string& text) {
    // `format_kernel` calls this with nothing when no line is complete; returning here keeps that
    // from being treated as a failed write.
    if (text.empty()) return;
    // A missing file takes the same way out as a short write. The text at hand is not tried again;
    // the reopened file receives the next one.
    if (e->fp != nullptr && std::fwrite(text.data(), 1, text.size(), e->fp) == text.size()) {
        // Counted only after a full write and before the size check, so the check sees the current
        // total.
        e->bytes_written += static_cast<long long>(text.size());
        check_logfile_size(e);
        return;
    }
    close_stream(e);
    sleep_seconds(1);
    gen_outfd(e);
}

// Formats one kernel read: each complete line gets the read's time prefix. A last line
// without its end waits in `partial` for the next read; output goes out in pieces of at
// most 10240 bytes, however many line ends the read holds.
void format_kernel(config_entry* e, std::string& partial, const char* data, size_t n) {
    const std::string prefix = kernel_prefix();
    // New data is joined to the tail of the previous read. A tail "ab" and the data "c\nd" make
    // one line "abc", and "d" stays for the next read.
    partial.append(data, n);
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t nl = partial.find('\n', start);
        if (nl == std::string::npos) break;
        const size_t len = nl + 1 - start;
        // The test comes before the line is added, so lines are not split between pieces: with
        // 10200 bytes gathered, a 19-byte prefix and a 40-byte line would make 10259, so the 10200
        // are written first.
        if (out.size() + prefix.size() + len > kKernelOutput) {
            write_entry(e, out);
            out.clear();
        }
        out += prefix;
        out.append(partial, start, len);
        start = nl + 1;
    }
    // `start` is just past the last line end, so one erase drops all the lines taken above and
    // keeps the tail.
    partial.erase(0, start);
    // A line longer than one read is written as it stands rather than held without end.
    if (partial.size() >= kReadSize) {
        // The added line end makes the next output start on a fresh line; the rest of the long
        // line then gets a prefix of its own.
        out += prefix;
        out += partial;
        out += '\n';
        partial.clear();
    }
    write_entry(e, out);
}

// Formats one Android log record into `out`; false when it is skipped.
bool format_record(config_entry* e, AndroidLogFormat* format, const EventTagMap* tags, char* record,
                   size_t n, std::string& out) {
    auto* header = reinterpret_cast<logger_entry*>(record);
    const size_t expected = header->len;
    // A 120-byte read must announce 100 bytes of message. The size is compared with the header
    // first because the subtraction is unsigned and would wrap for a shorter read.
    if (n < kRecordHeader || expected != n - kRecordHeader) {
        // A record that does not match its header is dropped; the next one is read.
        WEMB_LOG_AS("stream_log_handler",
                    "%s: wemb read: unexpected length. Expected %d, got %d\n [%d]\n",
                    static_cast<int>(expected), static_cast<int>(n) - 20);
        return false;
    }
    AndroidLogEntry entry{};
    // Receives the text decoded from an events record. The entry points into it, so it has to live
    // until the line has been formatted.
    char binary[1024];
    // Events records are binary and need the tag map to become text; the other buffers hold text
    // already.
    const int rc = name_starts(e, "events") ? android_log_processBinaryLogBuffer(
                                                  header, &entry, tags, binary, sizeof binary)
                                            : android_log_processLogBuffer(header, &entry);
    if (rc != 0) return false;
    char line[1024];
    size_t len = 0;
    char* text = android_log_formatLogLine(format, line, sizeof line, &entry, &len);
    if (text == nullptr) return false;
    out.assign(text, len);
    // The formatter uses `line` when the result fits and allocates otherwise, so only a different
    // pointer is freed, and only after the text has been copied to `out`.
    if (text != line) std::free(text);
    return true;
}

// Each device has its own tail, so pieces of unfinished lines from different devices never join.
// Only kernel entries use it.
struct Watched {
    config_entry* entry;
    std::string partial;
};

// Called after an end of file or a lasting read error. The pause limits how fast a failing device
// is retried, and it holds up the other streams too, since one thread reads them all.
void reopen_device(config_entry* e) {
    WEMB_LOG_AS("stream_log_handler", "%s: read %s log failed! [%d]\n", e->name.c_str());
    if (e->fd > 0) ::close(e->fd);
    // Zero stands for no device: `wait_readable` passes over such an entry.
    e->fd = 0;
    sleep_seconds(1);
    open_device(e, device_of(e).c_str());
}

}  // namespace

// One thread serves the kernel and Android buffers: it opens each enabled entry, then waits on all
// devices together and turns what is read into lines for the entry's file.
void stream_log_handler() {
    stream_running = 1;
    EventTagMap* tags = nullptr;
    bool tags_loaded = false;
    std::vector<Watched> watched;
    for (config_entry* e = stream_list; e != nullptr; e = e->next) {
        // The list also holds entries such as "bt", "tc" and "kmemleak", which have threads of
        // their own.
        if (e->off || !(is_kernel(e) || is_android(e))) continue;
        release_entry_io(e);
        open_device(e, device_of(e).c_str());
        gen_outfd(e);
        write_time_banner(e);
        // The map is loaded for the first events entry and shared by the rest. The flag records
        // the attempt, so a failed load is not repeated.
        if (name_starts(e, "events") && !tags_loaded) {
            tags_loaded = true;
            tags = android_openEventTagMap("/system/etc/event-log-tags");
        }
        // Events records cannot be decoded without the map, so the entry is switched off and its
        // device is not polled.
        if (name_starts(e, "events") && tags == nullptr) e->off = 1;
        // An entry whose device did not open is not watched in this run, though its file already
        // has the banner.
        if (e->fd > 0) watched.push_back({e, {}});
    }
    AndroidLogFormat* format = android_log_format_new();
    android_log_setPrintFormat(format, android_log_formatFromString("threadtime"));
    std::vector<char> buf(kReadSize + 1);
    while (capture_state == 1) {
        std::vector<int> fds;
        // An entry switched off is given 0 instead of being left out, because the answers of
        // `wait_readable` are positions in this list and must match those in `watched`.
        for (Watched& w : watched) fds.push_back(w.entry->off ? 0 : w.entry->fd);
        for (size_t i : wait_readable(fds, 3000)) {
            Watched& w = watched[i];
            config_entry* e = w.entry;
            const ssize_t n = ::read(e->fd, buf.data(), kReadSize);
            // Nothing is wrong with the device in these cases; the next round reads again.
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                reopen_device(e);
                continue;
            }
            // Kernel output is a stream whose lines may span reads, so it goes through `partial`.
            // An Android read is handled as one whole record.
            if (is_kernel(e)) {
                format_kernel(e, w.partial, buf.data(), static_cast<size_t>(n));
                continue;
            }
            std::string line;
            if (format_record(e, format, tags, buf.data(), static_cast<size_t>(n), line))
                write_entry(e, line);
        }
    }
    android_log_format_free(format);
    if (tags != nullptr) android_closeEventTagMap(tags);
    stream_running = 0;
}

// Each round clears the old suspects, asks for a scan, copies the report to a numbered file and
// then waits about 15 minutes.
void kmemleak_handler() {
    config_entry* e = first_on("kmemleak");
    if (e == nullptr) return;
    kmemleak_running = 1;
    // Static, so that it holds for the life of the process: a thread started again does not repeat
    // the command.
    static bool scan_off_written = false;
    int n = 0;
    int busy = 0;
    int missing = 0;
    while (capture_state == 1) {
        // While the switch is off the thread stays alive and looks again every minute.
        if (kmemleak_enabled == 0) {
            sleep_seconds(60);
            continue;
        }
        int fd = ::open("/sys/kernel/debug/kmemleak", O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            WEMB_LOG_AS("kmemleak_handler", "%s: open device error, errno=%d\n [%d]\n", errno);
            // Only a missing file is worth another try. The third miss ends the thread, after two
            // pauses of 20 seconds; the count is not reset by a later success.
            if (errno != ENOENT) break;
            if (++missing >= 3) {
                WEMB_LOG_AS("kmemleak_handler", "%s: need open kconfig support\n [%d]\n");
                break;
            }
            sleep_seconds(20);
            continue;
        }
        if (!scan_off_written) {
            scan_off_written = true;
            // Stops the kernel's automatic scanning, so that scans come from the explicit request
            // below.
            write_all(fd, "scan=off", 8);
        }
        bool ended = false;
        for (;;) {
            // Clearing first leaves only what the coming scan finds. When the device is busy it is
            // reopened and the command repeated; the fourth busy answer in a round ends the
            // thread. Other errors go on to the scan.
            if (write_all(fd, "clear", 5) != 5) {
                WEMB_LOG_AS("kmemleak_handler",
                            "%s: write device clear cmd error, need rewrite, errno=%d\n [%d]\n",
                            errno);
                if (errno == EBUSY) {
                    if (++busy >= 4) {
                        WEMB_LOG_AS("kmemleak_handler", "%s: device always busy, exit\n [%d]\n");
                        ended = true;
                        break;
                    }
                    ::close(fd);
                    sleep_seconds(1);
                    fd = ::open("/sys/kernel/debug/kmemleak", O_RDWR | O_CLOEXEC);
                    continue;
                }
            }
            if (write_all(fd, "scan", 4) != 4) {
                WEMB_LOG_AS("kmemleak_handler",
                            "%s: write device error, need rewrite, errno=%d\n [%d]\n", errno);
                if (errno == EBUSY) {
                    ::close(fd);
                    sleep_seconds(1);
                    fd = ::open("/sys/kernel/debug/kmemleak", O_RDWR | O_CLOEXEC);
                    // The sequence starts again at "clear" with one busy answer already counted,
                    // so three more there end the thread.
                    busy = 1;
                    continue;
                }
            }
            break;
        }
        if (ended) {
            if (fd >= 0) ::close(fd);
            break;
        }
        char piece[1024];
        int out = -1;
        bool first = true;
        for (;;) {
            const ssize_t got = ::read(fd, piece, sizeof piece);
            if (got < 0) {
                if (first)
                    WEMB_LOG_AS("kmemleak_handler", "%s: 2:fd=%d read %d is lower than 0\n [%d]\n",
                                fd, static_cast<int>(got));
                else
                    WEMB_LOG_AS("kmemleak_handler", "%s: 1:fd=%d read %d is lower than 0\n [%d]\n",
                                fd, static_cast<int>(got));
                sleep_seconds(1);
                continue;
            }
            if (got == 0) break;
            // The file is created when the first bytes arrive, so an empty report leaves none. The
            // round number is still used up: with a base name "leak", the third round writes
            // leak_2.
            if (first) {
                const std::string folder =
                    format_text("%s/%s/%s", current_log_path, log_dir_name, e->folder.c_str());
                if (make_dir(folder.c_str(), 0770) != 0 && errno != EEXIST) {
                    WEMB_LOG_AS("kmemleak_handler", "%s: mkdir %s failed.\n [%d]\n",
                                folder.c_str());
                    ::close(fd);
                    return;  // the running flag stays set
                }
                const std::string path =
                    format_text("%s/%s_%d", folder.c_str(), e->base_name.c_str(), n);
                out = open_log_file(path.c_str(), O_RDWR | O_CREAT);
            }
            first = false;
            if (out >= 0) write_all(out, piece, static_cast<size_t>(got));
        }
        if (out >= 0) ::close(out);
        ::close(fd);
        // Waits in steps of a second, so the end of capture cuts the 900 seconds short.
        for (int i = 0; i < 900 && capture_state == 1; ++i) sleep_seconds(1);
        ++n;
        busy = 0;
    }
    kmemleak_running = 0;
}

// The capture itself is done by a child process; this thread starts it, waits for capture to end
// and stops it.
void tcp_log_handler() {
    config_entry* e = first_on("tc");
    if (e == nullptr) return;
    tcp_running = 1;
    // The file is chosen before the program starts, so that the child only executes.
    const std::string path = gen_logfile(e);
    const char* argv[] = {"tcp", "-i", "any", "-p", "-s 0", "-w", path.c_str(), nullptr};
    const pid_t child = spawn_program("/system/bin/tcp", argv);
    // A failed start is only logged: the thread stays, with its flag set, until capture ends.
    if (child < 0) WEMB_LOG_AS("tcp_log_handler", "%s: fork error! [%d]\n");
    while (capture_state == 1) sleep_seconds(1);
    // The child is asked to end and then waited for, so that it does not remain as a zombie.
    // `spawn` gave it default signal actions and an empty mask, so the signal is not blocked or
    // ignored from the start.
    if (child > 0) {
        ::kill(child, SIGTERM);
        int status;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    tcp_running = 0;
}

// The Bluetooth stack writes the log; this thread only changes its configuration, on at the start
// and off at the end.
void bt_log_handler() {
    config_entry* e = first_on("bt");
    if (e == nullptr) {
        // Without an entry the setting is still written, so a "true" left by an earlier run does
        // not persist.
        operate_bt_status("false", nullptr);
        return;
    }
    const std::string folder =
        format_text("%s/%s/%s/", current_log_path, log_dir_name, e->folder.c_str());
    if (make_dir(folder.c_str(), 0770) != 0 && errno != EEXIST) {
        WEMB_LOG_AS("bt_log_handler", "%s: mkdir %s failed. [%d]\n", folder.c_str());
        ::exit(0);
    }
    // The folder has to exist by now, since its path goes into the configuration as the file name
    // setting.
    operate_bt_status("true", folder.c_str());
    bt_running = 1;
    while (capture_state == 1) sleep_seconds(1);
    bt_running = 0;
    operate_bt_status("false", nullptr);
}

void write_time_banner(config_entry* e) {
    // The file may have failed to open; the caller does not check.
    if (e->fp == nullptr) return;
    const time_t now = ::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    std::fprintf(e->fp, "\n============  %02d-%02d-%02d %02d:%02d:%02d  ==============\n",
                 tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Out at once, so that even a file whose device never opens shows when it began.
    std::fflush(e->fp);
}

void operate_bt_status(const char* value, const char* name) {
    std::ifstream in(kBtConfig);
    if (!in) {
        WEMB_LOG_AS("operate_bt_status", "%s: open %s failed! [%d]\n", kBtConfig);
        return;
    }
    std::string text, line;
    // Only the two known keys are rewritten, and a key that is absent is not added. With the value
    // "true", "BtSnoopLogOutput=false" becomes "BtSnoopLogOutput=true"; a null `name` leaves the
    // file name line as it was.
    while (std::getline(in, line)) {
        if (line.starts_with("BtSnoopLogOutput="))
            line = std::string("BtSnoopLogOutput=") + value;
        else if (name != nullptr && line.starts_with("BtSnoopFileName="))
            line = std::string("BtSnoopFileName=") + name;
        text += line + "\n";
    }
    in.close();
    // The new text replaces the file whole: written beside it, then renamed over it.
    const std::string tmp = std::string(kBtConfig) + ".tmp";
    // O_TRUNC clears a temporary file that an interrupted run may have left.
    const int fd = open_log_file(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    // The order matters: all bytes written, then flushed to storage, then renamed. A failure at
    // any step skips the rest, so the old configuration stays in place until the new text is
    // complete.
    if (fd < 0 || write_all(fd, text.data(), text.size()) != static_cast<long>(text.size()) ||
        ::fsync(fd) != 0 || ::rename(tmp.c_str(), kBtConfig) != 0) {
        WEMB_LOG_AS("operate_bt_status", "%s: open %s failed! [%d]\n", kBtConfig);
        if (fd >= 0) ::unlink(tmp.c_str());
    }
    if (fd >= 0) ::close(fd);
}

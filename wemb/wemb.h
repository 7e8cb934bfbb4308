// The log capture daemon's shared data model: configured items, the lists and globals that
// every thread reads, and the functions of each area (configuration, log files, utilities,
// daemon core).
//
//   parse_config();                       // lists and globals from the configuration
//   gen_outfd(entry);                     // the entry's current log file, 64 KB buffered
//   fwrite(text, 1, n, entry->fp); entry->bytes_written += n; check_logfile_size(entry);
#pragma once

#include <android/log.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Every message goes to the system log at error priority with the tag "WEMB"; the text
// begins with the logging function's name and ends with the error number in brackets, so
// each format starts "%s: " and ends " [%d]\n".
#define WEMB_LOG_AS(name, fmt, ...)                                                          \
    do {                                                                                     \
        const int wemb_errno_ = errno;                                                       \
        __android_log_print(ANDROID_LOG_ERROR, "WEMB", fmt, name __VA_OPT__(, ) __VA_ARGS__, \
                            wemb_errno_);                                                    \
        errno = wemb_errno_;                                                                 \
    } while (0)
#define WEMB_LOG(fmt, ...) WEMB_LOG_AS(__func__, fmt __VA_OPT__(, ) __VA_ARGS__)

enum entry_type { TYPE_STREAM = 1, TYPE_MISC = 2, TYPE_SNAP = 6, TYPE_NOTIFY = 10 };

// One configured item with its capture state; allocated once, kept while the daemon runs.
struct config_entry {
    config_entry* next = nullptr;
    int type = 0;
    std::atomic<int> off{0};      // stream and misc entries: 1 switched off
    std::atomic<int> elapsed{0};  // snap entries: seconds since last recorded
    int level = 0;
    int interval = 0;  // snap entries: recording interval in seconds
    int watch = -1;    // notify entries: watch descriptor
    std::string kind;
    int count = 0;
    std::string name;
    std::string folder;
    std::string base_name;
    std::string content;
    int fd = 0;  // 0 until a device is opened, -1 after a failed open
    FILE* fp = nullptr;
    // Guards replacing `fp` (rotation, reopening) against the main thread's flush; writes
    // through `fp` rely on the stream's own lock.
    std::mutex fp_mu;
    std::unique_ptr<char[]> buffer;  // the 64 KB write buffer, made on the first open
    long long bytes_written = 0;
    long last_event_time = 0;
    timeval event_time{};
};

constexpr size_t kWriteBufferSize = 64 * 1024;
constexpr const char* kInternalLogPath = "/data/wemb";
constexpr const char* kWorkConfig = "/data/local/tmp/wemb/wemb.conf";
constexpr const char* kWorkDir = "/data/local/tmp/wemb/";
constexpr long long kExternalLogSize = 268435456;
constexpr int kExternalKeep = 20;
constexpr int kInternalKeep = 1;

// Lists and globals shared by every thread.
extern config_entry* stream_list;
extern config_entry* snap_list;
extern config_entry* notify_list;
extern std::atomic<config_entry*> misc_entry;
extern std::atomic<int> capture_state;  // 1 capture, 0 off, 2 low power
extern std::atomic<int> screenshot_enabled;
extern const char* config_log_path;
extern const char* current_log_path;
extern std::atomic<int> internal_log_size_kb;
extern char external_storage_root[128];
extern char external_log_path[128];
extern char log_dir_name[128];
extern std::atomic<int> kmemleak_enabled;
extern std::atomic<int> stream_running, snapshot_running, notify_running, bt_running, tcp_running,
    modem_running, kmemleak_running;
extern std::atomic<int> startup_done;
extern std::atomic<int> save_cp_ring;

// Configuration.
int parse_config();
// Reads configuration lines from `f` into the lists and globals (the reading steps of
// parse_config); 0, or -1 when a line failed.
int parse_config_file(FILE* f);
char* parse_string(char* text, const char* separator, const char* label);
int parse_3_entries(char* line);
int parse_4_entries(char* line);
int parse_5_entries(char* line, int type);
int parse_6_entries(char* line);
void handle_hprofs(const char* value);
void set_watchdog_enable(int enable);
void gen_state_report(char* text, size_t size);
// Releases every entry (used by tests that parse several texts in one process).
void free_config();

// Log files and rotation.
bool entry_is_internal();
std::string gen_logpath(config_entry* entry);
std::string gen_logfile(config_entry* entry);
FILE* gen_outfd(config_entry* entry);
int open_device(config_entry* entry, const char* device);
void write_modem_timestamp(config_entry* entry, const std::string& path);
int get_timezone();
void file_name_rotate(config_entry* entry, int highest, const std::string& folder);
void rotatelogs(int highest, config_entry* entry);
void check_logfile_size(config_entry* entry);
void flush_all_streams();
// Closes the entry's stream (under its lock).
void close_stream(config_entry* entry);
// Closes what a thread that ended left open of the entry (its stream, flushed, and its
// device), before a new thread opens them again.
void release_entry_io(config_entry* entry);
// Flushes every open stream whatever the capture state (before the process ends).
void flush_open_streams();

// Utilities.
int cp_file(const char* source, const char* destination);
long write_all(int fd, const char* buffer, size_t length);
int make_dir(const char* path, mode_t mode);
int mkdirs(const char* path);
int mkdirs_parent(const char* path);
int do_cmd(char* out, size_t length, int verbose, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
// Runs a program with an argument vector (no shell) and waits; answers its exit status,
// or -1 when it did not start or did not exit normally.
int run_argv(const char* const* argv);
int rm_rf(const char* path);
// Starts the program at `path` with `argv` (no shell), standard input and output on
// /dev/null and default signal handling; answers its pid or -1.
pid_t spawn_program(const char* path, const char* const* argv);
// Waits at most `timeout_ms` for the descriptors (those above 0) to be readable; answers
// the indexes of the readable ones in order. A failing wait, or nothing to wait for,
// sleeps a second and answers none.
std::vector<size_t> wait_readable(const std::vector<int>& fds, int timeout_ms);
std::string format_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int open_log_file(const char* path, int flags);
FILE* open_append(const char* path);

constexpr int util_log_level = 3;
void util_log(int current_level, int message_level, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
std::string format_log_time(long seconds, long microseconds);
std::string format_current_time();

// The control socket's request and reply record, host byte order.
struct __attribute__((packed)) control_msg {
    int32_t code;
    char text[2048];
};
static_assert(sizeof(control_msg) == 2052);
static_assert(offsetof(control_msg, text) == 4);

// Receives a reply record; `last` marks the final one, after which the connection ends.
using control_reply = std::function<void(const control_msg& reply, bool last)>;
// Serves one request record as received (its text is cut at the record's last byte),
// handing back one reply record (two for the system update request); a reload asked for
// starts after the last reply.
void handle_control_msg(control_msg& msg, const control_reply& reply);

// Daemon core.
void reload(int flush);
int sdcard_mounted();
void check_available_volume();
void start_capture_threads();
int wemb_main();

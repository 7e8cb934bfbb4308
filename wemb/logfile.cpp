// Log files: an entry's folder and current file, the modem time-stamp record, rotation by
// the storage's size limit.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "wemb.h"

namespace {

constexpr uint32_t kTimestampMagic = 0x12345678;
constexpr const char* kTimestampDevice = "/sys/kernel/debug/power/zelk_timestamp";

// The 16-byte record at the head of every opening of a modem log.
struct __attribute__((packed)) modem_timestamp_record {
    uint8_t magic[4];
    uint8_t words[3][4];
};
static_assert(sizeof(modem_timestamp_record) == 16);
static_assert(offsetof(modem_timestamp_record, words) == 4);

// Writes the lowest byte first whatever the host's byte order, so 0x12345678 is stored as 78 56 34
// 12.
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_le32(const uint8_t* p) {
    // Each byte is widened before the shift; a plain uint8_t would promote to signed int, and a
    // top byte of 0x80 or more shifted by 24 would not fit in it.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Built anew from the current log path and directory name on each call, so a change of either
// takes effect at the next opening or rotation.
std::string entry_folder(const config_entry* entry) {
    return format_text("%s/%s/%s", current_log_path, log_dir_name, entry->folder.c_str());
}

void make_entry_folder(const std::string& folder, const char* who) {
    // A folder that is already there counts as success. Another failure ends the whole daemon, not
    // just this entry's log.
    if (make_dir(folder.c_str(), 0770) != 0 && errno != EEXIST) {
        WEMB_LOG_AS(who, "%s: mkdir %s failed. [%d]\n", folder.c_str());
        ::exit(0);
    }
}

// Whether `name` is a file of this entry with the number `index`: "<index>-<base>-...".
// The dash after the base name keeps apart kinds whose names begin alike (main, main_x).
bool is_entry_file(const char* name, const std::string& prefix) {
    return std::strncmp(name, prefix.c_str(), prefix.size()) == 0;
}

// Index 1 and base name main give "1-main-". The dash after the number keeps "10-main-..." from
// matching index 1.
std::string file_prefix(int index, const config_entry* entry) {
    return std::to_string(index) + "-" + entry->base_name + "-";
}

}  // namespace

bool entry_is_internal() { return std::strcmp(current_log_path, kInternalLogPath) == 0; }

std::string gen_logpath(config_entry* entry) {
    std::string folder = entry_folder(entry);
    make_entry_folder(folder, "gen_logpath");
    return folder;
}

// Returns the path of the entry's file number 0, creating the folder if needed but not the file.
// The first name with the prefix "0-<base>-" wins; without one, a new name is made from the local
// time, such as 0-main-09-05-30.log. Rotation relies on this: once file 0 has been renamed, the
// next call yields a new name.
std::string gen_logfile(config_entry* entry) {
    std::string folder = entry_folder(entry);
    make_entry_folder(folder, "gen_logfile");
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) {
        WEMB_LOG_AS("gen_logfile", "%s: can not open %s. [%d]\n", folder.c_str());
        return folder;
    }
    // A restart continues the current file it finds.
    const std::string prefix = file_prefix(0, entry);
    std::string found;
    while (dirent* de = ::readdir(d)) {
        if (is_entry_file(de->d_name, prefix)) {
            found = de->d_name;
            break;
        }
    }
    ::closedir(d);
    if (!found.empty())
        return format_text("/%s/%s/%s/%s", current_log_path, log_dir_name, entry->folder.c_str(),
                           found.c_str());
    const time_t now = ::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    const char* ext = entry->name.compare(0, 3, "tcp") == 0 ? "pcap" : "log";
    return format_text("/%s/%s/%s/0-%s-%02d-%02d-%02d.%s", current_log_path, log_dir_name,
                       entry->folder.c_str(), entry->base_name.c_str(), tm.tm_hour, tm.tm_min,
                       tm.tm_sec, ext);
}

// Opens the current file for appending and installs it as the entry's stream. The previous stream
// must be closed first, because fp is overwritten here and the old stream would still be using the
// same buffer. On failure fp is left as it was and null is returned.
FILE* gen_outfd(config_entry* entry) {
    const std::string path = gen_logfile(entry);
    // This appends through its own descriptor and closes it before the stream opens, so the record
    // precedes the stream's data and is included in the size read below.
    write_modem_timestamp(entry, path);
    const int fd = open_log_file(path.c_str(), O_WRONLY | O_CREAT | O_APPEND);
    FILE* f = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (f == nullptr) {
        if (fd >= 0) ::close(fd);
        WEMB_LOG_AS("gen_outfd", "%s: Unable to open file %s. [%d]\n", path.c_str());
        return nullptr;
    }
    // The buffer belongs to the entry and is reused at later openings. It must outlive the stream,
    // as fclose does not free a buffer given to setvbuf.
    if (!entry->buffer) entry->buffer = std::make_unique<char[]>(kWriteBufferSize);
    std::setvbuf(f, entry->buffer.get(), _IOFBF, kWriteBufferSize);
    struct stat st {};
    // A continued file starts from its present size, so a restart does not give it a fresh
    // allowance before rotation.
    entry->bytes_written = ::fstat(fd, &st) == 0 ? st.st_size : 0;
    std::lock_guard lock(entry->fp_mu);
    entry->fp = f;
    return f;
}

int open_device(config_entry* entry, const char* device) {
    // Without blocking, so that a thread can drain a busy device and still never wait on
    // one that has nothing more.
    entry->fd = ::open(device, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (entry->fd < 0) {
        WEMB_LOG_AS("open_device", "%s: Unable to open log device '%s', close '%s' log. [%d]\n",
                    device, entry->name.c_str());
        // Marking the entry off makes loops that test the flag, such as flush_all_streams, pass
        // over it.
        entry->fd = -1;
        entry->off = 1;
        return -1;
    }
    return entry->fd;
}

int get_timezone() {
    const time_t now = ::time(nullptr);
    struct tm utc {
    }, local{};
    gmtime_r(&now, &utc);
    localtime_r(&now, &local);
    WEMB_LOG_AS("get_timezone", "%s: UTC: %02d-%02d-%02d %02d:%02d:%02d [%d]\n", utc.tm_year % 100,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    WEMB_LOG_AS("get_timezone", "%s: LOCAL: %02d-%02d-%02d %02d:%02d:%02d [%d]\n",
                local.tm_year % 100, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec);
    // Only the hours are compared, so a date change between the two clocks must be undone. Local
    // 01 and UTC 17 give -16, which becomes 8; local 20 and UTC 03 give 17, which becomes -7.
    int zone = local.tm_hour - utc.tm_hour;
    if (zone > 12) zone -= 24;
    if (zone < -12) zone += 24;
    return zone;
}

// Entries whose name does not begin with "cp" are left alone. The record is optional: if the
// device or the log cannot be opened, or the read is short, logging goes on without it.
void write_modem_timestamp(config_entry* entry, const std::string& path) {
    if (entry->name.compare(0, 2, "cp") != 0) return;
    const int dev = ::open(kTimestampDevice, O_RDWR | O_CLOEXEC);
    if (dev < 0) {
        WEMB_LOG_AS("write_modem_timestamp", "%s: Unable to open time stamp device '%s' [%d]\n",
                    kTimestampDevice);
        return;
    }
    uint8_t raw[12];
    ssize_t n;
    do {
        n = ::read(dev, raw, sizeof raw);
    } while (n < 0 && errno == EINTR);
    ::close(dev);
    if (n != static_cast<ssize_t>(sizeof raw)) return;
    modem_timestamp_record rec{};
    put_le32(rec.magic, kTimestampMagic);
    // Shifts the first word from UTC to local time in seconds. A negative zone works through
    // unsigned wrap-around: for -5 the sum ends up 18000 lower.
    const uint32_t first = get_le32(raw) + static_cast<uint32_t>(3600 * get_timezone());
    put_le32(rec.words[0], first);
    // The other two words are copied together, unchanged, in the byte order the device gave them.
    std::memcpy(rec.words[1], raw + 4, 8);
    WEMB_LOG_AS("write_modem_timestamp", "%s: %lx, %lx, %lx, %lx [%d]\n",
                static_cast<unsigned long>(kTimestampMagic), static_cast<unsigned long>(first),
                static_cast<unsigned long>(get_le32(raw + 4)),
                static_cast<unsigned long>(get_le32(raw + 8)));
    const int out = open_log_file(path.c_str(), O_WRONLY | O_CREAT | O_APPEND);
    if (out < 0) {
        WEMB_LOG_AS("write_modem_timestamp", "%s: open file %s failed! [%d]\n", path.c_str());
        return;
    }
    write_all(out, reinterpret_cast<const char*>(&rec), sizeof rec);
    ::close(out);
}

// Moves each file up one number and deletes those numbered `highest`. It must run from the top
// down: upwards, file 0 would become 1, then be picked up again as 1 and carried on until deleted.
void file_name_rotate(config_entry* entry, int highest, const std::string& folder) {
    for (int i = highest; i >= 0; --i) {
        DIR* d = ::opendir(folder.c_str());
        if (d == nullptr) {
            WEMB_LOG_AS("file_name_rotate", "%s: can not open %s. [%d]\n", folder.c_str());
            return;
        }
        // Names are collected before anything is renamed, since changing a directory during
        // readdir may or may not show the changed entries.
        std::vector<std::string> names;
        const std::string prefix = file_prefix(i, entry);
        while (dirent* de = ::readdir(d))
            if (is_entry_file(de->d_name, prefix)) names.emplace_back(de->d_name);
        ::closedir(d);
        const std::string num = std::to_string(i);
        for (const std::string& name : names) {
            const std::string from = format_text("%s/%s/%s/%s", current_log_path, log_dir_name,
                                                 entry->folder.c_str(), name.c_str());
            if (i == highest) {
                if (::unlink(from.c_str()) != 0)
                    WEMB_LOG_AS("file_name_rotate", "%s: remove failed %s err:%d [%d]\n",
                                from.c_str(), errno);
                continue;
            }
            // Cuts off the old number by its own length, so 9-main-09-05-30.log becomes
            // 10-main-09-05-30.log although the number grows by a digit.
            const std::string renamed = std::to_string(i + 1) + name.substr(num.size());
            const std::string to = format_text("%s/%s/%s/%s", current_log_path, log_dir_name,
                                               entry->folder.c_str(), renamed.c_str());
            if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT)
                std::fprintf(stderr, "while rotating log files: %s\n", strerror(errno));
        }
    }
}

void rotatelogs(int highest, config_entry* entry) {
    WEMB_LOG_AS("rotatelogs", "%s: wemb rotatelogs [%d]\n");
    // Closing first flushes the buffered data into the file while it is still number 0. The files
    // are then shifted, and only after that can gen_outfd find number 0 free.
    close_stream(entry);
    const std::string folder = gen_logpath(entry);
    file_name_rotate(entry, highest, folder);
    gen_outfd(entry);
    // Replaces the size gen_outfd has just read, so a modem record at the head of the new file is
    // not counted towards the limit.
    entry->bytes_written = 0;
}

// Meant to follow a write, so a file may pass the limit by the last piece. Internal storage uses
// the adjustable size in kilobytes, widened before multiplying: 5120 gives 5242880 bytes.
void check_logfile_size(config_entry* entry) {
    if (entry_is_internal()) {
        if (entry->bytes_written >= static_cast<long long>(internal_log_size_kb.load()) * 1024)
            rotatelogs(kInternalKeep, entry);
    } else if (entry->bytes_written >= kExternalLogSize) {
        rotatelogs(kExternalKeep, entry);
    }
}

// Does nothing unless the capture state is 1, and skips entries that are off. Each entry's lock is
// held only for its own flush, so a slow one does not hold up the others' locks.
void flush_all_streams() {
    if (capture_state != 1) return;
    for (config_entry* e = stream_list; e != nullptr; e = e->next) {
        if (e->off) continue;
        std::lock_guard lock(e->fp_mu);
        if (e->fp != nullptr) std::fflush(e->fp);
    }
}

// Unlike flush_all_streams, this ignores the capture state and the off flag, so data still
// buffered in a switched-off entry reaches its file.
void flush_open_streams() {
    for (config_entry* e = stream_list; e != nullptr; e = e->next) {
        std::lock_guard lock(e->fp_mu);
        if (e->fp != nullptr) std::fflush(e->fp);
    }
}

void release_entry_io(config_entry* entry) {
    close_stream(entry);
    // Both 0 and the -1 of a failed open mean that there is no device, so a repeated call does
    // nothing.
    if (entry->fd > 0) ::close(entry->fd);
    entry->fd = 0;
}

void close_stream(config_entry* entry) {
    // The lock keeps a flush in another thread from using the stream while it is being closed.
    // fclose writes out what is buffered, and the null afterwards makes a second call harmless.
    std::lock_guard lock(entry->fp_mu);
    if (entry->fp != nullptr) std::fclose(entry->fp);
    entry->fp = nullptr;
}

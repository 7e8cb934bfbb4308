// The log reader's record formatting, for programs that copy the kernel log devices into
// files. Formats: brief "P/TAG(PID): msg", time and threadtime with the local time; other
// formats print as threadtime.
#include <log/logprint.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

struct AndroidLogFormat {
    AndroidLogPrintFormat format = FORMAT_BRIEF;
};

struct EventTagMap {
    std::map<unsigned int, std::string> names;
};

namespace {

// The priority arrives as a raw byte of the record, so values outside the enumeration do reach the
// default and print as '?'.
char priority_char(android_LogPriority p) {
    switch (p) {
        case ANDROID_LOG_VERBOSE:
            return 'V';
        case ANDROID_LOG_DEBUG:
            return 'D';
        case ANDROID_LOG_INFO:
            return 'I';
        case ANDROID_LOG_WARN:
            return 'W';
        case ANDROID_LOG_ERROR:
            return 'E';
        case ANDROID_LOG_FATAL:
            return 'F';
        case ANDROID_LOG_SILENT:
            return 'S';
        default:
            return '?';
    }
}

// Least significant byte first: 01 02 00 00 gives 0x0201, which is 513. The casts come before the
// shifts because a byte would otherwise promote to signed int, and shifting it by 24 could run
// into the sign bit.
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// One typed value of an events record; false when the payload ends early.
bool event_value(const unsigned char*& p, const unsigned char* end, std::string& out) {
    if (p >= end) return false;
    const unsigned char type = *p++;
    switch (type) {
        case 0:  // int
            if (end - p < 4) return false;
            // The signed cast makes the bytes ff ff ff ff print as -1 instead of 4294967295.
            out += std::to_string(static_cast<int32_t>(le32(p)));
            p += 4;
            return true;
        case 1: {  // long
            if (end - p < 8) return false;
            // The low half comes first. The high half is widened before the shift, since shifting
            // a 32-bit value by 32 is undefined.
            const uint64_t v = le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32;
            out += std::to_string(static_cast<int64_t>(v));
            p += 8;
            return true;
        }
        case 2: {  // string
            if (end - p < 4) return false;
            const uint32_t n = le32(p);
            p += 4;
            // The length comes from the payload, so it is compared with the bytes left before
            // anything is read. Comparing counts avoids forming a pointer beyond the end.
            if (static_cast<uint32_t>(end - p) < n) return false;
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
            return true;
        }
        case 3: {  // list
            if (p >= end) return false;
            // The count is a single byte, so a list holds at most 255 elements. An int 5 followed
            // by the string "ab" comes out as "[5,ab]".
            const unsigned count = *p++;
            out += '[';
            for (unsigned i = 0; i < count; ++i) {
                if (i > 0) out += ',';
                // The recursion advances the same `p`, so each element starts where the previous
                // one ended, nested lists included. On failure `out` keeps a partial text, which
                // the caller drops along with the record.
                if (!event_value(p, end, out)) return false;
            }
            out += ']';
            return true;
        }
        case 4: {  // float
            if (end - p < 4) return false;
            const uint32_t bits = le32(p);
            float f;
            // Copying the bits reads them as a float without breaking the aliasing rules, as a
            // pointer cast would.
            std::memcpy(&f, &bits, sizeof f);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%f", static_cast<double>(f));
            out += buf;
            p += 4;
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

extern "C" {

AndroidLogFormat* android_log_format_new(void) { return new AndroidLogFormat; }
void android_log_format_free(AndroidLogFormat* format) { delete format; }

// Names match exactly and case-sensitively. An unknown one gives FORMAT_OFF, which
// android_log_setPrintFormat refuses, so passing the result straight on leaves the earlier format
// in force.
AndroidLogPrintFormat android_log_formatFromString(const char* text) {
    static const std::pair<const char*, AndroidLogPrintFormat> kNames[] = {
        {"brief", FORMAT_BRIEF},           {"process", FORMAT_PROCESS}, {"tag", FORMAT_TAG},
        {"thread", FORMAT_THREAD},         {"raw", FORMAT_RAW},         {"time", FORMAT_TIME},
        {"threadtime", FORMAT_THREADTIME}, {"long", FORMAT_LONG}};
    for (auto& [name, f] : kNames)
        if (std::strcmp(text, name) == 0) return f;
    return FORMAT_OFF;
}

int android_log_setPrintFormat(AndroidLogFormat* format, AndroidLogPrintFormat print_format) {
    if (format == nullptr || print_format == FORMAT_OFF) return -1;
    format->format = print_format;
    return 0;
}

// The payload is a priority byte, the tag, a NUL and the message. Tag and message are not copied:
// the entry points into the record, which must outlive it. With the bytes 04 'a' 'b' 00 'h' 'i' 00
// the tag ends at offset 3, the message starts at 4, and its 3 bytes shrink to 2 once the trailing
// NUL is dropped.
int android_log_processLogBuffer(struct logger_entry* record, AndroidLogEntry* entry) {
    if (record == nullptr || entry == nullptr || record->len < 3) return -1;
    const char* msg = record->msg;
    const size_t len = record->len;
    const void* tag_end = std::memchr(msg + 1, '\0', len - 1);
    if (tag_end == nullptr) return -1;
    entry->tv_sec = record->sec;
    entry->tv_nsec = record->nsec;
    entry->pid = record->pid;
    entry->tid = record->tid;
    entry->priority = static_cast<android_LogPriority>(static_cast<unsigned char>(msg[0]));
    entry->tag = msg + 1;
    entry->message = static_cast<const char*>(tag_end) + 1;
    // Cannot wrap: when the tag's NUL is the last byte, the message offset equals `len` and the
    // length is 0.
    size_t mlen = len - static_cast<size_t>(entry->message - msg);
    while (mlen > 0 && entry->message[mlen - 1] == '\0') --mlen;
    entry->messageLen = mlen;
    return 0;
}

int android_log_processBinaryLogBuffer(struct logger_entry* record, AndroidLogEntry* entry,
                                       const EventTagMap* map, char* buf, int buf_len) {
    if (record == nullptr || entry == nullptr || buf == nullptr || buf_len < 1 || record->len < 4)
        return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(record->msg);
    const unsigned char* end = p + record->len;
    const unsigned int tag = le32(p);
    p += 4;
    std::string text;
    // A record of just the four tag bytes is valid and gives an empty message; one whose value is
    // cut short or of unknown type is rejected.
    if (p < end && !event_value(p, end, text)) return -1;
    // The entry's tag points into this string, so it holds only until the next call on the same
    // thread. Format or copy an entry before decoding another one there.
    static thread_local std::string tag_text;
    const char* name = android_lookupEventTag(map, tag);
    tag_text = name != nullptr ? name : std::to_string(tag);
    entry->tv_sec = record->sec;
    entry->tv_nsec = record->nsec;
    entry->pid = record->pid;
    entry->tid = record->tid;
    entry->priority = ANDROID_LOG_INFO;
    entry->tag = tag_text.c_str();
    // Longer text is cut to leave room for the NUL. The check that `buf_len` is at least 1 keeps
    // this subtraction from going negative.
    const size_t n = std::min(text.size(), static_cast<size_t>(buf_len - 1));
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    entry->message = buf;
    entry->messageLen = n;
    return 0;
}

// Returns `buf` when the text fits and a malloc'd block otherwise, so the caller must free the
// result exactly when it differs from `buf`.
char* android_log_formatLogLine(AndroidLogFormat* format, char* buf, size_t buf_size,
                                const AndroidLogEntry* entry, size_t* out_length) {
    if (format == nullptr || entry == nullptr) return nullptr;
    char when[32];
    const time_t t = entry->tv_sec;
    struct tm tm {};
    localtime_r(&t, &tm);
    std::strftime(when, sizeof when, "%m-%d %H:%M:%S", &tm);
    char prefix[256];
    const char pri = priority_char(entry->priority);
    const long ms = entry->tv_nsec / 1000000;
    switch (format->format) {
        case FORMAT_BRIEF:
            // Tag "ab" with pid 42 at info priority gives "I/ab      (   42): ": the tag is padded
            // to 8 columns and the pid to 5. Longer tags widen the column.
            std::snprintf(prefix, sizeof prefix, "%c/%-8s(%5d): ", pri, entry->tag, entry->pid);
            break;
        case FORMAT_TIME:
            std::snprintf(prefix, sizeof prefix, "%s.%03ld %c/%-8s(%5d): ", when, ms, pri,
                          entry->tag, entry->pid);
            break;
        default:
            std::snprintf(prefix, sizeof prefix, "%s.%03ld %5d %5d %c %-8s: ", when, ms, entry->pid,
                          entry->tid, pri, entry->tag);
            break;
    }
    // Every line of the message gets the prefix.
    std::string out;
    // The view is bounded by messageLen, because trimmed NULs or a neighbouring record may follow
    // the text.
    std::string_view msg(entry->message, entry->messageLen);
    while (!msg.empty() && msg.back() == '\n') msg.remove_suffix(1);
    size_t start = 0;
    // Runs at least once, so an empty message still prints one line holding just the prefix.
    // "a\n\nb" gives three lines, the middle one again a bare prefix.
    for (;;) {
        size_t nl = msg.find('\n', start);
        if (nl == std::string_view::npos) nl = msg.size();
        out += prefix;
        out.append(msg.substr(start, nl - start));
        out += '\n';
        if (nl >= msg.size()) break;
        start = nl + 1;
    }
    char* dest = buf;
    // The extra byte is for the NUL: 10 characters need a buffer of at least 11.
    if (out.size() + 1 > buf_size || buf == nullptr) {
        dest = static_cast<char*>(std::malloc(out.size() + 1));
        if (dest == nullptr) return nullptr;
    }
    std::memcpy(dest, out.data(), out.size() + 1);
    // The length leaves out the NUL, so it can go directly to a write call.
    if (out_length != nullptr) *out_length = out.size();
    return dest;
}

// Takes the first two words of a line as number and name and ignores the rest. Lines that do not
// start with a number are skipped, and a repeated number keeps its last name. The caller releases
// the map with android_closeEventTagMap.
EventTagMap* android_openEventTagMap(const char* path) {
    std::ifstream f(path);
    if (!f) return nullptr;
    auto* map = new EventTagMap;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        unsigned int number;
        std::string name;
        if (s >> number >> name) map->names[number] = name;
    }
    return map;
}

void android_closeEventTagMap(EventTagMap* map) { delete map; }

// The returned text belongs to the map and dies with it. A null map counts as having no names,
// which makes the binary decoder print the tag's number.
const char* android_lookupEventTag(const EventTagMap* map, unsigned int tag) {
    if (map == nullptr) return nullptr;
    auto it = map->names.find(tag);
    return it == map->names.end() ? nullptr : it->second.c_str();
}

}  // extern "C"

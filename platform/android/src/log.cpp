// The phone's log: every record is written as one line "<letter>/<tag>: <text>" on
// standard error, in a single write so that records of several threads never mix.
#include <android/log.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

char priority_letter(int prio) {
    switch (prio) {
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
        default:
            return prio < ANDROID_LOG_VERBOSE ? 'D' : 'F';
    }
}

// Writes the `left` bytes at `p` to standard error, going on after a short write.
bool write_all(const char* p, size_t left) {
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

int write_record(int prio, const char* tag, const char* text) {
    if (prio == ANDROID_LOG_SILENT) return 0;
    std::string_view body = text != nullptr ? text : "";
    // A text that carries newlines is shown as several lines, each with the prefix, as
    // the log reader does; trailing newlines end the record.
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    const char head[2] = {priority_letter(prio), '/'};
    const std::string_view name = tag != nullptr ? tag : "";
    size_t lines = 1;
    for (const char c : body) lines += c == '\n' ? 1 : 0;
    const size_t size = lines * (sizeof head + name.size() + 2) + body.size() + 1;
    // The record is put together on the stack (on the heap only when it is long) and
    // goes out in one write.
    char small[1024];
    std::string big;
    char* out = small;
    if (size > sizeof small) {
        big.resize(size);
        out = big.data();
    }
    char* at = out;
    const auto put = [&at](std::string_view bytes) {
        std::memcpy(at, bytes.data(), bytes.size());
        at += bytes.size();
    };
    size_t start = 0;
    for (;;) {
        size_t end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        put(std::string_view(head, sizeof head));
        put(name);
        put(": ");
        put(body.substr(start, end - start));
        put("\n");
        if (end >= body.size()) break;
        start = end + 1;
    }
    return write_all(out, size) ? static_cast<int>(body.size()) : -1;
}

// Formats the record on the stack (on the heap only when it is long) and writes it.
int print_record(int prio, const char* tag, const char* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    char small[1024];
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return write_record(prio, tag, "");
    if (static_cast<size_t>(n) < sizeof small) return write_record(prio, tag, small);
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    return write_record(prio, tag, big.data());
}

}  // namespace

extern "C" {

int __android_log_write(int prio, const char* tag, const char* text) {
    return write_record(prio, tag, text);
}

int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    return print_record(prio, tag, fmt, ap);
}

int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = print_record(prio, tag, fmt, ap);
    va_end(ap);
    return n;
}

int __android_log_buf_write(int bufID, int prio, const char* tag, const char* text) {
    if (bufID < 0 || bufID >= LOG_ID_MAX) return -EINVAL;
    return write_record(prio, tag, text);
}

int __android_log_buf_print(int bufID, int prio, const char* tag, const char* fmt, ...) {
    if (bufID < 0 || bufID >= LOG_ID_MAX) return -EINVAL;
    va_list ap;
    va_start(ap, fmt);
    const int n = print_record(prio, tag, fmt, ap);
    va_end(ap);
    return n;
}

}  // extern "C"

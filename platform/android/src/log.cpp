// The phone's log: every record is written as one line "<letter>/<tag>: <text>" on
// standard error, in a single write so that records of several threads never mix.
#include <android/log.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

int write_record(int prio, const char* tag, const char* text) {
    if (prio == ANDROID_LOG_SILENT) return 0;
    std::string_view body = text != nullptr ? text : "";
    const std::string prefix =
        std::string(1, priority_letter(prio)) + "/" + (tag != nullptr ? tag : "") + ": ";
    // A text that carries newlines is shown as several lines, each with the prefix, as
    // the log reader does; trailing newlines end the record.
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    std::string out;
    out.reserve(prefix.size() + body.size() + 1);
    size_t start = 0;
    for (;;) {
        size_t end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        out += prefix;
        out.append(body.substr(start, end - start));
        out += '\n';
        if (end >= body.size()) break;
        start = end + 1;
    }
    const char* p = out.data();
    size_t left = out.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return static_cast<int>(body.size());
}

std::string format(const char* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    char small[1024];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    return std::string(big.data(), static_cast<size_t>(n));
}

}  // namespace

extern "C" {

int __android_log_write(int prio, const char* tag, const char* text) {
    return write_record(prio, tag, text);
}

int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    return write_record(prio, tag, format(fmt, ap).c_str());
}

int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = format(fmt, ap);
    va_end(ap);
    return write_record(prio, tag, text.c_str());
}

int __android_log_buf_write(int bufID, int prio, const char* tag, const char* text) {
    if (bufID < 0 || bufID >= LOG_ID_MAX) return -EINVAL;
    return write_record(prio, tag, text);
}

int __android_log_buf_print(int bufID, int prio, const char* tag, const char* fmt, ...) {
    if (bufID < 0 || bufID >= LOG_ID_MAX) return -EINVAL;
    va_list ap;
    va_start(ap, fmt);
    std::string text = format(fmt, ap);
    va_end(ap);
    return write_record(prio, tag, text.c_str());
}

}  // extern "C"

// The phone's log: every record is written as one line "<letter>/<tag>: <text>" on
// standard error, in a single write so that records of several threads never mix.
#include <android/log.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "record.h"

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

// Text put together on the stack, moved to the heap only when it outgrows the room there.
template <size_t N>
class Text {
  public:
    Text() = default;
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    [[gnu::always_inline]] Text& append(const char* s, size_t n) {
        if (!mOnHeap && n <= N - mLength) [[likely]] {
            std::memcpy(mSmall + mLength, s, n);
            mLength += n;
            return *this;
        }
        if (!mOnHeap) {
            mHeap.assign(mSmall, mLength);
            mOnHeap = true;
        }
        mHeap.append(s, n);
        return *this;
    }
    Text& append(std::string_view s) { return append(s.data(), s.size()); }
    Text& append(const char* begin, const char* end) {
        return append(begin, static_cast<size_t>(end - begin));
    }
    Text& push_back(char c) { return append(&c, 1); }
    const char* data() const { return mOnHeap ? mHeap.data() : mSmall; }
    size_t size() const { return mOnHeap ? mHeap.size() : mLength; }
    // Keeps the first `n` characters.
    void truncate(size_t n) {
        if (mOnHeap)
            mHeap.resize(n);
        else if (n < mLength)
            mLength = n;
    }

  private:
    char mSmall[N];
    size_t mLength = 0;
    bool mOnHeap = false;
    std::string mHeap;
};

// A record put together: the prefix "<letter>/<tag>: " and then the text. Room for the
// common record on the stack, kept small since a process that forks takes a copy of
// each page of its stack that it writes after the fork.
using Record = Text<1024>;

void put_prefix(Record& out, int prio, const char* tag) {
    out.push_back(priority_letter(prio)).push_back('/');
    out.append(std::string_view(tag != nullptr ? tag : "")).append(": ", 2);
}

// A text that carries newlines is shown as several lines, each with the prefix, as the
// log reader does; still one write.
[[gnu::noinline]] int write_lines(std::string_view head, std::string_view body) {
    Record out;
    const char* p = body.data();
    const char* const end = p + body.size();
    for (;;) {
        const auto* nl =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* line_end = nl != nullptr ? nl : end;
        out.append(head).append(p, line_end).push_back('\n');
        if (nl == nullptr) break;
        p = nl + 1;
    }
    return platform_write_all(STDERR_FILENO, out.data(), out.size()) ? static_cast<int>(body.size())
                                                                     : -1;
}

// Writes the record in `out`, whose first `head` characters are the prefix; trailing
// newlines end the text. A text of one line goes out as it stands.
int write_record(Record& out, size_t head) {
    std::string_view body(out.data() + head, out.size() - head);
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    if (std::memchr(body.data(), '\n', body.size()) != nullptr)
        return write_lines(std::string_view(out.data(), head), body);
    out.truncate(head + body.size());
    out.push_back('\n');
    return platform_write_all(STDERR_FILENO, out.data(), out.size()) ? static_cast<int>(body.size())
                                                                     : -1;
}

template <class Number>
void append_number(Record& out, Number n, int base = 10) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, n, base);
    out.append(buf, r.ptr);
}

// The common conversions written straight into `out`: %%, %c, %s and %d %i %u %x with
// the length modifiers l, ll, z, t and j, without flags, width or precision. False (with `out`
// partly written and `ap` partly read) for anything else, which vsnprintf then writes.
bool format_plain(Record& out, const char* fmt, va_list ap) {
    for (const char* f = fmt;;) {
        const char* pct = std::strchr(f, '%');
        if (pct == nullptr) {
            out.append(std::string_view(f));
            return true;
        }
        out.append(f, pct);
        f = pct + 1;
        enum { Int, Long, LongLong, Size, Diff, Max } length = Int;
        if (*f == 'l') {
            length = Long;
            if (*++f == 'l') {
                length = LongLong;
                ++f;
            }
        } else if (*f == 'z') {
            length = Size;
            ++f;
        } else if (*f == 't') {
            length = Diff;
            ++f;
        } else if (*f == 'j') {
            length = Max;
            ++f;
        }
        const char conv = *f++;
        switch (conv) {
            case '%':
                if (length != Int) return false;
                out.push_back('%');
                break;
            case 'c':
                if (length != Int) return false;
                out.push_back(static_cast<char>(va_arg(ap, int)));
                break;
            case 's': {
                if (length != Int) return false;
                const char* v = va_arg(ap, const char*);
                out.append(std::string_view(v != nullptr ? v : "(null)"));
                break;
            }
            case 'd':
            case 'i':
                switch (length) {
                    case Int:
                        append_number(out, va_arg(ap, int));
                        break;
                    case Long:
                        append_number(out, va_arg(ap, long));
                        break;
                    case LongLong:
                        append_number(out, va_arg(ap, long long));
                        break;
                    case Size:
                        append_number(out, va_arg(ap, ssize_t));
                        break;
                    case Diff:
                        append_number(out, va_arg(ap, ptrdiff_t));
                        break;
                    case Max:
                        append_number(out, va_arg(ap, intmax_t));
                        break;
                }
                break;
            case 'u':
            case 'x': {
                const int base = conv == 'u' ? 10 : 16;
                switch (length) {
                    case Int:
                        append_number(out, va_arg(ap, unsigned), base);
                        break;
                    case Long:
                        append_number(out, va_arg(ap, unsigned long), base);
                        break;
                    case LongLong:
                        append_number(out, va_arg(ap, unsigned long long), base);
                        break;
                    case Size:
                        append_number(out, va_arg(ap, size_t), base);
                        break;
                    case Diff:
                        append_number(
                            out,
                            static_cast<std::make_unsigned_t<ptrdiff_t>>(va_arg(ap, ptrdiff_t)),
                            base);
                        break;
                    case Max:
                        append_number(out, va_arg(ap, uintmax_t), base);
                        break;
                }
                break;
            }
            default:
                return false;
        }
    }
}

// What vsnprintf writes of the format, after the first `head` characters of `out`.
[[gnu::noinline]] void format_by_library(Record& out, size_t head, const char* fmt, va_list ap) {
    out.truncate(head);
    va_list copy;
    va_copy(copy, ap);
    char small[1024];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n), '\0');
    std::vsnprintf(big.data(), big.size() + 1, fmt, ap);
    out.append(big);
}

// A record of the formatted text.
int print_record(int prio, const char* tag, const char* fmt, va_list ap) {
    if (prio == ANDROID_LOG_SILENT) return 0;
    Record out;
    put_prefix(out, prio, tag);
    const size_t head = out.size();
    if (fmt != nullptr) {
        va_list copy;
        va_copy(copy, ap);
        const bool plain = format_plain(out, fmt, copy);
        va_end(copy);
        if (!plain) format_by_library(out, head, fmt, ap);
    }
    return write_record(out, head);
}

// A record of the text as it is.
int text_record(int prio, const char* tag, const char* text) {
    if (prio == ANDROID_LOG_SILENT) return 0;
    Record out;
    put_prefix(out, prio, tag);
    const size_t head = out.size();
    out.append(std::string_view(text != nullptr ? text : ""));
    return write_record(out, head);
}

}  // namespace

extern "C" {

int __android_log_write(int prio, const char* tag, const char* text) {
    return text_record(prio, tag, text);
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
    return text_record(prio, tag, text);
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

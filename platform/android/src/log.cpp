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
    // The text ended by a NUL.
    const char* c_str() {
        if (mOnHeap) return mHeap.c_str();
        if (mLength < N) {
            mSmall[mLength] = '\0';
            return mSmall;
        }
        mHeap.assign(mSmall, mLength);
        mOnHeap = true;
        return mHeap.c_str();
    }
    void clear() {
        mLength = 0;
        mHeap.clear();
        mOnHeap = false;
    }

  private:
    char mSmall[N];
    size_t mLength = 0;
    bool mOnHeap = false;
    std::string mHeap;
};

int write_record(int prio, const char* tag, const char* text) {
    if (prio == ANDROID_LOG_SILENT) return 0;
    std::string_view body = text != nullptr ? text : "";
    // "<letter>/<tag>: ", put together once for all the record's lines.
    Text<128> prefix;
    prefix.push_back(priority_letter(prio)).push_back('/');
    prefix.append(std::string_view(tag != nullptr ? tag : "")).append(": ", 2);
    const std::string_view head(prefix.data(), prefix.size());
    // A text that carries newlines is shown as several lines, each with the prefix, as
    // the log reader does; trailing newlines end the record.
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    Text<4096> out;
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
    const char* w = out.data();
    size_t left = out.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, w, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        w += n;
        left -= static_cast<size_t>(n);
    }
    return static_cast<int>(body.size());
}

using Formatted = Text<1024>;

template <class Number>
void append_number(Formatted& out, Number n, int base = 10) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, n, base);
    out.append(buf, r.ptr);
}

// The common conversions written straight into `out`: %%, %c, %s and %d %i %u %x with
// the length modifiers l, ll, z, t and j, without flags, width or precision. False (with `out`
// partly written and `ap` partly read) for anything else, which vsnprintf then writes.
bool format_plain(Formatted& out, const char* fmt, va_list ap) {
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

// The record's text, into `text`.
const char* format(Formatted& text, const char* fmt, va_list ap) {
    if (fmt == nullptr) return "";
    va_list copy;
    va_copy(copy, ap);
    const bool plain = format_plain(text, fmt, copy);
    va_end(copy);
    if (plain) return text.c_str();
    text.clear();
    va_copy(copy, ap);
    char small[1024];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return "";
    if (static_cast<size_t>(n) < sizeof small)
        return text.append(small, static_cast<size_t>(n)).c_str();
    std::string big(static_cast<size_t>(n), '\0');
    std::vsnprintf(big.data(), big.size() + 1, fmt, ap);
    return text.append(big).c_str();
}

}  // namespace

extern "C" {

int __android_log_write(int prio, const char* tag, const char* text) {
    return write_record(prio, tag, text);
}

int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    Formatted text;
    return write_record(prio, tag, format(text, fmt, ap));
}

int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Formatted text;
    const char* record = format(text, fmt, ap);
    va_end(ap);
    return write_record(prio, tag, record);
}

int __android_log_buf_write(int bufID, int prio, const char* tag, const char* text) {
    if (bufID < 0 || bufID >= LOG_ID_MAX) return -EINVAL;
    return write_record(prio, tag, text);
}

int __android_log_buf_print(int bufID, int prio, const char* tag, const char* fmt, ...) {
    if (bufID < 0 || bufID >= LOG_ID_MAX) return -EINVAL;
    va_list ap;
    va_start(ap, fmt);
    Formatted text;
    const char* record = format(text, fmt, ap);
    va_end(ap);
    return write_record(prio, tag, record);
}

}  // extern "C"

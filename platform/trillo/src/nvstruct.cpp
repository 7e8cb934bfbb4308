/*
 * Turns a block of bytes into hexadecimal text and back, high digit first, logging each call
 * before the file is opened. The reader skips white space, so it accepts the line breaks the
 * writer puts in. The two functions share no state beyond that log.
 */
#include <sys/stat.h>
#include <trillo/nvstruct.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

void record(const char* call, const char* path, unsigned int size) {
    ::mkdir("/data/misc/trillo", 0755);
    std::ofstream("/data/misc/trillo/calls.log", std::ios::app)
        << call << " " << path << " " << size << "\n";
}

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

extern "C" {

int stringfile2nvstruct(const char* path, void* buf, unsigned int size) {
    record("stringfile2nvstruct", path, size);
    std::ifstream f(path, std::ios::binary);
    if (!f) return -1;
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto* out = static_cast<uint8_t*>(buf);
    std::memset(out, 0, size);
    unsigned int n = 0;
    // -1 means that no first digit is held: for "4F", 4 waits here until F gives 4 << 4 | 15 = 79.
    int high = -1;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        const int v = nibble(c);
        if (v < 0) return -1;
        if (high < 0) {
            high = v;
            continue;
        }
        // Digits beyond size bytes are still checked, but not stored.
        if (n < size) out[n++] = static_cast<uint8_t>(high << 4 | v);
        high = -1;
    }
    return 0;
}

int nvstruct2stringfile(const char* path, const void* buf, unsigned int size) {
    record("nvstruct2stringfile", path, size);
    std::string text;
    text.reserve(size * 2 + size / 32 + 1);
    static const char kDigits[] = "0123456789ABCDEF";
    const auto* in = static_cast<const uint8_t*>(buf);
    for (unsigned int i = 0; i < size; ++i) {
        text += kDigits[in[i] >> 4];
        text += kDigits[in[i] & 15];
        // A line holds 32 bytes, that is 64 digits.
        if (i % 32 == 31) text += '\n';
    }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    // The flush makes a failed write show before the result is chosen.
    return (f << text) && f.flush() ? 0 : -1;
}
}

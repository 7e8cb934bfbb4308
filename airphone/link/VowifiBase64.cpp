/*
 * Converts bytes to padded base64 and back; the encoder indexes the alphabet by 6-bit value, and
 * the decoder uses the inverse table built from that same string at compile time.
 */
#include "VowifiBase64.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_table() {
    std::array<int, 256> t{};
    // -1 marks a byte outside the alphabet; 0 would not do, being the value of "A".
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
}
constexpr auto kValues = make_table();

}  // namespace

std::string base64_encode(char* data, unsigned length) {
    std::string out;
    if (data == nullptr) return out;
    out.reserve((length + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    unsigned i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const unsigned rest = length - i;
    if (rest > 0) {
        // One left byte gives two characters and "==", two give three and "=": 0x4D alone splits
        // into 19 and 16, so "TQ==".
        uint32_t v = uint32_t{p[i]} << 16;
        if (rest == 2) v |= uint32_t{p[i + 1]} << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_decode(std::string& text) {
    std::string out;
    uint32_t acc = 0;
    int held = 0;
    for (const char c : text) {
        const int v = kValues[static_cast<unsigned char>(c)];
        if (v < 0) break;  // "=", or a character outside the alphabet, ends the data
        acc = (acc << 6) | static_cast<uint32_t>(v);
        if (++held == 4) {
            out += static_cast<char>((acc >> 16) & 0xFF);
            out += static_cast<char>((acc >> 8) & 0xFF);
            out += static_cast<char>(acc & 0xFF);
            acc = 0;
            held = 0;
        }
    }
    // Two left characters hold 12 bits, of which the low 4 are filler, and three hold 18 with 2
    // filler: "TQ" is 1232, shifted by 4 gives 0x4D. A single left character holds too few bits
    // for a byte and is dropped.
    if (held == 2) {
        out += static_cast<char>((acc >> 4) & 0xFF);
    } else if (held == 3) {
        out += static_cast<char>((acc >> 10) & 0xFF);
        out += static_cast<char>((acc >> 2) & 0xFF);
    }
    return out;
}

#include "diag/eng_diag_frame.h"

#include <bit>
#include <cstring>

diag_msg_head eng_diag_head_get(const uint8_t* msg) {
    diag_msg_head h;
    h.seq_num = eng_get_le32(msg);
    h.len = eng_get_le16(msg + 4);
    h.type = msg[6];
    h.subtype = msg[7];
    return h;
}

void eng_diag_head_put(uint8_t* msg, const diag_msg_head& head) {
    eng_put_le32(msg, head.seq_num);
    eng_put_le16(msg + 4, head.len);
    msg[6] = head.type;
    msg[7] = head.subtype;
}

namespace {

// Eight bytes at a time: a word is tested for flags and escapes in a few operations, and the
// runs between special bytes are copied a word at a time.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

uint64_t load_word(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

void store_word(uint8_t* p, uint64_t w) { std::memcpy(p, &w, sizeof w); }

// 0x80 in each byte of `v` that is zero, nothing elsewhere.
uint64_t zero_bytes(uint64_t v) { return ~(((v & kLow7) + kLow7) | v | kLow7); }

// 0x80 in each byte of `w` that is a flag or an escape.
uint64_t special_bytes(uint64_t w) {
    return zero_bytes(w ^ (kOnes * DIAG_FLAG)) | zero_bytes(w ^ (kOnes * DIAG_ESC));
}

bool is_special(uint8_t b) { return b == DIAG_FLAG || b == DIAG_ESC; }

bool has_special(const uint8_t* p, size_t n) {
    return std::memchr(p, DIAG_FLAG, n) != nullptr || std::memchr(p, DIAG_ESC, n) != nullptr;
}

size_t count_specials(const uint8_t* p, size_t n) {
    size_t count = 0, i = 0;
    for (; i + 8 <= n; i += 8)
        count += static_cast<size_t>(std::popcount(special_bytes(load_word(p + i))));
    for (; i < n; ++i) count += is_special(p[i]);
    return count;
}

}  // namespace

int eng_diag_encode7d7e(uint8_t* buffer, int length) {
    if (length <= 0) return 0;
    const size_t n = static_cast<size_t>(length);
    // The common case, a message without special bytes, is found by memchr at memory speed.
    if (!has_special(buffer, n)) return length;
    const size_t specials = count_specials(buffer, n);
    // Work from the end so that every byte moves once; the write position never falls
    // below the read position, so nothing is overwritten before it is read.
    size_t in = n, out = n + specials;
    while (in > 0) {
        size_t bytes = in < 8 ? in : 8;
        if (bytes == 8) {
            const uint64_t w = load_word(buffer + in - 8);
            if (special_bytes(w) == 0) {
                store_word(buffer + out - 8, w);
                in -= 8;
                out -= 8;
                continue;
            }
        }
        for (; bytes > 0; --bytes) {
            const uint8_t b = buffer[--in];
            if (is_special(b)) {
                buffer[--out] = b ^ 0x20;
                buffer[--out] = DIAG_ESC;
            } else {
                buffer[--out] = b;
            }
        }
    }
    return static_cast<int>(n + specials);
}

int eng_diag_decode7d7e(uint8_t* buffer, int length) {
    if (length <= 0) return 0;
    const size_t n = static_cast<size_t>(length);
    const auto* hit = static_cast<const uint8_t*>(std::memchr(buffer, DIAG_ESC, n));
    if (hit == nullptr) return 0;
    size_t in = static_cast<size_t>(hit - buffer);
    size_t out = in;
    while (in < n) {
        if (buffer[in] == DIAG_ESC) {
            // A lone escape at the very end has nothing to undo and stays as it is.
            if (in + 1 < n) {
                buffer[out++] = buffer[in + 1] ^ 0x20;
                in += 2;
            } else {
                buffer[out++] = buffer[in++];
            }
            continue;
        }
        // The run up to the next escape moves in one piece.
        const auto* next = static_cast<const uint8_t*>(std::memchr(buffer + in, DIAG_ESC, n - in));
        const size_t run = (next != nullptr ? static_cast<size_t>(next - buffer) : n) - in;
        std::memmove(buffer + out, buffer + in, run);
        in += run;
        out += run;
    }
    return static_cast<int>(n - out);
}

int eng_diag_build_frame(uint8_t* out, const uint8_t* message, int length) {
    const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    size_t o = 0;
    out[o++] = DIAG_FLAG;
    if (n > 0 && !has_special(message, n)) {
        std::memcpy(out + 1, message, n);
        out[n + 1] = DIAG_FLAG;
        return static_cast<int>(n + 2);
    }
    size_t i = 0;
    while (i < n) {
        size_t bytes = n - i < 8 ? n - i : 8;
        if (bytes == 8) {
            const uint64_t w = load_word(message + i);
            if (special_bytes(w) == 0) {
                store_word(out + o, w);
                i += 8;
                o += 8;
                continue;
            }
        }
        for (; bytes > 0; --bytes) {
            const uint8_t b = message[i++];
            if (is_special(b)) {
                out[o++] = DIAG_ESC;
                out[o++] = b ^ 0x20;
            } else {
                out[o++] = b;
            }
        }
    }
    out[o++] = DIAG_FLAG;
    return static_cast<int>(o);
}

namespace {

struct Crc16Table {
    uint16_t v[256];
    constexpr Crc16Table() : v{} {
        for (int i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : (c >> 1);
            v[i] = c;
        }
    }
};
constexpr Crc16Table kCrcTable;

}  // namespace

uint16_t crc16(uint16_t start, const uint8_t* data, size_t length) {
    uint16_t crc = start;
    for (size_t i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable.v[(crc ^ data[i]) & 0xFF]);
    return crc;
}

int get_user_diag_buf(diag_gather* g, const uint8_t* bytes, int n, int* consumed) {
    for (int i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        if (g->len == 0) {
            if (b == DIAG_FLAG) g->buf[g->len++] = b;
            continue;
        }
        if (b == DIAG_FLAG) {
            // The closing flag always finds room: data stops one byte short of the limit.
            g->buf[g->len++] = b;
            *consumed = i + 1;
            return 1;
        }
        if (g->len < DIAG_GATHER_MAX - 1) g->buf[g->len++] = b;
    }
    *consumed = n;
    return 0;
}

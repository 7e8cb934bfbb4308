#include "diag/eng_diag_frame.h"

#include <bit>
#include <cstring>
#include <vector>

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

// Sixteen bytes at a time (the compiler's vectors: SSE2 or NEON): a block is tested for flags
// and escapes in a few instructions, and the runs between special bytes move a block at a time.
using block = uint8_t __attribute__((vector_size(16)));
constexpr size_t kBlock = sizeof(block);

block load_block(const uint8_t* p) {
    block v;
    std::memcpy(&v, p, kBlock);
    return v;
}

// The index of the first flag or escape among the block's bytes, kBlock when none is.
size_t first_special(block v) {
    const auto m = reinterpret_cast<block>((v == DIAG_FLAG) | (v == DIAG_ESC));
    uint64_t half[2];
    std::memcpy(half, &m, sizeof half);
    if (half[0] != 0) return static_cast<size_t>(std::countr_zero(half[0])) / 8;
    if (half[1] != 0) return 8 + static_cast<size_t>(std::countr_zero(half[1])) / 8;
    return kBlock;
}

bool has_special(const uint8_t* p, size_t n) {
    return std::memchr(p, DIAG_FLAG, n) != nullptr || std::memchr(p, DIAG_ESC, n) != nullptr;
}

// Writes the escaped form of `n` bytes to `out` (room for 2 * n bytes); returns its length.
// Each block is stored whole and the write position then moves past its clean bytes only,
// so what follows a special byte is written again in its place.
size_t escape_into(uint8_t* out, const uint8_t* in, size_t n) {
    size_t i = 0, o = 0;
    while (i < n) {
        if (n - i >= kBlock) {
            const block v = load_block(in + i);
            std::memcpy(out + o, &v, kBlock);
            const size_t clean = first_special(v);
            i += clean;
            o += clean;
            if (clean == kBlock) continue;
            // A run of special bytes is taken byte by byte, without a block test for each.
            while (i < n && (in[i] == DIAG_FLAG || in[i] == DIAG_ESC)) {
                out[o++] = DIAG_ESC;
                out[o++] = in[i++] ^ 0x20;
            }
            continue;
        }
        const uint8_t b = in[i++];
        if (b == DIAG_FLAG || b == DIAG_ESC) {
            out[o++] = DIAG_ESC;
            out[o++] = b ^ 0x20;
        } else {
            out[o++] = b;
        }
    }
    return o;
}

}  // namespace

int eng_diag_encode7d7e(uint8_t* buffer, int length) {
    if (length <= 0) return 0;
    const size_t n = static_cast<size_t>(length);
    // The common case, a message without special bytes, is found by memchr at memory speed.
    if (!has_special(buffer, n)) return length;
    thread_local std::vector<uint8_t> scratch;
    if (scratch.size() < 2 * n) scratch.resize(2 * n);
    const size_t escaped = escape_into(scratch.data(), buffer, n);
    std::memcpy(buffer, scratch.data(), escaped);
    return static_cast<int>(escaped);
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
            while (in + 1 < n && buffer[in] == DIAG_ESC) {
                buffer[out++] = buffer[in + 1] ^ 0x20;
                in += 2;
            }
            // A lone escape at the very end has nothing to undo and stays as it is.
            if (in + 1 == n && buffer[in] == DIAG_ESC) buffer[out++] = buffer[in++];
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
    out[0] = DIAG_FLAG;
    size_t o = 1;
    if (n > 0 && !has_special(message, n)) {
        std::memcpy(out + 1, message, n);
        o += n;
    } else {
        o += escape_into(out + 1, message, n);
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

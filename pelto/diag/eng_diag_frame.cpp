#include "diag/eng_diag_frame.h"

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

int eng_diag_encode7d7e(uint8_t* buffer, int length) {
    if (length <= 0) return 0;
    // The common case, a message without special bytes, is found by memchr at memory speed.
    if (std::memchr(buffer, DIAG_FLAG, static_cast<size_t>(length)) == nullptr &&
        std::memchr(buffer, DIAG_ESC, static_cast<size_t>(length)) == nullptr)
        return length;
    int specials = 0;
    for (int i = 0; i < length; ++i)
        if (buffer[i] == DIAG_FLAG || buffer[i] == DIAG_ESC) ++specials;
    if (specials == 0) return length;
    // Work from the end so that every byte moves once.
    int out = length + specials;
    for (int i = length - 1; i >= 0; --i) {
        const uint8_t b = buffer[i];
        if (b == DIAG_FLAG || b == DIAG_ESC) {
            buffer[--out] = b ^ 0x20;
            buffer[--out] = DIAG_ESC;
        } else {
            buffer[--out] = b;
        }
    }
    return length + specials;
}

int eng_diag_decode7d7e(uint8_t* buffer, int length) {
    if (length <= 0) return 0;
    const uint8_t* hit = static_cast<const uint8_t*>(std::memchr(buffer, DIAG_ESC, length));
    if (hit == nullptr) return 0;
    int in = static_cast<int>(hit - buffer);
    int out = in;
    while (in < length) {
        const uint8_t b = buffer[in];
        // A lone escape at the very end has nothing to undo and stays as it is.
        if (b == DIAG_ESC && in + 1 < length) {
            buffer[out++] = buffer[in + 1] ^ 0x20;
            in += 2;
        } else {
            buffer[out++] = b;
            ++in;
        }
    }
    return length - out;
}

int eng_diag_build_frame(uint8_t* out, const uint8_t* message, int length) {
    int n = 0;
    out[n++] = DIAG_FLAG;
    if (length > 0 && std::memchr(message, DIAG_FLAG, static_cast<size_t>(length)) == nullptr &&
        std::memchr(message, DIAG_ESC, static_cast<size_t>(length)) == nullptr) {
        std::memcpy(out + 1, message, static_cast<size_t>(length));
        out[length + 1] = DIAG_FLAG;
        return length + 2;
    }
    for (int i = 0; i < length; ++i) {
        const uint8_t b = message[i];
        if (b == DIAG_FLAG || b == DIAG_ESC) {
            out[n++] = DIAG_ESC;
            out[n++] = b ^ 0x20;
        } else {
            out[n++] = b;
        }
    }
    out[n++] = DIAG_FLAG;
    return n;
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

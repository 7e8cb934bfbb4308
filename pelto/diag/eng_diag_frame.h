// Diagnostic frames between the PC tool, the phone and the modem: the message header,
// the 0x7D/0x7E escaping, the CRC and the gathering of frames from a byte stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct diag_msg_head {
    uint32_t seq_num;
    uint16_t len;  // header plus data
    uint8_t type;
    uint8_t subtype;
};
#pragma pack(pop)
static_assert(sizeof(diag_msg_head) == 8);

constexpr uint8_t DIAG_FLAG = 0x7E;
constexpr uint8_t DIAG_ESC = 0x7D;
constexpr size_t DIAG_HEAD_LEN = sizeof(diag_msg_head);

inline uint16_t eng_get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t eng_get_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void eng_put_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void eng_put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Header read from and written to message bytes (little endian, 8 bytes).
diag_msg_head eng_diag_head_get(const uint8_t* msg);
void eng_diag_head_put(uint8_t* msg, const diag_msg_head& head);

// Escapes in place; `buffer` holds at least 2 * length bytes. Returns the new length.
int eng_diag_encode7d7e(uint8_t* buffer, int length);
// Removes escapes in place; returns the number of bytes removed.
int eng_diag_decode7d7e(uint8_t* buffer, int length);
// 0x7E, the escaped message, 0x7E. `out` holds 2 * length + 2 bytes. Returns the frame length.
int eng_diag_build_frame(uint8_t* out, const uint8_t* message, int length);
// The worst-case frame length of a message of `length` bytes.
constexpr int eng_diag_frame_cap(int length) { return 2 * length + 2; }

// CRC-16/ARC update.
uint16_t crc16(uint16_t start, const uint8_t* data, size_t length);

constexpr size_t DIAG_GATHER_MAX = 16384;

// The gather buffer: bytes of one frame from its opening 0x7E on.
struct diag_gather {
    std::array<uint8_t, DIAG_GATHER_MAX> buf{};
    size_t len = 0;
};

// Feeds `n` bytes into the gather buffer; returns 1 when a frame is complete (then
// `*consumed` tells how many of the bytes it took; the rest belong to what follows),
// else 0 (all bytes taken).
int get_user_diag_buf(diag_gather* g, const uint8_t* bytes, int n, int* consumed);

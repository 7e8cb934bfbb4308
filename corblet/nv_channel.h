// The modem's NV channel: packets of at most 1044 bytes (a 20-byte header and its payload),
// the sync stream inside them (head, bodies with sector data, tail) gathered into the
// working image, the short replies that pace the modem, and the wake lock held during a
// transfer.
//
//   channel_open();          // the device named by the properties
//   serve_channel();         // until a read fails
//   channel_close();
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t NV_PACKET_MAGIC = 0x524D4E56;
inline constexpr size_t NV_PACKET_MAX = 1044;
inline constexpr size_t NV_PACKET_HEAD_SIZE = 20;
inline constexpr size_t NV_REPLY_SIZE = 36;
inline constexpr size_t NV_SYNC_HEAD_SIZE = 20;

struct __attribute__((packed)) nv_packet_header {
    uint32_t magic;
    uint32_t reserved;
    uint32_t group;
    uint32_t sub;
    uint32_t size;
};
static_assert(sizeof(nv_packet_header) == NV_PACKET_HEAD_SIZE);
static_assert(offsetof(nv_packet_header, size) == 16);

struct __attribute__((packed)) nv_reply {
    nv_packet_header header;
    uint8_t result;
    uint8_t zero[15];
};
static_assert(sizeof(nv_reply) == NV_REPLY_SIZE);
static_assert(offsetof(nv_reply, result) == 20);

enum nv_sync_type : uint32_t { NV_SYNC_HEAD = 0, NV_SYNC_BODY = 1, NV_SYNC_TAIL = 2 };

struct __attribute__((packed)) nv_sync_header {
    uint32_t type;
    uint32_t sequence;
    uint32_t partition_id;
    uint32_t first_sector;
    uint32_t sector_count;
};
static_assert(sizeof(nv_sync_header) == NV_SYNC_HEAD_SIZE);
static_assert(offsetof(nv_sync_header, sector_count) == 16);

// _getPacket's answers.
enum nv_packet_state {
    NV_PACKET_START = 0,
    NV_PACKET_NEXT = 1,
    NV_PACKET_BAD = 2,
    NV_PACKET_FAIL = 3
};

// The transfer state, process-wide.
struct nv_transfer {
    bool open = false;
    int sync_state = 0;  // 0 head expected, 1 body or tail header, 2 inside body data
    uint32_t last_sequence = 0;
    int partition = -1;
    uint32_t offset = 0;
    uint32_t expected = 0;
    int64_t group = -1;
    uint32_t last_sub = 0;
};

extern nv_transfer g_nv_transfer;
extern uint8_t release_wake_lock;  // 1: the lock is not held by a transfer

void channel_open();
int channel_read(uint8_t* buffer, size_t size, size_t* length);
int channel_write(const uint8_t* data, size_t length, size_t* written);
void channel_close();
// Checks one packet read from the channel (the answers of _getPacket but 3).
int nv_check_packet(const uint8_t* packet, size_t length, const uint8_t** payload, uint32_t* size);
int _getPacket(const uint8_t** payload, uint32_t* size);
void send_reply(const nv_packet_header& request, uint8_t result);
void reply_current(uint8_t result);
int get_sync_header(const uint8_t** position, uint32_t* remaining, nv_sync_header* out);
void reset_packet_buffers();
void reset_sync_state();
int finish_transfer(bool commit);
// Runs one checked packet (state 0, 1 or 2) through the transfer.
void nv_serve_packet(int state, const uint8_t* payload, uint32_t size);
void serve_channel();
void nv_sync_init();
void wait_save_signal();
void save_task_thread();

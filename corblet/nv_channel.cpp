/*
 * Receives NV packets from the channel device, checks their order and feeds their payload to a
 * state machine that fills one partition's working image. serve_channel takes one packet at a
 * time, nv_check_packet sorts it by group and sub number, and nv_serve_packet parses headers and
 * sector data that may straddle packets. A tail commits the image through finish_transfer; a
 * refused header, a new group or a failed read rolls it back. The transfer state has no lock, so
 * these functions must stay on one thread; the save thread waits on its own flag and calls the
 * store's flush.
 */
#include "nv_channel.h"

#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "nv_store.h"

nv_transfer g_nv_transfer;
uint8_t release_wake_lock = 1;

namespace {

constexpr const char* kWakeLockName = "nvitem_work";
constexpr auto kReopenPause = std::chrono::seconds(1);
constexpr auto kSaveRetryPause = std::chrono::seconds(1);

int g_channel_fd = -1;
// The payload pointer handed out by _getPacket points into this buffer, so it holds good until the
// next channel_read.
uint8_t g_packet[NV_PACKET_MAX];
nv_packet_header g_current{};  // the header of the packet last read
nv_reply g_reply{};

// Guards g_save_signalled, the flag through which a failed flush wakes the save thread.
std::mutex g_save_mutex;
std::condition_variable g_save_cv;
bool g_save_signalled = false;

uint32_t load_le32(const uint8_t* p) {
    // Copied out byte by byte because a sync header can start anywhere in a payload and may not be
    // aligned for a 32-bit read.
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return le32toh(v);
}

nv_packet_header load_packet_header(const uint8_t* p) {
    return {load_le32(p), load_le32(p + 4), load_le32(p + 8), load_le32(p + 12), load_le32(p + 16)};
}

// The kernel's wake lock files take the lock's name.
void write_wake_file(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    const std::string line = std::string(kWakeLockName) + "\n";
    while (::write(fd, line.data(), line.size()) < 0 && errno == EINTR) {
    }
    ::close(fd);
}

}  // namespace

// Blocks until the device opens, trying once a second. The path comes from nv_init_args, which
// must have succeeded before.
void channel_open() {
    for (;;) {
        g_channel_fd = ::open(g_nv_args.channel_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (g_channel_fd >= 0) return;
        std::this_thread::sleep_for(kReopenPause);
    }
}

// One read is taken as one packet; split reads are not joined. Answers 1 with *length set, or 0 on
// an error or end of file, when *length is left alone.
int channel_read(uint8_t* buffer, size_t size, size_t* length) {
    ssize_t n;
    do {
        n = ::read(g_channel_fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    // Saved first, since the logging and the wake lock write below may change errno.
    const int err = errno;
    NV_LOG("%s: get wake_lock %d\n", "", release_wake_lock);
    // The lock is taken once data has arrived and before it is handled. reply_go_on sets the flag
    // to 0, so the next packet of the transfer skips this write; finish_transfer sets it back to
    // 1.
    if (release_wake_lock == 1) write_wake_file("/sys/power/wake_lock");
    if (n <= 0) {
        NV_LOG("%s: channel_read fail errno %d\n", "", n == 0 ? 0 : err);
        return 0;
    }
    *length = static_cast<size_t>(n);
    NV_LOG("%s: channel_read success\n", "");
    return 1;
}

int channel_write(const uint8_t* data, size_t length, size_t* written) {
    const ssize_t n = ::write(g_channel_fd, data, length);
    *written = n > 0 ? static_cast<size_t>(n) : 0;
    return 1;
}

void channel_close() {
    if (g_channel_fd >= 0) ::close(g_channel_fd);
    g_channel_fd = -1;
}

// With group 7 at sub 1, group 7 sub 2 answers NEXT, group 8 sub 0 answers START and group 7 sub 3
// answers BAD. A refused packet changes neither g_nv_transfer nor g_current, so sub 2 is still
// accepted after the bad sub 3.
int nv_check_packet(const uint8_t* packet, size_t length, const uint8_t** payload, uint32_t* size) {
    if (length < NV_PACKET_HEAD_SIZE) {
        NV_LOG("%s: fail PACKET_HEAD\n", "");
        return NV_PACKET_BAD;
    }
    const nv_packet_header h = load_packet_header(packet);
    if (h.magic != NV_PACKET_MAGIC) {
        NV_LOG("%s: fail _MAGICNUM\n", "");
        return NV_PACKET_BAD;
    }
    // Compared against what is left after the header, so a size near 2^32 cannot wrap.
    if (h.size > length - NV_PACKET_HEAD_SIZE) {
        NV_LOG("%s: fail SIZE\n", "");
        return NV_PACKET_BAD;
    }
    nv_transfer& t = g_nv_transfer;
    int state;
    // Compared in 64 bits, so the -1 of a reset group equals no 32-bit group number from a packet.
    if (static_cast<int64_t>(h.group) == t.group) {
        if (h.sub != t.last_sub + 1) {
            NV_LOG("%s: fail GROUP %d %d %d %d\n", "", static_cast<int>(t.group),
                   static_cast<int>(t.last_sub), static_cast<int>(t.group),
                   static_cast<int>(h.sub));
            return NV_PACKET_BAD;
        }
        t.last_sub = h.sub;
        NV_LOG("%s: _getPacket continue read %d size %d grp %d sub %d\n", "",
               static_cast<int>(length), static_cast<int>(h.size), static_cast<int>(h.group),
               static_cast<int>(h.sub));
        state = NV_PACKET_NEXT;
    } else {
        if (h.sub != 0) {
            NV_LOG("%s: fail SUB %d %d %d %d\n", "", static_cast<int>(t.group),
                   static_cast<int>(t.last_sub), static_cast<int>(h.group),
                   static_cast<int>(h.sub));
            return NV_PACKET_BAD;
        }
        t.group = h.group;
        t.last_sub = 0;
        NV_LOG("%s: _getPacket start read %d size %d grp %d sub %d\n", "", static_cast<int>(length),
               static_cast<int>(h.size), static_cast<int>(h.group), static_cast<int>(h.sub));
        state = NV_PACKET_START;
    }
    g_current = h;
    *payload = packet + NV_PACKET_HEAD_SIZE;
    *size = h.size;
    return state;
}

int _getPacket(const uint8_t** payload, uint32_t* size) {
    NV_LOG("%s: _getPacket\n", "");
    size_t n = 0;
    if (!channel_read(g_packet, sizeof g_packet, &n)) {
        NV_LOG("%s: fail channel_read\n", "");
        return NV_PACKET_FAIL;
    }
    return nv_check_packet(g_packet, n, payload, size);
}

// Echoes the request's magic, group and sub. The size field counts the single result byte, while
// the whole 36-byte structure is written with zeros after it.
void send_reply(const nv_packet_header& request, uint8_t result) {
    std::memset(&g_reply, 0, sizeof g_reply);
    g_reply.header.magic = htole32(request.magic);
    g_reply.header.reserved = 0;
    g_reply.header.group = htole32(request.group);
    g_reply.header.sub = htole32(request.sub);
    g_reply.header.size = htole32(1);
    g_reply.result = result;
    size_t written = 0;
    channel_write(reinterpret_cast<const uint8_t*>(&g_reply), sizeof g_reply, &written);
}

void reply_current(uint8_t result) { send_reply(g_current, result); }

// Position and count move together and only on success; with fewer than 20 bytes left both stay as
// they were.
int get_sync_header(const uint8_t** position, uint32_t* remaining, nv_sync_header* out) {
    if (*remaining < NV_SYNC_HEAD_SIZE) return 0;
    const uint8_t* p = *position;
    *out = {load_le32(p), load_le32(p + 4), load_le32(p + 8), load_le32(p + 12), load_le32(p + 16)};
    *position += NV_SYNC_HEAD_SIZE;
    *remaining -= NV_SYNC_HEAD_SIZE;
    return 1;
}

// Needed after a reopen: if group 7 was the last one seen, a fresh group 7 sub 0 would otherwise
// be refused as a continuation out of order.
void reset_packet_buffers() {
    g_nv_transfer.group = -1;
    g_nv_transfer.last_sub = 0;
    std::memset(&g_reply, 0, sizeof g_reply);
}

// Leaves group and last_sub alone, so the next sub of a group already finished still counts as
// NEXT; nv_serve_packet then finds open false and answers 0.
void reset_sync_state() {
    nv_transfer& t = g_nv_transfer;
    t.sync_state = 0;
    t.last_sequence = 0;
    t.open = false;
    t.partition = -1;
    t.offset = 0;
    t.expected = 0;
}

int finish_transfer(bool commit) {
    nv_transfer& t = g_nv_transfer;
    int result = 1;
    if (commit) {
        result = commit_working_image(t.partition);
    } else if (t.sync_state != 0) {
        rollback_working_image(t.partition);
    }
    // Must follow the commit or rollback, because it clears the partition index they use.
    reset_sync_state();
    release_wake_lock = 1;
    write_wake_file("/sys/power/wake_unlock");
    NV_LOG("%s: release wake lock\n", "");
    return result;
}

namespace {

// A header where the payload ends: go on, the rest of the payload is dropped.
void reply_go_on() {
    reply_current(1);
    release_wake_lock = 0;
}

// The working image is rolled back before the refusal goes out. reply_current still works after
// the reset, as g_current is not part of the transfer state.
void fail_transfer(const char* what) {
    NV_LOG("%s: %s\n", "", what);
    finish_transfer(false);
    reply_current(0);
}

// Whether `count` sectors from `first` lie inside the partition (no sum that can wrap).
bool range_inside(int index, uint32_t first, uint32_t count) {
    // With 8 sectors, first 6 and count 3 fail because 3 is more than the 2 left; first 1 with
    // count 0xFFFFFFFF fails too, though their 32-bit sum would wrap to 0.
    const uint32_t sectors = g_nv_parts[index].sectors;
    return first <= sectors && count <= sectors - first;
}

}  // namespace

void nv_serve_packet(int state, const uint8_t* payload, uint32_t size) {
    nv_transfer& t = g_nv_transfer;
    // A new group before the old one's tail drops the old transfer, then this packet is served as
    // the start of the new one.
    if (state == NV_PACKET_START && t.open) {
        NV_LOG("%s: packetState no req tail\n", "");
        finish_transfer(false);
    } else if (state == NV_PACKET_NEXT && !t.open) {
        NV_LOG("%s: packetState no req head\n", "");
        reply_current(0);
        return;
    }
    t.open = true;
    const uint8_t* pos = payload;
    uint32_t left = size;
    // The state outlives the packet. If a 1024-byte payload holds a head and the header of a
    // 2-sector body, 40 bytes go to headers and 984 to data; the first 40 bytes of the next
    // payload complete the 1024 expected.
    for (;;) {
        if (left == 0) return;
        nv_sync_header h;
        switch (t.sync_state) {
            case 0:
                if (!get_sync_header(&pos, &left, &h)) {
                    reply_go_on();
                    return;
                }
                if (h.type == NV_SYNC_HEAD && find_partition_index(h.partition_id) >= 0) {
                    t.last_sequence = h.sequence;
                    t.partition = find_partition_index(h.partition_id);
                    t.sync_state = 1;
                    continue;
                }
                fail_transfer("_syncGetHead fail");
                return;
            case 1:
                if (!get_sync_header(&pos, &left, &h)) {
                    reply_go_on();
                    return;
                }
                // Sequence numbers rise by one across the transfer: head 5, bodies 6 and 7, tail
                // 8. The range check must come before the marking and the two multiplications
                // below, which it keeps within the image size.
                if (h.type == NV_SYNC_BODY && h.sequence == t.last_sequence + 1 &&
                    range_inside(t.partition, h.first_sector, h.sector_count)) {
                    t.last_sequence = h.sequence;
                    mark_dirty_sectors(t.partition, h.first_sector, h.sector_count);
                    t.offset = h.first_sector * NV_SECTOR_SIZE;
                    t.expected = h.sector_count * NV_SECTOR_SIZE;
                    t.sync_state = 2;
                    continue;
                }
                if (h.type == NV_SYNC_TAIL && h.sequence == t.last_sequence + 1) {
                    NV_LOG("%s: sync _syncGetTail success\n", "");
                    // The argument runs first, so the device writes are over before the modem gets
                    // its answer. A 0 means a write failed; the data stays committed in memory and
                    // the save thread tries again.
                    reply_current(static_cast<uint8_t>(finish_transfer(true)));
                    return;
                }
                fail_transfer("_syncGetBody fail");
                return;
            default:
                if (left >= t.expected) {
                    copy_to_working_image(t.partition, t.offset, t.expected, pos);
                    pos += t.expected;
                    left -= t.expected;
                    t.offset += t.expected;
                    t.expected = 0;
                    t.sync_state = 1;
                    continue;
                }
                copy_to_working_image(t.partition, t.offset, left, pos);
                t.offset += left;
                t.expected -= left;
                reply_go_on();
                return;
        }
    }
}

void serve_channel() {
    for (;;) {
        const uint8_t* payload = nullptr;
        uint32_t size = 0;
        const int state = _getPacket(&payload, &size);
        if (state == NV_PACKET_FAIL) {
            NV_LOG("%s: packetState fail\n", "");
            // Rolls back a half-received transfer and frees the wake lock before main closes and
            // reopens the channel.
            finish_transfer(false);
            return;
        }
        // A bad packet gets no reply and leaves an open transfer as it stands.
        if (state == NV_PACKET_BAD) {
            NV_LOG("%s: packetState skip\n", "");
            continue;
        }
        nv_serve_packet(state, payload, size);
    }
}

void nv_sync_init() {
    std::lock_guard lock(g_save_mutex);
    g_save_signalled = false;
}

// The flag keeps a request made while the save thread is busy; several requests before it wakes
// merge into one.
void nv_request_save_retry() {
    {
        std::lock_guard lock(g_save_mutex);
        g_save_signalled = true;
    }
    g_save_cv.notify_one();
}

void wait_save_signal() {
    std::unique_lock lock(g_save_mutex);
    // The predicate covers wakeups without a signal and a request that came before the wait began.
    g_save_cv.wait(lock, [] { return g_save_signalled; });
    g_save_signalled = false;
}

// Started detached by main and never returns. A flush that fails raises the flag again, so the
// next round starts at once and its pause spaces the tries.
void save_task_thread() {
    for (;;) {
        wait_save_signal();
        NV_LOG("%s: pSaveTask up\n", "");
        // A write that failed is tried again after a pause, until it reaches the device.
        std::this_thread::sleep_for(kSaveRetryPause);
        flush_dirty_partitions();
    }
}

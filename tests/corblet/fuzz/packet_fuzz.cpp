// NV channel packets from the modem: the packet checks, the sync stream and the writes of a
// committed image. An input is a series of packets, each a 2-byte little-endian length
// (taken modulo 1045, one channel read) and the packet's bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nv_channel.h"
#include "nv_store.h"

namespace {

constexpr uint32_t kFixSize = 0x1000;
constexpr uint32_t kRunSize = 0x2000;

void write_copy(const char* path, uint32_t size) {
    std::vector<uint8_t> file(NV_HEAD_SIZE + size, 0);
    const uint32_t head[4] = {NV_HEAD_MAGIC, size, 0xFFFF, NV_HEAD_VERSION};  // zeros sum to 0
    std::memcpy(file.data(), head, sizeof head);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd >= 0) {
        (void)!::write(fd, file.data(), file.size());
        ::close(fd);
    }
}

void set_entry(nv_partition& e, uint32_t id, const std::string& name, uint32_t size) {
    e.id = id;
    std::snprintf(e.origin_path, sizeof e.origin_path, "/tmp/nv/%s1", name.c_str());
    std::snprintf(e.backup_path, sizeof e.backup_path, "/tmp/nv/%s2", name.c_str());
    e.size = size;
    write_copy(e.origin_path, size);
    write_copy(e.backup_path, size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::mkdir("/tmp/nv", 0770);
    std::memset(g_nv_table, 0, sizeof g_nv_table);
    set_entry(g_nv_table[0], NV_FIXNV_ID, "fixnv", kFixSize);
    set_entry(g_nv_table[1], NV_RUNNV_ID, "runtimenv", kRunSize);
    nv_load_partitions();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_packet_buffers();
    reset_sync_state();
    std::vector<uint8_t> packet;
    for (size_t at = 0; at + 2 <= size;) {
        size_t n = (data[at] | (data[at + 1] << 8)) % (NV_PACKET_MAX + 1);
        at += 2;
        n = std::min(n, size - at);
        // One read of the channel: a buffer of exactly the bytes read.
        packet.assign(data + at, data + at + n);
        at += n;
        const uint8_t* payload = nullptr;
        uint32_t payload_size = 0;
        const int state = nv_check_packet(packet.data(), packet.size(), &payload, &payload_size);
        if (state == NV_PACKET_BAD) continue;
        nv_serve_packet(state, payload, payload_size);
    }
    // What an open transfer gathered is dropped, as a channel failure would.
    finish_transfer(false);
    return 0;
}

// The NV image store: where the fixed and running images live, the two-copy file format
// with its checksummed header, reading with repair, writing backup first, and the
// working / committed / write images with their dirty-sector bitmaps.
//
//   if (!nv_init_args()) return 0;     // paths and sizes from the properties
//   nv_load_partitions();              // every image in memory, bad copies repaired
//   int i = find_partition_index(2);
//   mark_dirty_sectors(i, 0, 2);
//   copy_to_working_image(i, 0, 1024, data);
//   commit_working_image(i);           // committed, then written: backup, then origin
#pragma once

#include <android/log.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#define NV_LOG_TAG "NVITEM"
// Every text starts with "%s: " filled with an empty name.
#define NV_LOG(...) __android_log_print(ANDROID_LOG_DEBUG, NV_LOG_TAG, __VA_ARGS__)

inline constexpr uint32_t NV_HEAD_MAGIC = 0x4E56;
inline constexpr uint32_t NV_HEAD_VERSION = 101;
inline constexpr uint32_t NV_SECTOR_SIZE = 512;
inline constexpr uint32_t NV_HEAD_SIZE = 512;
inline constexpr uint32_t NV_MAX_SECTORS = 8192;  // 256 words of dirty bits
inline constexpr uint32_t NV_MAX_IMAGE_SIZE = NV_MAX_SECTORS * NV_SECTOR_SIZE;  // 4 MB
inline constexpr int NV_PARTITION_SLOTS = 16;
inline constexpr int NV_MAX_PARTITIONS = 15;
inline constexpr uint32_t NV_FIXNV_ID = 1;
inline constexpr uint32_t NV_RUNNV_ID = 2;

// The header in front of each image copy (little-endian on the phone and the modem).
struct __attribute__((packed)) nv_image_head {
    uint32_t magic;
    uint32_t length;
    uint32_t checksum;  // the 16-bit value in the low half
    uint32_t version;
    uint8_t zero[496];
};
static_assert(sizeof(nv_image_head) == NV_HEAD_SIZE);
static_assert(offsetof(nv_image_head, checksum) == 8);
static_assert(offsetof(nv_image_head, zero) == 16);

struct __attribute__((packed)) nv_partition {
    uint32_t id;
    char origin_path[100];
    char backup_path[100];
    uint32_t size;
};
static_assert(sizeof(nv_partition) == 208);
static_assert(offsetof(nv_partition, backup_path) == 104);
static_assert(offsetof(nv_partition, size) == 204);

using nv_dirty_bits = uint32_t[NV_MAX_SECTORS / 32];

struct nv_partition_state {
    uint32_t id = 0;
    uint32_t sectors = 0;
    std::vector<uint8_t> working;  // size + 4 bytes each
    nv_dirty_bits working_dirty{};
    std::vector<uint8_t> committed;
    nv_dirty_bits committed_dirty{};
    std::vector<uint8_t> write;
    nv_dirty_bits write_dirty{};
    uint32_t table_id = 0;
};

// What the properties give (nv_init_args).
struct nv_args {
    char channel_path[100];
    uint32_t fixnv_size;
    uint32_t runnv_size;
    char fixnv_ori_path[100];
    char fixnv_bak_path[100];
    char runnv_ori_path[100];
    char runnv_bak_path[100];
};

extern nv_args g_nv_args;
extern nv_partition g_nv_table[NV_PARTITION_SLOTS];
extern nv_partition_state g_nv_parts[NV_MAX_PARTITIONS];
extern uint32_t g_nv_loaded;
// Guards the images during rollback, commit and write preparation.
extern std::mutex g_nv_image_mutex;

int nv_init_args();
nv_partition* nv_init_config();
void nv_load_partitions();
int find_partition_slot(uint32_t id);
int find_partition_index(uint32_t id);
int ramDisk_Read(uint32_t id, uint8_t* buffer, uint32_t size);
int ramDisk_Write(uint32_t id, const uint8_t* data, uint32_t length);
uint16_t nv_checksum(const uint8_t* data, size_t length);
// The ones'-complement sum of RFC 1071 with every carry folded; differs from nv_checksum
// for images of more than 64K words. Copies carrying either value are read as good.
uint16_t nv_checksum_rfc1071(const uint8_t* data, size_t length);
void mark_dirty_sectors(int index, uint32_t first, uint32_t count);
void copy_to_working_image(int index, uint32_t offset, uint32_t length, const uint8_t* source);
void rollback_working_image(int index);
int commit_working_image(int index);
void prepare_partition_write(int index);
// 1 when every write reached both copies; a failed write keeps its dirty bits and is
// retried by the save thread.
int flush_dirty_partitions();
// Called when a flush failed; the save thread retries it (nv_channel.cpp).
void nv_request_save_retry();

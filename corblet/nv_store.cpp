/*
 * Keeps each NV image in three memory buffers and two checksummed files. Startup runs
 * nv_init_args, nv_init_config and nv_load_partitions in that order, before the save thread
 * exists. Packet data then enters the working buffer, commit_working_image moves it to the
 * committed one, and flush_dirty_partitions snapshots that into the write buffer and hands it to
 * ramDisk_Write. g_nv_image_mutex covers the short copies between buffers, while g_flush_mutex
 * covers a whole flush and is taken first where both are held.
 */
#include "nv_store.h"

#include <cutils/properties.h>
#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

nv_args g_nv_args;
// An entry with id 0 ends the table, so ids in use must not be 0.
nv_partition g_nv_table[NV_PARTITION_SLOTS];
nv_partition_state g_nv_parts[NV_MAX_PARTITIONS];
// Counts the entries of g_nv_parts that are ready; find_partition_index looks no further.
uint32_t g_nv_loaded = 0;
std::mutex g_nv_image_mutex;

namespace {

constexpr mode_t kFileMode = 0660;
constexpr auto kFixnvRetryPause = std::chrono::seconds(1);

// Serialises the writes of the channel thread and the save thread's retries.
std::mutex g_flush_mutex;

// Owns one descriptor and closes it on every way out of a scope. Copying is deleted because two
// owners would close the same number twice.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now; answers whether the close succeeded.
    bool close() {
        const int fd = fd_;
        // Cleared before the call so that the destructor does not close the number again, even
        // when this close reports an error.
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

// Reads until `n` bytes came or the file ended; answers the bytes read (or -1).
ssize_t read_full(int fd, void* buf, size_t n) {
    // A count below `n` means the file ended early, which read_copy uses to tell a short header or
    // image.
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::read(fd, static_cast<uint8_t*>(buf) + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

// Goes on after partial writes and interruptions. A write that takes no bytes counts as a failure,
// so the loop cannot spin without progress.
bool write_full(int fd, const void* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, static_cast<const uint8_t*>(buf) + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

std::string get_prop(const std::string& key) {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(key.c_str(), value, "");
    return value;
}

// Sizes are hexadecimal; one above 4 MB or not a whole number of sectors cannot be held.
bool size_ok(uint64_t size) { return size <= NV_MAX_IMAGE_SIZE && size % NV_SECTOR_SIZE == 0; }

// Reads "<prefix>.<kind>_size" (hexadecimal) into `out`; `missing` is the log text when the
// property is unset. Sizes above 4 MB or not a multiple of a sector are refused.
bool read_image_size(const std::string& prefix, const char* kind, const char* missing,
                     uint32_t* out) {
    const std::string key = prefix + "." + kind + "_size";
    const std::string text = get_prop(key);
    if (text.empty()) {
        // The text is used as the format itself, so a caller's `missing` must hold exactly one %s.
        NV_LOG(missing, "");
        return false;
    }
    // The text is read in base 16: "100000" is 0x100000, or 1048576 bytes.
    const uint64_t size = std::strtoull(text.c_str(), nullptr, 16);
    NV_LOG("%s: %s_property is %s %s %s\n", "", kind, key.c_str(), kind, text.c_str());
    NV_LOG("%s: %s_size %x\n", "", kind, static_cast<unsigned>(size));
    // Checked before narrowing to 32 bits: 100000200 would otherwise shrink to 0x200 and pass as
    // one sector. `out` is written only after this check.
    if (!size_ok(size)) {
        NV_LOG("%s: %s_size %s is above 4 MB or not a multiple of 512\n", "", kind, text.c_str());
        return false;
    }
    *out = static_cast<uint32_t>(size);
    return true;
}

// Accepts up to 99 characters plus the terminator; a longer path is refused, not cut, so no other
// file is opened by mistake.
bool set_path(char (&out)[100], const std::string& path) {
    if (path.size() > sizeof out - 1) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

// Fields go to the file in little-endian order. `length` counts the image without this header, and
// fields not set here stay zero.
nv_image_head make_head(uint32_t length, uint16_t checksum) {
    nv_image_head h{};
    h.magic = htole32(NV_HEAD_MAGIC);
    h.length = htole32(length);
    h.checksum = htole32(checksum);
    h.version = htole32(NV_HEAD_VERSION);
    return h;
}

// Each value names the step at which read_copy stopped, in the order of the steps; the two log
// functions choose their text by it.
enum class CopyRead { ok, open_failed, short_head, too_long, short_image, bad_checksum };

struct CopyResult {
    CopyRead status = CopyRead::ok;
    int fd_result = -1;   // what open answered
    ssize_t got = 0;      // image bytes read
    uint32_t length = 0;  // image length used
    // Kept so that a good copy's own header can be written unchanged when the other copy is
    // mended.
    nv_image_head head{};
};

// Reads one copy into `buffer` (which holds `size` bytes and is filled with 0xFF first).
// The fixed image (the table's first entry) takes its length from the header, the others
// from the table.
CopyResult read_copy(int slot, const char* path, uint8_t* buffer, uint32_t size) {
    CopyResult r;
    std::memset(buffer, 0xFF, size);
    Fd fd(::open(path, O_RDWR | O_CLOEXEC));
    r.fd_result = fd.get();
    if (fd.get() < 0) {
        r.status = CopyRead::open_failed;
        return r;
    }
    if (read_full(fd.get(), &r.head, sizeof r.head) != static_cast<ssize_t>(sizeof r.head)) {
        r.status = CopyRead::short_head;
        return r;
    }
    // A fixed image may be shorter than its table size. With a table size of 0x400 and a header
    // length of 0x200, 0x200 bytes are read and summed, and the rest of the buffer stays 0xFF.
    r.length = slot == 0 ? le32toh(r.head.length) : g_nv_table[slot].size;
    // The length may come from the file, so it must be held against the buffer size before the
    // read.
    if (r.length > g_nv_table[slot].size) {
        r.status = CopyRead::too_long;
        return r;
    }
    r.got = read_full(fd.get(), buffer, r.length);
    if (r.got != static_cast<ssize_t>(r.length)) {
        r.status = CopyRead::short_image;
        return r;
    }
    const uint32_t stored = le32toh(r.head.checksum);
    // Either form of the sum is accepted. They can differ once the plain sum passes 32 bits, and
    // ramDisk_Write stores the nv_checksum form.
    if (stored != nv_checksum(buffer, r.length) && stored != nv_checksum_rfc1071(buffer, r.length))
        r.status = CopyRead::bad_checksum;
    return r;
}

// Rewrites a copy from a good header and image; answers whether it reached the device.
bool write_copy(const char* path, const nv_image_head& head, const uint8_t* image,
                uint32_t length) {
    // Truncates first, so a failure further on leaves this copy incomplete; the callers use it
    // only while the image is held good in memory.
    Fd fd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
    if (fd.get() < 0) return false;
    if (!write_full(fd.get(), &head, sizeof head) || !write_full(fd.get(), image, length))
        return false;
    // Without the sync, a full or failing device might show up only after success was answered.
    if (::fsync(fd.get()) != 0) return false;
    return fd.close();
}

void log_first_failure(uint32_t id, const char* path, const CopyResult& r) {
    switch (r.status) {
        case CopyRead::open_failed:
            NV_LOG("%s: partId%x:%s open file failed!  fileHandle = %d\n", "", id, path,
                   r.fd_result);
            break;
        case CopyRead::short_head:
            NV_LOG("%s: partId%x:%s read first image head failed!\n", "", id, path);
            break;
        case CopyRead::too_long:
        case CopyRead::short_image:
            NV_LOG("%s: partId%x:%s read error!\n", "", id, path);
            break;
        case CopyRead::bad_checksum:
            NV_LOG("%s: partId%x:%s ECC error!\n", "", id, path);
            NV_LOG("%s: partId%x:%s read error!\n", "", id, path);
            break;
        case CopyRead::ok:
            break;
    }
}

void log_second_failure(uint32_t id, const char* path, const CopyResult& r) {
    switch (r.status) {
        case CopyRead::open_failed:
            NV_LOG("%s: partId%x:%s open file failed!  fileHandle = %d\n", "", id, path,
                   r.fd_result);
            break;
        case CopyRead::short_head:
            NV_LOG("%s: partId%x:%s read second image header failed! fileHandle = %d\n", "", id,
                   path, r.fd_result);
            break;
        case CopyRead::too_long:
        case CopyRead::short_image:
            // `got` is still 0 for a copy refused as too long, since its image was never read.
            NV_LOG("%s: ret2 = 0x%x,size = 0x%x partId%x:%s read error !\n", "",
                   static_cast<unsigned>(r.got), r.length, id, path);
            break;
        case CopyRead::bad_checksum:
            NV_LOG("%s: partId%x:%s ECC error!\n", "", id, path);
            break;
        case CopyRead::ok:
            break;
    }
}

// The little-endian 16-bit words summed without loss (an odd last byte as a low byte).
uint64_t word_sum(const uint8_t* data, size_t length) {
    uint64_t sum = 0;
    size_t i = 0;
    // Takes four words per step; the loops below finish the rest. For 11 bytes that is one step of
    // 8, one pair and one odd byte.
    for (; i + 8 <= length; i += 8) {
        uint64_t w;
        std::memcpy(&w, data + i, sizeof w);
        w = le64toh(w);
        sum += (w & 0xFFFF) + ((w >> 16) & 0xFFFF) + ((w >> 32) & 0xFFFF) + (w >> 48);
    }
    for (; i + 1 < length; i += 2) sum += static_cast<uint64_t>(data[i] | (data[i + 1] << 8));
    if (i < length) sum += data[i];
    return sum;
}

bool any_bits(const nv_dirty_bits& bits) {
    for (uint32_t w : bits)
        if (w != 0) return true;
    return false;
}

}  // namespace

// Answers 1 when all settings are in place and 0 at the first one missing or refused; main then
// ends the program.
int nv_init_args() {
    nv_args& a = g_nv_args;
    std::memset(&a, 0, sizeof a);
    const std::string type = get_prop("ro.radio.modemtype");
    NV_LOG("%s: modem_type %s\n", "", type.c_str());
    if (type.empty()) {
        NV_LOG("%s: invalid modem_type\n", "");
        return 0;
    }
    // A modem type "w" leads to keys such as ro.modem.w.nv, ro.modem.w.fixnv_size and
    // persist.modem.w.nvp. A type over the length limit is left out whole, not shortened, and the
    // two prefixes have different limits.
    const std::string ro_prefix = "ro.modem." + (type.size() <= 10 ? type : std::string());
    const std::string persist_prefix =
        "persist.modem." + (type.size() <= 17 ? type : std::string());
    NV_LOG("%s: ro_prop %s\n", "", ro_prefix.c_str());
    NV_LOG("%s: persist_prop %s\n", "", persist_prefix.c_str());

    const std::string channel_key = ro_prefix + ".nv";
    NV_LOG("%s: channel_char %s\n", "", channel_key.c_str());
    const std::string channel = get_prop(channel_key);
    if (channel.empty() || !set_path(a.channel_path, channel)) {
        NV_LOG("%s: invalid channel_path \n", "");
        return 0;
    }
    NV_LOG("%s: channel_path %s \n", "", a.channel_path);

    if (!read_image_size(ro_prefix, "fixnv", "%s: invalid ro.modem.w.fixnv_size\n",
                         &a.fixnv_size) ||
        !read_image_size(ro_prefix, "runnv", "%s: ro.modem.w.runnv_size\n", &a.runnv_size))
        return 0;

    const std::string folder = get_prop("ro.product.partitionpath");
    NV_LOG("%s: partition_path %s\n", "", folder.c_str());
    const std::string nvp_key = persist_prefix + ".nvp";
    const std::string nvp = get_prop(nvp_key);
    if (nvp.empty()) {
        NV_LOG("%s: invalid ro.modem.w.nvp  \n", "");
        return 0;
    }
    NV_LOG("%s: path_char %s nvp %s\n", "", nvp_key.c_str(), nvp.c_str());

    // Joined without a separator, so any slash must be in one of the properties. A folder "/nv/"
    // and a value "a_" give /nv/a_fixnv1 and /nv/a_fixnv2.
    const std::string base = folder + nvp;
    if (!set_path(a.fixnv_ori_path, base + "fixnv1") ||
        !set_path(a.fixnv_bak_path, base + "fixnv2")) {
        NV_LOG("%s: fixnv path too long! check it \n", "");
        return 0;
    }
    NV_LOG("%s: fixnv_ori_path %s fixnv_bak_path %s\n", "", a.fixnv_ori_path, a.fixnv_bak_path);
    if (!set_path(a.runnv_ori_path, base + "runtimenv1") ||
        !set_path(a.runnv_bak_path, base + "runtimenv2")) {
        NV_LOG("%s: runnv path too long! check it \n", "");
        return 0;
    }
    NV_LOG("%s: runnv_ori_path %s runnv_bak_path %s\n", "", a.runnv_ori_path, a.runnv_bak_path);
    return 1;
}

// Needs the arguments filled by nv_init_args. The fixed image must stay in slot 0, because
// read_copy takes the header's length for that slot alone.
nv_partition* nv_init_config() {
    // The zeroed entries after the last one filled serve as the end mark for find_partition_slot.
    std::memset(g_nv_table, 0, sizeof g_nv_table);
    nv_partition& fix = g_nv_table[0];
    fix.id = NV_FIXNV_ID;
    // Copies as many bytes as the destination holds, so the path arrays in nv_args must be at
    // least that long.
    std::memcpy(fix.origin_path, g_nv_args.fixnv_ori_path, sizeof fix.origin_path);
    std::memcpy(fix.backup_path, g_nv_args.fixnv_bak_path, sizeof fix.backup_path);
    fix.size = g_nv_args.fixnv_size;
    nv_partition& run = g_nv_table[1];
    run.id = NV_RUNNV_ID;
    std::memcpy(run.origin_path, g_nv_args.runnv_ori_path, sizeof run.origin_path);
    std::memcpy(run.backup_path, g_nv_args.runnv_bak_path, sizeof run.backup_path);
    run.size = g_nv_args.runnv_size;
    NV_LOG("%s: i = 0\t0x%x\t%32s\t%32s\t0x%8x\n", "", fix.id, fix.origin_path, fix.backup_path,
           fix.size);
    NV_LOG("%s: i = 1 \t0x%x\t%32s\t%32s\t0x%8x\n", "", run.id, run.origin_path, run.backup_path,
           run.size);
    return g_nv_table;
}

// Answers a position in g_nv_table, used for paths and sizes. It is not to be mixed with
// find_partition_index, which answers a position in g_nv_parts.
int find_partition_slot(uint32_t id) {
    for (int i = 0; i < NV_PARTITION_SLOTS && g_nv_table[i].id != 0; ++i)
        if (g_nv_table[i].id == id) return i;
    return -1;
}

// Answers -1 for an id that was not loaded; nv_serve_packet relies on this to refuse a head with
// an unknown partition.
int find_partition_index(uint32_t id) {
    for (uint32_t i = 0; i < g_nv_loaded; ++i)
        if (g_nv_parts[i].id == id) return static_cast<int>(i);
    return -1;
}

// Takes no lock, so it must finish before the save thread starts and before packets are served.
void nv_load_partitions() {
    g_nv_loaded = 0;
    for (nv_partition_state& p : g_nv_parts) {
        p.sectors = 0;
        std::memset(p.working_dirty, 0, sizeof p.working_dirty);
        std::memset(p.committed_dirty, 0, sizeof p.committed_dirty);
        std::memset(p.write_dirty, 0, sizeof p.write_dirty);
    }
    for (int slot = 0; slot < NV_MAX_PARTITIONS && g_nv_table[slot].id != 0; ++slot) {
        const nv_partition& e = g_nv_table[slot];
        nv_partition_state& p = g_nv_parts[g_nv_loaded];
        p.id = e.id;
        p.table_id = e.id;
        p.sectors = e.size / NV_SECTOR_SIZE;
        for (;;) {
            p.working.assign(e.size + 4, 0);
            p.committed.assign(e.size + 4, 0);
            p.write.assign(e.size + 4, 0);
            // On failure the fixed image is tried again every second without end. Another image
            // goes on with what the read left in the buffer, which is 0xFF wherever no bytes
            // arrived.
            const int ok = ramDisk_Read(p.table_id, p.working.data(), e.size);
            // The modem cannot start without its fixed image: wait for a readable copy.
            if (ok || e.id != NV_FIXNV_ID) break;
            p.working.clear();
            p.committed.clear();
            p.write.clear();
            std::this_thread::sleep_for(kFixnvRetryPause);
        }
        // All three buffers start alike with no dirty bits, so a rollback before the first commit
        // restores the loaded image and a flush finds nothing to write.
        p.committed = p.working;
        p.write = p.working;
        ++g_nv_loaded;
    }
}

// Answers 1 when at least one copy is good, and rewrites the other one if that is bad. `buffer`
// must hold `size` bytes, and `size` should be the table's size for this id.
int ramDisk_Read(uint32_t id, uint8_t* buffer, uint32_t size) {
    NV_LOG("%s: ramDisk_Read enter\n", "");
    const int slot = find_partition_slot(id);
    if (slot < 0) return 0;
    const nv_partition& e = g_nv_table[slot];
    // The generator is left unseeded on purpose: the order is the same at every start.
    const bool backup_first = (std::rand() & 1) != 0;
    const char* first = backup_first ? e.backup_path : e.origin_path;
    const char* second = backup_first ? e.origin_path : e.backup_path;

    const CopyResult r1 = read_copy(slot, first, buffer, size);
    if (r1.status == CopyRead::ok) {
        NV_LOG("%s: partId%x:%s read success!\n", "", id, first);
        // A bad second copy is mended here too; with the fixed order of tries it would
        // otherwise never be read first, and the image would live on one copy only.
        std::vector<uint8_t> other(size);
        // Read into its own buffer, since read_copy overwrites its target and would spoil the good
        // image already in `buffer`.
        const CopyResult r2 = read_copy(slot, second, other.data(), size);
        if (r2.status != CopyRead::ok) {
            const bool fixed = write_copy(second, r1.head, buffer, r1.length);
            NV_LOG("%s: partId%x:%s %s from %s\n", "", id, second,
                   fixed ? "repaired" : "repair failed", first);
        }
        return 1;
    }
    log_first_failure(id, first, r1);

    std::memset(buffer, 0xFF, size);
    // Replaces whatever the failed first try put in the buffer.
    const CopyResult r2 = read_copy(slot, second, buffer, size);
    if (r2.status != CopyRead::ok) {
        log_second_failure(id, second, r2);
        return 0;
    }
    // A failed repair is only logged: the image in memory is good, so the answer is still 1.
    if (!write_copy(first, r2.head, buffer, r2.length))
        NV_LOG("%s: partId%x:%s repair failed: %s\n", "", id, first, std::strerror(errno));
    NV_LOG("%s: partId%x:%s read success!\n", "", id, second);
    return 1;
}

int ramDisk_Write(uint32_t id, const uint8_t* data, uint32_t length) {
    const int slot = find_partition_slot(id);
    if (slot < 0) return 0;
    const nv_partition& e = g_nv_table[slot];
    // Computed once, so both files carry the same header for the same bytes.
    const nv_image_head head = make_head(length, nv_checksum(data, length));

    // The backup must be whole on the device before the origin copy is touched: at every
    // moment one of the two holds a good image.
    {
        Fd fd(::open(e.backup_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
        if (fd.get() < 0) {
            // "bakup" in these log texts is as readers of the log know them; keep it.
            NV_LOG("%s: partId%x:bakup image open fail! %s\n", "", id, std::strerror(errno));
            // Each early return in this block leaves the origin file as it was.
            return 0;
        }
        if (!write_full(fd.get(), &head, sizeof head)) {
            NV_LOG("%s: partId%x:bakup image header write fail!\n", "", id);
            return 0;
        }
        NV_LOG("%s: write backup header", "");
        if (!write_full(fd.get(), data, length)) {
            NV_LOG("%s: partId%x:bakup image write fail!\n", "", id);
            return 0;
        }
        // When the sync fails, the close on the right is skipped and the destructor does it
        // instead.
        if (::fsync(fd.get()) != 0 || !fd.close()) {
            NV_LOG("%s: partId%x:bakup image sync fail! %s\n", "", id, std::strerror(errno));
            return 0;
        }
    }

    // From here on the backup is complete, so a failure only lowers the result to 0, which makes
    // the caller keep the image pending.
    int result = 1;
    Fd fd(::open(e.origin_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
    if (fd.get() < 0) {
        NV_LOG("%s: partId%x:origin image open fail! %s\n", "", id, std::strerror(errno));
        return 0;
    }
    if (!write_full(fd.get(), &head, sizeof head)) {
        NV_LOG("%s: partId%x:origin image header write fail!\n", "", id);
        result = 0;
    } else {
        NV_LOG("%s: write origin header", "");
        if (!write_full(fd.get(), data, length)) {
            NV_LOG("%s: partId%x:origin image write fail!\n", "", id);
            result = 0;
        }
    }
    if (::fsync(fd.get()) != 0 || !fd.close()) {
        NV_LOG("%s: partId%x:origin image sync fail! %s\n", "", id, std::strerror(errno));
        result = 0;
    }
    NV_LOG("%s: partId%x:image write finished %d!\n", "", id, result);
    return result;
}

// For the bytes 01 02 03 the words are 0x0201 and 0x0003, the sum is 0x0204 and the result its
// complement, 0xFDFB.
uint16_t nv_checksum(const uint8_t* data, size_t length) {
    // The sum kept to 32 bits wraps as the phone's own sum does.
    uint32_t sum = static_cast<uint32_t>(word_sum(data, length));
    // Two folds are enough for 32 bits: the first leaves at most 0x1FFFE, and the second brings
    // that to 0xFFFF.
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Carries above 32 bits are folded in here, not dropped. For 65538 words of 0xFFFF the sum is
// 0x10000FFFE: this gives 0x0000, while nv_checksum loses the top bit and gives 0x0001.
uint16_t nv_checksum_rfc1071(const uint8_t* data, size_t length) {
    uint64_t sum = word_sum(data, length);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Sectors 30 to 33 set bits 30 and 31 of word 0 and bits 0 and 1 of word 1. The bits decide
// whether a partition is written at all; the write itself covers the whole image.
void mark_dirty_sectors(int index, uint32_t first, uint32_t count) {
    nv_partition_state& p = g_nv_parts[index];
    // Counted in 64 bits so that first + count cannot wrap, and stopped at the end of the bit
    // array.
    for (uint64_t s = first; s < uint64_t{first} + count && s < NV_MAX_SECTORS; ++s)
        p.working_dirty[s / 32] |= 1u << (s % 32);
}

void copy_to_working_image(int index, uint32_t offset, uint32_t length, const uint8_t* source) {
    nv_partition_state& p = g_nv_parts[index];
    // An empty or out-of-range piece is dropped silently. The length is compared with the room
    // left after the offset, so no sum can wrap.
    if (length == 0 || offset > p.working.size() || length > p.working.size() - offset) return;
    std::memcpy(p.working.data() + offset, source, length);
}

// Returns the working image to the last commit, including one whose device write failed, since
// committed data is kept in memory.
void rollback_working_image(int index) {
    std::lock_guard lock(g_nv_image_mutex);
    nv_partition_state& p = g_nv_parts[index];
    std::memcpy(p.working.data(), p.committed.data(), size_t{p.sectors} * NV_SECTOR_SIZE);
    std::memcpy(p.working_dirty, p.committed_dirty, sizeof p.working_dirty);
}

// The image lock is released before the flush, which takes the same lock again and would block
// forever on a mutex already held by its own thread.
int commit_working_image(int index) {
    {
        std::lock_guard lock(g_nv_image_mutex);
        nv_partition_state& p = g_nv_parts[index];
        std::memcpy(p.committed.data(), p.working.data(), size_t{p.sectors} * NV_SECTOR_SIZE);
        for (size_t w = 0; w < std::size(p.committed_dirty); ++w)
            p.committed_dirty[w] |= p.working_dirty[w];
    }
    return flush_dirty_partitions();
}

// Called with g_flush_mutex held, which protects the write buffer and its bits while the slow
// device write runs without the image lock.
void prepare_partition_write(int index) {
    std::lock_guard lock(g_nv_image_mutex);
    nv_partition_state& p = g_nv_parts[index];
    std::memcpy(p.write.data(), p.committed.data(), size_t{p.sectors} * NV_SECTOR_SIZE);
    for (size_t w = 0; w < std::size(p.write_dirty); ++w) p.write_dirty[w] |= p.committed_dirty[w];
    // Cleared under the same lock as the copy. A commit arriving later sets new bits and is picked
    // up by the next flush; clearing after unlocking could lose them.
    std::memset(p.committed_dirty, 0, sizeof p.committed_dirty);
}

// Answers 1 only when each pending partition was written, so a commit can get 0 because of another
// partition. With nothing pending it answers 1 without touching the device.
int flush_dirty_partitions() {
    std::lock_guard flush(g_flush_mutex);
    int result = 1;
    for (uint32_t i = 0; i < g_nv_loaded; ++i) {
        nv_partition_state& p = g_nv_parts[i];
        bool pending;
        {
            std::lock_guard lock(g_nv_image_mutex);
            // Sectors of an earlier failed write are written again with the new ones.
            pending = any_bits(p.committed_dirty) || any_bits(p.write_dirty);
        }
        // A partition that fails does not stop the loop; the others still get their turn.
        if (!pending) continue;
        prepare_partition_write(static_cast<int>(i));
        // The bits in write_dirty are dropped only on success, so a failed image stays pending
        // even without a new commit.
        if (ramDisk_Write(p.table_id, p.write.data(), p.sectors * NV_SECTOR_SIZE)) {
            std::memset(p.write_dirty, 0, sizeof p.write_dirty);
        } else {
            result = 0;
        }
    }
    // Only raises a flag, so it can be called with the flush lock held; the save thread takes that
    // lock after this call has let it go.
    if (!result) nv_request_save_retry();
    return result;
}

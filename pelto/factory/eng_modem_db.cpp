// Codes 43 and 44: the modem database inside the modem image, its SHA-1 and its content in
// packets.
#include <android/log.h>
#include <cutils/properties.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "eng_pcclient.h"
#include "eng_util.h"
#include "factory/eng_factory_diag.h"

namespace {

// The image starts with a 12-byte head, followed by a table of 12-byte entries.
constexpr size_t kHeadLen = 12;
constexpr size_t kEntryLen = 12;
// Bits in an entry's flags, whose low byte is the entry's kind: this one ends the table, the next
// says that a SHA-1 is stored.
constexpr uint32_t kLast = 0x100;
constexpr uint32_t kHasSha1 = 0x400;
constexpr size_t kSha1Len = 20;
constexpr uint32_t kDbKind = 2;
constexpr size_t kPacketMax = 0xFF80;
// The packet number and the total each travel in one byte.
constexpr size_t kPacketsMax = 254;
// Bounds the search in an image whose table has no end mark.
constexpr int kEntriesMax = 4096;

struct db_entry {
    uint32_t flags;
    uint32_t offset;
    uint32_t size;
};

// Takes the first enabled type in list order and joins the partition path, its nvp value and
// "modem": "/p/" and "x_" give "/p/x_modem". If that type has an empty nvp value the result is
// empty, and later types are not tried.
std::string modem_image_path(const char* func) {
    char v[PROPERTY_VALUE_MAX];
    for (const char* x : {"tl", "lf", "l", "w", "t"}) {
        if (!eng_prop_is((std::string("persist.modem.") + x + ".enable").c_str(), "1")) continue;
        property_get((std::string("persist.modem.") + x + ".nvp").c_str(), v, "");
        if (v[0] == '\0') {
            ENG_LOG("invalid ro.modem.x.nvp path_char %s\n", v);
            return "";
        }
        char base[PROPERTY_VALUE_MAX];
        property_get("ro.product.partitionpath", base, "");
        return std::string(base) + v + "modem";
    }
    ENG_LOG("%s: ALL_MODEM disable\n", func);
    return "";
}

// Reads exactly `n` bytes or fails; reaching the end of the file early is a failure too.
bool read_at(int fd, void* buf, size_t n, off_t at) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r =
            ::pread(fd, static_cast<char*>(buf) + got, n - got, at + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// 1 found, 0 no database in the image, -1 read error.
int find_db(int fd, db_entry* e) {
    uint8_t head[kHeadLen];
    if (!read_at(fd, head, sizeof head, 0)) return -1;
    // A different mark means an image without a database, which is not an error.
    if (std::memcmp(head, "QZT1", 4) != 0) return 0;
    for (int i = 0; i < kEntriesMax; ++i) {
        uint8_t raw[kEntryLen];
        // Entry 2, for example, lies at 12 + 12 * 2 = 36.
        if (!read_at(fd, raw, sizeof raw, static_cast<off_t>(kHeadLen + kEntryLen * i))) return -1;
        *e = {eng_get_le32(raw), eng_get_le32(raw + 4), eng_get_le32(raw + 8)};
        // Tested before the end mark, since the last entry may itself be the database.
        if ((e->flags & 0xFF) == kDbKind) return 1;
        if (e->flags & kLast) break;
    }
    return 0;
}

}  // namespace

void eng_diag_modem_db_attr(const diag_req& r) {
    // Laid out as {u16 14; u16 SHA-1 length; u16 status; SHA-1}. Without a hash only the first six
    // bytes are sent.
    uint8_t data[6 + kSha1Len] = {};
    eng_put_le16(data, 14);
    const std::string path = modem_image_path(__func__);
    const unique_fd fd(path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    db_entry e{};
    // An image that cannot be opened counts as a read error and gets an empty answer, unlike an
    // image without a database.
    const int found = fd.ok() ? find_db(fd.get(), &e) : -1;
    if (found < 0) {
        eng_diag_data_answer(r, nullptr, 0);
        return;
    }
    if (found == 0) {
        ENG_LOG("%s: no modem db\n", __func__);
        eng_put_le16(data + 4, 1);
    } else if (!(e.flags & kHasSha1)) {
        ENG_LOG("%s: no SHA-1\n", __func__);
        // find_db() returns 1 only for kind 2, so the status here is 2, distinct from the 1 for no
        // database.
        eng_put_le16(data + 4, static_cast<uint16_t>(e.flags & 0xFF));
    } else if (!read_at(fd.get(), data + 6, kSha1Len, e.offset)) {
        eng_diag_data_answer(r, nullptr, 0);
        return;
    } else {
        eng_put_le16(data + 2, kSha1Len);
        eng_diag_data_answer(r, data, sizeof data);
        return;
    }
    eng_diag_data_answer(r, data, 6);
}

void eng_diag_modem_db_read(const diag_req& r) {
    const std::string path = modem_image_path(__func__);
    const unique_fd fd(path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    db_entry e{};
    if (!fd.ok() || find_db(fd.get(), &e) != 1) {
        ENG_LOG("%s: no modem db\n", __func__);
        return;
    }
    // The entry's size includes a stored SHA-1, which is not part of the content. A size of 20 or
    // less gives 0 instead of wrapping round.
    const size_t size = (e.flags & kHasSha1) ? (e.size > kSha1Len ? e.size - kSha1Len : 0) : e.size;
    // Rounds up: 100000 bytes need two packets, of 65408 and 34592 bytes.
    const size_t total = (size + kPacketMax - 1) / kPacketMax;
    if (total > kPacketsMax) {
        ENG_LOG("%s: modem db of %zu bytes needs %zu packets, more than %zu\n", __func__, size,
                total, kPacketsMax);
        return;
    }
    std::vector<uint8_t> data(8 + kPacketMax);
    // Packets are numbered from 1, and an empty database sends none.
    for (size_t n = 1, done = 0; done < size; ++n) {
        const size_t bytes = size - done < kPacketMax ? size - done : kPacketMax;
        if (!read_at(fd.get(), data.data() + 8, bytes,
                     static_cast<off_t>(e.offset) + static_cast<off_t>(kSha1Len + done))) {
            ENG_LOG("%s: read modem db failed at %zu\n", __func__, done);
            return;
        }
        eng_put_le16(data.data(), 15);
        // Counts the content and the two bytes for number and total, but not the zero status
        // before them. The largest value, 65410, still fits 16 bits.
        eng_put_le16(data.data() + 2, static_cast<uint16_t>(bytes + 2));
        data[4] = 0;
        data[5] = 0;
        data[6] = static_cast<uint8_t>(n);
        data[7] = static_cast<uint8_t>(total);
        eng_diag_data_answer(r, data.data(), 8 + bytes);
        done += bytes;
    }
}

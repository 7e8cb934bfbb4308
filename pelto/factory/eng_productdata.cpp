// The misc-data partition ("ro.product.partitionpath" + "miscdata"): product data at any
// offset (code 10) and the phase-check record at its start (code 11).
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

// Limits where a product-data request may end, so offset 8000 with length 192 still passes and
// length 193 does not.
constexpr size_t kProductDataMax = 8192;
// Must exceed the longest record plus its CRC (492 + 2), because the area read with this size is
// later cut down to that length.
constexpr size_t kPhaseCheckRead = 8192;

// The property value and the file name are joined as they are, so the property has to end with its
// own separator.
std::string miscdata_path() {
    char v[PROPERTY_VALUE_MAX];
    property_get("ro.product.partitionpath", v, "");
    return std::string(v) + "miscdata";
}

// The length of the phase-check record that starts with `magic` (0 for an unknown one).
size_t phase_check_len(const uint8_t* magic) {
    // The magic is read little-endian, so "QX05" lies in the partition as the bytes "50XQ". The
    // caller has to provide at least 4 readable bytes.
    const uint32_t m = eng_get_le32(magic);
    if (m == 0x51583035 || m == 0x51583039) return 256;  // "QX05", "QX09"
    if (m == 0x51583135) return 492;                     // "QX15"
    return 0;
}

}  // namespace

// Moves exactly n bytes between `buf` and the partition, starting at `at`. Returns 0 when all of
// them were transferred and 1 otherwise; a short transfer counts as a failure. With `write` set
// the buffer is only read from.
int eng_miscdata_rw(bool write, off_t at, uint8_t* buf, size_t n) {
    const std::string path = miscdata_path();
    const unique_fd fd(::open(path.c_str(), (write ? O_WRONLY : O_RDONLY) | O_CLOEXEC));
    if (!fd.ok()) {
        ENG_LOG("%s open fail miscdata_path = %s ",
                write ? "eng_write_productnvdata" : "eng_read_productnvdata", path.c_str());
        return 1;
    }
    size_t done = 0;
    while (done < n) {
        // The position follows the progress: if the first call moves 4096 of 8192 bytes from
        // offset 0, the second continues at 4096.
        const off_t pos = at + static_cast<off_t>(done);
        const ssize_t k = write ? ::pwrite(fd.get(), buf + done, n - done, pos)
                                : ::pread(fd.get(), buf + done, n - done, pos);
        // An interrupted call moved nothing, so it is repeated with `done` unchanged.
        if (k < 0 && errno == EINTR) continue;
        // Zero means no further progress, for instance at the end of the partition. Without this
        // exit the loop would never finish; the length check below turns it into an error.
        if (k <= 0) break;
        done += static_cast<size_t>(k);
    }
    // fsync runs only after a complete write, and its failure fails the call, so 0 for a write
    // means the data was flushed too.
    if (done != n || (write && ::fsync(fd.get()) != 0)) {
        ENG_LOG("%s %s fail miscdata_path = %s ",
                write ? "eng_write_productnvdata" : "eng_read_productnvdata",
                write ? "write" : "read", path.c_str());
        return 1;
    }
    return 0;
}

int eng_read_productnvdata(uint8_t* buffer, size_t n) {
    return eng_miscdata_rw(false, 0, buffer, n);
}

int eng_write_productnvdata(const uint8_t* data, size_t n) {
    // Dropping const is harmless here, since the write branch passes the buffer to pwrite alone.
    return eng_miscdata_rw(true, 0, const_cast<uint8_t*>(data), n);
}

// The request holds a 16-bit offset, a 16-bit length and, for subtype 3, the bytes to write.
// Subtype 2 reads and 3 writes; both answer 0 for success and 1 for failure. A bad range or
// another subtype is logged without an answer.
void eng_diag_productdata(const diag_req& r) {
    const uint16_t offset = r.data_len() >= 4 ? eng_get_le16(r.data()) : 0;
    const uint16_t len = r.data_len() >= 4 ? eng_get_le16(r.data() + 2) : 0;
    // Added as size_t, because the sum of two 16-bit values may not fit in 16 bits.
    const size_t end = static_cast<size_t>(offset) + len;
    if (r.data_len() < 4 || len >= 8179 || end > kProductDataMax) {
        ENG_LOG("%s: Rsp buffer is not enough, need buf: %d\n", __func__, static_cast<int>(end));
        return;
    }
    // Reaches from the start of the partition to the end of the range, because the read and write
    // helpers begin at offset 0.
    std::vector<uint8_t> area(end);
    const uint8_t sub = r.head.subtype;
    if (sub == 2) {
        // The addressed bytes: the partition's from `offset` on.
        std::vector<uint8_t> data(4);
        // The answer repeats the request's offset and length; after a failed read they are all it
        // carries.
        std::memcpy(data.data(), r.data(), 4);
        const int rc = eng_read_productnvdata(area.data(), end);
        if (rc != 0) {
            ENG_LOG("%s: Read ERROR: %d\n", __func__, rc);
            eng_diag_data_answer_sub(r, 1, data.data(), data.size());
            return;
        }
        // With offset 100 and length 20 the area has 120 bytes, of which the last 20 follow the 4
        // header bytes.
        data.insert(data.end(), area.begin() + offset, area.end());
        eng_diag_data_answer_sub(r, 0, data.data(), data.size());
    } else if (sub == 3) {
        int rc = 1;
        if (r.data_len() - 4 < len) {
            ENG_LOG("%s: %d bytes to write but %d in the frame\n", __func__, len, r.data_len() - 4);
        } else {
            // The write starts at offset 0, so the bytes before `offset` must be read first.
            // Otherwise the zeros in `area` would replace them.
            rc = eng_read_productnvdata(area.data(), end);
            if (rc != 0) {
                ENG_LOG("%s: Read before writing ERROR: %d\n", __func__, rc);
            } else {
                std::memcpy(area.data() + offset, r.data() + 4, len);
                rc = eng_write_productnvdata(area.data(), end);
                if (rc != 0) ENG_LOG("%s:Write ERROR: %d\n", __func__, rc);
            }
        }
        eng_diag_data_answer_sub(r, rc == 0 ? 0 : 1, nullptr, 0);
    } else {
        ENG_LOG("%s: ERROR Oper: %d !\n", __func__, sub);
    }
}

// Checks the CRC in the frame's last two bytes, then reads the record if bit 7 of the subtype is
// set, or stores one for any other nonzero subtype. Here 1 answers success and 0 failure, the
// reverse of eng_diag_productdata.
void eng_diag_phasecheck(const diag_req& r) {
    const int n = r.data_len();
    // A frame of just 2 bytes is an empty payload with its CRC, which is enough for a read.
    if (n < 2) return;
    const uint16_t recv_crc = eng_get_le16(r.data() + n - 2);
    const uint16_t crc = crc16(0, r.data(), static_cast<size_t>(n - 2));
    if (recv_crc != crc) {
        ENG_LOG("%s: CRC Error! recv_crc: %d, crc16: %d\n", __func__, recv_crc, crc);
        return;
    }
    const uint8_t sub = r.head.subtype;
    uint8_t status[4] = {};
    if (sub & 0x80) {
        std::vector<uint8_t> area(kPhaseCheckRead);
        if (eng_read_productnvdata(area.data(), area.size()) != 0) {
            eng_diag_data_answer_sub(r, 0, status, 2);
            return;
        }
        ENG_LOG("%s:phase check magic: %x\n", __func__, eng_get_le32(area.data()));
        const size_t rec = phase_check_len(area.data());
        // Keeps the record and makes room for its CRC: 256 bytes become 258. An unknown magic
        // gives length 0, so the answer is then only the 2 CRC bytes.
        area.resize(rec + 2);
        eng_put_le16(area.data() + rec, crc16(0, area.data(), rec));
        eng_diag_data_answer_sub(r, 1, area.data(), area.size());
    } else if (sub != 0) {
        // Only a whole record of a known kind goes in.
        const size_t rec = static_cast<size_t>(n - 2);
        // The size test comes first so that the magic is not read from a payload shorter than 4
        // bytes. A "QX15" record must then be exactly 492 bytes, making a frame of 494.
        const bool known = rec >= 4 && phase_check_len(r.data()) == rec;
        if (!known) ENG_LOG("%s: not a phase-check record: %zu bytes\n", __func__, rec);
        if (known && eng_write_productnvdata(r.data(), rec) == 0) {
            eng_diag_data_answer_sub(r, 1, status, 2);
        } else {
            // The reason goes into the first two status bytes: 3 for a record that was refused or
            // not written, 2 for subtype 0.
            eng_put_le16(status, 3);
            eng_diag_data_answer_sub(r, 0, status, 4);
        }
    } else {
        ENG_LOG("%s: Write error, subtype : %d\n", __func__, sub);
        eng_put_le16(status, 2);
        eng_diag_data_answer_sub(r, 0, status, 4);
    }
}

// Code 1: the IMEIs and the Bluetooth and Wi-Fi addresses in the calibration NV record.
#include <android/log.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "diag/eng_diag.h"
#include "diag/eng_diag_codes.h"
#include "diag/eng_pc_channel.h"
#include "eng_pcclient.h"
#include "factory/eng_btwifimac.h"
#include "factory/eng_factory_diag.h"
#include "factory/eng_file.h"

namespace {

// The last two of the 108 bytes hold the CRC, which leaves 106 for the items.
constexpr size_t kRecordLen = 108;
constexpr size_t kBtAt = 16;
constexpr size_t kWifiAt = 66;

// Ties an item's bit in the request's subtype to its place in the record and to the file that
// holds its 15 digits.
struct imei_slot {
    uint8_t item;
    size_t offset;
    const char* file;
};
constexpr std::array<imei_slot, 4> kImeis = {{
    {ITEM_IMEI1, 0, "/productinfo/imei1.txt"},
    {ITEM_IMEI2, 8, "/productinfo/imei2.txt"},
    {ITEM_IMEI3, 74, "/productinfo/imei3.txt"},
    {ITEM_IMEI4, 82, "/productinfo/imei4.txt"},
}};

// With `reversed` the bytes 06 05 04 03 02 01 print as "01:02:03:04:05:06". The text takes 17
// characters and the terminator.
std::string mac_text(const uint8_t* b, bool reversed) {
    char t[18];
    auto at = [&](int i) { return b[reversed ? 5 - i : i]; };
    std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", at(0), at(1), at(2), at(3), at(4),
                  at(5));
    return t;
}

void read_mac_into(uint8_t* rec, int which) {
    std::string text;
    // On failure the address keeps the zeros the caller put into the record.
    if (eng_btwifimac_read(&text, which) != 0) return;
    uint8_t mac[6] = {};
    eng_diag_char2hex(mac, sizeof mac, text.c_str());
    // The record holds the Bluetooth address last byte first and the Wi-Fi address in reading
    // order; write_record() undoes this with the `reversed` argument.
    for (int i = 0; i < 6; ++i)
        rec[(which == MAC_BT ? kBtAt : kWifiAt) + static_cast<size_t>(i)] =
            which == MAC_BT ? mac[5 - i] : mac[i];
}

void read_record(uint8_t mask, uint8_t* rec) {
    if (mask & ITEM_BT_ADDR) read_mac_into(rec, MAC_BT);
    if (mask & ITEM_WIFI_ADDR) read_mac_into(rec, MAC_WIFI);
    // Without this flag the IMEI files are neither read nor written, and the IMEI places stay
    // zero.
    if (!g_ap_cali_flag) return;
    for (const imei_slot& s : kImeis) {
        if (!(mask & s.item)) continue;
        std::string digits;
        // Needs 15 characters that encode; anything after them in the file is ignored. The first
        // failure ends the loop, so a bad IMEI2 also leaves IMEI3 and IMEI4 at zero.
        if (!eng_read_file(s.file, &digits, 15) || digits.size() != 15 ||
            !eng_imei_encode(digits.c_str(), rec + s.offset)) {
            ENG_LOG("%s: read %s failed\n", __func__, s.file);
            break;
        }
    }
}

// The result of the last step: 1 success, 0 failure.
int write_record(uint8_t mask, const uint8_t* rec) {
    int result = 1;
    if (mask & ITEMS_ADDRS) {
        const std::string bt = mac_text(rec + kBtAt, true);
        const std::string wifi = mac_text(rec + kWifiAt, false);
        // A null pointer stands for an address the request did not select.
        result = eng_btwifimac_write((mask & ITEM_BT_ADDR) ? bt.c_str() : nullptr,
                                     (mask & ITEM_WIFI_ADDR) ? wifi.c_str() : nullptr) >= 0;
    }
    if (!g_ap_cali_flag) return result;
    for (const imei_slot& s : kImeis) {
        if (!(mask & s.item)) continue;
        // Has no terminator; the file gets exactly these 15 bytes.
        char digits[15];
        // The IMEI files are the factory's: they must be there already.
        result = eng_imei_decode(rec + s.offset, digits) && ::access(s.file, F_OK) == 0 &&
                 eng_replace_file(s.file, digits, sizeof digits, 0666);
        // Stops at the first failure; files replaced before it keep their new content.
        if (!result) {
            ENG_LOG("%s: write %s failed\n", __func__, s.file);
            break;
        }
    }
    return result;
}

}  // namespace

void eng_diag_btwifiimei(const diag_req& r) {
    const uint8_t sub = r.head.subtype;
    const uint8_t mask = sub & IMEI_ADDR_ITEMS;
    uint8_t rec[kRecordLen] = {};
    // A write needs the whole record. With a shorter one nothing is stored and the result stays 0.
    const bool have_record = r.data_len() >= static_cast<int>(kRecordLen);
    int result = 0;
    if (sub & IMEI_ADDR_READ) {
        read_record(mask, rec);
        // Computed last, over the first 106 bytes, because it must cover the items just filled in.
        eng_put_le16(rec + kRecordLen - 2, crc16(0, rec, kRecordLen - 2));
    } else if (have_record) {
        result = write_record(mask, r.data());
    } else {
        ENG_LOG("%s: record of %d bytes is too short\n", __func__, r.data_len());
    }
    if (send_to_cp) {
        // The modem gets the frame without the phone's own items and the phone keeps quiet.
        std::string msg(reinterpret_cast<const char*>(r.msg), static_cast<size_t>(r.len));
        // Byte 7 of the message is the subtype. It is changed in a copy, so the request stays as
        // received and the IMEI bits still reach the modem.
        msg[7] = static_cast<char>(sub & ~ITEMS_ADDRS);
        eng_diag_forward_as(reinterpret_cast<const uint8_t*>(msg.data()), r.len);
        return;
    }
    if (sub & IMEI_ADDR_READ) {
        // A read answers with result 1 even when an item could not be read; such an item shows as
        // zeros.
        eng_diag_data_answer_sub(r, 1, rec, sizeof rec);
    } else {
        const uint8_t zero[2] = {};
        eng_diag_data_answer_sub(r, static_cast<uint8_t>(result), zero, sizeof zero);
    }
}

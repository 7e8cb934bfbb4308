// Calibration and hardware commands: the calibration control block in the misc-data
// partition, ADC and fuel-gauge readings (codes 5 and 6) and the backlight (code 16).
#include <android/log.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/eng_pc_channel.h"
#include "eng_pcclient.h"
#include "eng_util.h"
#include "factory/eng_factory_diag.h"
#include "factory/eng_file.h"
#include "tests/eng_charge.h"

namespace {

constexpr off_t kCtrlAt = 0x80000;
// Directly behind the four-byte "MCDA" word at kCtrlAt.
constexpr off_t kBlockAt = 0x80004;
constexpr size_t kBlockLen = 56;  // "CABI", state, 48 bytes of ADC calibration data
constexpr size_t kAdcAt = 8;
constexpr size_t kAdcLen = 48;
constexpr const char* kFgu = "/sys/class/power_supply/zelkfgu/";

// Base 0 lets the text choose its own: "0x1F" gives 31 and "010" gives 8. Text after the number,
// such as a newline, is ignored; text without a number fails.
bool read_number(const std::string& path, long* v, size_t cap = 31) {
    std::string text;
    if (!eng_read_file(path.c_str(), &text, cap) || text.empty()) return false;
    char* end = nullptr;
    *v = std::strtol(text.c_str(), &end, 0);
    return end != text.c_str();
}

// There is no O_CREAT, so a missing node is a failure. The text has to go out in a single write,
// and a short count is a failure too.
bool write_text(const char* path, const std::string& text) {
    const unique_fd fd(::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC));
    return fd.ok() &&
           ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool exists(const char* path) { return ::access(path, F_OK) == 0; }

}  // namespace

// A block that already carries "CABI" keeps its ADC data and only its state changes. One that
// cannot be read or lacks the word is rebuilt as all ones, with "CABI" in front and the first ADC
// word zero.
void initialize_ctrl_file() {
    uint8_t block[kBlockLen];
    if (eng_miscdata_rw(false, kBlockAt, block, sizeof block) != 0 ||
        std::memcmp(block, "CABI", 4) != 0) {
        std::memset(block, 0xFF, sizeof block);
        std::memcpy(block, "CABI", 4);
        eng_put_le32(block + kAdcAt, 0);
    }
    eng_put_le32(block + 4, 2);  // calibration started
    // The "MCDA" word goes first, and if it fails the block is not written. The cast is needed
    // because the same function also reads into its buffer; here it is called to write.
    if (eng_miscdata_rw(true, kCtrlAt, reinterpret_cast<uint8_t*>(const_cast<char*>("MCDA")), 4) !=
            0 ||
        eng_miscdata_rw(true, kBlockAt, block, sizeof block) != 0)
        ENG_LOG("%s: write the calibration control block failed\n", __func__);
}

namespace {

// The CABI word and the state of the control block.
int set_calibration_words(const char* cabi, const char* state) {
    // Just the first 8 bytes of the block are replaced, so the ADC data from byte 8 on stays as
    // stored.
    uint8_t words[8];
    std::memcpy(words, cabi, 4);
    std::memcpy(words + 4, state, 4);
    if (eng_miscdata_rw(true, kBlockAt, words, sizeof words) != 0) {
        ENG_LOG("%s: write the calibration control block failed\n", __func__);
        return 0;
    }
    return 1;
}

}  // namespace

// Overwriting "CABI" has a later effect: the next initialize_ctrl_file no longer finds the word
// and rebuilds the block, ADC data included.
int enable_calibration() { return set_calibration_words("\xFF\xFF\xFF\xFF", "\xFF\xFF\xFF\xFF"); }
int disable_calibration() { return set_calibration_words("CABI", "COMP"); }

int AccessADCDataFile(bool write, uint8_t* data, size_t n) {
    if (n > kAdcLen) n = kAdcLen;
    uint8_t block[kBlockLen];
    // The whole block is read first for a write as well, so the state, and any ADC bytes beyond n,
    // go back unchanged.
    if (eng_miscdata_rw(false, kBlockAt, block, sizeof block) != 0) {
        ENG_LOG("%s open %s failed\n", __func__, "miscdata");
        return 0;
    }
    if (!write) {
        std::memcpy(data, block + kAdcAt, n);
        return static_cast<int>(n);
    }
    std::memcpy(block + kAdcAt, data, n);
    std::memcpy(block, "CABI", 4);
    if (eng_miscdata_rw(true, kBlockAt, block, sizeof block) != 0) return 0;
    sleep_ms(1000);
    return static_cast<int>(n);
}

int get_other_ch_adc_value(int channel, int scale) {
    // The misc device is preferred when its channel node exists; otherwise the iio nodes are used.
    // The choice also decides how a sample is read below.
    const bool misc = exists("/sys/class/misc/zelk-adc/adc_channel");
    const char* ch_node = misc ? "/sys/class/misc/zelk-adc/adc_channel"
                               : "/sys/bus/iio/devices/iio:device0/adc_channel_set";
    const char* scale_node = misc ? "/sys/class/misc/zelk-adc/adc_scale"
                                  : "/sys/bus/iio/devices/iio:device0/adc_scale_set";
    // Channel and scale have to be set before the samples are taken, as the data nodes are read
    // without naming either.
    if (!write_text(ch_node, std::to_string(channel)) ||
        !write_text(scale_node, std::to_string(scale)))
        return -1;
    long sum = 0;
    for (int i = 0; i < 16; ++i) {
        long v = 0;
        if (misc) {
            if (!read_number("/sys/class/misc/zelk-adc/adc_data_raw", &v)) return -1;
        } else {
            std::string info;
            if (!eng_read_file("/sys/bus/iio/devices/iio:device0/adc_info", &info, 255)) return -1;
            const size_t at = info.find("adc_data = ");
            if (at == std::string::npos) return -1;
            // Skips the 11 characters of "adc_data = " to reach the number.
            v = std::strtol(info.c_str() + at + 11, nullptr, 10);
        }
        sum += v;
    }
    // The shift divides by the 16 samples: a sum of 16008 gives 1000.
    return static_cast<int>(sum >> 4);
}

void eng_diag_fgu_adc_hdlr(const diag_req& r) {
    if (r.head.type == 0x1E) {
        disconnect_vbus_charger();
        long sum = 0;
        for (int i = 0; i < 16; ++i) {
            long v = 0;
            if (read_number("/sys/class/power_supply/battery/real_time_voltage", &v)) sum += v;
        }
        // A mean below 0x01000000 fits in 24 bits and is sent with bit 24 added: 3800000 goes out
        // as 20577216. A larger mean is sent as a tenth without the addition: 20000000 goes out as
        // 2000000.
        const uint32_t value = sum < 0x10000000 ? static_cast<uint32_t>(sum >> 4) + 0x01000000
                                                : static_cast<uint32_t>((sum >> 4) / 10);
        uint8_t data[4];
        eng_put_le32(data, value);
        eng_diag_data_answer(r, data, sizeof data);
        return;
    }
    // A request too short for a selector counts as 0 and gets no answer. Selector 2 sends the
    // request back unchanged.
    const uint16_t sel = r.data_len() >= 2 ? eng_get_le16(r.data()) : 0;
    if (sel == 2) {
        eng_diag_send_msg(r.msg, r.len);
        return;
    }
    if (sel != 1) return;
    // A request without an operation word gets a value that the next check refuses. Past that
    // check at least 8 data bytes are present, which the copy below relies on.
    const uint32_t op = r.data_len() >= 8 ? eng_get_le32(r.data() + 4) : 0xFFFFFFFF;
    if (op > 7) return;
    disconnect_vbus_charger();
    // The answer: status, 52, and bytes 4-55 of the request (updated).
    std::vector<uint8_t> data(56, 0);
    // Bytes the request did not carry stay zero: with 12 data bytes, 8 are copied and the other 44
    // are left at 0.
    const size_t have = r.data_len() > 4 ? static_cast<size_t>(r.data_len() - 4) : 0;
    std::memcpy(data.data() + 4, r.data() + 4, have < 52 ? have : 52);
    uint8_t* out = data.data() + 8;  // data 8 of the request
    bool ok = true;
    long v = 0;
    switch (op) {
        case 0: {
            // Taken out before the result at scale 0 overwrites it. The result at scale 1 goes
            // into the next word, except for channel 6, which is read at scale 0 alone.
            const int channel = static_cast<int>(eng_get_le32(out));
            const int v0 = get_other_ch_adc_value(channel, 0);
            ok = v0 >= 0;
            eng_put_le32(out, static_cast<uint32_t>(v0));
            if (channel != 6) {
                const int v1 = get_other_ch_adc_value(channel, 1);
                ok = ok && v1 >= 0;
                eng_put_le32(out + 4, static_cast<uint32_t>(v1));
            }
            break;
        }
        case 1:
            ok = AccessADCDataFile(false, out, kAdcLen) == static_cast<int>(kAdcLen);
            break;
        case 2:
            // Requires all 48 calibration bytes in the request, or the zero padding would be
            // stored as calibration data.
            ok = have >= 4 + kAdcLen &&
                 AccessADCDataFile(true, out, kAdcLen) == static_cast<int>(kAdcLen);
            break;
        default: {
            // Operations 3 to 7 index this table from 0, so 5 selects fgu_cal_from_type, which is
            // read with a limit of 2 instead of 31.
            static const char* const kNodes[] = {"fgu_vol_adc", "fgu_current_adc",
                                                 "fgu_cal_from_type", "fgu_vol", "fgu_current"};
            ok = read_number(std::string(kFgu) + kNodes[op - 3], &v, op == 5 ? 2 : 31);
            eng_put_le32(out, static_cast<uint32_t>(ok ? v : 0));
            break;
        }
    }
    // A failed operation is still answered at full length, with status 1.
    eng_put_le16(data.data(), ok ? 0 : 1);
    eng_put_le16(data.data() + 2, 52);
    eng_diag_data_answer(r, data.data(), data.size());
}

void eng_diag_backlight(const diag_req& r) {
    // The brightness is in data bytes 4 and 5. A shorter request writes nothing and is answered
    // with status 1 and value 0.
    const uint16_t value = r.data_len() >= 6 ? eng_get_le16(r.data() + 4) : 0;
    const bool ok =
        r.data_len() >= 6 &&
        write_text("/sys/class/backlight/zelk_backlight/brightness", std::to_string(value));
    uint8_t data[6];
    eng_put_le16(data, ok ? 0 : 1);
    eng_put_le16(data + 2, 2);
    eng_put_le16(data + 4, value);
    eng_diag_data_answer(r, data, sizeof data);
}

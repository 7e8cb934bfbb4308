/*
 * Takes one framed diagnostic request from the PC, decodes it in place, maps its type and subtype
 * to a command code and either answers it here or leaves it to the modem. eng_diag drives this: it
 * clears the per-request state, parses, offers the frame to the plug-in hook, runs the built-in
 * handler, and last performs a reboot that a handler asked for. The mapping step already sets
 * globals such as send_to_cp and s_cmd_index that later steps read, so the steps must keep their
 * order and requests must be handled one at a time.
 */
#include "diag/eng_diag.h"

#include <android/log.h>
#include <cutils/android_reboot.h>
#include <cutils/properties.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "at/eng_at.h"
#include "castrel/tee.h"
#include "diag/eng_diag_answer.h"
#include "diag/eng_diag_codes.h"
#include "diag/eng_diag_frame.h"
#include "diag/eng_dymic.h"
#include "diag/eng_pc_channel.h"
#include "diag/eng_timesync.h"
#include "diag/eng_vdiag.h"
#include "eng_pcclient.h"
#include "eng_run.h"
#include "eng_util.h"
#include "factory/eng_factory_diag.h"
#include "tests/eng_audio.h"
#include "tests/eng_autotest.h"
#include "tests/eng_bm.h"
#include "tests/eng_charge.h"
#include "tests/eng_fm.h"
#include "tests/eng_hw_diag.h"

// Set while mapping or by a handler when the modem must get the request as well. eng_diag clears
// it before parsing and turns it into a return value of 0.
int send_to_cp = 0;
namespace {
// Holds the frame built by eng_diag_forward_as for the current request; eng_diag empties it at the
// start of the next one.
std::vector<uint8_t> s_forward_frame;
}  // namespace

// Frames `msg` in two steps: the buffer first grows to the largest size a message of this length
// can need, then shrinks to the length the builder reports, so the vector's size is the true frame
// length.
void eng_diag_forward_as(const uint8_t* msg, int length) {
    s_forward_frame.resize(static_cast<size_t>(eng_diag_frame_cap(length)));
    s_forward_frame.resize(
        static_cast<size_t>(eng_diag_build_frame(s_forward_frame.data(), msg, length)));
}

const std::vector<uint8_t>& eng_diag_forward_frame() { return s_forward_frame; }
// Set by a handler that has sent its whole answer itself. It suppresses both the text answer of
// the AT table and the OK frame after it.
int eng_diag_own_answer = 0;
// Guards g_time_sync, whose two fields belong together and must be read and written as a pair.
// Both being zero means that no pair has been received yet.
std::mutex g_time_sync_lock;
eng_time_sync g_time_sync = {0, 0};

namespace {

// Type 0x5E: the IMEI and address items, checked by their CRC.
int is_rm_cali_nv_need_to_handle(uint8_t subtype, const uint8_t* data, int data_len) {
    if (data_len < 2) return CMD_NOT_PHONES;
    // The last two bytes are the little-endian CRC of the bytes before them. With ten data bytes,
    // the CRC covers the first eight.
    const uint16_t recv_crc = eng_get_le16(data + data_len - 2);
    const uint16_t crc = crc16(0, data, static_cast<size_t>(data_len - 2));
    if (recv_crc != crc) {
        ENG_LOG("%s: CRC Error! recv_crc: %d, crc16: %d\n", __func__, recv_crc, crc);
        return CMD_NOT_PHONES;
    }
    const int mask = subtype & IMEI_ADDR_ITEMS;
    if (mask == 0) return CMD_NOT_PHONES;
    // A request with an ITEMS_ADDRS bit is handled here in any case; one with ITEMS_IMEIS bits
    // alone is handled here just while g_ap_cali_flag is set.
    if (!(mask & ITEMS_ADDRS) && !(g_ap_cali_flag && (mask & ITEMS_IMEIS))) return CMD_NOT_PHONES;
    // Handling an item here does not rule out the modem: an ITEMS_TO_MODEM bit passes the request
    // on too, except when g_ap_cali_flag is set and no ITEM_MODEMS bit is present.
    if ((mask & ITEMS_TO_MODEM) && !(g_ap_cali_flag && !(mask & ITEM_MODEMS))) send_to_cp = 1;
    return CMD_IMEI_ADDR;
}

}  // namespace

// Works on a copy of the header, so the request's own subtype stays as it came. The text is sent
// by its count `n` and needs no terminator.
void eng_diag_text_answer(const diag_req& r, uint8_t subtype, const char* text, int n) {
    diag_msg_head h = r.head;
    h.subtype = subtype;
    eng_diag_send_head(h, text, static_cast<size_t>(n));
}

void eng_diag_data_answer(const diag_req& r, const uint8_t* data, size_t n) {
    eng_diag_send_head(r.head, data, n);
}

void eng_diag_data_answer_sub(const diag_req& r, uint8_t subtype, const uint8_t* data, size_t n) {
    diag_msg_head h = r.head;
    h.subtype = subtype;
    eng_diag_send_head(h, data, n);
}

// Builds the common answer body: a 16-bit status, a 16-bit value length, then the value. An 8-byte
// value with status 0 gives 12 bytes starting 00 00 08 00. `n` has to fit 16 bits, and `value` may
// be null when `n` is 0.
void eng_diag_status_answer(const diag_req& r, uint16_t status, const uint8_t* value, size_t n) {
    std::vector<uint8_t> data(4 + n);
    eng_put_le16(data.data(), status);
    eng_put_le16(data.data() + 2, static_cast<uint16_t>(n));
    if (n > 0) std::memcpy(data.data() + 4, value, n);
    eng_diag_data_answer(r, data.data(), data.size());
}

// Expects the decoded message without its flags. The function is more than a lookup: it can set
// g_modem_assert_debug, send_to_cp and s_cmd_index, so it should run once per request.
int eng_diag_map(const uint8_t* msg, int length) {
    if (length < static_cast<int>(DIAG_HEAD_LEN)) return CMD_NOT_PHONES;
    const uint8_t type = msg[6];
    const uint8_t sub = msg[7];
    const uint8_t* data = msg + DIAG_HEAD_LEN;
    const int data_len = length - static_cast<int>(DIAG_HEAD_LEN);
    switch (type) {
        case 0x00:
            return sub == 2 ? CMD_VERSION : CMD_NOT_PHONES;
        case 0x05:
            switch (sub) {
                case 4:
                    // The request is merely noted here; the modem still gets it, because the code
                    // returned is CMD_NOT_PHONES.
                    g_modem_assert_debug = 1;
                    return CMD_NOT_PHONES;
                case 17:
                    return CMD_TIME_SYNC;
                case 32:
                    return CMD_READ_EFUSE;
                case 50:
                    return CMD_READ_UID;
                case 33:
                    return CMD_WRITE_EFUSE_HASH;
                case 34:
                    return CMD_SECURE_BOOT_ENABLE;
                case 35:
                    return CMD_READ_PUBLIC_KEY;
                case 36:
                    return CMD_READ_SECURE_BOOT;
                default:
                    return CMD_NOT_PHONES;
            }
        case 0x0C:
            return sub == 8 ? CMD_CFT_REBOOT : CMD_NOT_PHONES;
        case 0x0D:
            if (sub == 7) return CMD_FACTORY_MODE;
            if (sub >= 2 && sub <= 4) return CMD_PRODUCT_DATA;
            if (sub == 26) return CMD_INT_TABLE;
            return CMD_NOT_PHONES;
        case 0x11:
            if (sub == 2) return CMD_DEEP_SLEEP;
            if (sub == 14) return CMD_POWER_OFF;
            return CMD_NOT_PHONES;
        case 0x1E:
            return CMD_ADC;
        case 0x36:
            if (sub == 14) return CMD_WIFI_REG_READ;
            if (sub == 15) return CMD_WIFI_REG_WRITE;
            if (sub == 16) return CMD_IP_CONFIG;
            return CMD_NOT_PHONES;
        case 0x38:
            return sub == 28 ? CMD_HEADER_ONLY : CMD_AUTOTEST;
        case 0x3A:
            return CMD_GPS;
        case 0x41:
            return CMD_FM;
        case 0x5E:
            return is_rm_cali_nv_need_to_handle(sub, data, data_len);
        case 0x5F:
            return CMD_PHASE_CHECK;
        case 0x62: {
            // This type carries a second command number in its first two data bytes. Without them
            // there is nothing to select by, and the request falls to the same code as an unlisted
            // number.
            if (data_len < 2) return CMD_ADC_FGU;
            switch (eng_get_le16(data)) {
                case 3:
                    return CMD_FILE_TRANSFER;
                case 4:
                    return CMD_TEST_CONFIG;
                case 5:
                    return CMD_BACKLIGHT;
                case 7:
                    return CMD_WIFI_POWER_MODE;
                case 14:
                    return CMD_MODEM_DB_ATTR;
                case 15:
                    return CMD_MODEM_DB_READ;
                case 16:
                    return CMD_CHARGE_SWITCH;
                case 17:
                    return CMD_CHARGE_CURRENTS;
                case 18:
                    return CMD_MODEM_MODE;
                case 19:
                    return CMD_MMI_READ;
                case 20:
                    return CMD_MMI_WRITE;
                case 25:
                    return CMD_TXDATA;
                case 35:
                    return CMD_TXDATA_EXT;
                case 29:
                    return CMD_TEE_MSG;
                case 34:
                    return CMD_MAX_CURRENT;
                default:
                    return CMD_ADC_FGU;
            }
        }
        case 0x68: {
            // The AT text: the data less its last character (the command's terminator).
            if (data_len < 1) return CMD_NOT_PHONES;
            const std::string text(reinterpret_cast<const char*>(data),
                                   static_cast<size_t>(data_len - 1));
            // Audio commands are tested before the AT table, so a text that both accept goes to
            // the audio handler.
            if (is_audio_at_cmd_need_to_handle(text.data(), text.size())) return CMD_AUDIO;
            const int row = eng_at2linux(text.c_str());
            if (row < 0) return CMD_NOT_PHONES;
            // The returned code says just that some row matched, so the row itself is kept here
            // for eng_diag_user_handle.
            s_cmd_index = row;
            if (eng_at2linux_kind(row) == AT_KIND_PHONE_AND_MODEM) send_to_cp = 1;
            return CMD_AT_TABLE;
        }
        case 0xFD:
            // `sub` is unsigned, so an upper bound is enough. Subtype 0 gives
            // CMD_BUS_MONITOR_FIRST, subtype 2 gives the code two above it.
            return sub <= CMD_BUS_MONITOR_LAST - CMD_BUS_MONITOR_FIRST ? CMD_BUS_MONITOR_FIRST + sub
                                                                       : CMD_NOT_PHONES;
        default:
            return CMD_NOT_PHONES;
    }
}

// Decodes the frame where it lies and writes the new length back, so the caller must use the
// updated length from then on. A frame without room for two flags is rejected before any byte is
// touched.
int eng_diag_parse(uint8_t* frame, int* length) {
    int len = *length;
    if (len < 2) return -1;
    // Between the delimiters: the closing flag stays where it is after decoding.
    const int inner = len - 2;
    const int removed = eng_diag_decode7d7e(frame + 1, inner);
    // Decoding shortens the content, so the flag is written directly behind it. A 10-byte frame
    // with one escape has 8 inner bytes and 1 removed: the flag goes to index 8, the length
    // becomes 9, and 7 bytes are mapped.
    frame[1 + inner - removed] = DIAG_FLAG;
    len -= removed;
    *length = len;
    return eng_diag_map(frame + 1, len - 2);
}

namespace {

constexpr int kAnswerCap = DIAG_ANSWER_CAP;
constexpr int kTextCap = 512;
constexpr size_t kTeeAnswerCap = 2048;

// Answer buffer of the dispatcher (the PC-to-modem thread only) and the pending reboot.
uint8_t s_answer[kAnswerCap];
// A handler that wants a restart records it in this form instead of restarting at once, which lets
// its answer leave first. eng_diag acts on it afterwards.
enum pending_reboot { REBOOT_NONE, REBOOT_CFT, REBOOT_RECOVERY };
int s_pending_reboot = REBOOT_NONE;

// This frame and the next are complete, flags included, and are written as they stand instead of
// being built from a header.
const uint8_t kOkFrame[] = {0x7E, 0,    0,    0,   0,   14,   0,    0x9C,
                            0,    '\r', '\n', 'O', 'K', '\r', '\n', 0x7E};
const uint8_t kD5Frame[] = {0x7E, 0, 0, 0, 0, 8, 0, 0xD5, 0, 0x7E};

void thread_fastsleep() {
    ENG_LOG("##: please plug out usb within 60s...\n");
    // 300 rounds of 200 ms make the 60 seconds announced above. If the cable is still in after
    // that, the thread ends without suspending.
    for (int i = 0; i < 300; ++i) {
        if (usb_configured == 0) {
            // The extra three seconds lie between the unplugging and the write that suspends the
            // system.
            sleep_ms(3000);
            std::system("echo mem > /sys/power/state");
            return;
        }
        sleep_ms(200);
    }
}

// Runs the Wi-Fi test tool with an argument vector; its output (up to 4096 bytes) goes to
// `out`. Returns the exit status, or -1 when it could not be started.
int run_sorvek(const std::vector<std::string>& args, std::string* out) {
    // The program name becomes the first argument, so callers pass just what follows it.
    std::vector<std::string> argv{"sorvek"};
    argv.insert(argv.end(), args.begin(), args.end());
    return eng_run(argv, out);
}

// Gives no leading zeros: 26 becomes "0x1a".
std::string hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// The first 28 bytes of the request message (zero-filled where the request is shorter).
std::vector<uint8_t> reg_answer_head(const diag_req& r, size_t extra) {
    std::vector<uint8_t> a(28 + extra, 0);
    std::memcpy(a.data(), r.msg, static_cast<size_t>(r.len < 28 ? r.len : 28));
    eng_put_le16(a.data() + 4, static_cast<uint16_t>(a.size()));
    return a;
}

void send_plain(const std::vector<uint8_t>& msg) {
    eng_diag_send_msg(msg.data(), static_cast<int>(msg.size()));
}

// Code 21: read Wi-Fi registers.
void eng_diag_wifi_reg_read(const diag_req& r) {
    // Every register value needs 4 bytes of an answer that fits the answer buffer.
    constexpr uint32_t kMaxCount = (kAnswerCap / 2 - 28) / 4;
    // The data holds a name of up to 8 characters, the address at offset 8 and the count at offset
    // 12. A shorter request yields count 0 and is refused by the length test below.
    uint32_t count = r.data_len() >= 16 ? eng_get_le32(r.data() + 12) : 0;
    std::string out;
    int rc = -1;
    if (r.data_len() >= 16 && count <= kMaxCount) {
        // The name may fill its 8 bytes with no terminator, so the search for its end is bounded.
        const std::string space(reinterpret_cast<const char*>(r.data()),
                                strnlen(reinterpret_cast<const char*>(r.data()), 8));
        rc = run_sorvek(
            {"wlan0", "get_reg", space, hex32(eng_get_le32(r.data() + 8)), std::to_string(count)},
            &out);
    } else {
        ENG_LOG("%s: request of %d data bytes for %u registers refused\n", __func__, r.data_len(),
                count);
    }
    // A negative value means that the request was refused or the tool could not be started. The
    // answer then has zeros in place of the parameters and a single zero byte at the end.
    if (rc < 0) {
        auto a = reg_answer_head(r, 1);
        std::memset(a.data() + 8, 0, 20);
        a[28] = 0;
        send_plain(a);
        return;
    }
    auto a = reg_answer_head(r, 4 * static_cast<size_t>(count));
    size_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Each value is expected as "0x" and eight digits. For "0x0000001f" at position 0, the
        // digits are taken from position 2, giving 31, and the next search starts at 10. Once a
        // value is missing, the position stays npos and the remaining registers are reported as 0,
        // so the answer keeps the size promised by `count`.
        pos = out.find("0x", pos);
        uint32_t v = 0;
        if (pos != std::string::npos && pos + 10 <= out.size()) {
            v = static_cast<uint32_t>(std::strtoul(out.substr(pos + 2, 8).c_str(), nullptr, 16));
            pos += 10;
        } else {
            pos = std::string::npos;
        }
        eng_put_le32(a.data() + 28 + 4 * i, v);
    }
    send_plain(a);
}

// Code 22: write Wi-Fi registers.
void eng_diag_wifi_reg_write(const diag_req& r) {
    // Stays 0 for a short or inconsistent request and drops back to 0 at the first failed write.
    // It is the single status byte behind the 28 copied ones.
    int ok = 0;
    if (r.data_len() >= 20) {
        const uint32_t addr = eng_get_le32(r.data() + 8);
        // Count and width are widened to 64 bits so that their product cannot wrap. With the width
        // limited to 8, even the largest 32-bit count is compared correctly with the data that is
        // present.
        const uint64_t count = eng_get_le32(r.data() + 12);
        const uint64_t width = eng_get_le32(r.data() + 16);
        const std::string space(reinterpret_cast<const char*>(r.data()),
                                strnlen(reinterpret_cast<const char*>(r.data()), 8));
        if (width >= 1 && width <= 8 && count * width <= static_cast<uint64_t>(r.data_len() - 20)) {
            ok = 1;
            // Runs the tool once per register and stops at the first failure; registers written
            // before it keep their new values. A count of 0 writes nothing and reports success.
            for (uint64_t i = 0; i < count && ok; ++i) {
                std::string value;
                char b[4];
                for (uint64_t k = 0; k < width; ++k) {
                    // The bytes are put into the text in request order, so 12 34 with width 2
                    // becomes "1234". The address moves on by the width: from 0x100 with width 4,
                    // the third register is at 0x108.
                    std::snprintf(b, sizeof b, "%02x", r.data()[20 + i * width + k]);
                    value += b;
                }
                const int flag = run_sorvek({"wlan0", "set_reg", space,
                                             hex32(static_cast<uint32_t>(addr + i * width)), value},
                                            nullptr);
                if (flag != 0) {
                    ENG_LOG("%s sorvek wlan0 set_reg flag =%d\n", __func__, flag);
                    ok = 0;
                }
            }
        } else {
            ENG_LOG("%s: %llu registers of %llu bytes do not fit the request\n", __func__,
                    static_cast<unsigned long long>(count), static_cast<unsigned long long>(width));
        }
    }
    auto a = reg_answer_head(r, 1);
    a[28] = static_cast<uint8_t>(ok);
    send_plain(a);
}

// Returns false when the file cannot be opened, is empty or does not start with a number. Base 0
// lets strtol accept decimal as well as 0x-prefixed text.
bool read_number(const char* path, long* value) {
    // One byte more than is read, and zero-filled, so strtol finds a terminator even after a full
    // 16-byte read.
    char buf[17] = {};
    const unique_fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return false;
    const ssize_t n = ::read(fd.get(), buf, 16);
    if (n <= 0) return false;
    char* end = nullptr;
    *value = std::strtol(buf, &end, 0);
    return end != buf;
}

// Writes the same limit to both files and returns 1 just when both writes succeed. The second file
// is tried even if the first fails.
int set_max_current(int ma) {
    char text[5] = {};
    std::snprintf(text, sizeof text, "%d", ma);
    int ok = 1;
    for (const char* path : {"/sys/class/power_supply/battery/force_chg_cur",
                             "/sys/class/power_supply/battery/force_input_cur"}) {
        const unique_fd fd(::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC));
        // The whole 5-byte buffer is written, zero padding included: 500 goes out as its three
        // digits and two zero bytes. A shorter write counts as a failure.
        if (!fd.ok() || ::write(fd.get(), text, sizeof text) != static_cast<ssize_t>(sizeof text))
            ok = 0;
    }
    return ok;
}

// Returns non-zero for the codes whose answer is followed by the fixed OK frame.
int eng_diag_user_handle(int code, uint8_t* frame, int length) {
    // The request view starts behind the opening flag and leaves out both flags, so `frame` must
    // already be decoded and at least a header long.
    const diag_req r{frame + 1, length - 2, eng_diag_head_get(frame + 1)};
    uint8_t subtype = r.head.subtype;
    char text[kTextCap] = {};
    int n = 0;
    switch (code) {
        case CMD_VERSION: {
            char v[PROPERTY_VALUE_MAX];
            property_get("ro.build.description", v, "");
            // At most 248 characters are sent, counted by `n` and without a terminator.
            n = static_cast<int>(strnlen(v, 248));
            std::memcpy(text, v, static_cast<size_t>(n));
            eng_diag_text_answer(r, subtype, text, n);
            return 0;
        }
        case CMD_IMEI_ADDR:
            eng_diag_btwifiimei(r);
            return 0;
        case CMD_TXDATA:
            eng_diag_txdata(r);
            return 0;
        case CMD_TXDATA_EXT:
            eng_diag_txdata_ext(r);
            return 0;
        case CMD_PRODUCT_DATA:
            eng_diag_productdata(r);
            return 0;
        case CMD_PHASE_CHECK:
            eng_diag_phasecheck(r);
            return 0;
        case CMD_MMI_READ:
            eng_diag_mmi_read(r);
            return 0;
        case CMD_MMI_WRITE:
            eng_diag_mmi_write(r);
            return 0;
        case CMD_FILE_TRANSFER:
            eng_diag_file_transfer(r);
            return 0;
        case CMD_READ_EFUSE:
            eng_diag_read_efuse(r);
            return 0;
        case CMD_READ_UID:
            eng_diag_read_uid(r);
            return 0;
        case CMD_WRITE_EFUSE_HASH:
            eng_diag_write_efuse_hash(r);
            return 0;
        case CMD_READ_PUBLIC_KEY:
            eng_diag_read_public_key(r);
            return 0;
        case CMD_SECURE_BOOT_ENABLE:
            eng_diag_secure_boot_enable(r);
            return 0;
        case CMD_READ_SECURE_BOOT:
            eng_diag_read_secure_boot(r);
            return 0;
        case CMD_MODEM_DB_ATTR:
            eng_diag_modem_db_attr(r);
            return 0;
        case CMD_MODEM_DB_READ:
            eng_diag_modem_db_read(r);
            return 0;
        case CMD_AT_TABLE: {
            // An AT answer takes three writes: this frame, the text below, and the OK frame that
            // eng_diag adds because 1 is returned.
            eng_diag_write2pc(kD5Frame, sizeof kD5Frame);
            // Drops the last character just as eng_diag_map did, so the handler sees the same text
            // that selected the row.
            const std::string at(reinterpret_cast<const char*>(r.data()),
                                 static_cast<size_t>(r.data_len() > 0 ? r.data_len() - 1 : 0));
            std::string answer;
            eng_linuxcmd_hdlr(s_cmd_index, at.c_str(), &answer);
            if (eng_diag_own_answer) return 1;
            if (answer.size() > kTextCap) {
                ENG_LOG("%s: answer of %zu bytes cut to %d\n", __func__, answer.size(), kTextCap);
                answer.resize(kTextCap);
            }
            eng_diag_send_head({0, 0, 0x9C, 0}, answer.data(), answer.size());
            return 1;
        }
        case CMD_ADC:
        case CMD_ADC_FGU:
            eng_diag_fgu_adc_hdlr(r);
            return 0;
        case CMD_BACKLIGHT:
            eng_diag_backlight(r);
            return 0;
        case CMD_AUDIO:
            eng_diag_audio(r);
            return 0;
        case CMD_WIFI_POWER_MODE:
            eng_diag_wifi_power_mode(r);
            return 0;
        case CMD_IP_CONFIG:
            eng_diag_ip_config(r);
            return 0;
        case CMD_GPS:
            eng_diag_gps_autotest_hdlr(r);
            return 0;
        case CMD_FACTORY_MODE:
            eng_diag_factorymode(r);
            return 0;
        case CMD_INT_TABLE:
            eng_diag_int_table(r);
            return 0;
        case CMD_CFT_REBOOT:
            // Just recorded here, since a restart at this point would lose the answer below.
            s_pending_reboot = REBOOT_CFT;
            eng_diag_text_answer(r, subtype, "OK", 2);
            return 0;
        case CMD_DEEP_SLEEP:
            eng_start_fastsleep();
            // Nothing is answered here. The suspend thread waits in the background while the
            // request goes on to the modem.
            send_to_cp = 1;
            return 0;
        case CMD_POWER_OFF:
            android_reboot(ANDROID_RB_POWEROFF, 0, nullptr);
            eng_diag_text_answer(r, subtype, nullptr, 0);
            return 0;
        case CMD_TEST_CONFIG: {
            uint16_t status = 0;
            // A request too short for the field gets 0xFFFF, which fails the test below and is
            // answered with status 1.
            const uint16_t type = r.data_len() >= 6 ? eng_get_le16(r.data() + 4) : 0xFFFF;
            if (type == 0 || type == 1) {
                property_set("sys.cfg.type", type == 0 ? "0" : "1");
            } else {
                ENG_LOG("%s:ERROR type !!!", __func__);
                status = 1;
            }
            uint8_t data[4] = {};
            eng_put_le16(data, status);
            eng_diag_data_answer(r, data, sizeof data);
            // The process ends here for good and bad types alike, so the property and the answer
            // must be done before it. The steps that eng_diag runs after a handler are not
            // reached.
            std::exit(1);
        }
        case CMD_WIFI_REG_READ:
            eng_diag_wifi_reg_read(r);
            return 0;
        case CMD_WIFI_REG_WRITE:
            eng_diag_wifi_reg_write(r);
            return 0;
        case CMD_CHARGE_SWITCH: {
            // A short request yields 2, which is neither on nor off: the charger is left alone and
            // the status stays 1.
            const uint32_t on = r.data_len() >= 8 ? eng_get_le32(r.data() + 4) : 2;
            uint16_t status = 1;
            if (on == 1) {
                if (connect_vbus_charger() == 1)
                    status = 0;
                else
                    ENG_LOG("%s: enable charge failed !!!", __func__);
            } else if (on == 0) {
                if (disconnect_vbus_charger() == 1)
                    status = 0;
                else
                    ENG_LOG("%s: disable charge failed !!!", __func__);
            }
            eng_diag_status_answer(r, status, nullptr, 0);
            return 0;
        }
        case CMD_CHARGE_CURRENTS: {
            long charging = 0, battery = 0;
            // If the first file cannot be read, the second is not tried. The answer keeps its 8
            // value bytes either way, and the status tells whether both are valid.
            const bool ok =
                read_number("/sys/class/power_supply/battery/real_time_current", &charging) &&
                read_number("/sys/class/power_supply/zelkfgu/fgu_current", &battery);
            uint8_t v[8];
            // The sign is kept in the 32 bits: a current of -5 is sent as 0xFFFFFFFB.
            eng_put_le32(v, static_cast<uint32_t>(static_cast<int32_t>(charging)));
            eng_put_le32(v + 4, static_cast<uint32_t>(static_cast<int32_t>(battery)));
            eng_diag_status_answer(r, ok ? 0 : 1, v, sizeof v);
            return 0;
        }
        case CMD_MODEM_MODE: {
            char v[PROPERTY_VALUE_MAX] = {};
            const int len = property_get("ro.product.modem.mode", v, "");
            // The answer has a fixed size of 68 bytes. The text is cut to 63 characters, so at
            // least one zero byte follows it, while its true length stands at offset 2.
            uint8_t data[4 + 64] = {};
            eng_put_le16(data, len > 0 ? 0 : 1);
            const size_t tl = strnlen(v, 63);
            eng_put_le16(data + 2, static_cast<uint16_t>(tl));
            std::memcpy(data + 4, v, tl);
            eng_diag_data_answer(r, data, sizeof data);
            return 0;
        }
        case CMD_TIME_SYNC: {
            // The pair is copied under the lock and used after its release, so the conversion
            // works on matching values without holding up the writer.
            eng_time_sync pair{};
            {
                std::lock_guard lock(g_time_sync_lock);
                pair = g_time_sync;
            }
            if (pair.sys_cnt == 0 && pair.uptime == 0) {
                ENG_LOG("%s: time sync error: g_time_sync={0}\n", __func__);
                eng_diag_status_answer(r, 1, nullptr, 0);
                return 0;
            }
            const eng_ap_time t = current_ap_time_stamp_handle(pair);
            uint8_t v[12];
            eng_put_le32(v, t.seconds);
            eng_put_le32(v + 4, t.microseconds);
            eng_put_le32(v + 8, t.counter);
            eng_diag_status_answer(r, 0, v, sizeof v);
            return 0;
        }
        case CMD_AUTOTEST:
            eng_diag_attest(r);
            return 0;
        case CMD_FM:
            eng_diag_fm(r);
            return 0;
        case CMD_BUS_MONITOR_FIRST:
        case CMD_BUS_MONITOR_FIRST + 1:
        case CMD_BUS_MONITOR_FIRST + 2:
        case CMD_BUS_MONITOR_FIRST + 3:
        case CMD_BUS_MONITOR_LAST:
            eng_diag_bm(code, r);
            return 0;
        case CMD_TEE_MSG: {
            // The request data starts with 4 bytes, of which the last two give the length of the
            // message behind them. This length comes from the PC and is checked against the data
            // present before the message is passed on.
            const size_t req_len = r.data_len() >= 4 ? eng_get_le16(r.data() + 2) : 0;
            std::vector<uint8_t> tee(kTeeAnswerCap);
            // Goes in as the capacity of the area and comes back as the length of the answer.
            unsigned int tee_len = static_cast<unsigned int>(tee.size());
            uint16_t status = 1;
            size_t answer_len = 0;
            if (r.data_len() < 4 || req_len > static_cast<size_t>(r.data_len() - 4)) {
                ENG_LOG("%s: TEE request of %zu bytes exceeds the frame\n", __func__, req_len);
            } else if (TEECex_SendMsg_To_TEE(const_cast<uint8_t*>(r.data() + 4),
                                             static_cast<unsigned int>(req_len), tee.data(),
                                             &tee_len) != 0) {
                ENG_LOG("%s: TEECex_SendMsg_To_TEE failed\n", __func__);
            } else if (tee_len > tee.size()) {
                // The reported length is checked before use, because the answer below copies that
                // many bytes out of the area. In each failing branch answer_len stays 0 and no
                // value is sent.
                ENG_LOG("%s: TEE answer of %u bytes exceeds its area\n", __func__, tee_len);
            } else {
                status = 0;
                answer_len = tee_len;
            }
            eng_diag_status_answer(r, status, tee.data(), answer_len);
            return 0;
        }
        case CMD_MAX_CURRENT: {
            // The short-request case is tested again below, so the substitute 0 is never written
            // as a limit. The answer is a 32-bit 0 for success and 1 for failure.
            const uint32_t ma = r.data_len() >= 8 ? eng_get_le32(r.data() + 4) : 0;
            uint8_t data[4];
            eng_put_le32(data,
                         (r.data_len() >= 8 && set_max_current(static_cast<int>(ma)) == 1) ? 0 : 1);
            eng_diag_data_answer(r, data, sizeof data);
            return 0;
        }
        case CMD_HEADER_ONLY:
        default:
            // No handler here: an empty answer with the request's own header.
            if (code != CMD_HEADER_ONLY) ENG_LOG("%s: no handler for code %d\n", __func__, code);
            eng_diag_text_answer(r, subtype, nullptr, 0);
            return 0;
    }
}

}  // namespace

// The thread is detached, so no one has to join it, and a failed start is reported as false
// instead of leaving as an exception.
bool eng_start_fastsleep() {
    try {
        std::thread(thread_fastsleep).detach();
        // Log readers match this text: "sucessfully" stays as spelled.
        ENG_LOG("%s: Create thread[thread_fastsleep] sucessfully!\n", __func__);
        return true;
    } catch (const std::system_error&) {
        ENG_LOG("%s: Can't create thread[thread_fastsleep]!\n", __func__);
        return false;
    }
}

// Just marks the restart, which happens when the current request has been answered. It therefore
// has to be called while eng_diag is handling a request.
void eng_diag_reboot_to_recovery() { s_pending_reboot = REBOOT_RECOVERY; }

// Sends the full three-part AT answer for a handler that replies by itself. Such a handler in the
// AT table also has to set eng_diag_own_answer, or a second text answer and OK frame would follow.
void eng_diag_at_answer(const char* text, int n) {
    eng_diag_write2pc(kD5Frame, sizeof kD5Frame);
    eng_diag_send_head({0, 0, 0x9C, 0}, text, static_cast<size_t>(n));
    eng_diag_write2pc(kOkFrame, sizeof kOkFrame);
}

// Returns 1 when the request is finished here and 0 when it has to go on to the modem. `frame` is
// decoded in place, but the caller's `length` is passed by value and keeps the old number.
int eng_diag(uint8_t* frame, int length) {
    std::memset(s_answer, 0, sizeof s_answer);
    // This state is reset before parsing, not after it, because the mapping may already set
    // send_to_cp.
    eng_diag_own_answer = 0;
    send_to_cp = 0;
    s_forward_frame.clear();
    const int code = eng_diag_parse(frame, &length);
    // The plug-in hook sees each decoded frame before the built-in handlers, including frames
    // whose code is CMD_NOT_PHONES.
    const int plug =
        eng_diag_dymic_hdlr(frame, length, reinterpret_cast<char*>(s_answer), sizeof s_answer);
    // A non-zero plug-in result skips the built-in handler, and just the value 1 counts as
    // finished. With 0 and an unmapped code, the request goes to the modem.
    if (code == CMD_NOT_PHONES || plug != 0) return plug == 1 ? 1 : 0;
    // The built-in AT commands are followed by the OK frame, unless their handler has
    // answered by itself.
    const int with_ok = eng_diag_user_handle(code, frame, length);
    // The flag is tested again because the AT table case returns 1 even when its handler has
    // answered by itself.
    if (with_ok != 0 && !eng_diag_own_answer) eng_diag_write2pc(kOkFrame, sizeof kOkFrame);
    if (s_pending_reboot != REBOOT_NONE) {
        const char* reason = s_pending_reboot == REBOOT_CFT ? "cftreboot" : "recovery";
        // The mark is cleared first, so it cannot carry over to the next request if the restart
        // call returns. sync then writes out cached file data before the system goes down.
        s_pending_reboot = REBOOT_NONE;
        sync();
        android_reboot(ANDROID_RB_RESTART2, 0, reason);
    }
    // Reached after the local handler has run, so a request can be answered here and still be
    // passed on.
    if (send_to_cp) {
        ENG_LOG("%s: This command need to send to CP\n", __func__);
        send_to_cp = 0;
        return 0;
    }
    return 1;
}

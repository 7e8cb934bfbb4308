/*
 * Carries out the AT commands of the table: each handler takes the request text, works on sysfs
 * nodes, devices, properties or the stored settings, and fills the answer. The result is 0 or -1,
 * and the answer usually agrees with it, but some handlers return -1 or even 0 without touching
 * the answer, so a caller has to look at both. Values are taken from the request by the small
 * helpers at the top. Most handlers keep nothing between calls; the audio command remembers its
 * last settings in two variables. A few restart the phone, and at_setuartspeed sends its answer
 * itself.
 */
#include "at/eng_at_cmds.h"

#include <android/log.h>
#include <cutils/android_reboot.h>
#include <cutils/properties.h>
#include <cutils/sockets.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <quessa.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>

#include "at/eng_at.h"
#include "at/eng_eut.h"
#include "diag/eng_diag.h"
#include "diag/eng_pc_channel.h"
#include "eng_pcclient.h"
#include "eng_run.h"
#include "eng_util.h"
#include "factory/eng_btwifimac.h"
#include "factory/eng_file.h"
#include "factory/eng_sqlite.h"

namespace {

constexpr const char* kCrlf = "\r\n";
constexpr const char* kOkLine = "OK\r\n";
constexpr const char* kErrorLine = "ERROR\r\n";
constexpr const char* kCrlfOk = "\r\nOK\r\n";
constexpr const char* kCrlfError = "\r\nERROR\r\n";
constexpr const char* kBattery = "/sys/class/power_supply/battery/";

// A fixed command line split at blanks into its argument vector.
std::vector<std::string> split_words(const char* line) {
    std::vector<std::string> words;
    std::string w;
    // The end of the text is handled like a blank, so the last word is stored too. Several blanks
    // in a row give no empty word, and as quotes mean nothing here, an argument cannot contain a
    // blank.
    for (const char* p = line;; ++p) {
        if (*p == ' ' || *p == '\0') {
            if (!w.empty()) words.push_back(std::move(w));
            // A moved-from string has no specified content, so it is emptied before the next word.
            w.clear();
            if (*p == '\0') return words;
        } else {
            w += *p;
        }
    }
}

std::string battery(const char* node) { return std::string(kBattery) + node; }

// The text after the first "=", or null.
const char* after_eq(const char* request) {
    // The result points into the request and runs to its end. Exact comparisons, such as those in
    // at_chargertest, therefore match only when the value is the last thing in the text.
    const char* eq = std::strchr(request, '=');
    return eq ? eq + 1 : nullptr;
}

// The text between the first pair of double quotes after the "=".
std::optional<std::string> quoted_value(const char* request) {
    // AT+GSNW="123" gives 123. Two quotes with nothing between them give an empty text, which
    // counts as a value; a missing "=" or quote gives none.
    const char* v = after_eq(request);
    if (v == nullptr) return std::nullopt;
    const char* open = std::strchr(v, '"');
    if (open == nullptr) return std::nullopt;
    const char* close = std::strchr(open + 1, '"');
    if (close == nullptr) return std::nullopt;
    return std::string(open + 1, static_cast<size_t>(close - open - 1));
}

// The leading decimal number of a small file (sysfs node); false when unreadable or when
// it holds no number.
bool read_long(const std::string& path, long* value) {
    std::string text;
    if (!eng_read_file(path.c_str(), &text, 31)) return false;
    // strtol leaves the end pointer at the start when it finds no digits, which tells a missing
    // number from a real 0. The value is set to 0 in that case, so callers must check the result
    // first.
    char* end = nullptr;
    *value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str();
}

// The text after the first occurrence of `prefix` (any letter case); the end of the text
// when it does not occur.
const char* after_prefix(const char* request, std::string_view prefix) {
    const std::string_view t(request);
    // Adding on the left side avoids an unsigned underflow when the text is shorter than the
    // prefix. As the piece tested is as long as the prefix, containing it means being equal to it.
    for (size_t i = 0; i + prefix.size() <= t.size(); ++i)
        if (contains_nocase(t.substr(i, prefix.size()), prefix)) return request + i + prefix.size();
    return request + t.size();
}

// Tests only that the path exists, not that it can be read or written.
bool exists(const char* path) { return ::access(path, F_OK) == 0; }

// Writes the text into an existing node (no creation).
bool write_node(const char* path, std::string_view text) {
    // The text goes out in one write because a sysfs node takes each write as a complete value; a
    // short write is a failure and is not continued.
    const unique_fd fd(::open(path, O_WRONLY | O_CLOEXEC));
    return fd.ok() &&
           ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The comma-separated decimal values after the "=" (at most `max`); a field without digits
// counts -1.
std::vector<int> int_fields(const char* request, size_t max) {
    // "=1,,3" gives 1, -1, 3. Without "=" the list is empty, but with it there is at least one
    // element, even when nothing follows; at_qxaudioop relies on that when it takes the first one.
    std::vector<int> v;
    const char* p = after_eq(request);
    if (p == nullptr) return v;
    while (v.size() < max) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        v.push_back(end == p ? -1 : static_cast<int>(n));
        const char* comma = std::strchr(p, ',');
        if (comma == nullptr) break;
        p = comma + 1;
    }
    return v;
}

std::string fmt(const char* format, auto... args) {
    // Longer results are cut to 255 characters.
    char buf[256];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

// Reads one address and writes it together with the new other one.
int set_addr(const char* request, std::string* answer, int which) {
    // Without a quoted address the handler returns -1 and the answer stays as it was.
    const auto addr = quoted_value(request);
    if (!addr) return -1;
    std::string other;
    // The write takes both addresses, Bluetooth first, so the one that is not being set is read
    // beforehand and handed back. When it cannot be read or is empty, a null pointer takes its
    // place.
    const bool have_other =
        eng_btwifimac_read(&other, which == MAC_BT ? MAC_WIFI : MAC_BT) == 0 && !other.empty();
    const char* o = have_other ? other.c_str() : nullptr;
    const int rc = which == MAC_BT ? eng_btwifimac_write(addr->c_str(), o)
                                   : eng_btwifimac_write(o, addr->c_str());
    *answer = rc < 0 ? kErrorLine : kOkLine;
    return rc < 0 ? -1 : 0;
}

int get_addr(std::string* answer, int which) {
    std::string text;
    // An address that is stored but empty is answered with ERROR, just like a failed read.
    if (eng_btwifimac_read(&text, which) != 0 || text.empty()) {
        *answer = kErrorLine;
        return -1;
    }
    *answer = text + kCrlfOk;
    return 0;
}

// One module's radio test sub-command.
int eut(const char* request, std::string* answer, int module) {
    return eng_atdiag_euthdlr(request, answer, module);
}

constexpr const char* kRecoveryDir = "/cache/recovery";

// Formats the SD partition, leaves a wipe request for the recovery system and then records "DONE",
// which at_etscheckreset reports. From the mkdir on, a failure ends the sequence, so "DONE" is
// stored only after the request has been written. The restart itself is left to the caller.
int factory_reset() {
    constexpr const char* sd = "/dev/block/platform/zelk-sdhci.3/by-name/sd";
    // The fixed line "%s -F 32 -O android %s", run as its argument vector.
    eng_run({"/system/bin/newfs_msdos", "-F", "32", "-O", "android", sd});
    std::error_code ec;
    // Errors go into ec instead of being thrown. They need no test of their own, since the mkdir
    // below fails if the directory is still there.
    std::filesystem::remove_all(kRecoveryDir, ec);
    if (::mkdir(kRecoveryDir, 0755) != 0) {
        ENG_LOG("%s: mkdir %s fail [%s]\n", __func__, kRecoveryDir, std::strerror(errno));
        return -1;
    }
    const char* path = "/cache/recovery/command";
    const unique_fd fd(::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.ok()) {
        ENG_LOG("%s: open %s fail [%s]\n", __func__, path, std::strerror(errno));
        return -1;
    }
    constexpr std::string_view wipe = "--wipe_data";
    // The fsync puts the request on storage before the restart that follows in at_etsreset.
    if (::write(fd.get(), wipe.data(), wipe.size()) != static_cast<ssize_t>(wipe.size()) ||
        ::fsync(fd.get()) != 0) {
        ENG_LOG("%s: write %s fail [%s]\n", __func__, path, std::strerror(errno));
        return -1;
    }
    if (eng_sql_string2string_set("factoryrst", "DONE") != 0) {
        ENG_LOG("%s: set factoryrst fail\n", __func__);
        return -1;
    }
    return 0;
}

// Sends a log switch to the modem log daemon; true when it answered "OK\n".
bool wembmodem_request(const char* command) {
    const unique_fd fd(
        socket_local_client("wembmodem", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM));
    if (!fd.ok()) {
        ENG_LOG("can't connect to wembmodem server, ERROR:%s\n", std::strerror(errno));
        return false;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    const size_t len = std::strlen(command);
    // MSG_NOSIGNAL turns a connection closed by the daemon into an error result; otherwise SIGPIPE
    // would end the whole process by default.
    if (::send(fd.get(), command, len, MSG_NOSIGNAL) != static_cast<ssize_t>(len)) {
        ENG_LOG("can't connect to wembmodem server, ERROR:%s\n", std::strerror(errno));
        return false;
    }
    pollfd p{fd.get(), POLLIN, 0};
    int r;
    // Waits up to three seconds for the answer; a signal starts the wait anew with the full time.
    while ((r = ::poll(&p, 1, 3000)) < 0 && errno == EINTR) {
    }
    char buf[10] = {};
    // A timeout leaves n at -1 and so ends up in the same branch as a failed read. The answer must
    // begin with "OK\n"; what follows it is ignored.
    const ssize_t n = r > 0 ? ::read(fd.get(), buf, sizeof buf) : -1;
    if (n > 2 && std::memcmp(buf, "OK\n", 3) == 0) return true;
    if (n > 0)
        ENG_LOG("err response from wembmodem\n");
    else
        ENG_LOG("ERROR: get response %d\n", static_cast<int>(n));
    return false;
}

// struct tm counts years from 1900 and months from 0, hence the two additions. The result is
// fifteen digits without separators, the last one being the weekday with Sunday as 0.
std::string clock_text(const std::tm& tm) {
    return fmt("%04d%02d%02d%02d%02d%02d%01d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
               tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday);
}

// The text of a bracketed field starting at or after `p`; `next` is set past its "]".
std::optional<std::string> bracketed(const char* p, const char** next) {
    // Text before the bracket is skipped and the first "]" ends the field. `next` changes only on
    // success, so on "[a][b]" a second call starting there gives b.
    const char* open = std::strchr(p, '[');
    if (open == nullptr) return std::nullopt;
    const char* close = std::strchr(open + 1, ']');
    if (close == nullptr) return std::nullopt;
    *next = close + 1;
    return std::string(open + 1, static_cast<size_t>(close - open - 1));
}

// Properties the PC may not set: they start and stop services or power the phone off.
bool prop_is_control(const std::string& name) {
    // The "ctl." names are matched by their beginning, the power property by its full name.
    // at_prop asks this only before setting; reading is not limited.
    return name.starts_with("ctl.") || name == "sys.powerctl";
}

// The audio DSP log mode and PCM switch last set.
int s_audio_log_mode = 0;
// Both values change only after the driver has accepted a new setting, and they are what
// "AT+QXAUDIOOP?" reports. They are not read back from the driver, so a new process reports 0,0.
int s_audio_pcm = 0;

// The property holds the path of the device node, and the driver gets the address of the value,
// not the value itself.
bool audio_ioctl(const char* prop, unsigned long request, int value) {
    char dev[PROPERTY_VALUE_MAX];
    property_get(prop, dev, "");
    const unique_fd fd(::open(dev, O_WRONLY | O_CLOEXEC));
    if (!fd.ok()) {
        ENG_LOG("%s: open %s fail [%s]\n", __func__, dev, std::strerror(errno));
        return false;
    }
    if (::ioctl(fd.get(), request, &value) < 0) {
        ENG_LOG("%s: ioctl 0x%lx on %s fail [%s]\n", __func__, request, dev, std::strerror(errno));
        return false;
    }
    return true;
}

// The eMMC capacity in GiB (rounded up); 0 when unreadable.
long emmc_gib() {
    // sysfs gives the size in units of 512 bytes whatever the device's own block size. 15269888
    // sectors are about 7.28 GiB and are reported as 8.
    long sectors = 0;
    if (!read_long("/sys/block/mmcblk0/size", &sectors) || sectors <= 0) return 0;
    constexpr long long gib = 1024LL * 1024 * 1024;
    // Widened before multiplying, because a long has 32 bits on a 32-bit system and the byte count
    // would overflow it.
    return static_cast<long>((static_cast<long long>(sectors) * 512 + gib - 1) / gib);
}

// The NAND flash size in MiB from the mtd partitions; -1 when mtd0 is unreadable.
int nand_mb() {
    std::vector<uint64_t> sizes;
    // Reads mtd0 to mtd4 and stops at the first one missing, so a gap hides the partitions behind
    // it.
    for (int n = 0; n < 5; ++n) {
        std::string text;
        const std::string path = "/sys/devices/virtual/mtd/mtd" + std::to_string(n) + "/size";
        if (!eng_read_file(path.c_str(), &text, 31)) break;
        // Base 0 accepts both decimal and "0x" numbers.
        sizes.push_back(std::strtoull(text.c_str(), nullptr, 0));
    }
    return sizes.empty() ? -1 : eng_nand_flash_mb(sizes);
}

// A failed open and a refused request both give false.
bool dev_ioctl(const char* path, unsigned long request, void* arg) {
    const unique_fd fd(::open(path, O_RDWR | O_CLOEXEC));
    return fd.ok() && ::ioctl(fd.get(), request, arg) >= 0;
}

const char* pass_fail(bool ok) { return ok ? "PASS" : "FAIL"; }

bool prop_has_pass(const char* key) {
    char v[PROPERTY_VALUE_MAX];
    property_get(key, v, "");
    return std::strstr(v, "PASS") != nullptr;
}

}  // namespace

int at_sendkey(const char* request, std::string* answer) {
    const char* key = after_eq(request);
    if (key == nullptr) {
        *answer = kErrorLine;
        return -1;
    }
    // A failed write is only logged and the answer is still OK; ERROR is given only when the
    // request has no "=".
    if (!write_node("/sys/devices/platform/zelk-keypad/emulate", key))
        ENG_LOG("%s: write the key code fail [%s]\n", __func__, std::strerror(errno));
    *answer = kOkLine;
    return 0;
}

int at_getich(const char*, std::string* answer) {
    long ma = 0;
    // A reading of 350 is answered as "350mA" with the OK line after it.
    if (!read_long(battery("real_time_current"), &ma)) {
        *answer = kErrorLine;
        return -1;
    }
    *answer = fmt("%ldmA", ma) + kCrlfOk;
    return 0;
}

int at_etsreset(const char*, std::string* answer) {
    // The reboot is called only after every step that factory_reset checks has succeeded, and the
    // answer is filled before that call.
    if (factory_reset() != 0) {
        *answer = kCrlfError;
        return -1;
    }
    *answer = kCrlfOk;
    eng_diag_reboot_to_recovery();
    return 0;
}

int at_rpoweron(const char*, std::string* answer) {
    *answer = kOkLine;
    // Flushes written data to storage before the restart.
    sync();
    android_reboot(ANDROID_RB_RESTART2, 0, "fastsleep");
    return 0;
}

int at_getvbat(const char*, std::string* answer) {
    long mv = 0;
    if (!read_long(battery("real_time_voltage"), &mv)) {
        *answer = kErrorLine;
        return -1;
    }
    *answer = fmt("%.3g", static_cast<double>(mv) * 0.001) + kCrlfOk;
    return 0;
}

int at_stopchg(const char*, std::string* answer) {
    const bool ok = write_node(battery("stop_charge").c_str(), "1");
    *answer = ok ? kOkLine : kErrorLine;
    return ok ? 0 : -1;
}

int at_testmmi(const char*, std::string* answer) {
    // When there is no stored result, the ENG_SQL_ABSENT number itself appears in front of the
    // ERROR line.
    const int v = eng_sql_string2int_get("result");
    *answer = std::to_string(v) + (v == ENG_SQL_ABSENT ? kCrlfError : kCrlfOk);
    return v == ENG_SQL_ABSENT ? -1 : 0;
}

int at_bttestmode(const char*, std::string* answer) {
    static constexpr const char* lines[] = {
        "chown system system /dev/ttyS0",
        "bccmd -t bcsp -d /dev/ttyS0 psload -r /etc/ps.psr",
        "hciattach -s 921600 /dev/ttyS0 bcsp 921600",
        "hciconfig hci0 up",
        "hcitool cmd 0x03 0x0005 0x02 0x00 0x02",
        "hcitool cmd 0x03 0x001A 0x03",
        "hcitool cmd 0x06 0x0003",
    };
    // The order matters: hciattach has to create the adapter and hciconfig bring it up before
    // hcitool can send to it. The results of the programs are not looked at, so the answer is OK
    // in every case.
    for (const char* line : lines) eng_run(split_words(line));
    *answer = kOkLine;
    return 0;
}

// The four address commands differ only in the address they name; get_addr and set_addr do the
// work and form the answers.
int at_getbtaddr(const char*, std::string* answer) { return get_addr(answer, MAC_BT); }
int at_getwifiaddr(const char*, std::string* answer) { return get_addr(answer, MAC_WIFI); }
int at_setbtaddr(const char* request, std::string* answer) {
    return set_addr(request, answer, MAC_BT);
}
int at_setwifiaddr(const char* request, std::string* answer) {
    return set_addr(request, answer, MAC_WIFI);
}

int at_gsnr(const char*, std::string* answer) {
    *answer = eng_sql_string2string_get("gsn") + kCrlfOk;
    return 0;
}

int at_gsnw(const char* request, std::string* answer) {
    auto sn = quoted_value(request);
    if (!sn) return -1;
    // A longer number is cut to 63 characters, and the answer does not mention it.
    if (sn->size() > 63) sn->resize(63);
    const bool ok = eng_sql_string2string_set("gsn", sn->c_str()) == 0;
    *answer = ok ? kOkLine : kErrorLine;
    return ok ? 0 : -1;
}

int at_etscheckreset(const char*, std::string* answer) {
    *answer = eng_sql_string2string_get("factoryrst") + kCrlfOk;
    return 0;
}

int at_simchk(const char*, std::string* answer) {
    const char* r = sendCmd(0, "at_euicc?\r");
    // Both '0' and '1' as the first character of the modem's answer are reported as 1; any other
    // answer is reported as 0.
    const bool euicc = r[0] == '0' || r[0] == '1';
    *answer = std::string(euicc ? "1" : "0") + kCrlfOk;
    return 0;
}

int at_factorymode(const char* request, std::string* answer) {
    // If the prefix is not found, p stands at the end of the text, matches neither form below and
    // leads to ERROR.
    const char* p = after_prefix(request, "AT+FACTORYMODE");
    if (*p == '?') {
        // A mode that was never stored is reported as 1.
        const int mode = eng_sql_string2int_get("engtestmode");
        *answer = std::to_string(mode == ENG_SQL_ABSENT ? 1 : mode) + kCrlfOk;
        return 0;
    }
    // Accepts exactly "=0" or "=1" with nothing after it. The tests run from left to right, so
    // none of them reads past the end of the text.
    if (*p == '=' && (p[1] == '0' || p[1] == '1') && p[2] == '\0') {
        if (eng_sql_string2int_set("engtestmode", p[1] - '0') != 0) {
            *answer = kErrorLine;
            return -1;
        }
        // Called only after the new mode has been stored.
        eng_check_factorymode(0);
        *answer = kOkLine;
        return 0;
    }
    *answer = kErrorLine;
    return -1;
}

int at_syssleep(const char*, std::string* answer) {
    const bool ok = eng_start_fastsleep();
    *answer = ok ? kOkLine : kErrorLine;
    return ok ? 0 : -1;
}

int at_chargertest(const char* request, std::string* answer) {
    // The setting is the existence of this file: "1" creates or empties it and "0" removes it.
    // Removing a file that is not there fails, so "0" sent twice gives ERROR the second time.
    constexpr const char* mark = "/productinfo/chargertest.file";
    const char* v = after_eq(request);
    bool ok = false;
    if (v != nullptr && std::strcmp(v, "1") == 0) {
        const unique_fd fd(::open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        // The process's umask takes bits away from the mode given to open, so the mode is set
        // again explicitly.
        ok = fd.ok() && ::fchmod(fd.get(), 0666) == 0;
    } else if (v != nullptr && std::strcmp(v, "0") == 0) {
        ok = ::remove(mark) == 0;
    }
    *answer = ok ? kOkLine : kErrorLine;
    return ok ? 0 : -1;
}

int at_qxbttest(const char* request, std::string* answer) {
    return eut(request, answer, EUT_MODULE_BT);
}
int at_qxwifitest(const char* request, std::string* answer) {
    return eut(request, answer, EUT_MODULE_WIFI);
}
int at_qxgpstest(const char* request, std::string* answer) {
    return eut(request, answer, EUT_MODULE_GPS);
}
int at_qxbletest(const char* request, std::string* answer) {
    return eut(request, answer, EUT_MODULE_BLE);
}

int at_qxbtwificali(const char* request, std::string* answer) {
    // Two forms arrive here: a text containing "DEVT" names a device for test_dev, and any other
    // carries hexadecimal bytes after a colon.
    if (std::strstr(request, "DEVT") != nullptr) {
        *answer = test_dev(request);
        return 0;
    }
    const char* cursor = request;
    std::string field;
    if (eng_at_tok_start(&cursor) != 0 || eng_at_tok_nextstr(&cursor, &field) != 0) return -1;
    std::array<uint8_t, 256> bytes{};
    // Nine bytes are needed before bytes 7 and 8 can be judged. The array starts out as zeros, so
    // without the count a short text would look like a match. When nothing matches, the result is
    // 0 and the answer is not touched.
    const int n = eng_ascii2hex(field.c_str(), bytes.data(), bytes.size());
    // Byte 0 is the frame's delimiter; the message header follows it.
    if (n >= 9 && bytes[7] == 0 && bytes[8] == 0) {
        char v[PROPERTY_VALUE_MAX];
        property_get("ro.build.description", v, "");
        answer->assign(v, strnlen(v, 248));
    }
    return 0;
}

int at_batttest(const char* request, std::string* answer) {
    const std::vector<int> v = int_fields(request, 2);
    // Only "1,1" and "1,2" are known; everything else is answered with "NA" and still returns 0.
    if (v.size() < 2 || v[0] != 1 || (v[1] != 1 && v[1] != 2)) {
        *answer = "NA";
        return 0;
    }
    long value = 0;
    // Dividing by a million in two steps brings 3987000 to 3.987, which is shown as 3.99.
    if (v[1] == 2) {
        *answer = read_long(battery("voltage_now"), &value)
                      ? fmt("+BATTTEST:1,%.3g", static_cast<double>(value) * 0.001 / 1000)
                      : "+BATTTEST:1,2 NA";
        return 0;
    }
    std::string status;
    if (!eng_read_file(battery("status").c_str(), &status, 31)) return -1;
    *answer = fmt("+BATTTEST:1,%ld", std::strtol(status.c_str(), nullptr, 10));
    return 0;
}

int at_temptest(const char* request, std::string* answer) {
    const std::vector<int> v = int_fields(request, 3);
    // The second field picks the node: 0 for "temp", 1 for "temp_adc". A third field is allowed
    // but not used. Bad fields return -1 with the answer untouched, while an unreadable node gives
    // the error text and returns 0.
    if (v.size() < 2 || v[0] != 1 || (v[1] != 0 && v[1] != 1)) return -1;
    long t = 0;
    *answer = read_long(battery(v[1] == 0 ? "temp" : "temp_adc"), &t) ? fmt("+TEMPTEST:1,%ld", t)
                                                                      : "+CME Error:NG";
    return 0;
}

int at_logctl(const char* request, std::string* answer) {
    *answer = kErrorLine;
    const char* v = after_eq(request);
    const char* comma = v ? std::strchr(v, ',') : nullptr;
    if (comma == nullptr ||
        (std::strcmp(comma + 1, "1") != 0 && std::strcmp(comma + 1, "0") != 0)) {
        // Log readers match this text: "cmmond" stays as spelled.
        ENG_LOG("%s: ERROR: invalid cmmond\n", __func__);
        return -1;
    }
    const std::string_view target(v, static_cast<size_t>(comma - v));
    // Testing the length as well turns the containing test into a comparison of the whole word in
    // any letter case.
    const bool wcn = target.size() == 3 && contains_nocase(target, "WCN");
    const bool gnss = target.size() == 4 && contains_nocase(target, "GNSS");
    if (!wcn && !gnss) {
        ENG_LOG("%s: ERROR: invalid cmmond\n", __func__);
        return -1;
    }
    // Outside calibration mode nothing is switched, and the ERROR set at the top stands as the
    // answer, as it does for each early return here.
    if (g_dev_info == nullptr || g_dev_info->cali != 1) {
        ENG_LOG("%s: only in calibration mode\n", __func__);
        return -1;
    }
    const bool on = comma[1] == '1';
    const std::string command =
        std::string(on ? "ENABLE_LOG " : "DISABLE_LOG ") + (wcn ? "WCN" : "GNSS") + "\n";
    // "AT+LOGCTL=WCN,1" sends "ENABLE_LOG WCN" to the daemon, then runs the power-on and then
    // at+armlog=1. Each step runs only if the one before it succeeded, and switching off skips the
    // power-on. GNSS needs only the daemon.
    if (!wembmodem_request(command.c_str())) return -1;
    if (wcn) {
        if (on && eng_run({"delmory_cli", "wcn", "poweron"}) != 0) return -1;
        if (eng_run({"delmory_cli", "wcn", on ? "at+armlog=1" : "at+armlog=0"}) != 0) return -1;
    }
    *answer = std::string("+LOGCTL:") + kOkLine;
    return 0;
}

int at_rtcctest(const char* request, std::string* answer) {
    const char* v = after_eq(request);
    if (v == nullptr) return -1;
    // Exactly "1" reads the clock. Anything else is taken as a request to set it, and the text
    // before its first comma is not checked.
    if (std::strcmp(v, "1") == 0) {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        *answer = "1," + clock_text(tm);
        return 0;
    }
    // Seven fields of 4, 2, 2, 2, 2, 2 and 1 characters, each after a comma.
    static constexpr size_t widths[] = {4, 2, 2, 2, 2, 2, 1};
    int f[7];
    const char* p = std::strchr(v, ',');
    for (size_t i = 0; i < 7; ++i) {
        // p is null when the value has no comma at all; otherwise it stands on a comma, or on the
        // end of the text when fields are missing.
        if (p == nullptr || *p != ',') return -1;
        ++p;
        const size_t len = std::strcspn(p, ",");
        // Rejects an empty field, one that is too wide and one with a character other than a
        // digit: "12a" is three characters long but has only two leading digits. The width limit
        // also keeps atoi within range.
        if (len == 0 || len > widths[i] || std::strspn(p, "0123456789") < len) return -1;
        f[i] = std::atoi(std::string(p, len).c_str());
        p += len;
    }
    std::tm tm{};
    tm.tm_year = f[0] - 1900;
    tm.tm_mon = f[1] - 1;
    tm.tm_mday = f[2];
    tm.tm_hour = f[3];
    tm.tm_min = f[4];
    tm.tm_sec = f[5];
    tm.tm_wday = f[6];
    // Lets mktime work out whether daylight saving time applies.
    tm.tm_isdst = -1;
    // mktime carries values out of range over, so month 13 becomes January of the next year, and
    // it computes the weekday itself; the seventh field has no effect on the time set. A negative
    // result is a failed conversion or a time before 1970.
    const std::time_t t = std::mktime(&tm);
    if (t < 0) {
        *answer = "error timer < 0";
        return -1;
    }
    const timeval tv{t, 0};
    if (::settimeofday(&tv, nullptr) != 0) {
        ENG_LOG("%s: settimeofday fail [%s]\n", __func__, std::strerror(errno));
        *answer = "error," + clock_text(tm);
        return -1;
    }
    *answer = "+RTCCTEST:2";
    return 0;
}

int at_qxwiq(const char* request, std::string*) {
    // Only the first character of the value counts. Without a value c is zero and the last branch
    // returns -1.
    const char* v = after_eq(request);
    const char c = v ? v[0] : '\0';
    if (c == '0') {
        property_set("sys.powerctl", "reboot");
    } else if (c == '1') {
        property_set("sys.powerctl", "reboot,iqmode");
    } else if (c == '2') {
        // Unlike "1", this also leaves a file behind that outlasts the restart.
        const unique_fd fd(
            ::open("/productinfo/iqmode", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777));
        if (fd.ok()) ::fchmod(fd.get(), 0777);
        property_set("sys.powerctl", "reboot,iqmode");
    } else {
        // Log readers match this text: "invaild" stays as spelled.
        ENG_LOG("%s: AT+QXWIQ=%c is invaild value\n", __func__, c);
        return -1;
    }
    return 0;
}

int at_prop(const char* request, std::string* answer) {
    const char* v = after_eq(request);
    // "0,[name]" reads a property and "1,[name][value]" sets it. v[1] is looked at only once v[0]
    // is known to be a digit, so an empty value is not read past its end.
    if (v == nullptr || (v[0] != '0' && v[0] != '1') || v[1] != ',') return -1;
    const char* next = nullptr;
    const auto name = bracketed(v + 2, &next);
    if (!name || name->empty()) return -1;
    if (v[0] == '0') {
        char value[PROPERTY_VALUE_MAX];
        // property_get returns the length of the value, so a property that is set but empty is
        // also answered with "NOT FOUND".
        if (property_get(name->c_str(), value, "") > 0)
            *answer = std::string(kCrlf) + "[" + value + "]" + kCrlf;
        else
            *answer = std::string(kCrlf) + "NOT FOUND" + kCrlf;
        return 0;
    }
    // Goes on right after the name's bracket. An empty pair of brackets is accepted and sets an
    // empty value.
    const auto value = bracketed(next, &next);
    if (!value) return -1;
    if (prop_is_control(*name)) {
        ENG_LOG("%s: %s is not set from the PC\n", __func__, name->c_str());
        *answer = kCrlfError;
        return -1;
    }
    if (property_set(name->c_str(), value->c_str()) != 0) {
        *answer = kCrlfError;
        return -1;
    }
    *answer = std::string(kCrlf) + "[" + *name + "][" + *value + "]" + kCrlf;
    return 0;
}

int at_setuartspeed(const char* request, std::string*) {
    const char* v = after_eq(request);
    const int speed = v ? std::atoi(v) : -1;
    // The speed can be changed only while the PC is connected over the UART.
    if (g_dev_info == nullptr || g_dev_info->type != CONNECT_UART || v == nullptr) {
        ENG_LOG("%s: set speed=%d fail\n", __func__, speed);
        return -1;
    }
    // The OK has to leave at the old speed, or the PC could not read it; the pause gives it time
    // to go out before the speed changes.
    send_rsp2pc(kCrlfOk, static_cast<int>(std::strlen(kCrlfOk)));
    sleep_ms(200);
    eng_pc_set_speed(speed);
    // Set because the answer has already been sent above and the answer string stays unused.
    eng_diag_own_answer = 1;
    return 0;
}

int at_qxaudioop(const char* request, std::string* answer) {
    const char* v = after_eq(request);
    // There are three forms: "=?" lists the allowed values, "?" without "=" reports the current
    // ones, and "=m,p" sets them.
    if (v != nullptr && std::strcmp(v, "?") == 0) {
        *answer = fmt("%s+QXAUDIOOP: (0,1,2),(0,1)%s", kCrlf, kCrlf) + kCrlfOk;
        return 0;
    }
    if (v == nullptr) {
        if (std::strchr(request, '?') != nullptr) {
            *answer =
                fmt("%s+QXAUDIOOP: %d,%d%s", kCrlf, s_audio_log_mode, s_audio_pcm, kCrlf) + kCrlfOk;
            return 0;
        }
        *answer = kCrlfError;
        return -1;
    }
    // Asks for one field more than is allowed, so that a third one shows up in the size and is
    // refused below.
    const std::vector<int> f = int_fields(request, 3);
    const int m = f[0];
    // A missing second field counts as 0, so "=1" is the same as "=1,0". "=0,1" is refused, as the
    // PCM switch cannot be on while the log mode is 0.
    const int p = f.size() > 1 ? f[1] : 0;
    const bool valid =
        f.size() <= 2 && m >= 0 && m <= 2 && (p == 0 || p == 1) && !(m == 0 && p != 0);
    bool ok = valid;
    if (ok) {
        ok = audio_ioctl("ro.modem.ag.log", 0x40045800, m);
        // The PCM switch is sent only for a log mode other than 0, and only after the mode was
        // accepted.
        if (ok && m != 0) ok = audio_ioctl("ro.modem.ag.pcm", 0x40045804, p);
    }
    if (!ok) {
        *answer = kCrlfError;
        return -1;
    }
    s_audio_log_mode = m;
    s_audio_pcm = m == 0 ? 0 : p;
    *answer = kCrlfOk;
    return 0;
}

int at_qxchksd(const char*, std::string* answer) {
    *answer = std::string("+QXCHKSD: ") + (exists("/dev/block/mmcblk1") ? "1" : "0") + kCrlf;
    return 0;
}

int at_emmcsize(const char*, std::string* answer) {
    // A missing device and an unreadable size both end up as "0", with the result 0.
    const long gib = exists("/sys/block/mmcblk0") ? emmc_gib() : 0;
    *answer = gib > 0 ? fmt("%ldG", gib) + kCrlf : std::string("0") + kCrlf;
    return 0;
}

int at_emmcddrsize(const char*, std::string* answer) {
    std::string ddr;
    if (!eng_read_file("/proc/zelk_dmc/property", &ddr, 5)) {
        *answer = std::string("zelk_dmc/property no exist ") + kCrlf;
        return -1;
    }
    const int ddr_mb = std::atoi(ddr.c_str());
    // UBI runs on raw NAND flash, so this node selects the mtd sizes; otherwise the eMMC is
    // measured. The storage comes first in the answer and the memory second, for example
    // "512MB+256MB" or "8GB+1024MB".
    if (exists("/dev/ubi0")) {
        const int flash = nand_mb();
        if (flash < 0) {
            *answer = std::string("get_memory_size fail ") + kCrlf;
            return -1;
        }
        *answer = fmt("%dMB+%dMB%s", flash, ddr_mb, kCrlf);
        return 0;
    }
    if (!exists("/sys/block/mmcblk0")) {
        *answer = std::string("memory no exist ") + kCrlf;
        return -1;
    }
    const long gib = emmc_gib();
    if (gib <= 0) {
        *answer = std::string("get_memory_size fail ") + kCrlf;
        return -1;
    }
    *answer = fmt("%ldGB+%dMB%s", gib, ddr_mb, kCrlf);
    return 0;
}

int at_getandroidver(const char* request, std::string* answer) {
    // The question mark may stand anywhere in the request. The version is answered bare, with no
    // OK line after it.
    if (std::strchr(request, '?') == nullptr) {
        *answer = kErrorLine;
        return -1;
    }
    char v[PROPERTY_VALUE_MAX];
    property_get("ro.build.version.release", v, "");
    *answer = v;
    return 0;
}

int at_getwcnchip(const char* request, std::string* answer) {
    *answer = "ERROR";
    return std::strchr(request, '?') != nullptr ? 0 : -1;
}

// Adds up partitions, bringing those near 256 or 512 MiB to these sizes and leaving out those
// below 10. Partitions of 4, 240 and 505 MiB give 0 + 256 + 512 = 768.
int eng_nand_flash_mb(const std::vector<uint64_t>& sizes) {
    int total = 0;
    for (const uint64_t bytes : sizes) {
        const uint64_t mb = bytes / (1024 * 1024);
        if (mb < 10)
            continue;
        else if (mb >= 231 && mb <= 269)
            total += 256;
        else if (mb >= 501 && mb <= 529)
            total += 512;
        else
            total += static_cast<int>(mb);
    }
    return total;
}

std::string test_dev(const char* text) {
    std::string t;
    for (const char* p = text; *p; ++p)
        if (*p != ' ' && *p != '\t') t += *p;
    // The name is what stands between the first comma and the next carriage return, or the end of
    // the text. "DEVT, LCD" gives "LCD", as blanks and tabs were removed before.
    const size_t comma = t.find(',');
    std::string name;
    if (comma != std::string::npos) {
        const size_t cr = t.find('\r', comma + 1);
        name = t.substr(comma + 1, cr == std::string::npos ? cr : cr - comma - 1);
    }
    // Only the first 19 characters take part in the tests below.
    if (name.size() > 19) name.resize(19);
    const auto has = [&](const char* n) { return name.find(n) != std::string::npos; };
    // A name matches when it contains the short form, and the first match decides, so a new short
    // form must be placed with those above it in mind. A request without a comma has an empty name
    // and reaches the last line.
    if (has("TP"))
        return pass_fail(exists("/sys/devices/platform/tq5520-i2c.2/i2c-2/2-005c/calibrate"));
    if (has("LCD") || has("CAMERAF") || has("CAMERAB")) return "PASS";
    if (has("SD")) return pass_fail(exists("/dev/block/mmcblk0"));
    if (has("SIM1") || has("SIM2")) return "FAIL";
    if (has("HEADSET")) return "PASS";
    if (has("FM")) {
        int off = 0;
        return pass_fail(dev_ioctl("/dev/KT0812G_FM", 0x40045200, &off));
    }
    if (has("ATV")) return "PASS";
    if (has("BT")) {
        char v[PROPERTY_VALUE_MAX];
        property_get("bccmd.download.status", v, "");
        return "PASS";
    }
    if (has("WIFI")) return pass_fail(prop_has_pass("wifi.init"));
    if (has("GPS")) return pass_fail(prop_has_pass("gps.init"));
    if (has("GSENSOR")) {
        const unique_fd fd(::open("/dev/lis3dh_acc", O_RDWR | O_CLOEXEC));
        int enable = 1;
        // A sensor that cannot be opened or switched on gives an empty text; "FAIL" is given only
        // when the sample cannot be read afterwards. Both requests use the same open descriptor.
        if (!fd.ok() || ::ioctl(fd.get(), 0x40044D02, &enable) < 0) return "";
        std::array<uint8_t, 32> sample{};
        return pass_fail(::ioctl(fd.get(), 0x80204DFF, sample.data()) >= 0);
    }
    if (has("MSENSOR")) {
        std::array<uint8_t, 4> mode{1, 0, 0, 0};
        return pass_fail(dev_ioctl("/dev/akm8975_dev", 0xC004A101, mode.data()));
    }
    if (has("PSENSOR"))
        return pass_fail(exists("/sys/devices/platform/tq5520-i2c.0/i2c-0/0-001c/version"));
    return "havenot this device test";
}

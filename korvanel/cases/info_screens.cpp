// The information screens ("> Cali Info", "> Version", "> Phone Info Test"), the
// phase-check record they read, and the Bluetooth and Wi-Fi addresses with their run-time
// copies.
#include <cutils/properties.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gr/graphics.h"
#include "log.h"
#include "modem.h"
#include "phase_check.h"
#include "result.h"
#include "ui/keys.h"
#include "ui/ui.h"
#include "util.h"

int generate_bt_mac(unsigned char mac[6]);
int generate_wifi_mac(unsigned char mac[6]);

#ifndef KORVANEL_MAC_OUI
// The first three bytes of a generated address, as a comma-separated list that fills kMacOui. A
// build may define its own; more than three values would not compile.
#define KORVANEL_MAC_OUI 0x00, 0x0a, 0xf5
#endif

namespace {

constexpr unsigned char kMacOui[3] = {KORVANEL_MAC_OUI};
// Longest stretch of calibration text taken for one item, counted before the words in it are
// replaced.
constexpr size_t kCaliItemMax = 63;
constexpr int kMaxStationLines = 20;

// One row of an information screen: its text and the colour it is drawn in. An info_list is a run
// of such rows that starts on a page of its own.
struct info_line {
    int colour;
    std::string text;
};
using info_list = std::vector<info_line>;

void draw_title(const char* title) {
    ui_clear_screen();
    ui_set_title(title);
}

// Shows the lists in pages of `max_rows` text rows (a page never spans two lists), with
// the page indicator, until a leave key comes.
void show_info_pages(const char* func, const char* title, const std::vector<info_list>& lists,
                     const char* next_label) {
    struct page {
        size_t list, first, count;
    };
    // At least one row per page, because a step of 0 in the loop below would never end.
    const size_t rows = static_cast<size_t>(std::max(g_ui.max_rows, 1));
    std::vector<page> pages;
    for (size_t l = 0; l < lists.size(); ++l) {
        for (size_t first = 0; first < lists[l].size(); first += rows)
            pages.push_back({l, first, std::min(rows, lists[l].size() - first)});
    }
    const int total = static_cast<int>(pages.size());
    size_t current = 0;
    auto draw_item = [&](const page& p, size_t k) {
        const info_line& line = lists[p.list][p.first + k];
        ui_set_color(line.colour);
        ui_show_text(2 + static_cast<int>(k), 0, line.text.c_str());
    };
    // Draws over whatever is on the screen, so the title and a cleared screen must come first: the
    // caller does this for the first page, the key loop for later ones. Without pages only the
    // flip is left.
    auto draw_page = [&] {
        if (total > 0) {
            const page& p = pages[current];
            for (size_t k = 0; k < p.count; ++k) draw_item(p, k);
            ui_show_page(static_cast<int>(current) + 1, total);
        }
        gr_flip();
    };
    draw_page();
    for (;;) {
        int key = ui_wait_button(nullptr, next_label, "Back");
        if (key == KEY_VIR_FAIL || key == KEY_POWER) {
            LOGD("%s: exist\n", func);
            return;
        }
        if (key == KEY_VIR_NEXT_PAGE || key == KEY_VOLUMEDOWN) {
            // The last page wraps round to the first. With one page or none this redraws the same
            // content, and current stays 0, so it does not index past an empty page list.
            if (static_cast<int>(current) + 1 < total) {
                ++current;
                LOGD("%s: turn to the next page\n", func);
            } else {
                current = 0;
                LOGD("%s: turn to the first page\n", func);
            }
            draw_title(title);
            draw_page();
            continue;
        }
        // Any other key leaves the page as it is: the last line is drawn again, the buffer
        // flipped, and the loop waits for the next key.
        LOGE_ERRNO("%s: the key is unexpected![%d][%s][%d]\n", func);
        if (total > 0 && pages[current].count > 0)
            draw_item(pages[current], pages[current].count - 1);
        gr_flip();
    }
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text. This matters when the replacement contains the
    // searched word: "BAND1" becomes "WCDMA BAND1" and the search resumes at the "1"; resuming at
    // the start would find the new "BAND" again without end.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

// The items of one calibration text: each stretch after a ":" up to the next "BIT".
info_list cali_items(const std::string& text, const char* from, const char* to) {
    info_list items;
    // For "BIT0: calibrated BIT1: Not calibratedBIT" the first item runs from behind the first
    // colon to "BIT1", the second from the next colon to the closing "BIT". With "calibrated"
    // shortened to "cali" they read " cali " in green and " Not cali " without its last blank in
    // red.
    for (size_t at = 0; (at = text.find(':', at)) != std::string::npos;) {
        const size_t start = at + 1;
        const size_t end = text.find("BIT", start);
        // A stretch without a closing "BIT" is dropped. read_modem_info appends one to each text
        // it stores, so the last item is kept.
        if (end == std::string::npos) break;
        std::string item = text.substr(start, std::min(end - start, kCaliItemMax));
        replace_all(item, from, to);
        items.push_back({item.find("Not") != std::string::npos ? CL_RED : CL_GREEN, item});
        at = end;
    }
    return items;
}

}  // namespace

int test_cali_info() {
    // A copy taken under the lock of the modem data, so the lists stay consistent while the
    // start-up thread may still be storing answers. Texts not read yet are empty and give no
    // items.
    const modem_info info = get_modem_info();
    const bool lte_only = isLteOnly();
    std::vector<info_list> lists;
    info_list first, third, second;
    if (!lte_only) first = cali_items(info.cali[0], "calibrated", "cali");
    if (modem_lte_names()) third = cali_items(info.cali[2], "BAND", "WCDMA BAND");
    if (!lte_only) second = cali_items(info.cali[1], "BAND", "WCDMA BAND");
    LOGD("%s: gsm_num = %d,%d,%d\n", __func__, static_cast<int>(first.size()),
         static_cast<int>(third.size()), static_cast<int>(second.size()));
    // The third text is shown before the second, and the log line above gives the counts in the
    // same order. In LTE-only mode the first and second lists stay empty and take no pages.
    lists = {first, third, second};
    draw_title("> Cali Info");
    show_info_pages(__func__, "> Cali Info", lists, "Next");
    return 0;
}

int test_version_show() {
    draw_title("=== Phone Software Version ===");
    ui_set_color(CL_WHITE);
    char value[PROPERTY_VALUE_MAX] = {};
    char text[300];
    property_get("ro.product.model", value, "");
    std::snprintf(text, sizeof text, "BB Chip: %s", value);
    int row = ui_show_text(2, 0, text);
    property_get("ro.build.version.release", value, "");
    std::snprintf(text, sizeof text, "Android Version:%s", value);
    row = ui_show_text(row, 0, text);
    UniqueFd fd(::open("/proc/version", O_RDONLY | O_CLOEXEC));
    if (!fd) {
        LOGE_ERRNO("%s: open /proc/version failed[%d][%s][%d]\n", __func__);
    } else {
        // One byte more than is read, zeroed, so the text ends in a NUL even when all 256 bytes
        // are filled.
        char version[257] = {};
        ssize_t n = ::read(fd.get(), version, 256);
        if (n < 0)
            LOGE_ERRNO("%s: read /proc/version failed[%d][%s][%d]\n", __func__);
        else
            row = ui_show_text(row, 0, version);
    }
    // Empty until the start-up thread has stored the answer to its version command; the screen
    // does not wait for it.
    ui_show_text(row, 0, get_modem_version().c_str());
    gr_flip();
    // Only the result of "Back" leaves the screen; any other result asks again without redrawing
    // the text.
    while (ui_handle_button(nullptr, "Next", "Back") != RESULT_FAIL) {
    }
    return 0;
}

// The phase-check record.

namespace {

// Reads byte by byte, so neither the alignment of p nor the byte order of the processor matters:
// 05 01 00 00 gives 0x105. The casts come before the shifts because a top byte of 0x80 or more
// would not fit a signed int after << 24.
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A text field up to its first NUL, never past its width.
std::string bounded(const char* field, size_t width) {
    // std::find returns the end of the field when there is no NUL, so a completely filled field
    // yields its full width and nothing behind it.
    return {field, static_cast<size_t>(std::find(field, field + width, '\0') - field)};
}

// Converts a raw record of either layout into the common view. The bytes must hold at least
// sizeof(Record), which read_phase_check checks before it picks the type. Texts come from the
// copied struct, the multi-byte numbers from the raw bytes at the field offsets, so they are taken
// as little-endian.
template <class Record>
phase_check_view view_of(const std::string& bytes) {
    Record r;
    std::memcpy(&r, bytes.data(), sizeof r);
    phase_check_view v;
    v.valid = true;
    v.sn1 = bounded(r.SN1, sizeof r.SN1);
    v.station_num =
        le32(reinterpret_cast<const unsigned char*>(bytes.data()) + offsetof(Record, StationNum));
    for (const auto& name : r.StationName) v.names.push_back(bounded(name, sizeof name));
    v.result_start_flag = r.RESULT_START_FLAG;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    // The layouts differ in the width of the two bit fields. Two-byte fields are put together
    // here, 34 12 giving 0x1234, and the upper 16 bits of the view stay 0; the other layout takes
    // the four-byte path.
    if constexpr (sizeof(r.iTestSign) == 2) {
        v.test_sign = b[offsetof(Record, iTestSign)] | b[offsetof(Record, iTestSign) + 1] << 8;
        v.item = b[offsetof(Record, iItem)] | b[offsetof(Record, iItem) + 1] << 8;
    } else {
        v.test_sign = le32(b + offsetof(Record, iTestSign));
        v.item = le32(b + offsetof(Record, iItem));
    }
    return v;
}

// Indexes outside 0 to 31 count as a clear bit, since shifting a 32-bit value by 32 or more is
// undefined.
bool bit_of(uint32_t bits, int i) { return i >= 0 && i < 32 && ((bits >> i) & 1U) != 0; }

}  // namespace

phase_check_view read_phase_check(const char* path) {
    const char* func = "checkPhaseValue";
    std::ifstream in(path, std::ios::binary);
    // Sized for the qx15 record and zeroed. A shorter file is no error yet: gcount tells how much
    // arrived, and each layout below asks for its own size.
    std::string bytes(sizeof(phase_check_qx15), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const size_t got = static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0));
    const uint32_t magic =
        got >= 4 ? le32(reinterpret_cast<const unsigned char*>(bytes.data())) : 0;
    LOGD("%s: magic = 0x%x\n", func, magic);
    phase_check_view v;
    // Two of the magics share the qx09 layout. The length is tested as well as the magic, so a
    // truncated record stays invalid instead of being filled up with zeros.
    if ((magic == kPhaseMagicQX05 || magic == kPhaseMagicQX09) && got >= sizeof(phase_check_qx09))
        v = view_of<phase_check_qx09>(bytes);
    else if (magic == kPhaseMagicQX15 && got >= sizeof(phase_check_qx15))
        v = view_of<phase_check_qx15>(bytes);
    if (!v.valid) {
        LOGE_ERRNO("%s: fail to open miscdata! %d IN[%d][%s][%d]\n", func, __LINE__);
        return v;
    }
    LOGD("%s: StationNum = %u\n", func, v.station_num);
    // The count comes from the file, so it is limited to the names the layout really has.
    const size_t shown = std::min<size_t>(v.station_num, v.names.size());
    for (size_t i = 0; i < shown; ++i)
        LOGD("%s: StationName[%d] = %s\n", func, static_cast<int>(i), v.names[i].c_str());
    return v;
}

const char* phase_station_word(const phase_check_view& v, int station) {
    // A set bit in test_sign outranks the item bit, which is not looked at in that case.
    if (bit_of(v.test_sign, station)) return "NOT TEST";
    const bool set = bit_of(v.item, station);
    // The meaning of an item bit depends on the station. With item = 0x05 and a start flag of 0,
    // station 0 is set and passes, station 1 is clear and fails, but station 8 is clear and
    // passes. With a non-zero flag a clear bit means a pass for stations below 8 too, so station 0
    // fails.
    const bool pass = station < 8 && v.result_start_flag == 0 ? set : !set;
    return pass ? "PASS" : "FAILED";
}

// The Bluetooth and Wi-Fi addresses.

namespace {

constexpr const char* kBtRuntime = "/data/misc/bluedroid/btmac.txt";
constexpr const char* kBtRuntimeDir = "/data/misc/bluedroid/";
constexpr const char* kBtFactory = "/productinfo/btmac.txt";
constexpr const char* kWifiRuntime = "/data/misc/wifi/wifimac.txt";
constexpr const char* kWifiRuntimeDir = "/data/misc/wifi/";
constexpr const char* kWifiFactory = "/productinfo/wifimac.txt";

// The address at the start of a file, when it holds one that is not all zeros.
bool read_mac(const char* path, unsigned char mac[6]) {
    FILE* f = std::fopen(path, "re");
    if (f == nullptr) return false;
    unsigned v[6] = {};
    int n =
        std::fscanf(f, "%02x:%02x:%02x:%02x:%02x:%02x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    std::fclose(f);
    // Fewer than six parsed parts leave mac untouched. Six zeros are copied but still give false,
    // so the caller moves on to its next source.
    if (n != 6) return false;
    bool zero = true;
    for (int i = 0; i < 6; ++i) {
        mac[i] = static_cast<unsigned char>(v[i]);
        zero = zero && v[i] == 0;
    }
    return !zero;
}

// Writes a run-time copy, its directory created when missing (to everyone, searchable).
bool write_runtime_copy(const char* path, const char* dir, const std::string& text) {
    // An existing directory is the normal case after the first run.
    if (::mkdir(dir, 0777) != 0 && errno != EEXIST) {
        LOGE("%s: mkdir %s failed.\n", __func__, dir);
        return false;
    }
    // The text goes to a neighbouring file that is then renamed over the target, so a reader finds
    // either the old copy or the whole new one. The inner block closes the descriptor before the
    // rename.
    const std::string tmp = std::string(path) + ".tmp";
    {
        UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!fd ||
            ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            LOGE_ERRNO("%s: write %s failed[%d][%s][%d]\n", __func__, path);
            ::unlink(tmp.c_str());
            return false;
        }
    }
    if (::rename(tmp.c_str(), path) != 0) {
        LOGE_ERRNO("%s: rename %s failed[%d][%s][%d]\n", __func__, path);
        ::unlink(tmp.c_str());
        return false;
    }
    char command[128];
    // The mode given to open is reduced by the umask, so read and write access for everyone is set
    // explicitly. A failure here is only logged, as the copy itself is in place.
    std::snprintf(command, sizeof command, "chmod 666 %s", path);
    if (std::system(command) != 0) LOGE("%s: %s failed\n", __func__, command);
    return true;
}

std::string mac_text(const unsigned char mac[6]) {
    // Six pairs of digits and five colons make 17 characters, plus the NUL.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

void write_mac_to_file(const char* path, const char* dir, const unsigned char mac[6]) {
    const std::string text = mac_text(mac);
    LOGD("%s: write mac to configuration file: %s\n", __func__, text.c_str());
    write_runtime_copy(path, dir, text);
}

// Copies the factory file's first line (at most 99 characters) into the run-time copy.
void force_replace_file(const char* path, const char* dir, const char* factory) {
    std::ifstream in(factory);
    std::string line;
    std::getline(in, line);
    if (line.size() > 99) line.resize(99);
    LOGD("%s: force_replace_config_file: %s\n", __func__, line.c_str());
    write_runtime_copy(path, dir, line);
}

void create_random_mac(unsigned char mac[6]) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const auto seed =
        static_cast<unsigned long>(static_cast<uint32_t>(tv.tv_sec * 1000000LL + tv.tv_usec));
    LOGD("%s: generate seed: %lu\n", __func__, seed);
    srand48(static_cast<long>(seed));
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<unsigned char>(lrand48());
    // Overwrites the first three random bytes, so only the last three differ between generated
    // addresses.
    std::memcpy(mac, kMacOui, sizeof kMacOui);
}

struct mac_files {
    const char* runtime;
    const char* dir;
    const char* factory;
};

// `factory_first`: the factory file is tried before the run-time copy.
int generate_mac(const mac_files& f, bool factory_first, unsigned char mac[6]) {
    if (!factory_first && read_mac(f.runtime, mac)) return 0;
    if (read_mac(f.factory, mac)) {
        force_replace_file(f.runtime, f.dir, f.factory);
        return 0;
    }
    if (factory_first && read_mac(f.runtime, mac)) return 0;
    create_random_mac(mac);
    write_mac_to_file(f.runtime, f.dir, mac);
    return 0;
}

}  // namespace

int generate_bt_mac(unsigned char mac[6]) {
    // An existing run-time copy wins here, so a changed factory file has no effect until that copy
    // is gone or unreadable.
    return generate_mac({kBtRuntime, kBtRuntimeDir, kBtFactory}, false, mac);
}

int generate_wifi_mac(unsigned char mac[6]) {
    // The factory file wins here and is copied over the run-time file on each call; an older
    // run-time address counts only when the factory file gives none.
    return generate_mac({kWifiRuntime, kWifiRuntimeDir, kWifiFactory}, true, mac);
}

int test_phone_info_show() {
    unsigned char bt[6] = {}, wifi[6] = {};
    generate_bt_mac(bt);
    generate_wifi_mac(wifi);
    char partition[PROPERTY_VALUE_MAX] = {};
    property_get("ro.product.partitionpath", partition, "");
    // The parts are joined without a separator, so the property has to end in a slash.
    const std::string path = std::string(partition) + "miscdata";
    const phase_check_view record = read_phase_check(path.c_str());
    const bool sn_ok = record.valid && !record.sn1.empty() &&
                       std::isalnum(static_cast<unsigned char>(record.sn1[0]));
    const std::string sn = sn_ok ? record.sn1 : "Invalid sn1";
    const modem_info info = get_modem_info();
    info_list lines = {
        {CL_WHITE, "SN:"},
        {sn_ok ? CL_GREEN : CL_RED, sn},
        {CL_WHITE, "IMEI:"},
        {CL_GREEN, info.imei[0]},
        {CL_WHITE, "BT Mac:"},
        {CL_GREEN, mac_text(bt)},
        {CL_WHITE, "WIFI Mac:"},
        (wifi[0] & 1) != 0 ? info_line{CL_RED, "Invalid WIFI Mac"}
                           : info_line{CL_GREEN, mac_text(wifi)},
        {CL_WHITE, "Phasecheck Result:"},
    };
    // The smallest of three limits: a stored count of 25 with 15 names gives 15 rows. This bounds
    // the indexes into names below.
    const size_t stations = std::min({static_cast<size_t>(record.station_num), record.names.size(),
                                      static_cast<size_t>(kMaxStationLines)});
    // The zero test has to come before names[0], which need not exist when there are no stations.
    if (!record.valid || stations == 0 || record.names[0].empty() ||
        !std::isalnum(static_cast<unsigned char>(record.names[0][0]))) {
        lines.push_back({CL_RED, "NOT TEST"});
    } else {
        for (size_t i = 0; i < stations; ++i) {
            const char* word = phase_station_word(record, static_cast<int>(i));
            char text[64];
            std::snprintf(text, sizeof text, "%s %s\n", record.names[i].c_str(), word);
            // The colour follows the word from phase_station_word; what is left after "PASS" and
            // "FAILED" is "NOT TEST", in white.
            const int colour = std::strcmp(word, "PASS") == 0     ? CL_GREEN
                               : std::strcmp(word, "FAILED") == 0 ? CL_RED
                                                                  : CL_WHITE;
            lines.push_back({colour, text});
        }
    }
    lines.push_back({CL_WHITE, "UID:"});
    lines.push_back({CL_GREEN, ""});
    // Same row limit as in show_info_pages, so "Next" is offered exactly when the single list
    // needs a second page. Three stations give 14 lines, which is two pages at 12 rows.
    const bool paged = static_cast<int>(lines.size()) > std::max(g_ui.max_rows, 1);
    draw_title("> Phone Info Test");
    show_info_pages(__func__, "> Phone Info Test", {lines}, paged ? "Next" : nullptr);
    return 0;
}

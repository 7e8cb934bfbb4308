/*
 * Answers the text commands of a radio test mode: eng_atdiag_euthdlr hands Bluetooth, BLE and GPS
 * requests to their libraries and serves Wi-Fi here. The name after '=' becomes a command number,
 * the fields after the comma its arguments, and wifi_cmd runs the sorvek tool under a lock. Tool
 * output passes through a result file that the getters parse for "ret: ...:end", so each read must
 * follow the run it belongs to. EUT,1 must succeed before wifi_cmd serves anything but EUT and
 * EUT?. Chip kind 3 has its own operation names, rate codes and channel query.
 */
#include "at/eng_eut.h"

#include <android/log.h>
#include <cutils/properties.h>
#include <pawsey/bt_eut.h>
#include <vessen/gps_eut.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>

#include "eng_pcclient.h"
#include "eng_run.h"
#include "eng_util.h"
#include "factory/eng_file.h"

namespace {

// The sub-command numbers.
enum eut_cmd {
    EUT_REQ = 0,
    EUT_SET = 1,
    CH_REQ = 2,
    CH_SET = 3,
    MODE_SET = 5,
    RATIO_REQ = 6,
    RATIO_SET = 7,
    TXFAC_REQ = 8,
    TXFAC_SET = 9,
    TX_REQ = 10,
    TX_SET = 11,
    RX_REQ = 12,
    RX_SET = 13,
    RXPACKCOUNT_REQ = 14,
    CLRRXPACKCOUNT = 15,
    SEARCH_REQ = 16,
    SEARCH_SET = 17,
    PRNSTATE_REQ = 18,
    SNR_REQ = 19,
    PRN_SET = 20,
    RATE_SET = 21,
    RATE_REQ = 22,
    TXGAININDEX_SET = 23,
    TXGAININDEX_REQ = 24,
    RSSI_REQ = 25,
    LNA_REQ = 26,
    LNA_SET = 27,
    BAND_REQ = 28,
    BAND_SET = 29,
    BW_REQ = 30,
    BW_SET = 31,
    TXPWRLV_REQ = 32,
    TXPWRLV_SET = 33,
    PKTLEN_REQ = 34,
    PKTLEN_SET = 35,
    TXMODE_REQ = 36,
    TXMODE_SET = 37,
    PREAMBLE_REQ = 38,
    PREAMBLE_SET = 39,
    PAYLOAD_REQ = 40,
    PAYLOAD_SET = 41,
    GUARDINTERVAL_REQ = 42,
    GUARDINTERVAL_SET = 43,
    MACFILTER_REQ = 44,
    MACFILTER_SET = 45,
    ANT_REQ = 46,
    ANT_SET = 47,
    DECODEMODE_REQ = 48,
    DECODEMODE_SET = 49,
};

struct eut_index {
    int number;
    const char* name;
};

// Names are compared whole, '?' included, so a query and its setting are separate rows and the
// order of the rows does not matter.
constexpr eut_index kCmds[] = {
    {EUT_REQ, "EUT?"},
    {EUT_SET, "EUT"},
    {SEARCH_REQ, "SEARCH?"},
    {SEARCH_SET, "SEARCH"},
    {CH_REQ, "CH?"},
    {CH_SET, "CH"},
    {RATIO_REQ, "RATIO?"},
    {RATIO_SET, "RATIO"},
    {TXPWRLV_REQ, "TXPWRLV?"},
    {TXPWRLV_SET, "TXPWRLV"},
    {TXFAC_REQ, "TXFAC?"},
    {TXFAC_SET, "TXFAC"},
    {TXMODE_REQ, "TXMODE?"},
    {TXMODE_SET, "TXMODE"},
    {TXGAININDEX_REQ, "TXGAININDEX?"},
    {TXGAININDEX_SET, "TXGAININDEX"},
    {TX_REQ, "TX?"},
    {TX_SET, "TX"},
    {RX_REQ, "RX?"},
    {RX_SET, "RX"},
    {MODE_SET, "MODE"},
    {RXPACKCOUNT_REQ, "RXPACKCOUNT?"},
    {CLRRXPACKCOUNT, "CLRRXPACKCOUNT"},
    {PRNSTATE_REQ, "PRNSTATE?"},
    {SNR_REQ, "SNR?"},
    {PRN_SET, "PRN"},
    {RATE_REQ, "RATE?"},
    {RATE_SET, "RATE"},
    {RSSI_REQ, "RSSI?"},
    {LNA_REQ, "LNA?"},
    {LNA_SET, "LNA"},
    {BAND_REQ, "BAND?"},
    {BAND_SET, "BAND"},
    {BW_REQ, "BW?"},
    {BW_SET, "BW"},
    {PKTLEN_REQ, "PKTLEN?"},
    {PKTLEN_SET, "PKTLEN"},
    {PREAMBLE_REQ, "PREAMBLE?"},
    {PREAMBLE_SET, "PREAMBLE"},
    {PAYLOAD_REQ, "PAYLOAD?"},
    {PAYLOAD_SET, "PAYLOAD"},
    {GUARDINTERVAL_REQ, "GUARDINTERVAL?"},
    {GUARDINTERVAL_SET, "GUARDINTERVAL"},
    {MACFILTER_REQ, "MACFILTER?"},
    {MACFILTER_SET, "MACFILTER"},
    {ANT_REQ, "ANT?"},
    {ANT_SET, "ANT"},
    {DECODEMODE_REQ, "DECODEMODE?"},
    {DECODEMODE_SET, "DECODEMODE"},
};
// The numbers run from 0 to 49 without 4, which makes 49 commands; a new enumerator needs its row
// here and a new count.
static_assert(std::size(kCmds) == 49);

struct rate_entry {
    int code;
    const char* name;
};

// Chip kind 3 uses the position in this array as the rate code, so reordering or inserting a name
// changes what set_rate and get_rate mean.
constexpr const char* kRates3[] = {
    "DSSS-1",       "DSSS-2",       "DSSS-2S",      "CCK-5.5",      "CCK-5.5S",     "CCK-11",
    "CCK-11S",      "OFDM-6",       "OFDM-9",       "OFDM-12",      "OFDM-18",      "OFDM-24",
    "OFDM-36",      "OFDM-48",      "OFDM-54",      "MCS-0",        "MCS-1",        "MCS-2",
    "MCS-3",        "MCS-4",        "MCS-5",        "MCS-6",        "MCS-7",        "MCS-8",
    "MCS-9",        "MCS-10",       "MCS-11",       "MCS-12",       "MCS-13",       "MCS-14",
    "MCS-15",       "VHT_MCS0_1SS", "VHT_MCS1_1SS", "VHT_MCS2_1SS", "VHT_MCS3_1SS", "VHT_MCS4_1SS",
    "VHT_MCS5_1SS", "VHT_MCS6_1SS", "VHT_MCS7_1SS", "VHT_MCS8_1SS", "VHT_MCS9_1SS", "VHT_MCS0_2SS",
    "VHT_MCS1_2SS", "VHT_MCS2_2SS", "VHT_MCS3_2SS", "VHT_MCS4_2SS", "VHT_MCS5_2SS", "VHT_MCS6_2SS",
    "VHT_MCS7_2SS", "VHT_MCS8_2SS", "VHT_MCS9_2SS",
};
static_assert(std::size(kRates3) == 51);

// The other chip kinds use these explicit codes. Each code occurs once, so the lookup from code
// back to name has a single answer.
constexpr rate_entry kRates[] = {
    {1, "DSSS-1"},   {2, "DSSS-2"},   {5, "CCK-5.5"},  {11, "CCK-11"},  {6, "OFDM-6"},
    {9, "OFDM-9"},   {12, "OFDM-12"}, {18, "OFDM-18"}, {24, "OFDM-24"}, {36, "OFDM-36"},
    {48, "OFDM-48"}, {54, "OFDM-54"}, {7, "MCS-0"},    {13, "MCS-1"},   {19, "MCS-2"},
    {26, "MCS-3"},   {39, "MCS-4"},   {52, "MCS-5"},   {58, "MCS-6"},   {65, "MCS-7"},
};

constexpr const char* kNpiLog = "/productinfo/wifi_npi_data.log";
constexpr size_t kLineMax = 128;
constexpr size_t kNpiMax = 65536;

// The Wi-Fi test state; the radio test commands come from the one diagnostic thread, the
// lock keeps it whole all the same.
struct wifi_eut_state {
    bool eut_on = false;
    bool tx_on = false;
    bool rx_on = false;
    // Set by TXMODE,0 and cleared by another transmit mode or by TX,0; while it is set, TX,1 is
    // refused.
    bool sin_wave = false;
    int tx_count = 0;
    int rate = 0;
    int channel = 0;  // the channel number, or the channel-table row on chip kind 3
    int gain_index = 0;
};
std::mutex s_wifi_mu;
// Guarded by s_wifi_mu, which wifi_cmd holds for the whole command; the helpers below take the
// state by reference and do not lock again, as the mutex is not recursive.
wifi_eut_state s_wifi;

int wcn_hw_type() {
    // The property is read once, on the first call, and the kind is kept for the life of the
    // process.
    static const int kind = [] {
        char v[PROPERTY_VALUE_MAX];
        property_get("ro.wcn.hardware.product", v, "");
        return get_wcn_hw_type(v);
    }();
    return kind;
}

// Runs the tool on "wlan0" with the operation and its values; its output goes to the
// result file. True when it exited with 0.
bool exec_cmd(const char* op, const std::vector<std::string>& values = {}) {
    std::vector<std::string> argv{"sorvek", "wlan0", op};
    argv.insert(argv.end(), values.begin(), values.end());
    std::string out;
    const int rc = eng_run(argv, &out, kNpiMax);
    // The file is replaced even after a failed run, so that a later read does not find the output
    // of an earlier operation.
    if (!eng_replace_file(kNpiLog, out.data(), out.size(), 0644))
        ENG_LOG("%s: write %s fail\n", __func__, kNpiLog);
    if (rc != 0) ENG_LOG("%s: sorvek wlan0 %s failed (%d)\n", __func__, op, rc);
    return rc == 0;
}

// The result file's lines, each cut to its first 128 characters.
std::vector<std::string> npi_lines() {
    std::vector<std::string> lines;
    std::ifstream f(kNpiLog);
    std::string line;
    size_t total = 0;
    while (std::getline(f, line) && total < kNpiMax) {
        // The full length and the newline count towards the limit before the line is cut, so the
        // bound is on what was read and not on what is kept.
        total += line.size() + 1;
        // A line whose ":end" lies beyond the cut loses it, and get_sorvek_ret_line then finds no
        // result in that line.
        if (line.size() > kLineMax) line.resize(kLineMax);
        lines.push_back(line);
    }
    return lines;
}

// Without a flag: the number of the first line "ret: %d:end". With one: the text between
// "ret: " and ":end" of the first line holding the flag.
std::optional<std::string> get_sorvek_ret_line(const char* flag) {
    const std::vector<std::string> lines = npi_lines();
    for (const std::string& line : lines) {
        // Without a flag no line is skipped, so the very first line decides; with one, the first
        // line holding it decides. Later lines are not tried when that line is malformed.
        if (flag != nullptr && line.find(flag) == std::string::npos) continue;
        const size_t start = line.find("ret: ");
        const size_t end = line.rfind(":end");
        // The last test keeps the unsigned length below from wrapping when ":end" comes before the
        // end of "ret: ".
        if (start == std::string::npos || end == std::string::npos || end < start + 5)
            return std::nullopt;
        // For "ret: 36:end" start is 0 and end is 7, so two characters from position 5 are taken:
        // "36".
        return line.substr(start + 5, end - start - 5);
    }
    return std::nullopt;
}

// Reads the result file left by the last exec_cmd and runs nothing itself, so it can be called
// again after another parse of the same output.
std::optional<int> ret_number() {
    const auto text = get_sorvek_ret_line(nullptr);
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    const long v = std::strtol(text->c_str(), &end, 10);
    // The whole text has to be the number; "12 dBm" is refused rather than read as 12.
    if (*end != '\0') return std::nullopt;
    return static_cast<int>(v);
}

// Runs the operation and reads its "status %d" line: true for status 0.
bool exec_status(const char* op) {
    if (!exec_cmd(op)) return false;
    const auto text = get_sorvek_ret_line("status");
    int status = -1;
    return text && std::sscanf(text->c_str(), "status %d", &status) == 1 && status == 0;
}

// Runs a getter and reads its number.
std::optional<int> exec_number(const char* op) {
    if (!exec_cmd(op)) return std::nullopt;
    return ret_number();
}

// A whole field of decimal digits as a number.
std::optional<int> number(const std::vector<std::string>& p, size_t i) {
    // Nine digits at most keep the value at or below 999999999, which fits an int. A sign is not a
    // digit, so a result is never negative and callers need only check an upper bound or zero.
    if (i >= p.size() || p[i].empty() || p[i].size() > 9) return std::nullopt;
    for (const char c : p[i])
        if (c < '0' || c > '9') return std::nullopt;
    return std::atoi(p[i].c_str());
}

const char kPrefix[] = "+QXWIFITEST:";

std::string wifi_ok() { return std::string(kPrefix) + "OK"; }
std::string wifi_err() { return std::string(kPrefix) + "ERR=error"; }
std::string wifi_value(const char* name, const std::string& value) {
    return std::string(kPrefix) + name + "=" + value;
}
std::string ok_or_err(bool ok) { return ok ? wifi_ok() : wifi_err(); }

// A setting with a range of values and its tool operations (kind 3 and other chips).
struct wifi_setting {
    int set;
    int get;
    const char* name;
    int min;
    int max;
    const char* set3;
    const char* set_other;
    const char* get3;
    const char* get_other;
};
// A null set operation must not reach the generic call at the end of wifi_setting_cmd: BAND is
// refused there on kind 3, and LNA and TXMODE return from their own cases. RSSI can only be read;
// its set number -1 matches no command, since -1 is turned away before wifi_cmd.
constexpr wifi_setting kSettings[] = {
    {BAND_SET, BAND_REQ, "BAND", 0, 1, nullptr, "set_band", "get_band", "get_band"},
    {BW_SET, BW_REQ, "BW", 0, 3, "set_cbw", "set_bandwidth", "get_cbw", "get_bandwidth"},
    {PKTLEN_SET, PKTLEN_REQ, "PKTLEN", 0, 65535, "set_pkt_len", "set_pkt_length", "get_pkt_len",
     "get_pkt_length"},
    {PREAMBLE_SET, PREAMBLE_REQ, "PREAMBLE", 0, 3, "set_preamble", "set_preamble", "get_preamble",
     "get_preamble"},
    {PAYLOAD_SET, PAYLOAD_REQ, "PAYLOAD", 0, 3, "set_payload", "set_payload", "get_payload",
     "get_payload"},
    {GUARDINTERVAL_SET, GUARDINTERVAL_REQ, "GUARDINTERVAL", 0, 255, "set_gi", "set_guard_interval",
     "get_gi", "get_guard_interval"},
    {ANT_SET, ANT_REQ, "ANT", 0, 2, "set_chain", "set_chain", "get_chain", "get_chain"},
    {DECODEMODE_SET, DECODEMODE_REQ, "DECODEMODE", 0, 1, "set_fec", "set_fec", "get_fec",
     "get_fec"},
    {LNA_SET, LNA_REQ, "LNA", 0, 1, nullptr, nullptr, "lna_status", "lna_status"},
    {TXMODE_SET, TXMODE_REQ, "TXMODE", 0, 3, nullptr, nullptr, "get_tx_mode", "get_tx_mode"},
    {-1, RSSI_REQ, "RSSI", 0, 0, nullptr, nullptr, "get_rssi", "get_rssi"},
};

void clear_state(wifi_eut_state* s) { *s = wifi_eut_state{}; }

// The row must be below the table's size. Kind 3 needs the pair of primary and center channel, for
// example 36 and 42 for an 80 MHz channel.
bool set_channel_row(size_t row) {
    const eng_wifi_channel& c = eng_wifi_channel_table()[row];
    return exec_cmd("set_channel", {std::to_string(c.primary), std::to_string(c.center)});
}

std::string wifi_eut(wifi_eut_state& s, int kind, bool on) {
    if (on) {
        // A repeated EUT,1 leaves the driver and the running test as they are.
        if (s.eut_on) return wifi_ok();
        // The driver is removed and loaded anew so that the test starts from a freshly loaded
        // module.
        eng_run({"rmmod", "zelkwl_ng.ko"});
        eng_run({"insmod", "/lib/modules/zelkwl_ng.ko"});
        if (!exec_status("start")) {
            s.eut_on = false;
            return wifi_err();
        }
        // The state is reset only once the tool reports status 0; until then the mode stays off
        // and other commands are refused.
        clear_state(&s);
        s.eut_on = true;
        if (kind == 3) {
            s.channel = 0;
            // Row 0 is primary 1 with center 1, the same channel that the other chips select by
            // number below.
            set_channel_row(0);
        } else {
            s.channel = 1;
            exec_cmd("set_channel", {"1"});
        }
        return wifi_ok();
    }
    // Transmission and reception end before the stop operation, and the driver is unloaded last,
    // since the tool still needs it for these steps.
    if (s.tx_on) exec_cmd("tx_stop");
    if (s.rx_on) exec_cmd("rx_stop");
    const bool stopped = exec_status("stop");
    eng_run({"rmmod", "zelkwl_ng.ko"});
    // The state is cleared whatever the stop reported; a failed stop shows only in the answer.
    clear_state(&s);
    return ok_or_err(stopped);
}

std::string wifi_setting_cmd(wifi_eut_state& s, int kind, const wifi_setting& w, bool set,
                             const std::vector<std::string>& p) {
    if (!set) {
        const auto v = exec_number(kind == 3 ? w.get3 : w.get_other);
        return v ? wifi_value(w.name, std::to_string(*v)) : wifi_err();
    }
    const auto v = number(p, 0);
    // The range test comes before the switch, so the cases below can rely on a value between min
    // and max.
    if (!v || *v < w.min || *v > w.max) return wifi_err();
    switch (w.set) {
        case LNA_SET:
            return ok_or_err(exec_cmd(*v == 1 ? "lna_on" : "lna_off"));
        case ANT_SET:
            // The range of ANT is 0 to 2, but 1 is refused, which leaves 0 and 2.
            if (*v == 1) return wifi_err();
            break;
        case BAND_SET:
            if (kind == 3) return wifi_err();
            break;
        case TXMODE_SET:
            // Mode 0 is the sine wave, which has its own operation; a running transmission is
            // stopped first. Modes 1 to 3 go through set_tx_mode and end the sine wave state.
            if (*v == 0) {
                if (s.tx_on && exec_cmd("tx_stop")) s.tx_on = false;
                if (!exec_cmd("sin_wave")) return wifi_err();
                s.sin_wave = true;
                return wifi_ok();
            }
            if (!exec_cmd("set_tx_mode", {std::to_string(*v)})) return wifi_err();
            s.sin_wave = false;
            return wifi_ok();
        default:
            break;
    }
    return ok_or_err(exec_cmd(kind == 3 ? w.set3 : w.set_other, {std::to_string(*v)}));
}

// Takes on, mode and count. "TX,1,1,100" sets a count of 100 and starts; "TX,1,0" needs no count
// and passes 0 to the tool.
std::string wifi_tx(wifi_eut_state& s, const std::vector<std::string>& p) {
    const auto on = number(p, 0);
    // A missing or malformed field is an empty optional, which equals neither 1 nor 0, so it falls
    // through to the error at the end.
    if (on == 1) {
        const auto mode = number(p, 1);
        auto count = number(p, 2);
        if (s.rx_on || s.sin_wave || !mode || *mode > 1) return wifi_err();
        if (*mode == 1 && (!count || *count <= 0)) return wifi_err();
        if (*mode == 0) count = 0;
        // The arguments are checked first, but a transmission already running keeps its count and
        // mode.
        if (s.tx_on) return wifi_ok();
        if (!exec_cmd("set_tx_count", {std::to_string(*count)}) || !exec_cmd("tx_start"))
            return wifi_err();
        s.tx_on = true;
        s.tx_count = *count;
        return wifi_ok();
    }
    if (on == 0) {
        // While reception is on, no transmission can be running, as each start refuses the other,
        // so the tool is not called and the answer is OK.
        const bool stopped = s.rx_on || exec_cmd("tx_stop");
        s.tx_on = false;
        s.sin_wave = false;
        s.tx_count = 0;
        return ok_or_err(stopped);
    }
    return wifi_err();
}

std::string wifi_rx(wifi_eut_state& s, const std::vector<std::string>& p) {
    const auto on = number(p, 0);
    if (s.tx_on || !on || *on > 1) return wifi_err();
    if (!exec_cmd(*on == 1 ? "rx_start" : "rx_stop")) return wifi_err();
    // The flag changes only after the tool succeeded, so a failed start or stop leaves the
    // recorded state as it was.
    s.rx_on = *on == 1;
    return wifi_ok();
}

std::string wifi_channel(wifi_eut_state& s, int kind, bool set, const std::vector<std::string>& p) {
    const auto& table = eng_wifi_channel_table();
    if (!set) {
        // Other chips answer from the remembered channel without running the tool; kind 3 asks the
        // tool and turns the pair it reports into a row name.
        if (kind != 3) return wifi_value("CH", std::to_string(s.channel));
        int primary = 0, center = 0;
        const auto text =
            exec_cmd("get_channel") ? get_sorvek_ret_line("primary_channel") : std::nullopt;
        if (text && std::sscanf(text->c_str(), "primary_channel:%d,center_channel:%d", &primary,
                                &center) == 2)
            for (const auto& c : table)
                if (c.primary == primary && c.center == center) return wifi_value("CH", c.name);
        // A failed run, an unreadable line and a pair that is not in the table all give "null"
        // instead of an error.
        return wifi_value("CH", "null");
    }
    if (p.empty()) return wifi_err();
    // Full names such as "36-5210MHz(ac80H)" are tried first. They hold no comma and are shorter
    // than 32 characters, so get_sub_str delivers them whole.
    for (size_t row = 0; row < table.size(); ++row) {
        if (table[row].name != p[0]) continue;
        if (!set_channel_row(row)) return wifi_err();
        s.channel = static_cast<int>(row);
        return wifi_ok();
    }
    // What is not a row name must be a plain channel number from 1 to 14, passed to the tool as a
    // single value.
    const auto n = number(p, 0);
    if (!n || *n < 1 || *n > 14) return wifi_err();
    if (!exec_cmd("set_channel", {std::to_string(*n)})) return wifi_err();
    s.channel = *n;
    return wifi_ok();
}

std::string wifi_macfilter(const char* text, bool set, const std::vector<std::string>& p) {
    if (!set) {
        const auto on = exec_number("get_macfilter");
        if (!on) return wifi_err();
        if (*on != 1) return wifi_value("MACFILTER", "0");
        // The flag "ret: " accepts the first line that holds a result, where a call without a flag
        // would insist on the very first line.
        const auto mac = exec_cmd("get_mac") ? get_sorvek_ret_line("ret: ") : std::nullopt;
        if (!mac) return wifi_err();
        return wifi_value("MACFILTER", "1,\"" + *mac + "\"");
    }
    const auto on = number(p, 0);
    if (on == 0) return ok_or_err(exec_cmd("set_macfilter", {"0"}));
    if (on != 1 || std::strlen(text) <= 20 || p.size() < 2) return wifi_err();
    std::string mac;
    for (const char c : p[1])
        if (c != '"') mac += c;
    // 17 characters are the length of an address written as six pairs of hex digits with
    // separators; the quotes are already dropped.
    if (mac.size() > 17) mac.resize(17);
    // The filter is switched on first, and the address is set only if that succeeded.
    return ok_or_err(exec_cmd("set_macfilter", {"1"}) && exec_cmd("set_mac", {mac}));
}

std::string wifi_cmd(const char* text, int cmd) {
    std::lock_guard lock(s_wifi_mu);
    wifi_eut_state& s = s_wifi;
    const int kind = wcn_hw_type();
    const std::vector<std::string> p = get_sub_str(text);
    // EUT and EUT? come before the check of eut_on, as they must work while the mode is off.
    if (cmd == EUT_SET) {
        const auto on = number(p, 0);
        if (!on || *on > 1) return wifi_err();
        return wifi_eut(s, kind, *on == 1);
    }
    if (cmd == EUT_REQ) return wifi_value("EUT", s.eut_on ? "1" : "0");
    if (!s.eut_on) return wifi_err();
    // The table is searched before the switch; the cases below are the commands that need more
    // than a range and an operation name.
    for (const wifi_setting& w : kSettings)
        if (cmd == w.set || cmd == w.get) return wifi_setting_cmd(s, kind, w, cmd == w.set, p);
    switch (cmd) {
        case CH_SET:
        case CH_REQ:
            return wifi_channel(s, kind, cmd == CH_SET, p);
        case RATE_SET: {
            // -1 stands for a missing or unknown rate name, so the tool is not run for either.
            const int code = p.empty() ? -1 : eng_wifi_rate_code(p[0].c_str(), kind);
            if (code < 0 || !exec_cmd("set_rate", {std::to_string(code)})) return wifi_err();
            s.rate = code;
            return wifi_ok();
        }
        case RATE_REQ: {
            const auto code = exec_number("get_rate");
            const char* name = code ? eng_wifi_rate_name(*code, kind) : nullptr;
            return wifi_value("RATE", name ? name : "null");
        }
        case TXGAININDEX_SET: {
            const auto v = number(p, 0);
            if (!v || !exec_cmd("set_tx_power", {std::to_string(*v)})) return wifi_err();
            s.gain_index = *v;
            return wifi_ok();
        }
        case TXGAININDEX_REQ:
            // The index comes from the last successful TXGAININDEX, not from the chip; it is 0
            // after EUT,1.
            return wifi_value("TXGAININDEX", std::to_string(s.gain_index));
        case TXPWRLV_SET: {
            const auto v = number(p, 0);
            // The highest level accepted is 2127.
            if (!v || *v >= 2128) return wifi_err();
            return ok_or_err(exec_cmd("set_tx_power", {std::to_string(*v)}));
        }
        case TXPWRLV_REQ: {
            if (!exec_cmd("get_tx_power")) return wifi_err();
            int a = 0, b = 0;
            // Output with both levels is answered as "a,b"; otherwise the same output is read
            // again as one number.
            const auto levels = get_sorvek_ret_line("level_a");
            if (levels && std::sscanf(levels->c_str(), "level_a:%d,level_b:%d", &a, &b) == 2)
                return wifi_value("TXPWRLV", std::to_string(a) + "," + std::to_string(b));
            const auto v = ret_number();
            return v ? wifi_value("TXPWRLV", std::to_string(*v)) : wifi_err();
        }
        case TX_SET:
            return wifi_tx(s, p);
        case TX_REQ:
            return wifi_value("TX", s.tx_on ? "1" : "0");
        case RX_SET:
            return wifi_rx(s, p);
        case RX_REQ:
            return wifi_value("RX", s.rx_on ? "1" : "0");
        case RXPACKCOUNT_REQ: {
            int ok = 0, err = 0, fcs = 0;
            const auto text_line =
                exec_cmd("get_rx_ok") ? get_sorvek_ret_line("reg value") : std::nullopt;
            if (!text_line ||
                std::sscanf(text_line->c_str(),
                            "reg value: rx_end_count=%d rx_err_end_count=%d fcs_fail_count=%d ",
                            &ok, &err, &fcs) != 3)
                return wifi_err();
            char buf[96];
            // The prefix takes 24 characters and three ints with two commas at most 35, so the 96
            // bytes suffice.
            std::snprintf(buf, sizeof buf, "%s%d,%d,%d", "+QXWIFITEST:RXPACKCOUNT=", ok, err, fcs);
            return buf;
        }
        case MACFILTER_SET:
        case MACFILTER_REQ:
            return wifi_macfilter(text, cmd == MACFILTER_SET, p);
        default:
            return "can not match the at command";
    }
}

}  // namespace

// Takes the name from '=' up to '?', ',' or a carriage return and keeps the '?'.
// "AT+QXWIFITEST=CH?" gives "CH?" and 2, "AT+QXWIFITEST=CH,6" gives "CH" and 3. Without '=' or
// with an unknown name it returns -1.
int get_cmd_index(const char* text) {
    const char* eq = std::strchr(text, '=');
    if (eq == nullptr) return -1;
    const char* p = eq + 1;
    size_t len = std::strcspn(p, "?,\r");
    if (p[len] == '?') ++len;
    const std::string_view name(p, len);
    for (const eut_index& c : kCmds)
        if (name == c.name) return c.number;
    return -1;
}

// Splits what follows the first comma after '=' into at most four fields, so the command name is
// not among them. "=TX,1,1,100" gives "1", "1" and "100". No comma gives no fields, while a comma
// with nothing behind it gives one empty field.
std::vector<std::string> get_sub_str(const char* text) {
    std::vector<std::string> fields;
    const char* eq = std::strchr(text, '=');
    if (eq == nullptr) return fields;
    const char* comma = std::strchr(eq + 1, ',');
    if (comma == nullptr) return fields;
    const char* p = comma + 1;
    while (fields.size() < 4) {
        size_t len = std::strcspn(p, ",\r");
        // A field is cut to 32 characters, but the next one still starts after the real comma,
        // because p moves on by the uncut length.
        fields.emplace_back(p, len < 32 ? len : 32);
        if (p[len] != ',') break;
        p += len + 1;
    }
    return fields;
}

int get_wcn_hw_type(const char* product) {
    static constexpr std::pair<const char*, int> kinds[] = {
        {"quellin", 1}, {"quellin2", 2}, {"quellin3", 3}, {"kw7730", 4}};
    // The whole name must match, so "quellin" does not catch "quellin3". Kind 0, for an unlisted
    // product, takes the same paths here as kinds 1, 2 and 4.
    for (const auto& [name, kind] : kinds)
        if (std::strcmp(product, name) == 0) return kind;
    return 0;
}

// Built once, on the first call, and constant afterwards. Row numbers are kept in the state and
// row 0 is the start channel on kind 3, so the order of the add calls matters.
const std::vector<eng_wifi_channel>& eng_wifi_channel_table() {
    static const std::vector<eng_wifi_channel> table = [] {
        std::vector<eng_wifi_channel> t;
        auto add = [&t](int primary, int center, const char* kind) {
            // The frequency follows the center channel, not the primary: center 6 gives 2437 MHz
            // and center 42 gives 5210 MHz. Channel 14 lies off the 5 MHz grid and has its own
            // value.
            const int mhz = center == 14   ? 2484
                            : center <= 14 ? 2407 + 5 * center
                                           : 5000 + 5 * center;
            char name[40];
            std::snprintf(name, sizeof name, "%d-%dMHz(%s)", primary, mhz, kind);
            t.push_back({name, primary, center});
        };
        for (int c = 1; c <= 14; ++c) add(c, c, "bgn");
        for (int c = 1; c <= 9; ++c) add(c, c + 2, "n40H");
        for (int c = 5; c <= 13; ++c) add(c, c - 2, "n40L");
        std::vector<int> five;
        for (int c = 36; c <= 64; c += 4) five.push_back(c);
        for (int c = 100; c <= 144; c += 4) five.push_back(c);
        std::vector<int> wide = five;
        for (int c = 149; c <= 161; c += 4) wide.push_back(c);
        std::vector<int> plain = five;
        // Channel 165 is usable only at 20 MHz, so it is in this list but not in the one for wider
        // channels.
        for (int c = 149; c <= 165; c += 4) plain.push_back(c);
        for (const int c : plain) add(c, c, "a/n/ac");
        for (size_t i = 0; i < wide.size(); ++i) {
            // Neighbours form 40 MHz pairs: 36 and 40 share center 38, reached by +2 from the
            // first and -2 from the second.
            const bool high = i % 2 == 0;
            add(wide[i], high ? wide[i] + 2 : wide[i] - 2, high ? "n/ac40H" : "n/ac40L");
        }
        for (size_t i = 0; i < wide.size(); ++i) {
            // Four channels in a row share an 80 MHz center, 6 above the first: 36, 40, 44 and 48
            // all get 42. This relies on each run in the list having a multiple of four entries.
            const size_t first = i - i % 4;
            add(wide[i], wide[first] + 6, i % 4 < 2 ? "ac80H" : "ac80L");
        }
        return t;
    }();
    return table;
}

// The same name has a different code per kind: "MCS-7" is 22, its array position, on kind 3 and 65
// on the others.
int eng_wifi_rate_code(const char* name, int kind) {
    if (kind == 3) {
        for (size_t i = 0; i < std::size(kRates3); ++i)
            if (std::strcmp(kRates3[i], name) == 0) return static_cast<int>(i);
        return -1;
    }
    for (const rate_entry& r : kRates)
        if (std::strcmp(r.name, name) == 0) return r.code;
    return -1;
}

// The inverse of eng_wifi_rate_code for the same kind. An unknown code, negative ones included,
// gives a null pointer that the caller must check.
const char* eng_wifi_rate_name(int code, int kind) {
    if (kind == 3)
        return code >= 0 && static_cast<size_t>(code) < std::size(kRates3) ? kRates3[code]
                                                                           : nullptr;
    for (const rate_entry& r : kRates)
        if (r.code == code) return r.name;
    return nullptr;
}

int eng_atdiag_euthdlr(const char* text, std::string* answer, int module) {
    answer->clear();
    if (module == EUT_MODULE_BT || module == EUT_MODULE_BLE || module == EUT_MODULE_GPS) {
        // One buffer serves both libraries, which holds only while their answer limits are equal.
        static_assert(GPS_EUT_ANSWER_MAX == BT_EUT_ANSWER_MAX);
        std::array<char, BT_EUT_ANSWER_MAX> buf{};
        if (module == EUT_MODULE_GPS)
            gps_eut_parse(text, buf.data());
        else
            bt_eut_parse(module, text, buf.data());
        // The last byte is forced to zero so that the copy into the answer ends inside the buffer
        // even if it was filled completely.
        buf.back() = '\0';
        *answer = buf.data();
        return 0;
    }
    const int cmd = get_cmd_index(text);
    ENG_LOG("%s: module %d cmd %d\n", __func__, module, cmd);
    switch (cmd) {
        case MODE_SET:
        case RATIO_REQ:
        case RATIO_SET:
        case TXFAC_REQ:
        case TXFAC_SET:
        case CLRRXPACKCOUNT:
            // These commands are accepted without any action, and the answer stays empty.
            return 0;
        case -1:
        case SEARCH_SET:
        case PRN_SET:
            *answer = "can not match the at command";
            return -1;
        default:
            *answer = wifi_cmd(text, cmd);
            // A Wi-Fi command that fails still returns 0; the failure is told by the answer text
            // alone.
            return 0;
    }
}

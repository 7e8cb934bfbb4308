// The radio test mode ("EUT" mode) of the connectivity chip behind AT+QXBTTEST,
// AT+QXBLETEST, AT+QXWIFITEST and AT+QXGPSTEST: Bluetooth and GPS sub-commands go to the
// maker's test libraries, Wi-Fi sub-commands run the Wi-Fi test tool here.
#pragma once

#include <string>
#include <vector>

enum { EUT_MODULE_BT = 0, EUT_MODULE_WIFI = 1, EUT_MODULE_GPS = 2, EUT_MODULE_BLE = 3 };

// Runs one sub-command of `module`; the answer text (empty for a sub-command without
// action). Returns 0, or -1 for an unknown sub-command.
int eng_atdiag_euthdlr(const char* text, std::string* answer, int module);

// The number of the sub-command named between "=" and the first "?" (included), "," or
// carriage return; -1 when the name is not known.
int get_cmd_index(const char* text);
// The parameters after the sub-command's name, split at commas (at most 4 fields of at
// most 32 characters).
std::vector<std::string> get_sub_str(const char* text);

// The connectivity chip kind from its product name: 1 to 4, 0 for others.
int get_wcn_hw_type(const char* product);

struct eng_wifi_channel {
    std::string name;
    int primary;
    int center;
};
// The 105 rows of the channel table.
const std::vector<eng_wifi_channel>& eng_wifi_channel_table();
// The rate code of a rate name for the chip kind, or -1; the name of a code, or null.
int eng_wifi_rate_code(const char* name, int kind);
const char* eng_wifi_rate_name(int code, int kind);

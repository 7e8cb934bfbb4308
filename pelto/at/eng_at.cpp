#include "at/eng_at.h"

#include <android/log.h>
#include <cutils/properties.h>

#include <array>
#include <cctype>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "diag/eng_pc_channel.h"
#include "eng_pcclient.h"
#include "eng_util.h"

int s_cmd_index = -1;

namespace {

constexpr const char* kAtError = "ERROR\r\n";

int at_getandroidver(const char* request, std::string* answer) {
    if (std::strchr(request, '?') == nullptr) {
        *answer = kAtError;
        return -1;
    }
    char v[PROPERTY_VALUE_MAX];
    property_get("ro.build.version.release", v, "");
    *answer = v;
    return 0;
}

constexpr std::array<eng_linuxcmd_entry, ENG_LINUXCMD_ROWS> kTable = {{
    {0, 1, "AT+SENDKEY", nullptr},
    {1, 1, "AT+GETICH?", nullptr},
    {2, 1, "AT+ETSRESET", nullptr},
    {3, 1, "AT+RPOWERON", nullptr},
    {4, 1, "AT+GETVBAT", nullptr},
    {5, 1, "AT+STOPCHG", nullptr},
    {6, 1, "AT+TESTMMI", nullptr},
    {7, 1, "AT+BTTESTMODE", nullptr},
    {8, 1, "AT+GETBTADDR", nullptr},
    {9, 1, "AT+SETBTADDR", nullptr},
    {10, 1, "AT+GSNR", nullptr},
    {11, 1, "AT+GSNW", nullptr},
    {12, 1, "AT+GETWIFIADDR", nullptr},
    {13, 1, "AT+SETWIFIADDR", nullptr},
    {15, 1, "AT+ETSCHECKRESET", nullptr},
    {16, 1, "AT+SIMCHK", nullptr},
    {18, 1, "AT+FACTORYMODE", nullptr},
    {19, 2, "AT+SYSSLEEP", nullptr},
    {20, 1, "AT+CHARGERTEST", nullptr},
    {22, 1, "AT+QXBTTEST", nullptr},
    {22, 1, "AT+QXBLETEST", nullptr},
    {23, 1, "AT+QXWIFITEST", nullptr},
    {24, 1, "AT+QXGPSTEST", nullptr},
    {17, 1, "+QXBTWIFICALI", nullptr},
    {25, 1, "AT+BATTTEST", nullptr},
    {26, 1, "AT+TEMPTEST", nullptr},
    {27, 1, "AT+LOGCTL", nullptr},
    {28, 1, "AT+RTCCTEST", nullptr},
    {29, 1, "AT+QXWIQ", nullptr},
    {30, 1, "AT+PROP", nullptr},
    {21, 1, "AT+SETUARTSPEED", nullptr},
    {31, 1, "AT+QXAUDIOOP", nullptr},
    {32, 1, "AT+QXCHKSD", nullptr},
    {33, 1, "AT+EMMCSIZE", nullptr},
    {34, 1, "AT+EMMCDDRSIZE", nullptr},
    {35, 1, "AT+GETWCNCHIP", nullptr},
    {36, 1, "AT+GETANDROIDVER", at_getandroidver},
}};

// The temperature queries that the modem answers itself.
constexpr const char* kModemTempTests[] = {"AT+TEMPTEST=1,0,1", "AT+TEMPTEST=1,1,1",
                                           "AT+TEMPTEST=1,0,4", "AT+TEMPTEST=1,1,4"};

}  // namespace

int eng_at2linux(const char* text) {
    const std::string_view t(text);
    // The modem's temperature queries go to the modem whatever else the text holds.
    for (const char* m : kModemTempTests)
        if (contains_nocase(t, m)) return -1;
    for (int row = 0; row < ENG_LINUXCMD_ROWS; ++row) {
        const eng_linuxcmd_entry& e = kTable[static_cast<size_t>(row)];
        if (!contains_nocase(t, e.prefix)) continue;
        ENG_LOG("eng_at2linux %s", e.prefix);
        return row;
    }
    return -1;
}

int eng_at2linux_kind(int row) {
    return row >= 0 && row < ENG_LINUXCMD_ROWS ? kTable[static_cast<size_t>(row)].kind : 0;
}

int eng_linuxcmd_hdlr(int row, const char* request, std::string* answer) {
    if (row < 0 || row >= ENG_LINUXCMD_ROWS) {
        ENG_LOG("%s: no handler for cmd%d", __func__, row);
        return -1;
    }
    const eng_linuxcmd_entry& e = kTable[static_cast<size_t>(row)];
    if (e.handler == nullptr) {
        ENG_LOG("%s: %s is not built in this build", __func__, e.prefix);
        *answer = kAtError;
        return -1;
    }
    return e.handler(request, answer);
}

int send_rsp2pc(const char* text, int n) {
    if (n > 120) n = 120;
    if (n < 0) n = 0;
    const int ret = eng_diag_send_head({0, 0, 0x9C, 0}, text, static_cast<size_t>(n));
    if (ret <= 0) {
        ENG_LOG("%s: eng_diag_write2pc ret=%d !\n", __func__, ret);
        return -1;
    }
    return 0;
}

int eng_at_tok_start(const char** cursor) {
    const char* colon = std::strchr(*cursor, ':');
    if (colon == nullptr) return -1;
    *cursor = colon + 1;
    return 0;
}

int eng_at_tok_next(const char** cursor, std::string* field) {
    const char* p = *cursor;
    if (p == nullptr) return -1;
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '\0') {
        *cursor = p;
        return -1;
    }
    if (*p == '"') {
        const char* end = std::strchr(p + 1, '"');
        if (end == nullptr) end = p + std::strlen(p);
        field->assign(p + 1, static_cast<size_t>(end - p - 1));
        const char* comma = *end ? std::strchr(end + 1, ',') : nullptr;
        *cursor = comma ? comma + 1 : end + std::strlen(end);
        return 0;
    }
    const char* comma = std::strchr(p, ',');
    const char* end = comma ? comma : p + std::strlen(p);
    field->assign(p, static_cast<size_t>(end - p));
    *cursor = comma ? comma + 1 : end;
    return 0;
}

int eng_at_tok_nextint(const char** cursor, int* value) {
    std::string f;
    if (eng_at_tok_next(cursor, &f) != 0) return -1;
    size_t i = 0;
    bool neg = false;
    if (i < f.size() && (f[i] == '-' || f[i] == '+')) neg = f[i++] == '-';
    if (i >= f.size() || !std::isdigit(static_cast<unsigned char>(f[i]))) {
        *value = -1;
        return 0;
    }
    long v = 0;
    while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i])) && v < 1000000000)
        v = v * 10 + (f[i++] - '0');
    *value = static_cast<int>(neg ? -v : v);
    return 0;
}

int eng_at_tok_nextstr(const char** cursor, std::string* value) {
    return eng_at_tok_next(cursor, value);
}

int eng_ascii2hex(const char* text, uint8_t* out, size_t n) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    size_t k = 0;
    while (k < n) {
        const int hi = nibble(text[2 * k]);
        if (hi < 0) break;
        const int lo = nibble(text[2 * k + 1]);
        if (lo < 0) break;
        out[k++] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return static_cast<int>(k);
}

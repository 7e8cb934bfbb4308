/*
 * Finds the phone's own handler for an AT command text, runs it, and gives handlers a scanner for
 * their parameters. A text goes through eng_at2linux to get a table row; that row number then
 * selects the kind and, in eng_linuxcmd_hdlr, the handler that fills the answer string. The
 * scanner functions share a cursor owned by the caller: eng_at_tok_start puts it after the colon,
 * and each later call takes one field and moves it on. send_rsp2pc stands apart from this path and
 * writes a frame to the PC at once.
 */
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

#include "at/eng_at_cmds.h"
#include "diag/eng_pc_channel.h"
#include "eng_pcclient.h"
#include "eng_util.h"

// Starts at the value that eng_at2linux gives for no match.
int s_cmd_index = -1;

namespace {

// Searched from the top, so a prefix that contains another one must stand before it.
// ENG_LINUXCMD_ROWS has to equal the number of rows: a larger value would leave rows with a null
// prefix for the search to read.
constexpr std::array<eng_linuxcmd_entry, ENG_LINUXCMD_ROWS> kTable = {{
    {0, 1, "AT+SENDKEY", at_sendkey},
    {1, 1, "AT+GETICH?", at_getich},
    {2, 1, "AT+ETSRESET", at_etsreset},
    {3, 1, "AT+RPOWERON", at_rpoweron},
    {4, 1, "AT+GETVBAT", at_getvbat},
    {5, 1, "AT+STOPCHG", at_stopchg},
    {6, 1, "AT+TESTMMI", at_testmmi},
    {7, 1, "AT+BTTESTMODE", at_bttestmode},
    {8, 1, "AT+GETBTADDR", at_getbtaddr},
    {9, 1, "AT+SETBTADDR", at_setbtaddr},
    {10, 1, "AT+GSNR", at_gsnr},
    {11, 1, "AT+GSNW", at_gsnw},
    {12, 1, "AT+GETWIFIADDR", at_getwifiaddr},
    {13, 1, "AT+SETWIFIADDR", at_setwifiaddr},
    {15, 1, "AT+ETSCHECKRESET", at_etscheckreset},
    {16, 1, "AT+SIMCHK", at_simchk},
    {18, 1, "AT+FACTORYMODE", at_factorymode},
    {19, 2, "AT+SYSSLEEP", at_syssleep},
    {20, 1, "AT+CHARGERTEST", at_chargertest},
    {22, 1, "AT+QXBTTEST", at_qxbttest},
    {22, 1, "AT+QXBLETEST", at_qxbletest},
    {23, 1, "AT+QXWIFITEST", at_qxwifitest},
    {24, 1, "AT+QXGPSTEST", at_qxgpstest},
    {17, 1, "+QXBTWIFICALI", at_qxbtwificali},
    {25, 1, "AT+BATTTEST", at_batttest},
    {26, 1, "AT+TEMPTEST", at_temptest},
    {27, 1, "AT+LOGCTL", at_logctl},
    {28, 1, "AT+RTCCTEST", at_rtcctest},
    {29, 1, "AT+QXWIQ", at_qxwiq},
    {30, 1, "AT+PROP", at_prop},
    {21, 1, "AT+SETUARTSPEED", at_setuartspeed},
    {31, 1, "AT+QXAUDIOOP", at_qxaudioop},
    {32, 1, "AT+QXCHKSD", at_qxchksd},
    {33, 1, "AT+EMMCSIZE", at_emmcsize},
    {34, 1, "AT+EMMCDDRSIZE", at_emmcddrsize},
    {35, 1, "AT+GETWCNCHIP", at_getwcnchip},
    {36, 1, "AT+GETANDROIDVER", at_getandroidver},
}};

// The temperature queries that the modem answers itself.
constexpr const char* kModemTempTests[] = {"AT+TEMPTEST=1,0,1", "AT+TEMPTEST=1,1,1",
                                           "AT+TEMPTEST=1,0,4", "AT+TEMPTEST=1,1,4"};

}  // namespace

// The prefix may stand anywhere in the text, not just at its start. "AT+TEMPTEST=1,0" gives row
// 25, although the id there is 26, while "AT+TEMPTEST=1,0,1" gives -1 because the modem list is
// tried first.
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

// The handler's result is passed on unchanged, so -1 can mean a bad row or a failed handler; in
// the first case the answer is not touched.
int eng_linuxcmd_hdlr(int row, const char* request, std::string* answer) {
    if (row < 0 || row >= ENG_LINUXCMD_ROWS) {
        ENG_LOG("%s: no handler for cmd%d", __func__, row);
        return -1;
    }
    const eng_linuxcmd_entry& e = kTable[static_cast<size_t>(row)];
    return e.handler(request, answer);
}

int send_rsp2pc(const char* text, int n) {
    // A longer text is cut without an error and a negative length sends an empty one.
    if (n > 120) n = 120;
    if (n < 0) n = 0;
    const int ret = eng_diag_send_head({0, 0, 0x9C, 0}, text, static_cast<size_t>(n));
    if (ret <= 0) {
        ENG_LOG("%s: eng_diag_write2pc ret=%d !\n", __func__, ret);
        return -1;
    }
    return 0;
}

// Without a colon the cursor stays where it was.
int eng_at_tok_start(const char** cursor) {
    const char* colon = std::strchr(*cursor, ':');
    if (colon == nullptr) return -1;
    *cursor = colon + 1;
    return 0;
}

// Blanks before a field are skipped, those after an unquoted one are kept. For "a,b",5 with the
// quotes in the text, the first field is a,b and the cursor then stands on 5. Two commas in a row
// give an empty field, but a comma at the very end gives no further field.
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
        // Without a closing quote the field runs to the end of the text.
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

// Returns -1 only when no field is left; a field that does not begin with a number still returns 0
// and sets the value to -1. Characters after the digits are ignored, so "12x" gives 12.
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

// "2A0F" gives 2 bytes and "2A0" gives 1, as a single last digit is dropped. The high digit is
// tested before the low one is read, so the scan stops at the end of the text.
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

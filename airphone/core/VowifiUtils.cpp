/*
 * Stateless helpers for network codes, bit flags, realm names and text lists. Bad input is
 * reported through the result, as an empty string, 0 or false, or leaves the target as it was.
 * There are two ways of splitting text: splitTokens, which getStringWithSepIndex builds on, drops
 * empty pieces, while getListFromString cuts at each comma itself and compares the pieces exactly.
 */
#include "VowifiUtils.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "VowifiLog.h"

namespace zelk_vowifi {

namespace {

// The code is held as a number, so the text given to getMccCountryIso has to be converted before
// the search.
struct MccIso {
    int mcc;
    const char* iso;
};

// Searched in this order, the first row wins: 340 and 425 stand twice, and only their
// first rows (GP, IL) are ever found.
constexpr MccIso MccCountryIsoTab[] = {
    {412, "AF"}, {276, "AL"}, {603, "DZ"}, {544, "AS"}, {213, "AD"}, {631, "AO"}, {365, "AI"},
    {344, "AG"}, {722, "AR"}, {283, "AM"}, {363, "AW"}, {505, "AU"}, {232, "AT"}, {400, "AZ"},
    {364, "BS"}, {426, "BH"}, {470, "BD"}, {342, "BB"}, {257, "BY"}, {206, "BE"}, {702, "BZ"},
    {616, "BJ"}, {350, "BM"}, {402, "BT"}, {736, "BO"}, {218, "BA"}, {652, "BW"}, {724, "BR"},
    {348, "VG"}, {528, "BN"}, {284, "BG"}, {613, "BF"}, {642, "BI"}, {456, "KH"}, {624, "CM"},
    {302, "CA"}, {625, "CV"}, {346, "KY"}, {623, "CF"}, {622, "TD"}, {730, "CL"}, {460, "CN"},
    {461, "CN"}, {732, "CO"}, {654, "KM"}, {629, "CG"}, {548, "CK"}, {712, "CR"}, {612, "CI"},
    {219, "HR"}, {368, "CU"}, {362, "CW"}, {280, "CY"}, {230, "CZ"}, {630, "CD"}, {238, "DK"},
    {638, "DJ"}, {366, "DM"}, {370, "DO"}, {514, "TL"}, {740, "EC"}, {602, "EG"}, {706, "SV"},
    {627, "GQ"}, {657, "ER"}, {248, "EE"}, {636, "ET"}, {750, "FK"}, {288, "FO"}, {542, "FJ"},
    {244, "FI"}, {208, "FR"}, {742, "GF"}, {547, "PF"}, {628, "GA"}, {607, "GM"}, {282, "GE"},
    {262, "DE"}, {620, "GH"}, {266, "GI"}, {202, "GR"}, {290, "GL"}, {352, "GD"}, {340, "GP"},
    {535, "GU"}, {704, "GT"}, {611, "GN"}, {632, "GW"}, {738, "GY"}, {372, "HT"}, {708, "HN"},
    {454, "HK"}, {216, "HU"}, {274, "IS"}, {404, "IN"}, {405, "IN"}, {406, "IN"}, {510, "ID"},
    {432, "IR"}, {418, "IQ"}, {272, "IE"}, {425, "IL"}, {222, "IT"}, {338, "JM"}, {441, "JP"},
    {440, "JP"}, {416, "JO"}, {401, "KZ"}, {639, "KE"}, {545, "KI"}, {467, "KP"}, {450, "KR"},
    {419, "KW"}, {437, "KG"}, {457, "LA"}, {247, "LV"}, {415, "LB"}, {651, "LS"}, {618, "LR"},
    {606, "LY"}, {295, "LI"}, {246, "LT"}, {270, "LU"}, {455, "MO"}, {294, "MK"}, {646, "MG"},
    {650, "MW"}, {502, "MY"}, {472, "MV"}, {610, "ML"}, {278, "MT"}, {551, "MH"}, {340, "MQ"},
    {609, "MR"}, {617, "MU"}, {334, "MX"}, {550, "FM"}, {259, "MD"}, {212, "MC"}, {428, "MN"},
    {297, "ME"}, {354, "MS"}, {604, "MA"}, {643, "MZ"}, {414, "MM"}, {649, "NA"}, {536, "NR"},
    {429, "NP"}, {204, "NL"}, {546, "NC"}, {530, "NZ"}, {710, "NI"}, {614, "NE"}, {621, "NG"},
    {555, "NU"}, {534, "MP"}, {242, "NO"}, {422, "OM"}, {410, "PK"}, {552, "PW"}, {425, "PS"},
    {714, "PA"}, {537, "PG"}, {744, "PY"}, {716, "PE"}, {515, "PH"}, {260, "PL"}, {268, "PT"},
    {330, "PR"}, {427, "QA"}, {647, "RE"}, {226, "RO"}, {250, "RU"}, {635, "RW"}, {356, "KN"},
    {358, "LC"}, {308, "PM"}, {360, "VC"}, {549, "WS"}, {292, "SM"}, {626, "ST"}, {420, "SA"},
    {608, "SN"}, {220, "RS"}, {633, "SC"}, {619, "SL"}, {525, "SG"}, {231, "SK"}, {293, "SI"},
    {540, "SB"}, {637, "SO"}, {655, "ZA"}, {214, "ES"}, {413, "LK"}, {634, "SD"}, {746, "SR"},
    {653, "SZ"}, {240, "SE"}, {228, "CH"}, {417, "SY"}, {466, "TW"}, {436, "TJ"}, {640, "TZ"},
    {520, "TH"}, {615, "TG"}, {539, "TO"}, {374, "TT"}, {605, "TN"}, {286, "TR"}, {438, "TM"},
    {376, "TC"}, {641, "UG"}, {255, "UA"}, {424, "AE"}, {430, "AE"}, {431, "AE"}, {235, "GB"},
    {234, "GB"}, {310, "US"}, {311, "US"}, {312, "US"}, {313, "US"}, {314, "US"}, {315, "US"},
    {316, "US"}, {332, "VI"}, {748, "UY"}, {434, "UZ"}, {541, "VU"}, {225, "VA"}, {734, "VE"},
    {452, "VN"}, {543, "WF"}, {421, "YE"}, {645, "ZM"}, {648, "ZW"},
};
// Guards against a row lost or added by accident; a deliberate change to the table must change
// this number too.
static_assert(std::size(MccCountryIsoTab) == 236);

constexpr size_t kMaxFormatted = 255;
constexpr size_t kMaxTokenText = 127;

}  // namespace

// Brings a PLMN to six digits by padding a two-digit MNC with a zero: 46001 gives 460 * 1000 + 1 =
// 460001. A value above 99999, such as 310260, already has a three-digit MNC and is returned
// unchanged.
int getFullPlmn(int plmn) {
    if (plmn > 99999) return plmn;
    return (plmn / 100) * 1000 + plmn % 100;
}

std::string getMccCountryIso(const std::string& mcc) {
    if (mcc.empty()) return {};
    // atoi reads the leading digits and gives 0 for text without any; no row has 0, so such text
    // ends in the empty result.
    const int value = std::atoi(mcc.c_str());
    for (const auto& row : MccCountryIsoTab)
        if (row.mcc == value) return row.iso;
    return {};
}

void flag_set(int* set, int n) {
    // Only bits 0 to 31 exist, and shifting a 32-bit value by 32 or more is undefined. The shift
    // is done on unsigned so that bit 31 can be used as well. Setting n = 3 in 1 gives 9.
    if (set == nullptr || n < 0 || n >= 32) return;
    *set = static_cast<int>(static_cast<unsigned>(*set) | (1u << n));
}

void flag_clr(int* set, int n) {
    if (set == nullptr || n < 0 || n >= 32) return;
    *set = static_cast<int>(static_cast<unsigned>(*set) & ~(1u << n));
}

int flag_isSet(const int* set, int n) {
    if (set == nullptr || n < 0 || n >= 32) return 0;
    return (static_cast<unsigned>(*set) >> n) & 1u ? 1 : 0;
}

void flag_zero(int* set) {
    if (set != nullptr) *set = 0;
}

// The comparison is exact and case-sensitive; 0 stands for every other text, the empty one
// included.
int getRealmType(const std::string& type) {
    if (type == "impi") return 1;
    if (type == "impu") return 2;
    if (type == "domain") return 3;
    if (type == "static") return 4;
    return 0;
}

std::string formatString(const char* format, ...) {
    if (format == nullptr) return {};
    char buf[kMaxFormatted + 1];
    va_list ap;
    va_start(ap, format);
    // vsnprintf returns the length the whole text would have had, not what it stored, so the
    // result must be capped before it is used as a size: a text of 300 characters returns 300, but
    // buf holds 255 and the terminator.
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return {};
    return std::string(buf, std::min(static_cast<size_t>(n), kMaxFormatted));
}

std::string getStringFromList(const std::vector<std::string>& list, const std::string& sep) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        // The separator goes before each element but the first, so none trails and an empty list
        // gives an empty string.
        if (i > 0) out += sep;
        out += list[i];
    }
    return out;
}

// Each character of seps is a separator by itself, and a run of them counts as one: "a, b,,c" with
// ", " gives a, b and c.
std::vector<std::string> splitTokens(const std::string& text, const std::string& seps) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = text.find_first_not_of(seps, pos);
        if (start == std::string::npos) break;
        const size_t end = text.find_first_of(seps, start);
        out.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        // After the last token end is npos, the largest size_t, which also ends the loop.
        pos = end;
    }
    return out;
}

std::string getStringWithSepIndex(const std::string& text, const std::string& seps, int index) {
    if (text.empty() || seps.empty() || index < 0) {
        VLOGW("Failed to get the string with sep, orgStr: %s, sep: %s, index: %d", text.c_str(),
              seps.c_str(), index);
        return {};
    }
    // Only the first 127 characters are searched, so a token crossing that limit is cut short. The
    // index counts non-empty tokens: in "a,,b" index 1 is b. An index past the last token gives an
    // empty string.
    const auto tokens = splitTokens(text.substr(0, kMaxTokenText), seps);
    return static_cast<size_t>(index) < tokens.size() ? tokens[static_cast<size_t>(index)]
                                                      : std::string();
}

// Keeps the pieces of text that are in supported, in the order of text and with repeats. Pieces
// are not trimmed, so " AMR" does not match "AMR". False means an empty argument and an untouched
// out; true may still come with an empty out. The two vectors must be distinct, since out is
// cleared before supported is searched.
bool getListFromString(const std::string& text, const std::vector<std::string>& supported,
                       std::vector<std::string>& out) {
    if (text.empty() || supported.empty()) return false;
    out.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string token =
            text.substr(start, comma == std::string::npos ? comma : comma - start);
        for (const auto& s : supported)
            if (token == s) {
                out.push_back(token);
                break;
            }
        if (comma == std::string::npos) break;
        // After a trailing comma start equals the text's size, which find and substr both accept;
        // the last piece is then empty.
        start = comma + 1;
    }
    return true;
}

}  // namespace zelk_vowifi

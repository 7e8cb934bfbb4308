// Small helpers that the services and the configuration classes share: PLMN and country
// codes, a 32-bit flag set, text lists and tokens, realm types and bounded formatting.
#pragma once

#include <string>
#include <vector>

#include "VowifiExport.h"

namespace zelk_vowifi {

// MCC x 100 + MNC becomes MCC x 1000 + MNC; a value above 99999 is already that.
VOWIFI_EXPORT int getFullPlmn(int plmn);
// The ISO 3166-1 alpha-2 code of an MCC (leading digits of the text); empty when unknown.
VOWIFI_EXPORT std::string getMccCountryIso(const std::string& mcc);

// Bit n (0-31) of a 32-bit flag set; set and clear ignore n outside that range.
VOWIFI_EXPORT void flag_set(int* set, int n);
VOWIFI_EXPORT void flag_clr(int* set, int n);
VOWIFI_EXPORT int flag_isSet(const int* set, int n);
VOWIFI_EXPORT void flag_zero(int* set);

// "impi" 1, "impu" 2, "domain" 3, "static" 4, anything else 0.
VOWIFI_EXPORT int getRealmType(const std::string& type);

// printf-style formatting into a text of at most 255 characters (longer output is cut).
VOWIFI_EXPORT std::string formatString(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// The elements joined with `sep` between them.
VOWIFI_EXPORT std::string getStringFromList(const std::vector<std::string>& list,
                                            const std::string& sep);
// Token `index` (from 0) of `text`: tokens are the non-empty runs of characters not in
// `seps`; only the first 127 characters of `text` count. Empty when there is no such token.
VOWIFI_EXPORT std::string getStringWithSepIndex(const std::string& text, const std::string& seps,
                                                int index);
// Every ","-separated token of `text` that equals an element of `supported`, in text order,
// replaces `out`; false (out untouched) when `text` or `supported` is empty.
VOWIFI_EXPORT bool getListFromString(const std::string& text,
                                     const std::vector<std::string>& supported,
                                     std::vector<std::string>& out);
// The non-empty runs of `text` between characters of `seps`, in order.
VOWIFI_EXPORT std::vector<std::string> splitTokens(const std::string& text,
                                                   const std::string& seps);

}  // namespace zelk_vowifi

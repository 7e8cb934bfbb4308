// A small matcher for call-failure codes: a prefix part, "(literal)" or "[choices]", then a
// suffix of a character class and a count, such as [3-6]\d{2} or (40)\d{1}. The match is
// not anchored.
#pragma once

#include <cstdint>
#include <string>

#include "VowifiExport.h"

namespace zelk_vowifi {

class VOWIFI_EXPORT CodeRegExp {
  public:
    CodeRegExp() = default;
    explicit CodeRegExp(const std::string& pattern) { parsePatten(pattern); }

    void parsePatten(const std::string& pattern);
    bool isMatched(const std::string& code);
    bool isMatched(const std::string& code, const std::string& pattern);
    void isSuffixMatched(const std::string& code, size_t pos);
    static int getSuffixLen(const std::string& spec);
    std::string debug() const;

  private:
    struct Suffix {
        int32_t iType = 0;  // 0 digits, 1 non-digits, 2 letters or digits
        int32_t isuffLen = 0;
    };
    std::string _mPatten;
    bool _mIsPatInit = false;
    bool _mIsMatched = false;
    std::string _mpOption;
    std::string _mpChoice;
    Suffix _mpSuff;
    int32_t _mMatchPos = 0;
};

}  // namespace zelk_vowifi

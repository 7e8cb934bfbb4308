/*
 * Matches codes against a small pattern language: a literal in round brackets or a character set
 * in square ones, followed by a class and an optional count. parsePatten splits the pattern into
 * members, isMatched finds the leading part in the code, and isSuffixMatched tests what comes
 * right after it. Pattern and result are both kept in the object, so a match depends on the last
 * pattern parsed and overwrites the previous result.
 */
#include "CodeRegExp.h"

#include <cstdlib>

#include "VowifiLog.h"

namespace zelk_vowifi {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// "(12)\d{4}" gives the option "12", type 0 and length 4. An empty pattern keeps the one parsed
// before; any other pattern that cannot be used leaves _mIsPatInit false, which makes isMatched
// return false.
void CodeRegExp::parsePatten(const std::string& pattern) {
    if (pattern.empty()) return;
    _mPatten.clear();
    _mpOption.clear();
    _mpChoice.clear();
    _mIsPatInit = false;

    size_t open = std::string::npos;
    size_t close = std::string::npos;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '(' || c == '[') {
            // A later opening bracket replaces an earlier one, so "((12)" still yields "12". The
            // loop ends at the first closing bracket that follows.
            open = i;
        } else if ((c == ')' || c == ']') && open != std::string::npos) {
            close = i;
            break;
        }
    }
    if (close == std::string::npos) return;
    const std::string inner = pattern.substr(open + 1, close - open - 1);
    if (pattern[open] == '(' && pattern[close] == ')') {
        _mpOption = inner;
    } else if (pattern[open] == '[' && pattern[close] == ']') {
        _mpChoice = inner;
    } else {
        // The brackets do not pair up, as in "(12]".
        return;
    }
    const std::string suffix = pattern.substr(close + 1);
    if (suffix.empty()) return;
    // \d is looked for in the whole suffix before \D and \w, so it wins even if another class
    // stands in front of it.
    size_t at = suffix.find("\\d");
    int type = 0;
    if (at == std::string::npos) {
        at = suffix.find("\\D");
        type = 1;
    }
    if (at == std::string::npos) {
        at = suffix.find("\\w");
        type = 2;
    }
    if (at == std::string::npos) return;
    _mpSuff.iType = type;
    _mpSuff.isuffLen = getSuffixLen(suffix.substr(at + 2));
    _mPatten = pattern;
    _mIsPatInit = true;
}

// Returns the number after the opening brace: "{4}" gives 4, and "{2,3}" gives 2 because atoi
// stops at the comma. Without a brace the result is 0, and then no character after the leading
// part is checked.
int CodeRegExp::getSuffixLen(const std::string& spec) {
    if (spec.empty() || spec[0] != '{') return 0;
    const std::string head = spec.substr(0, 15);
    const size_t start = head.find_first_not_of("{}");
    if (start == std::string::npos) return 0;
    const size_t end = head.find_first_of("{}", start);
    return std::atoi(head.substr(start, end == std::string::npos ? end : end - start).c_str());
}

// Tests exactly len characters from pos; more may follow them. On success _mMatchPos is where the
// suffix starts, not where the leading part does.
void CodeRegExp::isSuffixMatched(const std::string& code, size_t pos) {
    if (_mIsMatched) return;
    // A negative count is treated as 0, since it would become huge as a size_t.
    const auto len = static_cast<size_t>(_mpSuff.isuffLen < 0 ? 0 : _mpSuff.isuffLen);
    // The first test has to come first, as it keeps the subtraction from wrapping.
    if (pos > code.size() || code.size() - pos < len) return;
    for (size_t i = pos; i < pos + len; ++i) {
        const char c = code[i];
        const bool ok = _mpSuff.iType == 0   ? isDigit(c)
                        : _mpSuff.iType == 1 ? !isDigit(c)
                                             : isAlnum(c);
        if (!ok) return;
    }
    _mMatchPos = static_cast<int32_t>(pos);
    _mIsMatched = true;
}

bool CodeRegExp::isMatched(const std::string& code) {
    // "patten" is the log text as readers of the log know it; keep it.
    VLOGD("regex patten: %s", debug().c_str());
    if (!_mIsPatInit) return false;
    // isSuffixMatched does nothing once this flag is set, so it must be cleared before each
    // search.
    _mIsMatched = false;
    _mMatchPos = 0;
    if (!_mpOption.empty()) {
        // The search goes on one character further, not after the whole option, so overlapping
        // occurrences are tried as well.
        for (size_t p = code.find(_mpOption); p != std::string::npos && !_mIsMatched;
             p = code.find(_mpOption, p + 1))
            isSuffixMatched(code, p + _mpOption.size());
    } else if (!_mpChoice.empty()) {
        for (size_t k = 0; k < _mpChoice.size() && !_mIsMatched;) {
            char low = _mpChoice[k];
            char high = low;
            // A range needs a character on both sides: "0-9" is taken as one step of three, but in
            // "5-" the dash counts as an ordinary character.
            if (k + 2 < _mpChoice.size() && _mpChoice[k + 1] == '-') {
                high = _mpChoice[k + 2];
                k += 3;
            } else {
                k += 1;
            }
            // Entries of the set are tried in pattern order, each over the whole code, so the
            // match found need not be the leftmost one.
            for (size_t j = 0; j < code.size() && !_mIsMatched; ++j)
                if (code[j] >= low && code[j] <= high) isSuffixMatched(code, j + 1);
        }
    } else {
        VLOGW("Can not find matching regex type");
        return false;
    }
    // With a length of 0 the match can lie at the very end of the code; a blank is logged then
    // instead of reading past it.
    const char at =
        static_cast<size_t>(_mMatchPos) < code.size() ? code[static_cast<size_t>(_mMatchPos)] : ' ';
    VLOGD("isMatched, _mIsMatched: %d, _mMatchPos: %c", _mIsMatched ? 1 : 0, at);
    return _mIsMatched;
}

bool CodeRegExp::isMatched(const std::string& code, const std::string& pattern) {
    parsePatten(pattern);
    return isMatched(code);
}

std::string CodeRegExp::debug() const {
    return "[ _mPatten=" + _mPatten + ", _mIsPatInit=" + std::to_string(_mIsPatInit ? 1 : 0) +
           ", _mpOption=" + _mpOption + ", _mpChoice=" + _mpChoice +
           ", _mpSuff.iType=" + std::to_string(_mpSuff.iType) +
           ", _mpSuff.isuffLen=" + std::to_string(_mpSuff.isuffLen) + " ]";
}

}  // namespace zelk_vowifi

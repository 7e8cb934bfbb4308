// The SIM's answer to an AUTHENTICATE command (3GPP TS 31.102): RES, CK and IK after a
// successful run (tag 0xDB), or AUTS after a synchronisation failure (tag 0xDC).
#pragma once

#include <string>

#include "VowifiExport.h"

namespace zelk_vowifi {

class VOWIFI_EXPORT AuthResult {
  public:
    static constexpr int kSuccess = 1;
    static constexpr int kSyncFailure = 0;

    void setTag(int tag) { mTag = tag; }
    int tag() const { return mTag; }
    // data[start .. start+length-1] as lower-case hexadecimal digits.
    static std::string byte2HexString(const char* data, int start, int length);
    // Fills this record from the raw response; a response that ends before a length byte
    // says leaves the record as it was.
    AuthResult parseAuthResult(const std::string& response);
    // For the log: RES, CK and IK are masked.
    std::string toString() const;

    int mTag = -1;
    std::string mRes;
    std::string mCk;
    std::string mIk;
    std::string mAuts;
};

}  // namespace zelk_vowifi

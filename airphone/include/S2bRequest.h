// One ePDG tunnel attach of the tunnel service, keyed by the stack's S2b session id; owns
// the operator's security configuration for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "SecurityConfiguration.h"
#include "VowifiExport.h"

namespace zelk_vowifi {

class VOWIFI_EXPORT S2bRequest {
  public:
    enum : int32_t { STATE_CREATED = 0, STATE_ATTACHING = 1, STATE_ATTACHED = 2 };
    // The MAC address text of NAI format type 3, the same for every request.
    static constexpr const char* kMacPlaceholder = "02:00:00:00:00:00";

    S2bRequest() = default;
    S2bRequest(const S2bRequest&) = delete;
    S2bRequest& operator=(const S2bRequest&) = delete;

    // False (and the valid flag cleared) when the IMSI or the account name is empty.
    bool init(int type, int state, int subId, int hplmn, int handover, const std::string& imsi,
              const std::string& account, const std::string& localAddr);
    // Makes and reads the security configuration of the home PLMN.
    bool loadConfig();
    std::string getEpdg() const;
    std::string getNai() const;
    std::string getVisitEpdg(int plmn) const;
    std::string formatUri(int type, const std::string& tmpl) const;
    std::string formatUri(int type, const std::string& tmpl, int plmn) const;

    std::string mMcc;
    std::string mMnc;
    int32_t mType = 1;
    int32_t mState = STATE_CREATED;
    int32_t mSessionId = -1;
    int32_t mParentSessionId = -1;
    int32_t mSubId = -1;
    int32_t mHplmn = 0;
    std::string mImsi;
    std::string mAccount;
    std::string mLocalAddr;
    std::string mMac = kMacPlaceholder;
    int32_t mHandover = 0;
    APNDetail mApn;
    std::unique_ptr<SecurityConfiguration> mpConfig;
    int32_t mTimerKey = -1;
    int32_t mValid = 1;
    int32_t mDeleted = 0;
};

// Fills each "%s" of `tmpl` with the next of `values` ("%%" is one "%"); any other "%" is
// kept as it is, so a template from a file can never read more than it is given.
VOWIFI_EXPORT std::string fillTemplate(const std::string& tmpl,
                                       const std::vector<std::string>& values);
// The MCC and MNC texts of a PLMN number: its six-digit form, split after three digits.
VOWIFI_EXPORT void plmnTexts(int plmn, std::string& mcc, std::string& mnc);

}  // namespace zelk_vowifi

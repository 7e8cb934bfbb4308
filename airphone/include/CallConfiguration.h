// The operator's call settings ("call_settings.xml").
#pragma once

#include <string>
#include <vector>

#include "BaseConfiguration.h"

namespace zelk_vowifi {

// Plain public fields hold the values, so a reader can copy them once loading is done. Switches
// are int, not bool, because the base's readBool writes through an int reference.
class VOWIFI_EXPORT CallConfiguration : public BaseConfiguration {
  public:
    CallConfiguration();
    ~CallConfiguration() override;
    void loadXml(std::string& mcc, std::string& mnc) override;
    std::string toString() override;
    // 1 when the URI format is anything but "sip".
    int isTelUri() const { return uriFormatType != "sip" ? 1 : 0; }

    std::string confFactoryUri;
    int byeWithReason = 0;
    int confConnedOn202Accepted = 1;
    int waitForB2BUA = 0;
    int sosWithLocation = 1;
    int sosAsNormal = 1;
    int sosRemoveOldS2b = 0;
    // Each codec list has a joined text beside it; readCodecs takes the two together, so a change
    // to one must be made in the other.
    std::vector<std::string> voiceCodecs;
    std::vector<std::string> videoCodecs;
    std::string voiceCodecText;
    std::string videoCodecText;
    int videoLevel = 12;
    int minSessionTime = 600;
    int sessionExpiresTime = 1800;
    int waitAcceptTimer = -1;
    std::string voicePriority;
    // isTelUri compares this exactly, so "tel", "SIP" and an empty text all count as a tel URI.
    std::string uriFormatType = "sip";
    std::string retryCodeList;
    std::string retryCodeExclude;
    std::string retryCodeRegexp;
    std::string localRingsSubDir;
    std::string voiceCodecPayload;
    std::string notPlayRings;
    std::string forcePlayLocalRings;
    std::string waitAcceptTimeoutActions;
    int withLocation = 0;
    int required180 = 0;
    int required100Rel = 0;
    int supportVideoCall = 1;
    int supportAVPF = 1;
    int rejectVideoWithDecline = 0;
    int supportSRVCC = 1;
    int resumeWaitForB2BUA = 1;
    int requiredPrivacyNone = 0;
    int retryFor422 = 1;
};

}  // namespace zelk_vowifi

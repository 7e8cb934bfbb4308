// The class OvrSpecificConfiguration (its name is the one callers know).
// The product's own per-operator settings ("ovrit_specific_settings.xml"); its "mnc" is
// compared as written, without range expansion.
#pragma once

#include <string>
#include <vector>

#include "BaseConfiguration.h"

namespace zelk_vowifi {

class VOWIFI_EXPORT OvrSpecificConfiguration : public BaseConfiguration {
  public:
    OvrSpecificConfiguration();
    ~OvrSpecificConfiguration() override;
    void loadXml(std::string& mcc, std::string& mnc) override;
    std::string toString() override;

    std::vector<std::string> voiceCodecs;
    std::vector<std::string> videoCodecs;
    std::string voiceCodecText;
    std::string videoCodecText;
    std::string voicePriority;
    std::string retryCodeList;
    std::string retryCodeExclude;
    std::string retryCodeRegexp;
    int initProcTimer = 0;
    std::string csfbHome;
    std::string csfbRoaming;
    std::string csfbNosignal;
};

}  // namespace zelk_vowifi

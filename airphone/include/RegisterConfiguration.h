// The operator's registration settings ("register_settings.xml").
#pragma once

#include <string>

#include "BaseConfiguration.h"

namespace zelk_vowifi {

class VOWIFI_EXPORT RegisterConfiguration : public BaseConfiguration {
  public:
    RegisterConfiguration();
    ~RegisterConfiguration() override;
    void loadXml(std::string& mcc, std::string& mnc) override;
    std::string toString() override;

    // "udp" 9216, "tcp" 300, any other transport 1400.
    int getMtu() const;
    // 2 for "aka", 3 for any other authentication type.
    int getAuthType() const;

    int pingMaxCount = 0;
    int pingMinCount = 0;
    int regPort = 5060;
    int regExpiresTime = 600000;
    int regSubscribeTime = 600000;
    int ringbackTimer = 55;
    int sipTimer1 = 2000;
    int sipTimer2 = 16000;
    int sipTimer4 = 17000;
    int useIpsec = 1;
    int subscribeRegInfo = 1;
    int preconditionEnabled = 0;
    int withCNI = 0;
    int withPLCI = 0;
    int withLocation = 0;
    int removeUserPart = 0;
    int withAccessType = 0;
    std::string userAgent = "VOWIFI UA";
    std::string transportType = "auto";
    std::string authType = "aka";
    int withCountryInPANI = 0;
    std::string country;  // the MCC's ISO code when "withCountryInPANI" is true
    std::string realmType;
    std::string staticRealm;
};

}  // namespace zelk_vowifi

// The operator's supplementary-service (Ut/XCAP) settings ("ut_settings.xml").
#pragma once

#include <string>

#include "BaseConfiguration.h"

namespace zelk_vowifi {

class VOWIFI_EXPORT UtConfiguration : public BaseConfiguration {
  public:
    UtConfiguration();
    ~UtConfiguration() override;
    void loadXml(std::string& mcc, std::string& mnc) override;
    std::string toString() override;

    // Bit 0 "utSupport"; then two bits each for CW, CF, CB, CLIR, CLIP, COLR, COLP.
    int utCnfSupportEncode() const;
    // The inverse; a mask of 0 changes nothing. Returns 1.
    int utCnfSupportDecode(int mask);

    int utSupport = 1;
    int utCW = 3;
    int utCF = 3;
    int utCB = 3;
    int utCLIR = 0;
    int utCLIP = 0;
    int utCOLR = 0;
    int utCOLP = 0;
    int bsfServerPort = 8080;
    int xcapServerPort = 8080;
    int xcapAggregationPort = 80;
    std::string bsfPrefix = "bsf.ims";
    std::string bsfSuffix;
    std::string bsfStaticUri;
    std::string xcapPrefix = "xcap.ims";
    std::string xcapSuffix;
    std::string xcapStaticUri;
    std::string xcapRootUri;
};

}  // namespace zelk_vowifi

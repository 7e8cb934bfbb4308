// The built-in defaults that the configuration classes start from.
#pragma once

#include <string>
#include <vector>

#include "VowifiExport.h"

namespace zelk_vowifi {

struct VOWIFI_EXPORT DefaultConfiguration {
    DefaultConfiguration();

    int mtuUdp = 9216;
    int mtuTcp = 300;
    int mtu = 1400;
    int pingMaxCount = 0;
    int pingMinCount = 0;
    int regPort = 5060;
    int regExpires = 600000;
    int subscribeExpires = 600000;
    int mtu2 = 1400;
    int videoLevel = 12;
    int useIpsec = 1;
    int subscribeRegInfo = 1;
    int preconditionEnabled = 0;
    int byeWithReason = 0;
    std::string authTypeAka = "aka";
    std::string transportUdp = "udp";
    std::string transportTcp = "tcp";
    std::string transportDefault = "auto";
    std::string uriFormat = "sip";
    std::string userAgent = "VOWIFI UA";
    std::string voicePriority = "AMR-WB-NO-OCTET-ALIGN,AMR-WB,AMR-NO-OCTET-ALIGN,AMR";
    std::string networkDomain = "3gppnetwork.org";
    std::string publicDomain;  // "pub." and the network domain
    std::string bsfPrefix = "bsf.";
    std::string nafPrefix = "naf.";
    // The codecs the library offers when an operator file names none.
    std::vector<std::string> voiceCodecs{"AMR", "AMR-WB", "AMR-NO-OCTET-ALIGN",
                                         "AMR-WB-NO-OCTET-ALIGN"};
    std::vector<std::string> videoCodecs{"H264"};
};

}  // namespace zelk_vowifi

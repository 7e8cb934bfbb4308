// The operator's ePDG tunnel settings ("security_settings.xml"): the ePDG FQDN and NAI
// templates, the APNs with their types, and the IKEv2/IPsec profile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BaseConfiguration.h"

namespace zelk_vowifi {

struct VOWIFI_EXPORT APNDetail {
    enum : int32_t { NORMAL = 1, SOS = 2, UT = 4, MMS = 8 };
    int32_t type = 0;
    std::string name;

    // True for exactly one type bit.
    static bool isValidType(int type);
    APNDetail& operator=(const APNDetail* other);
    // The names of the set bits, joined with ","; empty for 0 or a negative type.
    std::string typeName() const;
    std::string toString() const;
};

// The IKEv2/IPsec profile, with its built-in defaults.
struct VOWIFI_EXPORT SecurityDefaultConf {
    int ikeDscp = 48;
    int ikeImeiPayload = 0;
    int encryptKeyLength = 128;
    int ipsecEncryptKeyLength = 128;
    int ipVersion = 0;
    int ipsecRekeyTimer = 86400;
    int ipsecJitter = 1800;
    int ikeRekeyTimer = 86400;
    int ikeJitter = 1800;
    int reAuthTimer = 86400;
    int dpdTimer = 120;
    int netKeepAliveTimer = 20;
    int reTransType = 0;
    int reTransTimer = 2;
    int reTransTimes = 5;
    int dpdReTransType = 0;
    int dpdReTransTimer = 2;
    int dpdReTransTimes = 5;
    int preTunnelEnabled = 0;
    int dpdUseAM = 0;
    int pcscfPrefIPv4 = 0;
    int supportMobike = 0;
    int supportFastReAuth = 0;
    int supportRedirect = 0;
    int DNSPrefIPv4 = 1;
    int DNSCached = 0;
    int EPDGCached = 1;
    int localAddrCached = 0;
    int withProposal2 = 0;
    int withEspFragment = 1;
    std::string staticIp;
    std::string fqdnPriorityType = "vplmn";
    std::string identifyIDrType = "FQDN";
    std::string preTunnelAddrs = "www.example.com,www.example.net,www.example.org";
    std::string encryptType = "AES_CBC";
    std::string integType = "HMAC_SHA1_96";
    std::string prfType = "HMAC_SHA1";
    std::string dhType = "DHGROUP_1024";
    std::string authType = "EAP_AKA";
    std::string ipsecEncryptType = "AES_CBC";
    std::string ipsecIntegType = "HMAC_SHA1_96";
    std::string confPayloadSequence = "3,10,20,21";
    std::string withoutInitNotify;
    std::string attachWithEmptyAddr = "None";
};

class VOWIFI_EXPORT SecurityConfiguration : public BaseConfiguration {
  public:
    // 0 a commercial SIM; 1 to 3 the test profiles.
    enum SIM_PROFILE_TYPE : int32_t {
        SIM_COMMERCIAL = 0,
        SIM_TEST_1 = 1,
        SIM_TEST_2 = 2,
        SIM_TEST_3 = 3
    };

    SecurityConfiguration();
    ~SecurityConfiguration() override;
    void loadXml(std::string& mcc, std::string& mnc) override;
    std::string toString() override;

    // Numbers of the IKEv2 transform names (0 for a name not in the table).
    static int getEncryptType(const std::string& name);
    static int getIntegType(const std::string& name);
    int getPrfType() const;
    int getDhType() const;
    int getAuthType() const;
    // "vplmn" 0, "hplmn" 1, "static" 2, else 1.
    int getFQDNPriorityType() const;
    // "FQDN" 2, "KEY_ID" 11, else 2.
    int getIdentifyIDrType() const;
    // 1 "normal", 2 "sos", 4 "ut", 8 "mms": each word found in the text adds its bit.
    static int apnTypeValue(const std::string& text);
    static unsigned getAPNTypesAsWithoutInitNotify(const std::string& text, unsigned dflt);
    bool isWithoutInitNotify(int type) const;
    // The first APN that has the type's bit; null for a type that is not one bit.
    const APNDetail* getApn(int type) const;
    void setDefaultApns();
    void updateBySimType(SIM_PROFILE_TYPE type);
    // The entries of "preTunnelAddrs", split at "," and blanks, appended in order.
    void getPingAddress(std::vector<std::string>& out) const;
    std::string buildApnsInfo() const;

    SecurityDefaultConf mProfile;
    SIM_PROFILE_TYPE mSimType = SIM_COMMERCIAL;
    int mEpdgFormatType = 1;
    int mNaiFormatType = 2;
    std::string mEpdgTemplate;  // "%s" for the MNC, then the MCC
    std::string mNaiTemplate;   // "%s" for the IMSI, the MNC, then the MCC
    std::vector<std::unique_ptr<APNDetail>> mApns;

  private:
    void readProfile(_xmlNode* node);
    void readApns(_xmlNode* node);
};

}  // namespace zelk_vowifi

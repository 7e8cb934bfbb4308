/*
 * Holds the registration settings of one operator in plain fields that pass through two stages.
 * The constructor copies the built-in defaults into part of them, then loadXml hands loadOperator
 * a callback that reads an XML node straight into the same fields. The getters and toString work
 * from whatever the fields hold at the time of the call, so the answers before and after loading
 * can differ.
 */
#include "RegisterConfiguration.h"

#include <sstream>

#include "VowifiUtils.h"

namespace zelk_vowifi {

RegisterConfiguration::RegisterConfiguration() {
    // The defaults object must exist before the lines below copy from it. The copies are
    // independent of it: later changes to a field leave mpDefault as it was.
    mpDefault = std::make_unique<DefaultConfiguration>();
    pingMaxCount = mpDefault->pingMaxCount;
    pingMinCount = mpDefault->pingMinCount;
    regPort = mpDefault->regPort;
    regExpiresTime = mpDefault->regExpires;
    regSubscribeTime = mpDefault->subscribeExpires;
    useIpsec = mpDefault->useIpsec;
    subscribeRegInfo = mpDefault->subscribeRegInfo;
    preconditionEnabled = mpDefault->preconditionEnabled;
    userAgent = mpDefault->userAgent;
    transportType = mpDefault->transportDefault;
    authType = mpDefault->authTypeAka;
}

RegisterConfiguration::~RegisterConfiguration() = default;

// The MTU is chosen on each call from the current transportType, so it follows a transport read by
// loadXml. A text that is neither the UDP nor the TCP name gets the general value.
int RegisterConfiguration::getMtu() const {
    const DefaultConfiguration d;
    if (transportType == d.transportUdp) return d.mtuUdp;
    if (transportType == d.transportTcp) return d.mtuTcp;
    return d.mtu;
}

// The match is exact: "aka" gives 2, while any other text, such as "AKA" or an empty one, gives 3.
int RegisterConfiguration::getAuthType() const { return authType == "aka" ? 2 : 3; }

void RegisterConfiguration::loadXml(std::string& mcc, std::string& mnc) {
    static const FileNames names{"register_settings.xml",
                                 "Can not load the correct xml of reg config with empty mcc/mnc",
                                 "failed to open register_settings xml!"};
    loadOperator(names, mcc, mnc, true, [this](_xmlNode* node) {
        readInt(node, "pingMaxCount", pingMaxCount);
        readInt(node, "pingMinCount", pingMinCount);
        readInt(node, "regPort", regPort);
        readInt(node, "regExpiresTime", regExpiresTime);
        readInt(node, "regSubscribeTime", regSubscribeTime);
        readInt(node, "ringbackTimer", ringbackTimer);
        readInt(node, "sip_timer1", sipTimer1);
        readInt(node, "sip_timer2", sipTimer2);
        readInt(node, "sip_timer4", sipTimer4);
        readBool(node, "useIpsec", useIpsec);
        readBool(node, "subscribeRegInfo", subscribeRegInfo);
        readBool(node, "preconditionEnabled", preconditionEnabled);
        readBool(node, "withCNI", withCNI);
        readBool(node, "withPLCI", withPLCI);
        readBool(node, "withLocation", withLocation);
        readBool(node, "removeUserPart", removeUserPart);
        readBool(node, "withAccessType", withAccessType);
        readNonEmpty(node, "userAgent", userAgent);
        readNonEmpty(node, "transportType", transportType);
        readNonEmpty(node, "authType", authType);
        readBool(node, "withCountryInPANI", withCountryInPANI);
        readNonEmpty(node, "realmType", realmType);
        readNonEmpty(node, "staticRealm", staticRealm);
    });
    // This has to follow the load, because the callback above may change withCountryInPANI. It is
    // assigned on each call, so a country from an earlier load is cleared when the flag is not 1.
    country = withCountryInPANI == 1 ? getMccCountryIso(mMcc) : std::string();
}

// The MTU printed is the one getMtu derives from the transport, whereas AuthType is the configured
// text and not the number from getAuthType.
std::string RegisterConfiguration::toString() {
    std::ostringstream out;
    out << "SPN=" << mSpn << ", MCCMNC=" << mMcc << mMnc << ", UserAgent=" << userAgent
        << ", PreconditionEnabled=" << preconditionEnabled << ", PingMaxCount=" << pingMaxCount
        << ", PingMinCount=" << pingMinCount << ", MTU=" << getMtu() << ", UseIpsec=" << useIpsec
        << ", RegPort=" << regPort << ", SubscribeRegInfo=" << subscribeRegInfo
        << ", RegExpiresTime=" << regExpiresTime << ", RegSubscribeTime=" << regSubscribeTime
        << ", AuthType=" << authType << ", Country=" << country << ", withCNI=" << withCNI
        << ", RealmType=" << realmType << ", StaticRealm=" << staticRealm
        << ", mWithPLCI=" << withPLCI << ", ringbackTimer=" << ringbackTimer
        << ", sip_timer1=" << sipTimer1 << ", sip_timer2=" << sipTimer2
        << ", sip_timer4=" << sipTimer4 << ", withLocation=" << withLocation
        << ", removeUserPart=" << removeUserPart << ", withAccessType=" << withAccessType;
    return out.str();
}

}  // namespace zelk_vowifi

/*
 * Keeps the settings for the IKEv2/IPsec tunnel to the ePDG: address templates, a list of APNs and
 * a profile of algorithms, timers and flags. loadXml fills them through readApns and readProfile,
 * but only while the SIM type is commercial, so updateBySimType has to run before it to keep the
 * file out. Algorithm names stay as text in the profile and are turned into numbers when a getter
 * is called. APN types are bit masks, and the parsing, printing and matching of APNs depend on the
 * same bit order.
 */
#include "SecurityConfiguration.h"

#include <libxml/tree.h>

#include <sstream>
#include <string_view>

#include "../core/VowifiLog.h"
#include "VowifiUtils.h"

namespace zelk_vowifi {

namespace {

// One table row. The view refers to a string literal, which lives as long as the program, so the
// tables can be constexpr and own no memory.
struct NameNumber {
    std::string_view name;
    int number;
};

// IKEv2 transform IDs (RFC 7296's IANA registry); the EAP numbers are the library's own.
constexpr NameNumber kEncryption[] = {
    {"NONE", 0},  {"DES_IV64", 1}, {"DES", 2},      {"3DES", 3},  {"RC5", 4},
    {"IDEA", 5},  {"CAST", 6},     {"BLOWFISH", 7}, {"3IDEA", 8}, {"DES_IV32", 9},
    {"NULL", 11}, {"AES_CBC", 12}, {"AES_CTR", 13},
};
constexpr NameNumber kIntegrity[] = {
    {"NONE", 0},
    {"HMAC_MD5_96", 1},
    {"HMAC_SHA1_96", 2},
    {"DES_MAC", 3},
    {"KPDK_MD5", 4},
    {"AES_XCBC_96", 5},
    {"HMAC_SHA2_256_128", 12},
    {"HMAC_SHA2_384_192", 13},
    {"HMAC_SHA2_512_256", 14},
};
// Similar names have different numbers in different tables: HMAC_SHA2_256 is 5 here, but
// HMAC_SHA2_256_128 is 12 for integrity. A name must therefore be looked up in the table of its
// own kind.
constexpr NameNumber kPrf[] = {
    {"RESERVED", 0},    {"HMAC_MD5", 1},      {"HMAC_SHA1", 2},     {"HMAC_TIGER", 3},
    {"AES128_XCBC", 4}, {"HMAC_SHA2_256", 5}, {"HMAC_SHA2_384", 6}, {"HMAC_SHA2_512", 7},
};
// The group numbers do not run on evenly: after 2 comes 5, then 14. They have to be written out
// and cannot be replaced by the row index.
constexpr NameNumber kDh[] = {
    {"NONE", 0},          {"DHGROUP_768", 1},   {"DHGROUP_1024", 2},
    {"DHGROUP_1536", 5},  {"DHGROUP_2048", 14}, {"DHGROUP_3072", 15},
    {"DHGROUP_4096", 16}, {"DHGROUP_6144", 17}, {"DHGROUP_8192", 18},
};
constexpr NameNumber kEap[] = {{"EAP_AKA", 0}, {"EAP_TLS", 1}, {"EAP_SIM", 2}};

// Searches row by row for an exact, case-sensitive match; the array size is deduced, so tables can
// grow freely. An unknown or empty name gives 0, which is also the number of the first row in each
// table, so the result alone does not tell the two apart.
template <size_t N>
int lookup(const NameNumber (&table)[N], const std::string& name) {
    for (const auto& row : table)
        if (row.name == name) return row.number;
    return 0;
}

// libxml2 also lists text and comments as child nodes, for instance the white space between
// elements. The type test keeps those out before the name is compared.
bool named(xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE &&
           xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// The index is the bit number: "normal" stands for 1, "sos" for 2, "ut" for 4 and "mms" for 8.
// This order has to agree with the APNDetail constants, and the loops that use the table have the
// bound 4 written in them.
constexpr const char* kTypeNames[] = {"normal", "sos", "ut", "mms"};

}  // namespace

// Accepts one single type; a mask that combines several is refused. getApn relies on this to check
// what it is asked for.
bool APNDetail::isValidType(int type) {
    return type == NORMAL || type == SOS || type == UT || type == MMS;
}

// Takes a pointer, so a null source is possible; it leaves the object unchanged, as does assigning
// it to itself.
APNDetail& APNDetail::operator=(const APNDetail* other) {
    if (other != nullptr && other != this) {
        type = other->type;
        name = other->name;
    }
    return *this;
}

// Lists the names of the set bits from the lowest up, separated by commas: 5 has bits 0 and 2 set
// and gives "normal,ut". Zero and negative values give an empty string, and bits above the fourth
// are ignored.
std::string APNDetail::typeName() const {
    std::string out;
    if (type <= 0) return out;
    for (int bit = 0; bit < 4; ++bit) {
        if ((type & (1 << bit)) == 0) continue;
        if (!out.empty()) out += ",";
        out += kTypeNames[bit];
    }
    return out;
}

// Type 5 with the name "ims" gives "normal,ut:ims". Without a known type the result is empty, even
// if the APN has a name.
std::string APNDetail::toString() const {
    const std::string types = typeName();
    return types.empty() ? std::string() : types + ":" + name;
}

// The %s slots stay open in both templates; the NAI has one more than the host name, in front of
// the @. Only the domain at the end is filled in here, from the defaults.
SecurityConfiguration::SecurityConfiguration()
    : mEpdgTemplate("epdg.epc.mnc%s.mcc%s.pub." + DefaultConfiguration().networkDomain),
      mNaiTemplate("0%s@nai.epc.mnc%s.mcc%s." + DefaultConfiguration().networkDomain) {}

SecurityConfiguration::~SecurityConfiguration() = default;

void SecurityConfiguration::loadXml(std::string& mcc, std::string& mnc) {
    // For a test SIM nothing is read, so the values set by updateBySimType cannot be overwritten
    // by an operator's entry.
    if (mSimType != SIM_COMMERCIAL) {
        VLOGD("loadXml has no operation for test SIM: %d!", static_cast<int>(mSimType));
        return;
    }
    static const FileNames names{
        "security_settings.xml",
        "Can not load the correct xml of security config with empty mcc/mnc",
        "failed to open security_settings xml!"};
    loadOperator(names, mcc, mnc, true, [this](_xmlNode* node) {
        readNonEmpty(node, "epdg", mEpdgTemplate);
        readInt(node, "epdgFormatType", mEpdgFormatType);
        readNonEmpty(node, "nai", mNaiTemplate);
        readInt(node, "naiFormatType", mNaiFormatType);
        // The APNs and the profile are nested elements, unlike the values above, so the children
        // are walked. Repeated elements are all read: APNs add up, while profile values are read
        // into the same fields again.
        for (xmlNode* child = node->children; child != nullptr; child = child->next) {
            if (named(child, "apns")) readApns(child);
            if (named(child, "profile")) readProfile(child);
        }
    });
}

// Entries are appended in file order, which matters because getApn returns the first match. The
// list is not emptied first, so whatever it already holds stays in front.
void SecurityConfiguration::readApns(_xmlNode* node) {
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (!named(child, "apn")) continue;
        auto apn = std::make_unique<APNDetail>();
        const std::string type = getAttrValue(child, "type");
        // A text without a known type name gives 0. Such an entry is still stored, but getApn can
        // never select it.
        apn->type = apnTypeValue(type);
        apn->name = getAttrValue(child, "name");
        VLOGD("parseApns, type: %s, value: %d, name: %s", type.c_str(), apn->type,
              apn->name.c_str());
        // The move leaves apn null, so the log call that reads from it has to come first.
        mApns.push_back(std::move(apn));
    }
}

// Reads into the live profile without checking the values. Algorithm names are kept as written, so
// a misspelt one is not noticed here but becomes 0 when its getter looks it up.
void SecurityConfiguration::readProfile(_xmlNode* node) {
    SecurityDefaultConf& p = mProfile;
    readInt(node, "ikeDscp", p.ikeDscp);
    readInt(node, "ikeImeiPayload", p.ikeImeiPayload);
    readInt(node, "encryptKeyLength", p.encryptKeyLength);
    readInt(node, "ipsecEncryptKeyLength", p.ipsecEncryptKeyLength);
    readInt(node, "ipVersion", p.ipVersion);
    readInt(node, "ipsecRekeyTimer", p.ipsecRekeyTimer);
    readInt(node, "ipsecJitter", p.ipsecJitter);
    readInt(node, "ikeRekeyTimer", p.ikeRekeyTimer);
    readInt(node, "ikeJitter", p.ikeJitter);
    readInt(node, "reAuthTimer", p.reAuthTimer);
    readInt(node, "dpdTimer", p.dpdTimer);
    readInt(node, "netKeepAliveTimer", p.netKeepAliveTimer);
    readInt(node, "reTransType", p.reTransType);
    readInt(node, "reTransTimer", p.reTransTimer);
    readInt(node, "reTransTimes", p.reTransTimes);
    readInt(node, "dpdReTransType", p.dpdReTransType);
    readInt(node, "dpdReTransTimer", p.dpdReTransTimer);
    readInt(node, "dpdReTransTimes", p.dpdReTransTimes);
    readBool(node, "preTunnelEnabled", p.preTunnelEnabled);
    readBool(node, "dpdUseAM", p.dpdUseAM);
    readBool(node, "pcscfPrefIPv4", p.pcscfPrefIPv4);
    readBool(node, "supportMobike", p.supportMobike);
    readBool(node, "supportFastReAuth", p.supportFastReAuth);
    readBool(node, "supportRedirect", p.supportRedirect);
    readBool(node, "DNSPrefIPv4", p.DNSPrefIPv4);
    readBool(node, "DNSCached", p.DNSCached);
    readBool(node, "EPDGCached", p.EPDGCached);
    readBool(node, "localAddrCached", p.localAddrCached);
    readBool(node, "withProposal2", p.withProposal2);
    readBool(node, "withEspFragment", p.withEspFragment);
    readNonEmpty(node, "staticIp", p.staticIp);
    readNonEmpty(node, "fqdnPriorityType", p.fqdnPriorityType);
    readNonEmpty(node, "identifyIDrType", p.identifyIDrType);
    readNonEmpty(node, "preTunnelAddrs", p.preTunnelAddrs);
    readNonEmpty(node, "encryptType", p.encryptType);
    readNonEmpty(node, "integType", p.integType);
    readNonEmpty(node, "prfType", p.prfType);
    readNonEmpty(node, "dhType", p.dhType);
    readNonEmpty(node, "authType", p.authType);
    readNonEmpty(node, "ipsecEncryptType", p.ipsecEncryptType);
    readNonEmpty(node, "ipsecIntegType", p.ipsecIntegType);
    readNonEmpty(node, "confPayloadSequence", p.confPayloadSequence);
    readNonEmpty(node, "withoutInitNotify", p.withoutInitNotify);
    readNonEmpty(node, "attachWithEmptyAddr", p.attachWithEmptyAddr);
}

int SecurityConfiguration::getEncryptType(const std::string& name) {
    return lookup(kEncryption, name);
}

int SecurityConfiguration::getIntegType(const std::string& name) {
    return lookup(kIntegrity, name);
}

int SecurityConfiguration::getPrfType() const { return lookup(kPrf, mProfile.prfType); }

int SecurityConfiguration::getDhType() const { return lookup(kDh, mProfile.dhType); }

int SecurityConfiguration::getAuthType() const { return lookup(kEap, mProfile.authType); }

// Only "vplmn" and "static" are recognised; any other text, an empty one included, gives 1.
int SecurityConfiguration::getFQDNPriorityType() const {
    if (mProfile.fqdnPriorityType == "vplmn") return 0;
    if (mProfile.fqdnPriorityType == "static") return 2;
    return 1;
}

// Only the exact text "KEY_ID" gives 11; everything else falls back to 2.
int SecurityConfiguration::getIdentifyIDrType() const {
    return mProfile.identifyIDrType == "KEY_ID" ? 11 : 2;
}

// Looks for each name anywhere in the text, so order and separators do not matter: "sos,mms" gives
// 2 + 8 = 10. The search is case-sensitive, and a text with none of the names gives 0.
int SecurityConfiguration::apnTypeValue(const std::string& text) {
    int bits = 0;
    for (int bit = 0; bit < 4; ++bit)
        if (text.find(kTypeNames[bit]) != std::string::npos) bits |= 1 << bit;
    return bits;
}

// The default is returned for an empty text and also for one that names no known type, because
// both end up as 0 bits.
unsigned SecurityConfiguration::getAPNTypesAsWithoutInitNotify(const std::string& text,
                                                               unsigned dflt) {
    const int bits = text.empty() ? 0 : apnTypeValue(text);
    return bits == 0 ? dflt : static_cast<unsigned>(bits);
}

// With 0 as the default, an unset list matches no type. One bit in common is enough, so a mask of
// several types is accepted here, unlike in getApn.
bool SecurityConfiguration::isWithoutInitNotify(int type) const {
    return (static_cast<unsigned>(type) &
            getAPNTypesAsWithoutInitNotify(mProfile.withoutInitNotify, 0)) != 0;
}

// The argument must be a single type, while an entry may serve several: one with mask 5 answers
// both 1 and 4. The first fitting entry wins. The pointer belongs to mApns and is valid only while
// the entry stays there; null means an invalid type or no match, and callers have to check for it.
const APNDetail* SecurityConfiguration::getApn(int type) const {
    if (!APNDetail::isValidType(type)) {
        VLOGE("getApn, s2b type: %d is not valid", type);
        return nullptr;
    }
    for (const auto& apn : mApns)
        if ((apn->type & type) != 0) return apn.get();
    VLOGE("getApn, s2b type: %d doesn't match", type);
    return nullptr;
}

// Adds one entry that serves all four types. As it goes to the end, entries already in the list
// are still preferred by getApn.
void SecurityConfiguration::setDefaultApns() {
    auto apn = std::make_unique<APNDetail>();
    apn->type = APNDetail::NORMAL | APNDetail::SOS | APNDetail::UT | APNDetail::MMS;
    apn->name = "ims";
    mApns.push_back(std::move(apn));
}

void SecurityConfiguration::updateBySimType(SIM_PROFILE_TYPE type) {
    VLOGD("update config with simType: %d", static_cast<int>(type));
    mSimType = type;
    switch (type) {
        case SIM_TEST_1:
            mProfile.staticIp = "192.168.0.254";
            break;
        case SIM_TEST_2:
            mProfile.staticIp = "192.168.1.210";
            break;
        case SIM_TEST_3:
            mProfile.staticIp = "192.168.0.168";
            break;
        default:
            // Any other type only updates mSimType. Returning here keeps the settings below, which
            // the test types have in common, away from it.
            return;
    }
    mProfile.supportMobike = 1;
    mProfile.DNSPrefIPv4 = 0;
    mProfile.confPayloadSequence = "3,10,16389,16390";
}

// Adds to the caller's vector without clearing it, so addresses from several sources can be
// collected in one.
void SecurityConfiguration::getPingAddress(std::vector<std::string>& out) const {
    for (auto& address : splitTokens(mProfile.preTunnelAddrs, ", ")) out.push_back(address);
}

// Each entry ends with a semicolon, the last one too: the default APN alone gives
// "[normal,sos,ut,mms:ims;]", and an empty list gives "[]".
std::string SecurityConfiguration::buildApnsInfo() const {
    std::string out = "[";
    for (const auto& apn : mApns) out += apn->toString() + ";";
    return out + "]";
}

// Prints a selection only: the address templates are left out, and ikeRekeyTimer is the only timer
// shown.
std::string SecurityConfiguration::toString() {
    const SecurityDefaultConf& p = mProfile;
    std::ostringstream out;
    out << "SPN=" << mSpn << ", MCCMNC=" << mMcc << mMnc << ", ePDGFormatType=" << mEpdgFormatType
        << ", naiFormatType=" << mNaiFormatType << ", fqdnPriorityType=" << p.fqdnPriorityType
        << ", identifyIDrType=" << p.identifyIDrType << ", ikeImeiPayload=" << p.ikeImeiPayload
        << ", encryptType=" << p.encryptType << ", encKeyLen=" << p.encryptKeyLength
        << ", ipsecEncType=" << p.ipsecEncryptType << ", ipsecEncKeyLen=" << p.ipsecEncryptKeyLength
        << ", ipsecIntegType=" << p.ipsecIntegType << ", ikeRekeyTimer=" << p.ikeRekeyTimer
        << ", ipVersion=" << p.ipVersion << ", withProposal2=" << p.withProposal2
        << ", withEspFragment=" << p.withEspFragment
        << ", confPayloadSequence=" << p.confPayloadSequence
        << ", pcscfPrefIPv4=" << p.pcscfPrefIPv4 << ", apns=" << buildApnsInfo();
    return out.str();
}

}  // namespace zelk_vowifi

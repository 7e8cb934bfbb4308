// The operator configuration files and the account settings, in-process inside a phone
// root of their own (tests/airphone/in-phone.sh): each test writes the files at their
// phone paths and reads them through the library's classes; the IMS stack stand-in's
// journal shows what the settings pushed.
#include <gtest/gtest.h>
#include <lemon/ims_control.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AccountSettings.h"
#include "CallConfiguration.h"
#include "OvrProductConfiguration.h"
#include "RegisterConfiguration.h"
#include "SecurityConfiguration.h"
#include "UtConfiguration.h"
#include "VowifiS2bService.h"

using namespace zelk_vowifi;

namespace {

// Keeps its trailing slash because writeConf joins it to the file name by plain concatenation.
const std::string kConf = "/etc/com.dravinelto.vowifi/conf/";

// Creates the directory first, since an ofstream cannot. The stream is a temporary, so the file is
// flushed and closed by the end of the statement and a loadXml right after it sees the full text.
// Opening truncates, so a second call with the same name replaces all operators written before.
void writeConf(const std::string& name, const std::string& operators) {
    std::filesystem::create_directories(kConf);
    std::ofstream(kConf + name) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<operators>\n"
                                << operators << "\n</operators>\n";
}

// Gives every test a phone without configuration files and with an empty journal, so what a test
// finds there comes from its own steps.
class InPhone : public ::testing::Test {
  protected:
    void SetUp() override {
        // The error code overload reports a failed removal here instead of throwing out of SetUp.
        std::error_code ec;
        std::filesystem::remove_all(kConf, ec);
        ims::clear_journal();
    }
};

// One lookup and its expected result. An empty operators text means no file is written at all,
// which differs from a file without a matching operator.
struct MatchCase {
    const char* label;
    std::string operators;
    std::string mcc;
    std::string mnc;
    std::string userAgent;  // "VOWIFI UA" when nothing matched
    std::string spn;
};
// Lives in the same namespace as MatchCase so that GoogleTest finds it by argument-dependent
// lookup and names a failing row by its label instead of dumping its bytes.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.label; }

class OperatorMatching : public InPhone, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(OperatorMatching, PicksTheFirstOperatorOfTheMccWhoseMncListHoldsTheMnc) {
    const auto& c = GetParam();
    if (!c.operators.empty()) writeConf("register_settings.xml", c.operators);
    RegisterConfiguration reg;
    // The parameter is const, so the lookup gets local copies.
    std::string mcc = c.mcc, mnc = c.mnc;
    reg.loadXml(mcc, mnc);
    EXPECT_EQ(reg.userAgent, c.userAgent);
    EXPECT_EQ(reg.mSpn, c.spn);
    // The expected user agent doubles as the match marker, so a row that should match has to name
    // one other than the default. Without a match mMcc and mMnc stay empty instead of taking the
    // values asked for: the EmptyMnc row asks with 310 and expects "".
    const bool matched = c.userAgent != "VOWIFI UA";
    EXPECT_EQ(reg.mMcc, matched ? c.mcc : "");
    EXPECT_EQ(reg.mMnc, matched ? c.mnc : "");
}

// Both operators hold 260, so only the order in the file can decide between UA1 and UA2.
const std::string kTwo = R"(<operator mcc="310" mnc="{260, 026}" spn="first" userAgent="UA1"/>)"
                         R"(<operator mcc="310" mnc="{260}" spn="second" userAgent="UA2"/>)";

// MccIsExact asks for 404 between 4040 and 40, so neither a longer nor a shorter code may match.
// The MNC is looser: 01 is found inside 001. A bracket range is expanded, so 40[0-3] takes 402 but
// not 404, while 854 in the same list matches as plain text. An empty MNC matches nothing,
// although an empty string is part of any text. In BrokenXmlIsRecovered the operator element is
// never closed and its attributes are still read.
INSTANTIATE_TEST_SUITE_P(
    Cases, OperatorMatching,
    ::testing::Values(
        MatchCase{"FirstOfTwoWins", kTwo, "310", "260", "UA1", "first"},
        MatchCase{"OtherElementsIgnored",
                  R"(<carrier mcc="310" mnc="{260}" userAgent="X"/>)"
                  R"(<operator mcc="310" mnc="{260}" spn="s" userAgent="UA"/>)",
                  "310", "260", "UA", "s"},
        MatchCase{"MccIsExact",
                  R"(<operator mcc="4040" mnc="{01}" userAgent="A"/>)"
                  R"(<operator mcc="40" mnc="{01}" userAgent="B"/>)",
                  "404", "01", "VOWIFI UA", ""},
        MatchCase{"MncIsASubstringOfTheList",
                  R"(<operator mcc="404" mnc="{001, 002}" userAgent="A"/>)", "404", "01", "A", ""},
        MatchCase{"RangeHolds402", R"(<operator mcc="405" mnc="{40[0-3], 854}" userAgent="R"/>)",
                  "405", "402", "R", ""},
        MatchCase{"RangeHolds854", R"(<operator mcc="405" mnc="{40[0-3], 854}" userAgent="R"/>)",
                  "405", "854", "R", ""},
        MatchCase{"RangeLacks404", R"(<operator mcc="405" mnc="{40[0-3], 854}" userAgent="R"/>)",
                  "405", "404", "VOWIFI UA", ""},
        MatchCase{"EmptyBracesMatchNothing", R"(<operator mcc="310" mnc="{}" userAgent="E"/>)",
                  "310", "260", "VOWIFI UA", ""},
        MatchCase{"AbsentMncMatchesNothing", R"(<operator mcc="310" userAgent="E"/>)", "310", "260",
                  "VOWIFI UA", ""},
        MatchCase{"NoFile", "", "310", "260", "VOWIFI UA", ""},
        MatchCase{"EmptyMnc", kTwo, "310", "", "VOWIFI UA", ""},
        MatchCase{"BrokenXmlIsRecovered", R"(<operator mcc="310" mnc="{260}" userAgent="B">)",
                  "310", "260", "B", ""}),
    [](const auto& info) { return std::string(info.param.label); });

// Three operators share MCC 460 and are told apart by MNC: 02 picks the first, 01 the second and
// 03 the third. The first covers parsing, the other two the transport spellings and defaults.
TEST_F(InPhone, RegisterValuesBooleansAndDerivedOnes) {
    writeConf("register_settings.xml",
              R"(<operator mcc="460" mnc="{00, 02}" useIpsec="True" subscribeRegInfo="1" )"
              R"(withCNI="yes" withPLCI="true" preconditionEnabled="true" regPort="5070abc" )"
              R"(transportType="tcp" authType="md5" withCountryInPANI="true" pingMaxCount="3" )"
              R"(pingMinCount="" realmType="static" staticRealm="ims.example" sip_timer1="500"/>)"
              R"(<operator mcc="460" mnc="{01}" transportType="UDP"/>)"
              R"(<operator mcc="460" mnc="{03}" transportType="udp" userAgent=""/>)");
    RegisterConfiguration a;
    std::string mcc = "460", mnc = "02";
    a.loadXml(mcc, mnc);
    // Only the exact text "true" switches a flag on: "True", "1" and "yes" all read as 0.
    EXPECT_EQ(a.useIpsec, 0);
    EXPECT_EQ(a.subscribeRegInfo, 0);
    EXPECT_EQ(a.withCNI, 0);
    EXPECT_EQ(a.withPLCI, 1);
    EXPECT_EQ(a.preconditionEnabled, 1);
    // A number is read up to the first character that is not a digit, so "5070abc" gives 5070; the
    // empty pingMinCount below gives 0.
    EXPECT_EQ(a.regPort, 5070);
    // The MTU is derived from transportType, and the spelling counts: "tcp" gives 300, "UDP" 1400
    // and "udp" 9216, as the three objects here show.
    EXPECT_EQ(a.getMtu(), 300);
    // The name md5 maps to 3; the second operator, which has no authType, yields 2.
    EXPECT_EQ(a.getAuthType(), 3);
    // The country is filled from the MCC, 460 giving CN, when withCountryInPANI is true; the
    // second operator lacks that attribute and its country stays empty.
    EXPECT_EQ(a.country, "CN");
    EXPECT_EQ(a.pingMaxCount, 3);
    EXPECT_EQ(a.pingMinCount, 0);
    EXPECT_EQ(a.staticRealm, "ims.example");
    // The text mixes values from the file with defaults for absent attributes: sip_timer1 is the
    // written 500, while sip_timer2 and sip_timer4 keep 16000 and 17000. The MTU appears as
    // derived, but AuthType as its name and not its number.
    EXPECT_EQ(a.toString(),
              "SPN=, MCCMNC=46002, UserAgent=VOWIFI UA, PreconditionEnabled=1, PingMaxCount=3, "
              "PingMinCount=0, MTU=300, UseIpsec=0, RegPort=5070, SubscribeRegInfo=0, "
              "RegExpiresTime=600000, RegSubscribeTime=600000, AuthType=md5, Country=CN, "
              "withCNI=0, RealmType=static, StaticRealm=ims.example, mWithPLCI=1, "
              "ringbackTimer=55, sip_timer1=500, sip_timer2=16000, sip_timer4=17000, "
              "withLocation=0, removeUserPart=0, withAccessType=0");
    RegisterConfiguration b;
    mnc = "01";
    b.loadXml(mcc, mnc);
    EXPECT_EQ(b.getMtu(), 1400);
    EXPECT_EQ(b.getAuthType(), 2);
    EXPECT_EQ(b.country, "");
    RegisterConfiguration c;
    mnc = "03";
    c.loadXml(mcc, mnc);
    EXPECT_EQ(c.getMtu(), 9216);
    // An attribute that is present but empty leaves the default user agent in place.
    EXPECT_EQ(c.userAgent, "VOWIFI UA");
}

// The codec lists from the file can only narrow the built-in ones: a name that is not built in is
// dropped, and what remains is joined again with a comma and a blank.
TEST_F(InPhone, CallCodecsNarrowToTheBuiltInNamesAndTextsFollowTheirRules) {
    writeConf("call_settings.xml",
              R"(<operator mcc="001" mnc="{01}" voiceCodecSupport="AMR,H264,AMR-WB" )"
              R"(videoCodecSupport="VP8" uriFormatType="tel" voicePriority="" )"
              R"(confFactoryUri="sip:conf@example" retryCodeList="503,480" videoLevel="30"/>)"
              R"(<operator mcc="001" mnc="{02}" voiceCodecSupport="AMR, AMR-WB"/>)");
    CallConfiguration a;
    std::string mcc = "001", mnc = "01";
    a.loadXml(mcc, mnc);
    // H264 is no voice codec, so it falls out of the middle of the list and the other two stay in
    // order.
    EXPECT_EQ(a.voiceCodecText, "AMR, AMR-WB");
    // VP8 is not a built-in name, so the video list ends up empty; it does not fall back to the
    // default H264 that an absent attribute gives further down.
    EXPECT_TRUE(a.videoCodecs.empty());
    EXPECT_EQ(a.isTelUri(), 1);
    // The empty voicePriority in the file counts as not set and leaves the default order.
    EXPECT_EQ(a.voicePriority, "AMR-WB-NO-OCTET-ALIGN,AMR-WB,AMR-NO-OCTET-ALIGN,AMR");
    EXPECT_EQ(a.toString(),
              "SPN=, MCCMNC=00101, ConfFactoryUri=sip:conf@example, SupportVoiceCodec=[AMR, "
              "AMR-WB], SupportVideoCodec=[], VideoLevel=30, "
              "VoicePriority=AMR-WB-NO-OCTET-ALIGN,AMR-WB,AMR-NO-OCTET-ALIGN,AMR, UriType=tel, "
              "ByeWithReason=0, waitForB2BUA=0, retryCode=503,480, retryCodeExclude=, "
              "retryCodeRegExp=, withLocation=0, sessionExpiresTime=1800, minSessionTime=600, "
              "supportAVPF=1, requiredPrivacyNone=0, required100Rel=0");
    CallConfiguration b;
    mnc = "02";
    b.loadXml(mcc, mnc);
    EXPECT_EQ(b.voiceCodecs, std::vector<std::string>{"AMR"});  // " AMR-WB" keeps its blank
    EXPECT_EQ(b.videoCodecText, "H264");
    EXPECT_EQ(b.isTelUri(), 0);
}

// Unlike the register file, the product file does not expand bracket ranges. 402 therefore misses
// 40[0-3] and the timer stays 0, while the literal text "40[" is found in the list and matches.
TEST_F(InPhone, ProductFileComparesItsMncAsWritten) {
    writeConf("ovrit_specific_settings.xml",
              R"(<operator mcc="405" mnc="{40[0-3]}" initProcTimer="7" csfbRoaming="NtfUsr"/>)");
    OvrSpecificConfiguration a;
    std::string mcc = "405", mnc = "402";
    a.loadXml(mcc, mnc);
    EXPECT_EQ(a.initProcTimer, 0);
    OvrSpecificConfiguration b;
    mnc = "40[";
    b.loadXml(mcc, mnc);
    EXPECT_EQ(b.initProcTimer, 7);
    EXPECT_EQ(b.csfbRoaming, "NtfUsr");
}

TEST_F(InPhone, UtValuesAndMask) {
    writeConf("ut_settings.xml",
              R"(<operator mcc="001" mnc="{01}" utCW="1" utCLIR="2" utSupport="false" )"
              R"(bsfPrefix="" xcapStaticUri="xcap.example" xcapServerPort="443"/>)");
    UtConfiguration ut;
    std::string mcc = "001", mnc = "01";
    ut.loadXml(mcc, mnc);
    // Taking 0x01 and 0x08 out of 0xFD leaves 0xF4, and the utCLIR value 2 placed at bit 8 adds
    // 0x200, so the expected mask is 0x2F4.
    EXPECT_EQ(ut.utCnfSupportEncode(), (0xFD & ~0x01 & ~0x08) | (2 << 8));
    // The empty bsfPrefix keeps the default.
    EXPECT_EQ(ut.bsfPrefix, "bsf.ims");
    // Checked through its field, because the toString text below does not show this value.
    EXPECT_EQ(ut.xcapStaticUri, "xcap.example");
    EXPECT_EQ(ut.toString(),
              "SPN=, MCCMNC=00101, Support=0, CWSupport=1, CFSupport=3, CBSupport=3, "
              "CLIRSupport=2, CLIPSupport=0, COLRSupport=0, COLPSupport=0, BSFPrefix=bsf.ims, "
              "BSFSuffix=pub.3gppnetwork.org, XCAPPrefix=xcap.ims, "
              "XCAPSuffix=pub.3gppnetwork.org, XCAPRootUri=, BSFServerPort=8080, "
              "XCAPServerPort=443");
}

// The operator carries two apns blocks and two profiles, which shows how repeated elements
// combine: APNs add up across blocks, while profile values overwrite one another attribute by
// attribute.
TEST_F(InPhone, SecurityTemplatesApnsAndProfiles) {
    writeConf("security_settings.xml",
              R"(<operator mcc="310" mnc="{26[0-1]}" spn="op" epdg="epdg.%s.%s.example" )"
              R"(naiFormatType="3">)"
              R"(<apns><apn type="sos,normal" name="sos"/><apn type="ut" name="xcap"/>)"
              R"(<other/></apns>)"
              R"(<profile encryptType="AES_CTR" dpdTimer="30" supportMobike="true"/>)"
              R"(<apns><apn type="internet" name="web"/><apn type="mms" name="mms"/></apns>)"
              R"(<profile dpdTimer="60" identifyIDrType=""/>)"
              R"(</operator>)");
    SecurityConfiguration sec;
    std::string mcc = "310", mnc = "261";
    sec.loadXml(mcc, mnc);
    EXPECT_EQ(sec.mEpdgTemplate, "epdg.%s.%s.example");
    EXPECT_EQ(sec.mNaiTemplate, "0%s@nai.epc.mnc%s.mcc%s.3gppnetwork.org");
    EXPECT_EQ(sec.mNaiFormatType, 3);
    // Each APN is written as its types, a colon, its name and a semicolon, with the types in a
    // fixed order: "sos,normal" comes out as "normal,sos". The unrecognised type "internet" leaves
    // only its semicolon, hence the double one in the middle.
    EXPECT_EQ(sec.buildApnsInfo(), "[normal,sos:sos;ut:xcap;;mms:mms;]");
    // Stops the test here on a wrong count, since the next line indexes the third entry. The
    // "other" element is not counted.
    ASSERT_EQ(sec.mApns.size(), 4u);
    EXPECT_EQ(sec.mApns[2]->type, 0);
    ASSERT_NE(sec.getApn(2), nullptr);
    // The argument is a type value and not a position: 2 finds the sos entry, which is first in
    // the list, and 8 finds mms.
    EXPECT_EQ(sec.getApn(2)->name, "sos");
    EXPECT_EQ(sec.getApn(8)->name, "mms");
    // The second profile replaces dpdTimer 30 with 60, but leaves supportMobike and encryptType
    // from the first because it does not mention them.
    EXPECT_EQ(sec.mProfile.dpdTimer, 60);
    EXPECT_EQ(sec.mProfile.supportMobike, 1);
    EXPECT_EQ(SecurityConfiguration::getEncryptType(sec.mProfile.encryptType), 13);
    // The empty identifyIDrType does not clear the default FQDN, which maps to 2.
    EXPECT_EQ(sec.getIdentifyIDrType(), 2);
    EXPECT_EQ(sec.toString(),
              "SPN=op, MCCMNC=310261, ePDGFormatType=1, naiFormatType=3, "
              "fqdnPriorityType=vplmn, identifyIDrType=FQDN, ikeImeiPayload=0, "
              "encryptType=AES_CTR, encKeyLen=128, ipsecEncType=AES_CBC, ipsecEncKeyLen=128, "
              "ipsecIntegType=HMAC_SHA1_96, ikeRekeyTimer=86400, ipVersion=0, withProposal2=0, "
              "withEspFragment=1, confPayloadSequence=3,10,20,21, pcscfPrefIPv4=0, "
              "apns=[normal,sos:sos;ut:xcap;;mms:mms;]");

    SecurityConfiguration test;
    // The SIM type has to be set before loading. The same file, MCC and MNC then yield no APNs and
    // the default ePDG template, so the operator's entries are not taken.
    test.updateBySimType(SecurityConfiguration::SIM_TEST_1);
    test.loadXml(mcc, mnc);
    EXPECT_EQ(test.mApns.size(), 0u);
    EXPECT_EQ(test.mEpdgTemplate, "epdg.epc.mnc%s.mcc%s.pub.3gppnetwork.org");
}

// A complete set of arguments for updateSettings. A test changes only the field it is about, then
// calls update.
struct Account {
    int slot = 0;
    std::string spn = "op";
    std::string imei = "356938035643809";
    std::string user = "001010123456789";
    std::string auth = "001010123456789@ims.mnc001.mcc001.3gppnetwork.org";
    std::string pass = "secret";
    std::string realm = "ims.mnc001.mcc001.3gppnetwork.org";
    std::string impu = "sip:001010123456789@ims.mnc001.mcc001.3gppnetwork.org";
    bool update(AccountSettings& s) {
        return s.updateSettings(slot, spn, imei, user, auth, pass, realm, impu);
    }
};

TEST_F(InPhone, AccountWithoutFilesDerivesTheHostsFromTheRealm) {
    AccountSettings s;
    Account a;
    ASSERT_TRUE(a.update(s));
    // Built from the default prefix bsf.ims, the mnc001.mcc001 part of the realm and the suffix
    // pub.3gppnetwork.org. The XCAP host follows the same pattern, whereas the conference factory
    // address keeps the realm whole.
    EXPECT_EQ(s.mBsfServer, "bsf.ims.mnc001.mcc001.pub.3gppnetwork.org");
    EXPECT_EQ(s.mBsfRealm, s.mBsfServer);
    EXPECT_EQ(s.mXcapHost, "xcap.ims.mnc001.mcc001.pub.3gppnetwork.org");
    EXPECT_EQ(s.mXcapAgProxy, s.mXcapHost);
    EXPECT_EQ(s.mConfFactoryUri, "sip:mmtel@conf-factory.ims.mnc001.mcc001.3gppnetwork.org");
    EXPECT_EQ(s.mUserAgent, "VOWIFI UA");
    EXPECT_EQ(s.mBsfPort, 8080);
    EXPECT_EQ(s.mXcapPort, 8080);
    // The proxy shares the XCAP host but not its port: 80 here against 8080.
    EXPECT_EQ(s.mXcapAgProxyPort, 80);
    Account missing;
    // An empty password alone makes the update fail.
    missing.pass.clear();
    EXPECT_FALSE(missing.update(s));
}

// The regAttrs text is spliced into the operator element; the remaining strings are the realm and
// identities expected afterwards.
struct RealmCase {
    const char* label;
    std::string regAttrs;
    std::string realm;
    std::string impi;
    std::string impu;
};
void PrintTo(const RealmCase& c, std::ostream* os) { *os << c.label; }

class RealmTypes : public InPhone, public ::testing::WithParamInterface<RealmCase> {};

TEST_P(RealmTypes, SetTheRealmAndTheIdentities) {
    const auto& c = GetParam();
    writeConf("register_settings.xml", R"(<operator mcc="001" mnc="{001}" )" + c.regAttrs + "/>");
    AccountSettings s;
    Account a;
    // The two identities get domains that differ from each other and from the account's realm, so
    // the resulting realm shows which source was used.
    a.auth = "alice@impi.example";
    a.impu = "sip:alice@impu.example";
    ASSERT_TRUE(a.update(s));
    EXPECT_EQ(s.mRealm, c.realm);
    EXPECT_EQ(s.mAuthName, c.impi);
    EXPECT_EQ(s.mImpu, c.impu);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RealmTypes,
    ::testing::Values(RealmCase{"Impi", R"(realmType="impi")", "impi.example", "alice@impi.example",
                                "sip:alice@impu.example"},
                      RealmCase{"Impu", R"(realmType="impu")", "impu.example", "alice@impi.example",
                                "sip:alice@impu.example"},
                      RealmCase{"Domain", R"(realmType="domain")",
                                "ims.mnc001.mcc001.3gppnetwork.org", "alice@impi.example",
                                "sip:alice@impu.example"},
                      RealmCase{"Static", R"(realmType="static" staticRealm="st.example")",
                                "st.example", "alice@st.example", "sip:alice@st.example"},
                      RealmCase{"StaticEmpty", R"(realmType="static")",
                                "ims.mnc001.mcc001.3gppnetwork.org", "alice@impi.example",
                                "sip:alice@impu.example"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(InPhone, ApplyPushesPrioritiesPayloadsAndOnlyTheEnabledCodecs) {
    writeConf("call_settings.xml",
              R"(<operator mcc="001" mnc="{001}" voiceCodecPayload="[AMR-WB:104], [AMR:102], x" )"
              R"(notPlayRings="audio" waitAcceptTimer="30"/>)");
    writeConf("ovrit_specific_settings.xml",
              R"(<operator mcc="001" mnc="{001}" voicePriority="AMR,AMR-WB" initProcTimer="9"/>)");
    // The stack offers opus, PCMU and VP9 besides the configured codecs, so the test can see that
    // those are switched off explicitly and not just left alone.
    ims::control("codecs audio AMR,opus,PCMU,AMR-WB");
    ims::control("codecs video H264,VP9");
    AccountSettings s;
    Account a;
    ASSERT_TRUE(a.update(s));
    // Drops whatever the update logged, so the lines checked below come from applySettings alone.
    ims::clear_journal();
    EXPECT_EQ(s.applySettings(), 0);
    const auto j = ims::journal();
    // Compares whole lines, arguments and result included, but says nothing about their order.
    auto has = [&](const std::string& line) {
        return std::find(j.begin(), j.end(), line) != j.end();
    };
    EXPECT_TRUE(has("Mtc_CliDbSetWaitAcptTmr(30) = 0"));
    // The product file's timer is pushed as well as the 30 from the call file.
    EXPECT_TRUE(has("Mtc_CliDbSetWaitAcptTmr(9) = 0"));
    EXPECT_TRUE(has("Mtc_CallDbSetPlayLclToneEnable(\"audio\", 0, 0) = 0"));
    EXPECT_TRUE(has("Mtc_CallDbSetAudioCodecEnable(\"AMR\", 1) = 0"));
    EXPECT_TRUE(has("Mtc_CallDbSetAudioCodecEnable(\"opus\", 0) = 0"));
    EXPECT_TRUE(has("Mtc_CallDbSetAudioCodecEnable(\"PCMU\", 0) = 0"));
    EXPECT_TRUE(has("Mtc_CallDbSetAudioCodecEnable(\"AMR-WB\", 1) = 0"));
    EXPECT_TRUE(has("Mtc_CallDbSetVideoCodecEnable(\"H264\", 1) = 0"));
    EXPECT_TRUE(has("Mtc_CallDbSetVideoCodecEnable(\"VP9\", 0) = 0"));
    // The priority number is the position in the product file's voicePriority, counted from 0, so
    // AMR comes before AMR-WB.
    EXPECT_TRUE(has("Mtc_CallDbSetAudioCodecByPriority(\"AMR\", 0) = 0"));
    EXPECT_TRUE(has("Mtc_CallDbSetAudioCodecByPriority(\"AMR-WB\", 1) = 0"));
    EXPECT_FALSE(has("Mtc_CallDbSetAudioCodecByPriority(\"AMR-WB\", 0) = 0"));
    EXPECT_TRUE(has("Mtc_CallDbSetCodecPayload(\"AMR-WB\", 104) = 0"));
    EXPECT_TRUE(has("Mtc_CallDbSetCodecPayload(\"AMR\", 102) = 0"));
    // Exactly two payloads: the trailing "x" in the list has no bracketed name and number, so it
    // is skipped.
    EXPECT_EQ(std::count_if(j.begin(), j.end(),
                            [](auto& l) { return l.find("Mtc_CallDbSetCodecPayload") == 0; }),
              2);
    // A refused value is counted, and the rest is still pushed.
    ims::set_answer("Mtc_CliDbSetMtuSize", "1");
    ims::clear_journal();
    // The return value is the number of refused settings: 0 above, 1 now that the MTU call answers
    // 1.
    EXPECT_EQ(s.applySettings(), 1);
    // Saving stays the last step even after a refusal.
    EXPECT_EQ(ims::journal().back(), "Mtc_ProfSaveProvision() = 0");
}

TEST_F(InPhone, CellularInformationGoesWithCniOrPlci) {
    writeConf("register_settings.xml", R"(<operator mcc="001" mnc="{001}" withPLCI="true"/>)");
    AccountSettings s;
    Account a;
    ASSERT_TRUE(a.update(s));
    // Set after the update, directly in the fields that updateAccCellularNetworkInfo reads.
    s.mCellAccNetType = 3;
    s.mCellInfoAge = 12;
    s.mCellAccNetInfo = "3GPP-UTRAN-FDD;utran-cell-id-3gpp=00101";
    ims::clear_journal();
    EXPECT_TRUE(s.updateAccCellularNetworkInfo());
    // Comparing the whole journal fixes the order and rules out extra calls. The access type is
    // translated on the way, 3 going out as 9, while the age and the information text pass
    // unchanged.
    EXPECT_EQ(ims::journal(),
              (std::vector<std::string>{
                  "Mtc_CliDbSetCellAccNetType(9) = 0",
                  "Mtc_CliDbSetCellAccNetInfo(\"3GPP-UTRAN-FDD;utran-cell-id-3gpp=00101\") = 0",
                  "Mtc_CliDbSetCellInfoAge(12) = 0", "Mtc_CliDbSetSuptPLCI(1) = 0"}));
    AccountSettings off;
    Account b;
    // Has to be written before the update, which reads the files. This operator sets neither
    // withCNI nor withPLCI.
    writeConf("register_settings.xml", R"(<operator mcc="001" mnc="{001}"/>)");
    ASSERT_TRUE(b.update(off));
    ims::clear_journal();
    // Having nothing to send still counts as success.
    EXPECT_TRUE(off.updateAccCellularNetworkInfo());
    EXPECT_TRUE(ims::journal().empty());
}

TEST_F(InPhone, SosConfigFlagsComeFromTheCallProductAndUtFiles) {
    writeConf("call_settings.xml",
              R"(<operator mcc="310" mnc="{260}" sosWithLocation="false" sosRemoveOldS2b="true" )"
              R"(retryCodeList="503"/>)");
    writeConf(
        "ovrit_specific_settings.xml",
        R"(<operator mcc="310" mnc="{260}" retryCodeList="0,486" csfbRoaming="Dereg,NtfUsr"/>)");
    writeConf("ut_settings.xml", R"(<operator mcc="310" mnc="{260}" utCB="0"/>)");
    AccountSettings s;
    std::string mcc = "310", mnc = "260";
    std::vector<bool> flags;
    std::vector<int> values;
    ASSERT_TRUE(s.loadSosConfig(mcc, mnc, flags, values));
    // Compared with the result for an unknown operator below, the files turn the first flag off
    // and the third, fifth and sixth on; the second and fourth are true either way.
    EXPECT_EQ(flags, (std::vector<bool>{false, true, true, true, true, true}));
    // The utCB value 0 clears both bits of 0xC0, which turns 0xFD into 0x3D.
    EXPECT_EQ(values, std::vector<int>{0x3D});
    std::string other = "999";
    // No operator has MCC 999, yet loading succeeds and gives defaults. The vector still holds the
    // first result, so a match with just six flags shows that it is replaced and not appended to.
    ASSERT_TRUE(s.loadSosConfig(other, mnc, flags, values));
    EXPECT_EQ(flags, (std::vector<bool>{true, true, false, true, false, false}));
}

TEST_F(InPhone, PrePingRunsThePingToolDirectlyOnceItCanBeStarted) {
    std::error_code ec;
    // Removes a link left by an earlier run, which would spoil the check without a tool and make
    // create_symlink throw. Only the link goes, not its target.
    std::filesystem::remove("/system/bin/ping", ec);
    EXPECT_FALSE(VowifiS2bService::do_pre_ping());  // no tool: five failed tries
    std::filesystem::create_directories("/system/bin");
    std::filesystem::create_symlink(PING_STANDIN, "/system/bin/ping");
    // Needed before the answers file is written, because opening a stream does not create
    // directories.
    std::filesystem::create_directories("/data/misc/ping");
    std::ofstream("/data/misc/ping/answers") << "fail\n";
    EXPECT_TRUE(VowifiS2bService::do_pre_ping());
    std::ifstream calls("/data/misc/ping/calls.log");
    std::string line, all;
    while (std::getline(calls, line)) all += line + "\n";
    // A single line shows that the failed ping was not repeated, and the exact text pins the
    // arguments: one packet and a wait of one second.
    EXPECT_EQ(all, "ping -c 1 -W 1 www.example.com\n");
}

}  // namespace

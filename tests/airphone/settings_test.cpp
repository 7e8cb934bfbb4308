// The account settings in the host process: the operator files in the phone root, the
// registration service's open, start and settings commands, what the settings push into
// the IMS stack, and the system configuration event built from the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adapter.hpp"

using namespace airphone_test;
using phone::Process;
using phone::Root;

namespace {

// The trailing slash is needed because writeConf appends the bare file name directly to this
// prefix.
const std::string kConf = "/etc/com.dravinelto.vowifi/conf/";

// Wraps finished operator elements in the XML declaration and the operators root element. The text
// goes in unescaped, so a caller has to pass valid XML attributes. The tests write their files
// before they construct the Process, so the host cannot start on a half-filled root.
void writeConf(const Root& root, const std::string& name, const std::string& operators) {
    root.write_file(kConf + name,
                    "<?xml version=\"1.0\"?>\n<operators>\n" + operators + "\n</operators>\n");
}

Json::Value parse(const std::string& text) { return parse_event(text); }

// kImpi is built from kRealm and kImpu from kImpi. Strings at namespace scope are initialised from
// top to bottom within a file, so these three must keep this order.
const std::string kRealm = "ims.mnc260.mcc310.3gppnetwork.org";
const std::string kImpi = "310260123456789@" + kRealm;
const std::string kImpu = "sip:" + kImpi;
const std::string kOpen = reg_open();
const std::string kStart = reg_start();
// The realm is a parameter so that a refusal case can send one that holds no mcc; the other
// callers take the realm that matches the operator 310/260 in the files.
std::string settingsCommand(const std::string& password, const std::string& realm = kRealm) {
    return reg_settings(password, realm);
}

// Returns the lines behind the first one equal to `first`. If there is no such line the result is
// empty, so a client that never started shows up as a mismatch with the expected list and not as a
// crash.
std::vector<std::string> after(const std::vector<std::string>& lines, const std::string& first) {
    auto it = std::find(lines.begin(), lines.end(), first);
    return it == lines.end() ? std::vector<std::string>{}
                             : std::vector<std::string>(it + 1, lines.end());
}

// Appends one expected journal line in the journal's own notation: fn "Mtc_CliDbSetMtuSize" with
// arg "300" becomes "Mtc_CliDbSetMtuSize(300) = 0". The argument goes in as given, so text values
// must pass through s() first and several arguments are written with ", " between them.
void q(std::vector<std::string>& out, const std::string& fn, const std::string& arg,
       const std::string& result = "0") {
    out.push_back(fn + "(" + arg + ") = " + result);
}
// Adds the quotes that the journal puts around text arguments. It escapes nothing, which is enough
// for the values used here.
std::string s(const std::string& t) { return "\"" + t + "\""; }

// Compares the whole run of stack calls between the client's start and the saved provision, so an
// added, dropped or reordered call fails the test just as a wrong value does.
TEST(AccountSettings, SettingsCommandPushesEveryValueInOrderFromTheFiles) {
    Root root;
    // The mnc is a pattern: 26[0-1] covers 260 and 261, so it has to match the 260 of the realm.
    // The userAgent given here is overruled below by the system property.
    writeConf(root, "register_settings.xml",
              R"(<operator mcc="310" mnc="{26[0-1]}" userAgent="UA-Reg" regPort="5070" )"
              R"(transportType="tcp" withCountryInPANI="true"/>)");
    // The voice priority list decides two things further down: which of the stack's audio codecs
    // are enabled, and the order in which priorities are set.
    writeConf(root, "ovrit_specific_settings.xml",
              R"(<operator mcc="310" mnc="{260}" voicePriority="AMR-WB,AMR"/>)");
    root.write_file("/data/misc/ims/setup", "codecs audio AMR-WB,opus\ncodecs video H264\n");
    // The property wins over the userAgent of register_settings.xml: the stack is expected to get
    // Phone/1.0 and not UA-Reg.
    root.set_property("persist.user.agent", "Phone/1.0");
    Process host(root, host_argv());
    Adapter adapter(root);
    // A distinctive value, because the end of the test searches the host's log for it.
    const std::string password = "Pa55w0rdSecret";
    ASSERT_TRUE(adapter.write(kOpen + kStart + settingsCommand(password)));
    ASSERT_TRUE(host.wait_line("Apply the setting for the spn: op"));
    // The log line alone does not prove that the stack calls are finished, so the test polls until
    // the saved provision is the last journal entry. The empty check has to come first, since
    // back() on an empty vector is undefined.
    ASSERT_TRUE(phone::wait_until([&] {
        auto j = ims_journal(root);
        return !j.empty() && j.back() == "Mtc_ProfSaveProvision() = 0";
    }));

    std::vector<std::string> want;
    q(want, "Mtc_ProvDbSetImei", s("356938035643809"));
    q(want, "Mtc_ProvDbSetManualIp", "0");
    q(want, "Mtc_CliDbSetSimSlotIndex", "1");
    // The user name is the part of the IMPI before the @, while the auth name two lines of the
    // journal later is the full IMPI.
    q(want, "Mtc_CliDbSetUserName", s("310260123456789"));
    q(want, "Mtc_CliDbSetAuthName", s(kImpi));
    q(want, "Mtc_CliDbSetAuthPass", s(password));
    q(want, "Mtc_CliDbSetAuthRealm", s(kRealm));
    q(want, "Mtc_CliDbSetImpi", s(kImpi));
    q(want, "Mtc_CliDbSetUserAgent", s("Phone/1.0"));
    q(want, "Mtc_CliDbSetSipRegRealm", s(kRealm));
    q(want, "Mtc_CliDbSetUseIpsec", "1");
    q(want, "Mtc_CliDbSetUseTelUri", "0");
    q(want, "Mtc_CliDbSetRegSrvType", "2");
    q(want, "Mtc_CliDbSetAuthType", "2");
    q(want, "Mtc_CliDbSetAccNetType", "1, -1");
    // The regPort of 5070 goes to the TCP, UDP and TLS setters alike, although the file names tcp
    // as the transport.
    for (auto fn :
         {"Mtc_CliDbSetSipRegTcpPort", "Mtc_CliDbSetSipRegUdpPort", "Mtc_CliDbSetSipRegTlsPort"})
        q(want, fn, "5070");
    // The local ports stay at 5060: regPort changes the registration ports and leaves these alone.
    for (auto fn :
         {"Mtc_CliDbSetSipLclTcpPort", "Mtc_CliDbSetSipLclUdpPort", "Mtc_CliDbSetSipLclTlsPort"})
        q(want, fn, "5060");
    q(want, "Mtc_CliDbSetRegExpire", "600000");
    q(want, "Mtc_CliDbSetSubsRegExpire", "600000");
    q(want, "Mtc_CliDbSetRegNoDigest", "0");
    q(want, "Mtc_CliDbSetSubsRegEvnt", "1");
    q(want, "Mtc_CliDbSetMtuSize", "300");
    q(want, "Mtc_CliDbSetWaitRingTmr", "55");
    q(want, "Mtc_CliDbSetSipTmr1", "2000");
    q(want, "Mtc_CliDbSetSipTmr2", "16000");
    q(want, "Mtc_CliDbSetSipTmr4", "17000");
    q(want, "Mtc_CallDbSetMinSessTmr", "600");
    q(want, "Mtc_CallDbSetSessTmr", "1800");
    q(want, "Mtc_CliDbSetRemoveUserPartEnable", "0");
    q(want, "Mtc_CliDbSetAccessTypeEnable", "0");
    q(want, "Mtc_CliDbSetVideoRejectDeclineEnable", "0");
    q(want, "Mtc_CallDbSetPrecontionEnable", "0");
    q(want, "Mtc_CallDbSetSRVCCEnable", "1");
    q(want, "Mtc_CallDbSetSuptByeReason", "0");
    q(want, "Mtc_CallDbSetWaitB2BUA", "0");
    q(want, "Mtc_CliDbSetPhoneContext", s(kRealm + "@" + kRealm));
    q(want, "Mtc_CliDbSetImpu", s(kImpu));
    q(want, "Mtc_CliDbSetAccNetInfo", s("aabbccddeeff"));
    q(want, "Mtc_ConfDbSetFactUri", s("sip:mmtel@conf-factory." + kRealm));
    q(want, "Mtc_CliDbSetSuptCountry", "1");
    q(want, "Mtc_CliDbSetCountry", s("US"));
    q(want, "Mtc_CliDbSetUserIdPolicy", "2");
    // Compared with kRealm this host has "bsf." in front and "pub." put in before 3gppnetwork.org;
    // the xcap host below follows the same pattern.
    const std::string bsf = "bsf.ims.mnc260.mcc310.pub.3gppnetwork.org";
    const std::string xcap = "xcap.ims.mnc260.mcc310.pub.3gppnetwork.org";
    q(want, "Mtc_CliDbSetBsfServAddr", s(bsf));
    q(want, "Mtc_CliDbSetBsfServPort", "8080");
    q(want, "Mtc_CliDbSetBsfRealm", s(bsf));
    q(want, "Mtc_CliDbSetXcapAgProxyIp", s(xcap));
    q(want, "Mtc_CliDbSetXcapAgProxyPort", "80");
    q(want, "Mtc_CliDbSetXcapRoot", s(""));
    q(want, "Mtc_CliDbSetXcapHost", s(xcap));
    q(want, "Mtc_CliDbSetXcapHostPort", "8080");
    // The getters are journalled too, with the answer as the result. The count of 2 comes from the
    // two audio codecs in the setup file and leads to one get and one enable call per codec.
    q(want, "Mtc_CallDbGetSuptAudioCodecCount", "", "2");
    q(want, "Mtc_CallDbGetSuptAudioCodec", "0", s("AMR-WB"));
    // AMR-WB is in voicePriority and is enabled with 1; opus is not in it and is explicitly
    // switched off with 0.
    q(want, "Mtc_CallDbSetAudioCodecEnable", s("AMR-WB") + ", 1");
    q(want, "Mtc_CallDbGetSuptAudioCodec", "1", s("opus"));
    q(want, "Mtc_CallDbSetAudioCodecEnable", s("opus") + ", 0");
    // Priorities follow the list from the operator file and count from 0. AMR gets priority 1 even
    // though the stack did not report it, so this step works from the file and not from the
    // stack's codecs.
    q(want, "Mtc_CallDbSetAudioCodecByPriority", s("AMR-WB") + ", 0");
    q(want, "Mtc_CallDbSetAudioCodecByPriority", s("AMR") + ", 1");
    q(want, "Mtc_CallDbGetSuptVideoCodecCount", "", "1");
    q(want, "Mtc_CallDbGetSuptVideoCodec", "0", s("H264"));
    q(want, "Mtc_CallDbSetVideoCodecEnable", s("H264") + ", 1");
    // Fixed order again: these pairs are appended one by one, so moving a row changes the expected
    // journal.
    for (auto [fn, v] :
         std::vector<std::pair<const char*, const char*>>{{"Mtc_CallDbSet100relRequireEnable", "0"},
                                                          {"Mtc_CallDbSetRequire180", "0"},
                                                          {"Mtc_CallDbSet422Retry", "1"},
                                                          {"Mtc_CallDbSetAVPFEnable", "1"},
                                                          {"Mtc_CallDbSetAudioRed", "0"},
                                                          {"Mtc_CallDbSetVideoArs", "1"},
                                                          {"Mtc_CallDbSetNackEnable", "1"},
                                                          {"Mtc_CallDbSetTmmbrEnable", "1"},
                                                          {"Mtc_CallDbSetVideoRedFec", "0"},
                                                          {"Mtc_CallDbSetMdmEnable", "0"},
                                                          {"Mtc_CallDbSetRpsiEnable", "0"},
                                                          {"Mtc_CallDbSetSrtpCryptoType", "0"},
                                                          {"Mtc_CallDbSetSrtpAuthRtp", "0"},
                                                          {"Mtc_CallDbSetSrtpEncryptRtp", "0"},
                                                          {"Mtc_CallDbSetSrtpEncryptRtcp", "0"}})
        q(want, fn, v);
    q(want, "Mtc_CliDbApplyAll", "");
    q(want, "Mtc_ProfSaveProvision", "");
    // Cutting the journal at the successful start leaves out the calls made by the open and start
    // commands, whose order is not the subject here.
    EXPECT_EQ(after(ims_journal(root), "Mtc_CliStart() = 0"), want);

    // Open, start and settings succeeded: no event reached the adapter.
    const std::string marker = R"({"groupId":"tstGrp","eventId":0})";
    // The marker goes out through the host's own send socket. Had one of the three commands caused
    // an event, the adapter would read that event first and the comparison with the marker would
    // fail.
    ASSERT_TRUE(host_send(root, kSendSocket, {marker}));
    EXPECT_EQ(adapter.next_event(), marker);
    // Waiting for the configuration dump before the scan makes sure that the log already holds the
    // place where the settings are printed; the loop below would prove little without it.
    EXPECT_TRUE(host.wait_line("Get register configuration as:"));
    for (auto& line : host.lines()) EXPECT_EQ(line.find(password), std::string::npos) << line;
}

struct RefusalCase {
    // Also becomes the test's name through the generator at the end of the suite, so it must be
    // unique and made of letters and digits.
    const char* label;
    // Sent in this order in a single write.
    std::vector<std::string> commands;
    int eventId;
    std::string eventName;
    int stateCode;
    // Whether args holds a retry_after member at all. The open and start refusals carry it, with
    // value 0, and the settings refusals do not.
    bool retryAfter;
    bool closes = true;  // the client is reset
};
// GoogleTest finds this by argument-dependent lookup and prints the label where it would otherwise
// dump the struct's bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// Runs one command sequence that must be refused, then checks the failure event's fields and how
// often the client was closed.
TEST_P(Refusals, SendOneFailureEventAndResetTheClient) {
    const auto& c = GetParam();
    Root root;
    // Makes the stack answer 1 to this setter, where the successful run above gets 0. The file is
    // there for all cases, but the two that send no settings command cannot be touched by it.
    root.write_file("/data/misc/ims/answers/Mtc_CliDbSetMtuSize", "1\n");
    Process host(root, host_argv());
    Adapter adapter(root);
    std::string all;
    for (auto& cmd : c.commands) all += cmd;
    ASSERT_TRUE(adapter.write(all));
    auto event = adapter.next_event();
    ASSERT_TRUE(event);
    const Json::Value v = parse(*event);
    EXPECT_EQ(v["groupId"].asString(), "mtcRegGrp");
    EXPECT_EQ(v["eventId"].asInt(), c.eventId);
    EXPECT_EQ(v["eventName"].asString(), c.eventName);
    EXPECT_EQ(v["args"]["state_code"].asInt(), c.stateCode);
    // Presence is tested separately because JsonCpp's asInt() gives 0 for a missing member, so the
    // value check alone could not tell an absent retry_after from a zero one.
    EXPECT_EQ(v["args"].isMember("retry_after"), c.retryAfter);
    if (c.retryAfter) {
        EXPECT_EQ(v["args"]["retry_after"].asInt(), 0);
    }
    const auto journal = ims_journal(root);
    // The journal is read right after the event, so the close has to be journalled by then.
    // Exactly one entry is wanted: a second close fails as well. For a start before open there is
    // no opened client and the count must be 0.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "Mtc_CliClose() = 0"), c.closes ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(RefusalCase{"StartBeforeOpen", {kStart}, 10, "cliStart", 0, true, false},
                      RefusalCase{"OpenEmptyAccount",
                                  {R"({"groupId":"mtcRegGrp","eventId":0,"args":{"arg1":""}})"},
                                  10,
                                  "cliOpen",
                                  0,
                                  true},
                      RefusalCase{"SettingsBeforeStart",
                                  {kOpen, settingsCommand("pw")},
                                  2,
                                  "cliUpdateSettings",
                                  0,
                                  false},
                      RefusalCase{"SettingsWithoutMccInTheRealm",
                                  {kOpen, kStart, settingsCommand("pw", "ims.example.org")},
                                  2,
                                  "cliUpdateSettings",
                                  0,
                                  false},
                      RefusalCase{"StackRefusesAValue",
                                  {kOpen, kStart, settingsCommand("pw")},
                                  2,
                                  "cliUpdateSettings",
                                  0,
                                  false}),
    [](const auto& info) { return std::string(info.param.label); });

// A logout whose close is refused by the stack still answers the adapter with two events, in the
// order logouted and then cliReset.
TEST(AccountSettings, ACloseThatFailsReportsLogoutAndArmsTheKillTimer) {
    Root root;
    root.write_file("/data/misc/ims/answers/Mtc_CliClose", "1\n");
    Process host(root, host_argv());
    Adapter adapter(root);
    ASSERT_TRUE(adapter.write(R"({"groupId":"mtcRegGrp","eventId":6})"));
    auto first = adapter.next_event();
    ASSERT_TRUE(first);
    EXPECT_EQ(parse(*first)["eventName"].asString(), "logouted");
    EXPECT_EQ(parse(*first)["args"]["state_code"].asUInt(), 2u);
    auto second = adapter.next_event();
    ASSERT_TRUE(second);
    EXPECT_EQ(parse(*second)["eventName"].asString(), "cliReset");
    EXPECT_EQ(parse(*second)["eventId"].asInt(), 6);
    EXPECT_TRUE(host.wait_line("RegService Notify timeout, process is exiting..."));
    // The log line speaks of exiting, yet the process must still be up at this point: the line
    // marks the timer being set, not the exit itself.
    EXPECT_TRUE(host.running());
}

// Asks for the configuration of an operator the files know and then of one they do not, and
// compares both events as whole objects, so an extra or missing member fails too.
TEST(SystemConfiguration, EventCarriesTheFlagsAndUtBitsOfTheFiles) {
    Root root;
    writeConf(root, "call_settings.xml",
              R"(<operator mcc="310" mnc="{260}" sosWithLocation="false" sosAsNormal="true" )"
              R"(sosRemoveOldS2b="true" confConnedOn202Accepted="false"/>)");
    writeConf(root, "ovrit_specific_settings.xml",
              R"(<operator mcc="310" mnc="{260}" retryCodeList="0" csfbRoaming="NtfUsr"/>)");
    writeConf(root, "ut_settings.xml", R"(<operator mcc="310" mnc="{260}" utCF="1"/>)");
    Process host(root, host_argv());
    Adapter adapter(root);
    // Both commands go out in one write with nothing between the two objects, so the host has to
    // split them itself. The second differs only in its mcc, 311, which no file lists.
    ASSERT_TRUE(
        adapter.write(R"({"groupId":"mtcSysGrp","eventId":1,"args":{"arg1":"310","arg2":"260"}})"
                      R"({"groupId":"mtcSysGrp","eventId":1,"args":{"arg1":"311","arg2":"260"}})"));
    auto event = adapter.next_event();
    ASSERT_TRUE(event);
    Json::Value want;
    want["groupId"] = "mtcSysGrp";
    // JsonCpp's == also compares the number type, and its reader yields a signed value for small
    // positive numbers. Plain int literals are therefore needed here; 1u would not be equal.
    want["eventId"] = 1;
    want["args"]["sos_with_lcl"] = false;
    want["args"]["sos_as_normal"] = true;
    want["args"]["sos_rm_s2b"] = true;
    want["args"]["conf_user_invon202"] = false;
    want["args"]["csfb_no_resp"] = true;
    want["args"]["csfb_notify_user"] = true;
    // utCF="1" clears one bit of the default: 0xFD is 11111101 and 0xDD is 11011101, so the
    // difference is 0x20.
    want["args"]["ut_support_bits"] = 0xDD;
    EXPECT_EQ(parse(*event), want);
    // No operator for the second: the built-in defaults.
    auto defaults = adapter.next_event();
    ASSERT_TRUE(defaults);
    // `want` is reused, so only the members that differ are set again. sos_as_normal is not among
    // them because the file's value and the default are both true.
    want["args"]["sos_with_lcl"] = true;
    want["args"]["sos_rm_s2b"] = false;
    want["args"]["conf_user_invon202"] = true;
    want["args"]["csfb_no_resp"] = false;
    want["args"]["csfb_notify_user"] = false;
    want["args"]["ut_support_bits"] = 0xFD;
    EXPECT_EQ(parse(*defaults), want);
    EXPECT_TRUE(host.wait_line("** the using software is version: 1.0.1 with UT supported!"));
}

}  // namespace

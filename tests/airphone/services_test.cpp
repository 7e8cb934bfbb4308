// The registration and SMS services in the host process: commands on the adapter socket,
// the stack's callbacks through its control socket, the stack calls in its journal, the
// ping tool's runs, and the events the adapter reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "adapter.hpp"

using namespace airphone_test;
using phone::Process;
using phone::Root;

namespace {

Json::Value parse(const std::string& text) { return parse_event(text); }

// Compares whole lines, so a journal entry has to match with its arguments and its result.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The journal from the first line that equals `first` on.
std::vector<std::string> from(const std::vector<std::string>& lines, const std::string& first) {
    // The first match counts. When `first` is missing the result is empty, so the caller's
    // comparison fails and shows the journal lines it expected.
    auto it = std::find(lines.begin(), lines.end(), first);
    return std::vector<std::string>(it, lines.end());
}

// Goes in through the host's send socket and not through a service, so it can stand for "nothing
// came before this".
const std::string kMarker = R"({"groupId":"tstGrp","eventId":0})";

// The host with an adapter, the ping tool and a registration file.
struct Phone {
    // The default asks for no pings, so that tests about other things log in without the ping
    // tool. `pingAnswers` holds one answer per run, and `stackAnswers` holds pairs of a stack call
    // and its result, such as {"Mtc_CliLogin", "1"}.
    explicit Phone(const std::string& regAttrs = R"(pingMaxCount="0" pingMinCount="0")",
                   const std::vector<std::string>& pingAnswers = {},
                   const std::vector<std::string>& stackAnswers = {}) {
        root.write_file(
            "/etc/com.dravinelto.vowifi/conf/register_settings.xml",
            R"(<operators><operator mcc="310" mnc="{260}" )" + regAttrs + "/></operators>\n");
        std::string answers;
        for (auto& a : pingAnswers) answers += a + "\n";
        // The file is left out when no answers are given. It is written, like the settings above,
        // before the host is started below.
        if (!answers.empty()) root.write_file("/data/misc/ping/answers", answers);
        // Steps through the pairs. The bound i + 1 < size keeps both halves of a pair inside the
        // list.
        for (size_t i = 0; i + 1 < stackAnswers.size(); i += 2)
            root.write_file("/data/misc/ims/answers/" + stackAnswers[i],
                            stackAnswers[i + 1] + "\n");
        install_ping(root);
        // The order matters: the files and the ping tool have to be in place before the host runs,
        // and the adapter needs a host to connect to.
        host = std::make_unique<Process>(root, host_argv());
        adapter = std::make_unique<Adapter>(root);
    }
    // Open, start and the account settings, all accepted.
    void updated() {
        // The three commands share one write and are run in that order. The line awaited below
        // belongs to the settings, the last of them, so a login written afterwards finds the
        // account set up.
        ASSERT_TRUE(adapter->write(reg_open() + reg_start() + reg_settings("Pa55w0rd")));
        ASSERT_TRUE(
            host->wait_line("Notify the register Event result original EvntId: 2, result: 1"));
    }
    std::string fire(const std::vector<std::string>& fields) { return ims_fire(root, fields); }
    std::string ims(const std::vector<std::string>& fields) { return ims_command(root, fields); }
    std::vector<std::string> journal() const { return ims_journal(root); }
    // The next event, or the marker when the library sent none before it.
    Json::Value next(phone::Duration deadline = phone::Duration(10000)) {
        // On a timeout a null value comes back, whose members read as empty text and 0. The
        // caller's checks then fail on the values instead of on a missing event.
        auto e = adapter->next_event(deadline);
        return e ? parse(*e) : Json::Value();
    }
    // Events reach the adapter in the order they were pushed, so if the marker is the next one,
    // nothing was waiting in front of it. This covers only what was pushed before the call, so
    // tests first wait for some effect of their command. The marker is consumed, which lets a test
    // call this more than once.
    bool nothingSent() {
        if (!host_send(root, kSendSocket, {kMarker})) return false;
        return adapter->next_event() == kMarker;
    }
    std::vector<std::string> pings() const {
        std::vector<std::string> out;
        // The log does not exist until the ping tool has run once, and a missing file counts as no
        // runs.
        const std::string text = root.read_file("/data/misc/ping/calls.log").value_or("");
        size_t start = 0;
        // Takes only lines that end in a newline, so a line still being written is not counted.
        for (size_t pos; (pos = text.find('\n', start)) != std::string::npos; start = pos + 1)
            out.push_back(text.substr(start, pos - start));
        return out;
    }
    // Members are destroyed in reverse order: the adapter closes its link first, then the host
    // process goes, and the root it runs in goes last.
    Root root;
    std::unique_ptr<Process> host;
    std::unique_ptr<Adapter> adapter;
};

std::string login(const std::string& local, const std::string& pcscf, int ipv4 = 1, int sos = 0,
                  int relogin = 0) {
    // The numbers go in without quotes and the addresses with them. login("fd00::2", "fd00::1", 0,
    // 1) asks for an IPv6 emergency login: arg1 is 1 and arg2 is 0.
    return R"({"groupId":"mtcRegGrp","eventId":3,"args":{"arg1":)" + std::to_string(sos) +
           R"(,"arg2":)" + std::to_string(ipv4) + R"(,"arg3":")" + local + R"(","arg4":")" + pcscf +
           R"(","arg5":"8.8.8.8","arg6":)" + std::to_string(relogin) + "}}";
}

// Checks the three members that name an event. They are EXPECTs, so one mismatch still shows the
// other two and the caller goes on to its own checks.
void expectEvent(const Json::Value& e, const std::string& group, int id, const std::string& name) {
    EXPECT_EQ(e["groupId"].asString(), group);
    EXPECT_EQ(e["eventId"].asInt(), id);
    EXPECT_EQ(e["eventName"].asString(), name);
}

// At most three pings are allowed and one answer is enough. The first run fails and the second
// succeeds, so the third must not happen, and the login follows.
TEST(Registration, LoginPingsThePcscfConfiguresTheAddressesAndLogsIn) {
    Phone p(R"(pingMaxCount="3" pingMinCount="1")", {"fail", "ok"});
    p.updated();
    ASSERT_TRUE(p.adapter->write(login("10.0.0.2", "10.0.0.1")));
    // The login is the last call of the sequence, so once it is in the journal the pings and the
    // settings before it can be compared without another wait.
    ASSERT_TRUE(phone::wait_until(
        [&] { return contains(p.journal(), "Mtc_CliLogin(256, \"10.0.0.2\", 5, 1) = 0"); }));
    EXPECT_EQ(p.pings(), (std::vector<std::string>{"ping -c 1 -w 5 -I 10.0.0.2 10.0.0.1",
                                                   "ping -c 1 -w 5 -I 10.0.0.2 10.0.0.1"}));
    // The comparison runs to the end of the journal, so a call that is missing, added or moved
    // fails it. The addresses have to be set and applied before the login that uses them.
    EXPECT_EQ(
        from(p.journal(), "Mtc_ProvDbSetManualIp(1) = 0"),
        (std::vector<std::string>{
            "Mtc_ProvDbSetManualIp(1) = 0", "Mtc_CliDbSetApplyChange(1) = 0",
            "Mtc_CliDbSetUseIpv4(1) = 0", "Mtc_CliDbSetXcapcLocalIp(\"10.0.0.2\") = 0",
            "Mtc_CliDbSetXcapcDnsServIp(\"8.8.8.8\") = 0", "Mtc_CliDbSetLocalIp(\"10.0.0.2\") = 0",
            "Mtc_CliDbSetSipRegIp(\"10.0.0.1\") = 0", "Mtc_CliDbApplyAll() = 0",
            "Mtc_ProfSaveProvision() = 0", "Mtc_CliLogin(256, \"10.0.0.2\", 5, 1) = 0"}));
    // The accepted login call alone sends no event. Only the stack's callback, fired next,
    // produces login_ok.
    EXPECT_TRUE(p.nothingSent());
    ASSERT_EQ(p.fire({"2", "4"}), "ok");
    const Json::Value ok = p.next();
    expectEvent(ok, "mtcRegGrp", 9, "login_ok");
    // 4294967295 is 2^32 - 1, a 32-bit value with all bits set. It does not fit a signed int, so
    // the member is read as unsigned.
    EXPECT_EQ(ok["args"]["state_code"].asUInt(), 4294967295u);
    EXPECT_EQ(ok["args"]["retry_after"].asUInt(), 0u);
}

// The same command takes three ways through the stack: with arg1 set it becomes Mtc_CliEmReg, with
// arg6 set Mtc_CliRelogin, which is passed the local address but no attempt number, and otherwise
// Mtc_CliLogin as in the test above.
TEST(Registration, Ipv6EmergencyAndReloginUseTheirOwnStackCalls) {
    Phone p;
    p.updated();
    ASSERT_TRUE(p.adapter->write(login("fd00::2", "fd00::1", 0, 1)));
    ASSERT_TRUE(phone::wait_until(
        [&] { return contains(p.journal(), "Mtc_CliEmReg(256, \"fd00::2\", 5, 1) = 0"); }));
    // An IPv6 address has a setter of its own, unlike the Mtc_CliDbSetLocalIp seen with IPv4.
    EXPECT_TRUE(contains(p.journal(), "Mtc_CliDbSetLocalIpv6(\"fd00::2\") = 0"));
    ASSERT_TRUE(p.adapter->write(login("10.0.0.2", "10.0.0.1", 1, 0, 1)));
    ASSERT_TRUE(phone::wait_until(
        [&] { return contains(p.journal(), "Mtc_CliRelogin(256, \"10.0.0.2\") = 0"); }));
}

// One login that has to fail. `updated` tells whether the account settings are sent first, and
// `pings` is the exact number of ping runs, which shows how far the login got. `eventName` tells
// the two kinds of failure apart: cliLogin comes from a login that ends before the stack's login
// call, login_failed from the later step.
struct LoginFailure {
    const char* label;
    std::string regAttrs;
    std::vector<std::string> pingAnswers;
    std::vector<std::string> stackAnswers;
    bool updated;
    std::string local;
    std::string pcscf;
    int ipv4;
    std::string eventName;
    int stateCode;
    size_t pings;
};
void PrintTo(const LoginFailure& c, std::ostream* os) { *os << c.label; }

class LoginFailures : public ::testing::TestWithParam<LoginFailure> {};

// The failure has to give one event and no more, so nothingSent() follows once that event has been
// read.
TEST_P(LoginFailures, GiveOneEventAndNoLogin) {
    const auto& c = GetParam();
    Phone p(c.regAttrs, c.pingAnswers, c.stackAnswers);
    if (c.updated) p.updated();
    ASSERT_TRUE(p.adapter->write(login(c.local, c.pcscf, c.ipv4)));
    const Json::Value e = p.next();
    expectEvent(e, "mtcRegGrp", 10, c.eventName);
    EXPECT_EQ(e["args"]["state_code"].asInt(), c.stateCode);
    EXPECT_EQ(e["args"]["retry_after"].asInt(), 0);
    EXPECT_EQ(p.pings().size(), c.pings);
    EXPECT_TRUE(p.nothingSent());
    // Only a cliLogin failure must leave the stack's login call out of the journal. In
    // StackRefusesTheLogin the call is made and refused, so the check would not hold there.
    if (c.eventName == "cliLogin") {
        for (auto& l : p.journal()) EXPECT_EQ(l.find("Mtc_CliLogin("), std::string::npos) << l;
    }
}

// Up to two runs with one answer needed. PcscfUnreachable therefore expects two runs before the
// login is given up.
const std::string kPing11 = R"(pingMaxCount="2" pingMinCount="1")";
// The address cases expect zero pings: a host name, an address with shell text behind it and an
// IPv4 address in an IPv6 login are refused before the ping tool is started. The login_failed
// cases turn the pings off with a count of 0 so that the login gets past that step.
// BeforeTheSettings differs from the other cliLogin cases by its state code 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginFailures,
    ::testing::Values(
        LoginFailure{"PcscfUnreachable",
                     kPing11,
                     {"fail"},
                     {},
                     true,
                     "10.0.0.2",
                     "10.0.0.1",
                     1,
                     "cliLogin",
                     1,
                     2},
        LoginFailure{"NotALiteralAddress",
                     kPing11,
                     {},
                     {},
                     true,
                     "10.0.0.2",
                     "pcscf.example",
                     1,
                     "cliLogin",
                     1,
                     0},
        LoginFailure{"ShellTextIsNotAnAddress",
                     kPing11,
                     {},
                     {},
                     true,
                     "10.0.0.2",
                     "10.0.0.1;reboot",
                     1,
                     "cliLogin",
                     1,
                     0},
        LoginFailure{
            "WrongFamily", kPing11, {}, {}, true, "10.0.0.2", "10.0.0.1", 0, "cliLogin", 1, 0},
        LoginFailure{"StackRefusesTheLogin",
                     R"(pingMaxCount="0")",
                     {},
                     {"Mtc_CliLogin", "1"},
                     true,
                     "10.0.0.2",
                     "10.0.0.1",
                     1,
                     "login_failed",
                     3,
                     0},
        LoginFailure{"EmptyLocalAddress",
                     R"(pingMaxCount="0")",
                     {},
                     {},
                     true,
                     "",
                     "10.0.0.1",
                     1,
                     "login_failed",
                     3,
                     0},
        LoginFailure{"BeforeTheSettings",
                     kPing11,
                     {},
                     {},
                     false,
                     "10.0.0.2",
                     "10.0.0.1",
                     1,
                     "cliLogin",
                     0,
                     0}),
    [](const auto& info) { return std::string(info.param.label); });

// The ping tool is told to hang. The login must still end in the same event as an unreachable
// address, which takes longer than next() waits by default, hence the 20 s.
TEST(Registration, APingThatHangsIsKilledAndReaped) {
    Phone p(R"(pingMaxCount="1" pingMinCount="1")", {"hang"});
    p.updated();
    ASSERT_TRUE(p.adapter->write(login("10.0.0.2", "10.0.0.1")));
    const Json::Value e = p.next(phone::Duration(20000));
    expectEvent(e, "mtcRegGrp", 10, "cliLogin");
    EXPECT_TRUE(p.host->wait_line("error: no answer in time"));
}

// The last argument of Mtc_CliLogin is the attempt number. The command makes attempt 1, and each
// failure with 57603 starts the next one by itself, up to 5.
TEST(Registration, Failure57603RetriesTheLoginUntilTheFifthAttempt) {
    Phone p;
    p.updated();
    ASSERT_TRUE(p.adapter->write(login("10.0.0.2", "10.0.0.1")));
    ASSERT_TRUE(phone::wait_until(
        [&] { return contains(p.journal(), "Mtc_CliLogin(256, \"10.0.0.2\", 5, 1) = 0"); }));
    for (int attempt = 2; attempt <= 5; ++attempt) {
        // The journal is read right after the answer to fire(), without a wait. The test thus
        // counts on the callback, including the new login it makes, being finished when "ok" comes
        // back.
        ASSERT_EQ(p.fire({"2", "2", "57603"}), "ok");
        EXPECT_TRUE(contains(p.journal(), "Mtc_CliLogin(256, \"10.0.0.2\", 5, " +
                                              std::to_string(attempt) + ") = 0"));
    }
    // Four failures have been swallowed by now. The fifth, fired next, finds no attempt left and
    // is reported to the adapter.
    EXPECT_TRUE(p.nothingSent());
    ASSERT_EQ(p.fire({"2", "2", "57603"}), "ok");
    const Json::Value e = p.next();
    expectEvent(e, "mtcRegGrp", 10, "login_failed");
    EXPECT_EQ(e["args"]["state_code"].asUInt(), 57603u);
    // Any other code is reported at once.
    ASSERT_EQ(p.fire({"2", "2", "403"}), "ok");
    EXPECT_EQ(p.next()["args"]["state_code"].asUInt(), 403u);
}

// One stack callback and the event it becomes. `fields` is what goes to the control socket. When
// `eventId` is 0 the members below it are not looked at.
struct CallbackCase {
    const char* label;
    std::vector<std::string> fields;
    int eventId;  // 0: no event
    std::string eventName;
    unsigned stateCode;
    unsigned retryAfter;
};
void PrintTo(const CallbackCase& c, std::ostream* os) { *os << c.label; }

class RegistrationCallbacks : public ::testing::TestWithParam<CallbackCase> {};

// No account settings are sent first, so these events depend on the callback alone.
TEST_P(RegistrationCallbacks, BecomeTheirEvents) {
    const auto& c = GetParam();
    Phone p;
    ASSERT_EQ(p.fire(c.fields), "ok");
    if (c.eventId == 0) {
        EXPECT_TRUE(p.nothingSent());
        return;
    }
    const Json::Value e = p.next();
    expectEvent(e, "mtcRegGrp", c.eventId, c.eventName);
    EXPECT_EQ(e["args"]["state_code"].asUInt(), c.stateCode);
    EXPECT_EQ(e["args"]["retry_after"].asUInt(), c.retryAfter);
}

// RetryAfter300 and RetryAfter301 are the two sides of a limit: 300 is kept quiet, 301 is reported
// with its value. Not every number is passed on. RefreshFailed brings 408 but reports 4294967295,
// ServiceLogout brings 600 but reports a retry_after of 0, and StateChanged reports its second
// value, 7, and not its first.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationCallbacks,
    ::testing::Values(
        CallbackCase{"RegisterOk", {"2", "1"}, 0, "", 0, 0},
        CallbackCase{"RegisterFailed", {"2", "2", "486"}, 10, "login_failed", 486, 0},
        CallbackCase{"ServiceLoginOk", {"2", "4"}, 9, "login_ok", 4294967295u, 0},
        CallbackCase{"LocalLoginOk", {"2", "5"}, 0, "", 0, 0},
        CallbackCase{"LocalLoginFailed", {"2", "6", "500"}, 0, "", 0, 0},
        CallbackCase{"RetryAfter300", {"2", "7", "503", "300"}, 0, "", 0, 0},
        CallbackCase{"RetryAfter301", {"2", "7", "503", "301"}, 10, "login_failed", 503, 301},
        CallbackCase{
            "RefreshOk", {"2", "8", "0", "0", "true", "false"}, 12, "refresh_ok", 4294967295u, 0},
        CallbackCase{
            "RefreshFailed", {"2", "9", "408", "0", "true"}, 13, "refresh_failed", 4294967295u, 0},
        CallbackCase{"LocalLogout", {"2", "10"}, 0, "", 0, 0},
        CallbackCase{"ServiceLogout", {"2", "11", "5", "600", "true"}, 11, "logouted", 5, 0},
        CallbackCase{"StateChanged", {"2", "12", "1", "7"}, 14, "state_update", 7, 0},
        CallbackCase{
            "AuthOfAnotherType", {"2", "3", "1", "7", "false", "false", "bm9uY2U="}, 0, "", 0, 0},
        CallbackCase{"Unknown", {"2", "13"}, 0, "", 0, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Registration, StackEventsDriveTheClient) {
    Phone p;
    // The empty fields keep the places of unused values, so that 42 lands in the last one, which
    // has to reach Mtc_CliDrive unchanged.
    ASSERT_EQ(p.fire({"2", "0", "0", "0", "false", "false", "", "", "42"}), "ok");
    EXPECT_TRUE(contains(p.journal(), "Mtc_CliDrive(42) = 0"));
}

// The challenge goes out as an event and the adapter's answer comes back as command 99. The 7 in
// the callback has to return as the first argument of Mtc_CliEnterAkaRsp, although the adapter's
// answer does not carry it, so the library has to remember it in between.
TEST(Registration, AkaChallengeGoesToTheAdapterAndItsAnswerToTheStackUnlogged) {
    Phone p;
    const std::string nonce = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    ASSERT_EQ(p.fire({"2", "3", "2", "7", "false", "false", nonce}), "ok");
    const Json::Value e = p.next();
    expectEvent(e, "mtcRegGrp", 98, "auth_challenge_req");
    EXPECT_EQ(e["args"]["auth_nonce"].asString(),
              "EAABAgMEBQYHCAkKCwwNDg8QEBESExQVFhcYGRobHB0eHw==");
    const std::string answer = "2wQRIjNEBFVmd4gEmaq7zA==";
    ASSERT_TRUE(p.adapter->write(
        R"({"groupId":"mtcRegGrp","eventId":99,"args":{"arg1":0,"arg2":")" + answer + "\"}}"));
    const std::string entered =
        R"(Mtc_CliEnterAkaRsp(7, "11223344", "55667788", "99aabbcc", "") = 0)";
    // The answer is split into three values for the stack. The last argument stays empty, as it is
    // used only when the SIM reports a synchronisation failure.
    ASSERT_TRUE(phone::wait_until([&] { return contains(p.journal(), entered); }));
    // The log may name the tag of the answer. Waiting for this line also makes sure that the log
    // has reached the point where a secret could appear.
    ASSERT_TRUE(p.host->wait_line("Get the challenge response: TAG = DB"));
    // Looks for the three values as hex and for the start of the answer as the adapter wrote it,
    // so neither form may be in a log line.
    for (auto& line : p.host->lines())
        for (const char* secret : {"11223344", "55667788", "99aabbcc", "2wQRIjNE"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_TRUE(p.nothingSent());
}

// No challenge came first, so the remembered number is still 0. Only the last argument is filled,
// and the stack's scripted result 1 counts as a refusal: the client is closed and the adapter gets
// login_failed with code 3.
TEST(Registration, AkaAnswerTheStackRefusesResetsAndReportsLoginFailed) {
    Phone p({}, {}, {"Mtc_CliEnterAkaRsp", "1"});
    ASSERT_TRUE(p.adapter->write(
        R"({"groupId":"mtcRegGrp","eventId":99,"args":{"arg1":0,"arg2":"3APerQE="}})"));
    const Json::Value e = p.next();
    expectEvent(e, "mtcRegGrp", 10, "login_failed");
    EXPECT_EQ(e["args"]["state_code"].asUInt(), 3u);
    EXPECT_TRUE(contains(p.journal(), R"(Mtc_CliEnterAkaRsp(0, "", "", "", "dead01") = 1)"));
    EXPECT_TRUE(contains(p.journal(), "Mtc_CliClose() = 0"));
}

TEST(Registration, RefreshLogoutAndGeolocation) {
    Phone p;
    // Neighbouring raw strings are joined by the compiler, so four commands go out in one write.
    // The logout comes last, and waiting for its journal line means the other three are done.
    ASSERT_TRUE(p.adapter->write(
        R"({"groupId":"mtcRegGrp","eventId":4,"args":{"arg1":4,"arg2":"aa:bb:cc"}})"
        R"({"groupId":"mtcRegGrp","eventId":7,"args":{"arg1":1}})"
        R"({"groupId":"mtcRegGrp","eventId":8,"args":{"arg1":1.5,"arg2":-2.25}})"
        R"({"groupId":"mtcRegGrp","eventId":5})"));
    ASSERT_TRUE(phone::wait_until([&] { return contains(p.journal(), "Mtc_CliLogout() = 0"); }));
    // The access network info loses its colons on the way, "aa:bb:cc" becoming "aabbcc". The
    // refresh has to come after the new values have been applied.
    EXPECT_EQ(
        from(p.journal(), "Mtc_CliDbSetAccNetType(4, -1) = 0"),
        (std::vector<std::string>{
            "Mtc_CliDbSetAccNetType(4, -1) = 0", "Mtc_CliDbSetAccNetInfo(\"aabbcc\") = 0",
            "Mtc_CliDbApplyAll() = 0", "Mtc_CliRefresh() = 0", "Mtc_CallDbSetGeolocEnable(1) = 0",
            "Mtc_CallDbSetGeoLoc(1.5, -2.25) = 0", "Mtc_CliLogout() = 0"}));
    EXPECT_TRUE(p.nothingSent());
    // None of the four argument lists may have been refused, fractions and negative coordinates
    // included.
    EXPECT_EQ(p.host->count_lines("is incorrected"), 0u);
}

// This reuses event 13 of the failed refresh callback, but under the command's name, with state
// code 0 and without a retry_after member. The empty arg2 is accepted here.
TEST(Registration, ARefreshTheStackRefusesIsReported) {
    Phone p({}, {}, {"Mtc_CliRefresh", "1"});
    ASSERT_TRUE(
        p.adapter->write(R"({"groupId":"mtcRegGrp","eventId":4,"args":{"arg1":4,"arg2":""}})"));
    const Json::Value e = p.next();
    expectEvent(e, "mtcRegGrp", 13, "cliRefresh");
    EXPECT_EQ(e["args"]["state_code"].asInt(), 0);
    EXPECT_FALSE(e["args"].isMember("retry_after"));
}

// ---- SMS ---------------------------------------------------------------------------------

std::string sendSms(int ref, const std::string& smsc = "+15550000", int report = 1) {
    // `ref` is the message reference that the later events carry back, and `smsc` may be empty to
    // provoke a refusal.
    return R"({"groupId":"mtcSmsGrp","eventId":0,"args":{"arg1":")" + smsc +
           R"(","arg2":"+15551234","arg3":0,"arg4":)" + std::to_string(ref) +
           R"(,"arg5":"0011000b915155214365f70000aa0141","arg6":1,"arg7":1,"arg8":)" +
           std::to_string(report) + "}}";
}
// The numbers are the adapter's. ackSms(1, 0) reaches the stack as "1, 0", while ackSms(0, 41)
// arrives there as "2, 41".
std::string ackSms(int success, int cause) {
    return R"({"groupId":"mtcSmsGrp","eventId":1,"args":{"arg1":)" + std::to_string(success) +
           R"(,"arg2":)" + std::to_string(cause) + "}}";
}

// The id the stack gave the message sent last.
std::string sentId(Phone& p) {
    std::string id;
    // The journal ends a call with its result, so the text behind the last space is the id: "... =
    // 1" gives "1". A later matching line replaces an earlier one. If no send shows up in time the
    // id stays empty, and the caller's next step fails.
    phone::wait_until([&] {
        for (auto& l : p.journal())
            if (l.rfind("Mtc_ImPMsgSendSms(", 0) == 0) id = l.substr(l.rfind(' ') + 1);
        return !id.empty();
    });
    return id;
}

// Follows one message through: the command makes the stack send it, the control socket gives the
// stack's message its reference, and the fired result becomes the event with that reference.
TEST(Sms, SendAskedOfTheStackAndItsSuccessReported) {
    Phone p;
    ASSERT_TRUE(p.adapter->write(sendSms(7)));
    const std::string id = sentId(p);
    ASSERT_EQ(id, "1");
    const auto j = p.journal();
    const auto sent = from(j, "Mtc_CliDbSetImDeliReportEnable(1) = 0");
    // Guards the indexes 1 and 2 used below.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[1], R"(Mtc_UriFormatX("+15550000", 0, 0) = "tel:+15550000")");
    // Only the end of the call is compared. It shows that the SMSC goes in as the formatted URI
    // from the line before, while the recipient is passed as it came.
    EXPECT_TRUE(sent[2].find(
                    R"(, "tel:+15550000", "+15551234", "0011000b915155214365f70000aa0141") = 1)") !=
                std::string::npos)
        << sent[2];
    // Sets what the stack will tell about this message when the library asks during the callback.
    // rfind("ok", 0) == 0 is a test for an answer that starts with "ok".
    ASSERT_EQ(p.ims({"message", id, "ref=7"}).rfind("ok", 0), 0u);
    ASSERT_EQ(p.fire({"4", "2", id, "1"}), "ok");
    auto raw = p.adapter->next_event();
    ASSERT_TRUE(raw);
    EXPECT_NE(raw->find('\n'), std::string::npos);  // styled
    const Json::Value e = parse(*raw);
    expectEvent(e, "mtcSmsGrp", 7, "sms_send_ok");
    EXPECT_EQ(e["args"]["sms_msg_refer"].asInt(), 7);
    // A second result for the same message finds nothing.
    ASSERT_EQ(p.fire({"4", "2", id, "1"}), "ok");
    EXPECT_TRUE(p.nothingSent());
    EXPECT_TRUE(p.host->wait_line("Can not found the sent message id: 1 with rpMessageRef: 7"));
}

// `stackCode` is what the stack reports for the failed send, and `state` is the number the adapter
// gets for it.
struct FailCase {
    const char* label;
    std::string stackCode;
    int state;
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.label; }

class SmsSendFailures : public ::testing::TestWithParam<FailCase> {};

// The event carries the TPDU that the stack holds for the message, 01020304, and not the one from
// the send command.
TEST_P(SmsSendFailures, ReportTheMappedErrorAndTheStacksTpdu) {
    Phone p;
    ASSERT_TRUE(p.adapter->write(sendSms(9)));
    const std::string id = sentId(p);
    ASSERT_EQ(p.ims({"message", id, "ref=9", "tpdu=01020304"}).rfind("ok", 0), 0u);
    ASSERT_EQ(p.fire({"4", "4", id, "1", GetParam().stackCode}), "ok");
    const Json::Value e = p.next();
    expectEvent(e, "mtcSmsGrp", 9, "sms_send_fail");
    EXPECT_EQ(e["args"]["sms_msg_refer"].asInt(), 9);
    EXPECT_EQ(e["args"]["sms_msg_pdu"].asString(), "01020304");
    EXPECT_EQ(e["args"]["sms_state"].asInt(), GetParam().state);
}

// 59914 and 59916 have translations of their own, 332 and 331. A small code such as 42 is passed
// on as it is. Anything else tried here, 60000 as well as 0, becomes 500.
INSTANTIATE_TEST_SUITE_P(Cases, SmsSendFailures,
                         ::testing::Values(FailCase{"Timeout", "59914", 332},
                                           FailCase{"NoNetwork", "59916", 331},
                                           FailCase{"RpCause", "42", 42},
                                           FailCase{"Other", "60000", 500},
                                           FailCase{"Zero", "0", 500}),
                         [](const auto& info) { return std::string(info.param.label); });

// Message 5 was never described to the stack, so there is no reference to report. The whole args
// object is compared, which means that an additional member would fail the test.
TEST(Sms, ResultsWithoutAReferenceCarryOnlyTheOutcome) {
    Phone p;
    ASSERT_EQ(p.fire({"4", "2", "5", "3"}), "ok");
    Json::Value e = p.next();
    expectEvent(e, "mtcSmsGrp", 7, "sms_send_ok");
    EXPECT_EQ(e["args"], parse(R"({"sms_result":true})"));
    ASSERT_EQ(p.fire({"4", "4", "5", "3", "42"}), "ok");
    e = p.next();
    expectEvent(e, "mtcSmsGrp", 9, "sms_send_fail");
    EXPECT_EQ(e["args"], parse(R"({"sms_result":false})"));
}

// Three sends share one write: one without an SMSC, one good, and one with the reference of the
// good one, which still has no result.
TEST(Sms, ASendWithoutSmscOrWithAReferenceInFlightIsRefused) {
    Phone p;
    ASSERT_TRUE(p.adapter->write(sendSms(3, "") + sendSms(5) + sendSms(5)));
    // This refusal belongs to the last of the three commands, so the journal read next already
    // holds any send they caused.
    ASSERT_TRUE(p.host->wait_line("Refuse the sms with msgRef[5]"));
    const auto j = p.journal();
    EXPECT_EQ(std::count_if(j.begin(), j.end(),
                            [](auto& l) { return l.rfind("Mtc_ImPMsgSendSms(", 0) == 0; }),
              1);
    EXPECT_TRUE(p.host->wait_line("The smsc is null, please check."));
    EXPECT_TRUE(p.nothingSent());
}

// No result is fired, so the library's own timer has to end the send. The 45 s are the test's
// patience and not the length of that timer.
TEST(Sms, NoResultWithinItsTimeStopsTheSendAndReportsTheTimeout) {
    Phone p;
    ASSERT_TRUE(p.adapter->write(sendSms(12)));
    const std::string id = sentId(p);
    auto raw = p.adapter->next_event(phone::Duration(45000));
    ASSERT_TRUE(raw);
    EXPECT_NE(raw->find('\n'), std::string::npos);  // styled
    const Json::Value e = parse(*raw);
    expectEvent(e, "mtcSmsGrp", 4, "sms_send_timeout");
    EXPECT_EQ(e["args"]["sms_msg_refer"].asInt(), 12);
    // Here the PDU is the one from the send command, unlike in a failure reported by the stack,
    // where it is the stack's TPDU.
    EXPECT_EQ(e["args"]["sms_msg_pdu"].asString(), "0011000b915155214365f70000aa0141");
    EXPECT_EQ(e["args"]["sms_state"].asInt(), 332);
    ASSERT_TRUE(
        phone::wait_until([&] { return contains(p.journal(), "Mtc_ImPmsgStop(" + id + ") = 0"); }));
    // A success that comes after the timeout must not produce an event, as the send has been
    // reported already.
    ASSERT_EQ(p.ims({"message", id, "ref=12"}).rfind("ok", 0), 0u);
    ASSERT_EQ(p.fire({"4", "2", id, "1"}), "ok");
    EXPECT_TRUE(p.nothingSent());
}

// Two messages come in, a received SMS and a delivery report, and both have to be acknowledged.
// The acknowledgement command does not say which one it means, so the library hands them out in
// order of arrival.
TEST(Sms, ReceivedMessagesAndReportsAreAcknowledgedOldestFirst) {
    Phone p;
    ASSERT_EQ(
        p.ims({"message", "21", "ref=1", "callid=c1", "host=h1", "gw=sip:gw1", "content=hello",
               "smsc=+1555", "sender=+1666", "tpud=68656c6c6f", "time=1700000000123", "pid=0",
               "dcs=8", "cref=77", "count=2", "seq=1", "dport=2948", "oport=9200"})
            .rfind("ok", 0),
        0u);
    ASSERT_EQ(p.ims({"message", "22", "ref=2", "callid=c2", "host=h2", "gw=sip:gw2", "tpmr=9"})
                  .rfind("ok", 0),
              0u);
    ASSERT_EQ(p.fire({"4", "0", "21", "0"}), "ok");
    ASSERT_EQ(p.fire({"4", "3", "22", "0"}), "ok");
    auto received = p.adapter->next_event();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->find('\n'), std::string::npos);  // one compact line
    const Json::Value want =
        parse(R"({"groupId":"mtcSmsGrp","eventId":5,"eventName":"sms_recv_msg","args":{)"
              R"("sms_msg_content":"hello","sms_msg_smsc":"+1555","sms_msg_sender":"+1666",)"
              R"("sms_msg_tpud":"68656c6c6f","sms_msg_time":1700000000123,"sms_msg_pid":0,)"
              R"("sms_msg_dcs":8,"sms_msg_refer":77,"sms_msg_seq":1,"sms_msg_count":2,)"
              R"("sms_msg_port_dest":2948,"sms_msg_port_orig":9200}})");
    EXPECT_EQ(parse(*received), want) << *received;
    auto report = p.adapter->next_event();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->find('\n'), std::string::npos);
    EXPECT_EQ(parse(*report), parse(R"({"groupId":"mtcSmsGrp","eventId":8,)"
                                    R"("eventName":"sms_deliver_ok","args":{"sms_msg_refer":9}})"));

    // Three acknowledgements for two waiting messages: the third finds the list empty, and its log
    // line shows that all three have been handled.
    ASSERT_TRUE(p.adapter->write(ackSms(1, 0) + ackSms(0, 41) + ackSms(1, 0)));
    ASSERT_TRUE(
        p.host->wait_line("Can not acknowledge the last incoming sms as the list is empty."));
    std::vector<std::string> acks;
    // Cuts off the first argument, up to the first comma, and keeps the rest of the call for the
    // comparison.
    for (auto& l : p.journal())
        if (l.rfind("Mtc_PmsgSendSmsAckX(", 0) == 0) acks.push_back(l.substr(l.find(", ") + 2));
    EXPECT_EQ(acks, (std::vector<std::string>{R"("c1", "h1", "sip:gw1", 1, 0) = 0)",
                                              R"("c2", "h2", "sip:gw2", 2, 41) = 0)"}));
}

// Reference 4 is received twice, so it waits twice, but its call can be answered only once. The
// first acknowledgement uses it up, the second finds no call and drops that entry, and the third
// goes to reference 5. That makes two stack calls from three commands.
TEST(Sms, AnAcknowledgementWithNoWaitingMessageIsDroppedAndTheNextOneGoesOn) {
    Phone p;
    ASSERT_EQ(p.ims({"message", "31", "ref=4", "callid=c4"}).rfind("ok", 0), 0u);
    ASSERT_EQ(p.ims({"message", "32", "ref=5", "callid=c5"}).rfind("ok", 0), 0u);
    ASSERT_EQ(p.fire({"4", "0", "31", "0"}), "ok");
    ASSERT_EQ(p.fire({"4", "0", "31", "0"}), "ok");  // the same reference again
    ASSERT_EQ(p.fire({"4", "0", "32", "0"}), "ok");
    ASSERT_TRUE(p.adapter->write(ackSms(1, 0) + ackSms(1, 0) + ackSms(1, 0)));
    ASSERT_TRUE(p.host->wait_line("Can not found the pcCall for this rpMessageRef: 4"));
    ASSERT_TRUE(phone::wait_until([&] {
        const auto j = p.journal();
        return std::count_if(j.begin(), j.end(),
                             [](auto& l) { return l.rfind("Mtc_PmsgSendSmsAckX(", 0) == 0; }) == 2;
    }));
    auto j = p.journal();
    // Searches from the end for the newest acknowledgement, which has to be the one for c5. If the
    // second command had left its entry in the list, the third would not have got there.
    auto last = std::find_if(j.rbegin(), j.rend(),
                             [](auto& l) { return l.rfind("Mtc_PmsgSendSmsAckX(", 0) == 0; });
    EXPECT_NE(last->find("\"c5\""), std::string::npos) << *last;
}

// Each report is numbered by the library and not by the adapter. The count starts at 0 and goes
// back to 0 after 255, so the 258 reports run through 0 to 255 and then 0 and 1.
TEST(Sms, MemoryStatusReportsCountTheirReferenceRoundTo255) {
    Phone p;
    std::string all = sendSms(1);  // the SMSC the reports go to
    for (int i = 0; i < 258; ++i)
        all +=
            R"({"groupId":"mtcSmsGrp","eventId":3,"args":{"arg1":)" + std::to_string(i % 2) + "}}";
    ASSERT_TRUE(p.adapter->write(all));
    std::vector<std::string> refs;
    ASSERT_TRUE(phone::wait_until([&] {
        // The journal is read anew in each round, so the lines collected in the round before have
        // to go first.
        refs.clear();
        for (auto& l : p.journal())
            if (l.rfind("Mtc_ImPMsgSendSmsSmma(", 0) == 0) refs.push_back(l);
        return refs.size() == 258;
    }));
    for (int i = 0; i < 258; ++i) {
        // For i = 257 the tail ends in "1, 1) = 0": reference 257 % 256 = 1, then the status 257 %
        // 2 = 1 from the command.
        const std::string tail = R"(, "tel:+15550000", )" + std::to_string(i % 256) + ", " +
                                 std::to_string(i % 2) + ") = 0";
        const std::string& got = refs[static_cast<size_t>(i)];
        EXPECT_NE(got.find(tail), std::string::npos) << got;
    }
}

// ---- callbacks that the stack makes from inside a call -----------------------------------

struct InsideCase {
    const char* label;
    std::vector<std::string> setup;   // control commands, one word per field
    std::vector<std::string> during;  // NAME KIND ARG...
    std::string command;              // what makes the stack call NAME
    // The group and id of the event that the callback, not the command, has to bring to the
    // adapter.
    std::string group;
    int eventId;
};
void PrintTo(const InsideCase& c, std::ostream* os) { *os << c.label; }

class CallbacksInsideStackCalls : public ::testing::TestWithParam<InsideCase> {};

// The stack is told to fire a callback while the library is still inside the named call. If the
// library held a lock over that call which the callback needs as well, the two would wait for each
// other, and no event would come before next() gives up.
TEST_P(CallbacksInsideStackCalls, CompleteAndReachTheAdapter) {
    const auto& c = GetParam();
    Phone p;
    if (!c.setup.empty()) {
        ASSERT_EQ(p.ims(c.setup).rfind("ok", 0), 0u);
    }
    // The control command is the word "during", then the name of the stack call, then the same
    // fields that fire() takes.
    std::vector<std::string> during{"during"};
    during.insert(during.end(), c.during.begin(), c.during.end());
    ASSERT_EQ(p.ims(during), "ok");
    ASSERT_TRUE(p.adapter->write(c.command));
    const Json::Value e = p.next();
    EXPECT_EQ(e["groupId"].asString(), c.group);
    EXPECT_EQ(e["eventId"].asInt(), c.eventId);
    // The host still runs commands afterwards.
    ASSERT_TRUE(p.adapter->write(R"({"groupId":"mtcRegGrp","eventId":5})"));
    EXPECT_TRUE(p.host->wait_line("Try to start the de-register process."));
}

// Leads through both Mtc_CliDbSetAccNetInfo and Mtc_CliRefresh, so it serves two of the cases
// below.
const std::string kRefresh = R"({"groupId":"mtcRegGrp","eventId":4,"args":{"arg1":4,"arg2":"x"}})";
const std::string kAck = ackSms(1, 0);
const std::string kSmma = R"({"groupId":"mtcSmsGrp","eventId":3,"args":{"arg1":1}})";

// Each command is chosen because it makes the stack call named in the same case.
// ReceivedInsideReport needs message 41 described beforehand so that the callback has something to
// read. ResultInsideDeliveryReportSwitch names message 9, which has no reference, so the result is
// reported with its outcome alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallbacksInsideStackCalls,
    ::testing::Values(
        InsideCase{"LoginOkInsideOpen", {}, {"Mtc_CliOpen", "2", "4"}, reg_open(), "mtcRegGrp", 9},
        InsideCase{"FailureInsideRefresh",
                   {},
                   {"Mtc_CliRefresh", "2", "2", "486"},
                   kRefresh,
                   "mtcRegGrp",
                   10},
        InsideCase{"AkaInsideAccNetInfo",
                   {},
                   {"Mtc_CliDbSetAccNetInfo", "2", "3", "2", "7", "false", "false",
                    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="},
                   kRefresh,
                   "mtcRegGrp",
                   98},
        InsideCase{"RetryInsideClose",
                   {},
                   {"Mtc_CliClose", "2", "2", "486"},
                   R"({"groupId":"mtcRegGrp","eventId":6})",
                   "mtcRegGrp",
                   10},
        InsideCase{"ReceivedInsideReport",
                   {"message", "41", "ref=1"},
                   {"Mtc_ImPMsgSendSmsSmma", "4", "0", "41", "0"},
                   kSmma,
                   "mtcSmsGrp",
                   5},
        InsideCase{"ResultInsideDeliveryReportSwitch",
                   {},
                   {"Mtc_CliDbSetImDeliReportEnable", "4", "2", "9", "3"},
                   sendSms(4),
                   "mtcSmsGrp",
                   7}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- ePDG tunnels ------------------------------------------------------------------------

const std::string kImsi = "310260123456789";

std::string s2bStart(int type, int subId = 1, const std::string& vplmn = "310260", int netId = 100,
                     const std::string& imsi = kImsi, const std::string& lastEpdg = "") {
    // `type` is a set of bits: 1 is the normal tunnel and 4 the ut one, so 3 asks for two types at
    // once. The home network is fixed at 310260, the same one that the settings files and the
    // first digits of kImsi use, while `vplmn` can name another visited one.
    return R"({"groupId":"mtcS2bGrp","eventId":0,"args":{"arg1":)" + std::to_string(type) +
           R"(,"arg2":)" + std::to_string(subId) + R"(,"arg3":)" + std::to_string(netId) +
           R"(,"arg4":"310260","arg5":")" + vplmn + R"(","arg6":")" + imsi +
           R"(","arg7":"acc","arg8":"10.0.0.9","arg9":")" + lastEpdg + R"(","arg10":false}})";
}
std::string s2bStop(int session, int handover = 0, int force = 0) {
    return R"({"groupId":"mtcS2bGrp","eventId":1,"args":{"arg1":)" + std::to_string(session) +
           R"(,"arg2":)" + std::to_string(handover) + R"(,"arg3":)" + std::to_string(force) + "}}";
}
std::string s2bCommand(int id, int session, const std::string& more = "") {
    // `more` follows the session number directly and has to start with a comma, as in
    // R"(,"arg2":1)".
    return R"({"groupId":"mtcS2bGrp","eventId":)" + std::to_string(id) + R"(,"args":{"arg1":)" +
           std::to_string(session) + more + "}}";
}

// A Phone with tunnel settings. `apnType` lists the types that the one APN carries, which decides
// whether a second request can share a tunnel, and `profile` goes into the profile element as
// attributes.
struct Tunnels : Phone {
    explicit Tunnels(const std::string& apnType = "normal",
                     const std::string& profile =
                         R"(preTunnelAddrs="a.example,b.example,c.example,d.example,e.example")",
                     const std::vector<std::string>& stackAnswers = {})
        : Phone(R"(pingMaxCount="0")", {}, stackAnswers) {
        // The base class has started the host by now, so these settings appear while it runs. No
        // tunnel command may be written before this is done.
        root.write_file("/etc/com.dravinelto.vowifi/conf/security_settings.xml",
                        R"(<operators><operator mcc="310" mnc="{260}" epdgFormatType="1">)"
                        R"(<apns><apn type=")" +
                            apnType + R"(" name="ims"/></apns><profile )" + profile +
                            "/></operator></operators>\n");
    }
    // Starts a tunnel and returns its session id from the progress event.
    int start(const std::string& command) {
        // An ASSERT cannot be used in a function that returns a value, so a failed write is
        // recorded and the caller goes on with what next() gives.
        EXPECT_TRUE(adapter->write(command));
        const Json::Value e = next();
        expectEvent(e, "mtcS2bGrp", 8, "attach_progressing");
        return e["args"]["session_id"].asInt();
    }
    // Each line ends with the stack's result, which is the session id of the tunnel.
    std::vector<std::string> starts() const {
        std::vector<std::string> out;
        for (auto& l : journal())
            if (l.rfind("Mtc_S2bStart(", 0) == 0) out.push_back(l);
        return out;
    }
};

// The visited network 310410 differs from the home network 310260, which has to show in two
// different ePDG names: mnc260 for home and mnc410 for visited. The identity keeps to the home
// network.
TEST(Tunnels, StartPushesEverySettingInOrderThenTheAttachSucceeds) {
    Tunnels t;
    const int session = t.start(s2bStart(1, 1, "310410"));
    // The comparison begins where the account is opened and runs to the end of the journal. Of the
    // five ping addresses in the profile only the first three are pushed, and the start comes
    // last, because the stack reads the settings pushed before it.
    const auto j = from(t.journal(), "Mtc_CliOpen(\"acc\") = 0");
    std::vector<std::string> want = {
        "Mtc_CliOpen(\"acc\") = 0",
        "Mtc_S2bDbSetIdUri(\"0310260123456789@nai.epc.mnc260.mcc310.3gppnetwork.org\") = 0",
        "Mtc_S2bDbSetHPLMNFQDN(\"epdg.epc.mnc260.mcc310.pub.3gppnetwork.org\") = 0",
        "Mtc_S2bDbSetVPLMNFQDN(\"epdg.epc.mnc410.mcc310.pub.3gppnetwork.org\") = 0",
        "Mtc_S2bDbSetNetId(100) = 0",
        "Mtc_S2bDbSetApn(\"ims\") = 0",
        "Mtc_S2bDbSetSFQDN(\"\") = 0",
        "Mtc_S2bDbSetFqdnPriorityValue(0) = 0",
        "Mtc_S2bDbSetIDrValue(2) = 0",
        "Mtc_S2bDbSetSuptPrePing(0) = 0",
        "Mtc_S2bDbSetPreTunnelPingAddr1(\"a.example\") = 0",
        "Mtc_S2bDbSetPreTunnelPingAddr2(\"b.example\") = 0",
        "Mtc_S2bDbSetPreTunnelPingAddr3(\"c.example\") = 0",
        "Mtc_S2bDbSetUseAlarmManager(0) = 0",
        "Mtc_S2bDbSetUsePcscfIpv4(0) = 0",
        "Mtc_S2bDbSetSuptMobike(0) = 0",
        "Mtc_S2bDbSetSuptFastReauth(0) = 0",
        "Mtc_S2bDbSetSuptRedirect(0) = 0",
        "Mtc_S2bDbSetDNSIpv4(1) = 0",
        "Mtc_S2bDbSetDNSCache(0) = 0",
        "Mtc_S2bDbSetHasProposal2(0) = 0",
        "Mtc_S2bDbSetHasEspFragment(1) = 0",
        "Mtc_S2bDbSetIkeDscpValue(48) = 0",
        "Mtc_S2bDbSetIkeImeiPayloadTypeValue(0) = 0",
        "Mtc_S2bDbSetEncrType(12) = 0",
        "Mtc_S2bDbSetEncrKeyLen(128) = 0",
        "Mtc_S2bDbSetIntegType(2) = 0",
        "Mtc_S2bDbSetPrfType(2) = 0",
        "Mtc_S2bDbSetDHType(2) = 0",
        "Mtc_S2bDbSetEapType(0) = 0",
        "Mtc_S2bDbSetIpsecEncrType(12) = 0",
        "Mtc_S2bDbSetIpsecEncrKeyLen(128) = 0",
        "Mtc_S2bDbSetIpsecIntegType(2) = 0",
        "Mtc_S2bDbSetIpConfigReqType(0) = 0",
        "Mtc_S2bDbSetConfigReqType(\"3,10,20,21\") = 0",
        "Mtc_S2bDbSetIpsecRekeyTime(86400) = 0",
        "Mtc_S2bDbSetIkeRekeyTime(86400) = 0",
        "Mtc_S2bDbSetIkeRekeyJitter(1800) = 0",
        "Mtc_S2bDbSetIkeReauthTime(86400) = 0",
        "Mtc_S2bDbSetDpdTime(120) = 0",
        "Mtc_S2bDbSetNatKeepAliveTime(20) = 0",
        "Mtc_S2bDbSetResendTimerType(0) = 0",
        "Mtc_S2bDbSetResendTime(2) = 0",
        "Mtc_S2bDbSetResendCount(5) = 0",
        "Mtc_CliStart() = 0",
        "Mtc_S2bStart(\"10.0.0.9\", \"acc\", \"\", 0) = " + std::to_string(session)};
    EXPECT_EQ(j, want);

    ASSERT_EQ(
        t.ims({"tunnel", std::to_string(session), "ipv4=10.1.1.2", "ipv6=fd00::5", "dns4=8.8.8.8",
               "dns6=::", "pcscf4=10.2.2.2,0.0.0.0,10.2.2.3", "pcscf6=::,fd00::7"})
            .rfind("ok", 0),
        0u);
    ASSERT_EQ(t.fire({"3", "0", std::to_string(session)}), "ok");
    const Json::Value ok = t.next();
    expectEvent(ok, "mtcS2bGrp", 6, "attach_successed");
    EXPECT_EQ(ok["args"]["session_id"].asInt(), session);
    EXPECT_EQ(ok["args"]["sec_apn"].asString(), "ims");
    EXPECT_EQ(ok["args"]["sec_local_ip4"].asString(), "10.1.1.2");
    EXPECT_EQ(ok["args"]["sec_local_ip6"].asString(), "fd00::5");
    EXPECT_EQ(ok["args"]["sec_pcscf_ip4"].asString(), "10.2.2.2;10.2.2.3");
    EXPECT_EQ(ok["args"]["sec_pcscf_ip6"].asString(), "fd00::7");
    EXPECT_EQ(ok["args"]["sec_dns_ip4"].asString(), "8.8.8.8");
    EXPECT_EQ(ok["args"]["sec_dns_ip6"].asString(), "");
    EXPECT_EQ(ok["args"]["sec_pref_ip4"].asInt(), 0);  // both: the pushed "pcscfPrefIPv4"
    EXPECT_EQ(ok["args"]["sec_s2b_type"].asInt(), 1);
    // Asks for the state after the attach, which is 2. A tunnel that is still being set up answers
    // 1, as a later test shows.
    ASSERT_TRUE(t.adapter->write(s2bCommand(2, session)));
    const Json::Value state = t.next();
    expectEvent(state, "mtcS2bGrp", 11, "attach_state");
    EXPECT_EQ(state["args"]["state_code"].asInt(), 2);
}

// A start that must not lead to a tunnel. `type` is repeated here because the answer has to carry
// the type that was asked for.
struct RefusedStart {
    const char* label;
    std::string command;
    std::vector<std::string> stackAnswers;
    int type;
};
void PrintTo(const RefusedStart& c, std::ostream* os) { *os << c.label; }

class RefusedStarts : public ::testing::TestWithParam<RefusedStart> {};

// A refused start gives no progress event, so the command is written directly and not through
// start(), which would wait for one.
TEST_P(RefusedStarts, AnswerS2bStartWithMinusTwoAndStartNothing) {
    const auto& c = GetParam();
    Tunnels t("normal", "", c.stackAnswers);
    ASSERT_TRUE(t.adapter->write(c.command));
    const Json::Value e = t.next();
    expectEvent(e, "mtcS2bGrp", 0, "s2b_start");
    EXPECT_EQ(e["args"]["session_id"].asInt(), -1);
    EXPECT_EQ(e["args"]["state_code"].asInt(), -2);
    EXPECT_EQ(e["args"]["sec_s2b_type"].asInt(), c.type);
    // With a scripted answer the stack itself may be what refuses, and the start call can then be
    // in the journal. Only refusals made by the library are held to have started nothing.
    if (c.stackAnswers.empty()) {
        EXPECT_TRUE(t.starts().empty());
    }
}

// Type 4 is refused here because its subscriber has no tunnel yet. Elsewhere the same command
// works once a normal tunnel has been started.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedStarts,
    ::testing::Values(RefusedStart{"TwoTypesAtOnce", s2bStart(3), {}, 3},
                      RefusedStart{"UtWithoutATunnelOfItsSubscriber", s2bStart(4), {}, 4},
                      RefusedStart{"NegativeNetId", s2bStart(1, 1, "310260", -1), {}, 1},
                      RefusedStart{"NoImsi", s2bStart(1, 1, "310260", 100, ""), {}, 1},
                      RefusedStart{"AccountNotOpened", s2bStart(1), {"Mtc_CliOpen", "1"}, 1},
                      RefusedStart{"StackRefusesTheStart", s2bStart(1), {"Mtc_S2bStart", "-1"}, 1}),
    [](const auto& info) { return std::string(info.param.label); });

// The second request gets a session of its own without a second start in the stack. It goes
// through progress and success like a real one and reports the addresses of the tunnel it shares.
TEST(Tunnels, AnotherTypeSharesATunnelWhoseApnCarriesItAndItsStopLeavesTheTunnel) {
    Tunnels t("normal,sos,ut,mms");
    const int first = t.start(s2bStart(1));
    ASSERT_EQ(
        t.ims({"tunnel", std::to_string(first), "ipv4=10.1.1.2", "pcscf4=10.2.2.2"}).rfind("ok", 0),
        0u);
    ASSERT_EQ(t.fire({"3", "0", std::to_string(first)}), "ok");
    expectEvent(t.next(), "mtcS2bGrp", 6, "attach_successed");
    const int shared = t.start(s2bStart(4));
    // A shared session is numbered 5500 above the tunnel it belongs to, so tunnel 1 gives 5501.
    EXPECT_EQ(shared, first + 5500);
    EXPECT_EQ(t.starts().size(), 1u);
    const Json::Value ok = t.next();
    expectEvent(ok, "mtcS2bGrp", 6, "attach_successed");
    EXPECT_EQ(ok["args"]["session_id"].asInt(), shared);
    EXPECT_EQ(ok["args"]["sec_local_ip4"].asString(), "10.1.1.2");
    EXPECT_EQ(ok["args"]["sec_pcscf_ip4"].asString(), "10.2.2.2");
    // The tunnel has only an IPv4 P-CSCF address, so IPv4 is preferred here. With both families
    // the test above expects 0.
    EXPECT_EQ(ok["args"]["sec_pref_ip4"].asInt(), 1);
    EXPECT_EQ(ok["args"]["sec_s2b_type"].asInt(), 4);
    // The next event is attach_stopped at once, since only the shared session ends. The tunnel
    // below it still answers with state 2.
    ASSERT_TRUE(t.adapter->write(s2bStop(shared)));
    const Json::Value stopped = t.next();
    expectEvent(stopped, "mtcS2bGrp", 9, "attach_stopped");
    EXPECT_EQ(stopped["args"]["state_code"].asInt(), 53760);
    ASSERT_TRUE(t.adapter->write(s2bCommand(2, first)));
    EXPECT_EQ(t.next()["args"]["state_code"].asInt(), 2);
}

TEST(Tunnels, ASharedSessionIdNeverTakesTheIdOfARealTunnel) {
    Tunnels t("normal,sos,ut,mms");
    // Scripts the ids of two real tunnels. A session shared with tunnel 1 would get 1 + 5500 =
    // 5501, which the second tunnel already has.
    ASSERT_EQ(t.ims({"answer", "Mtc_S2bStart", "1", "5501"}).rfind("ok", 0), 0u);
    ASSERT_EQ(t.start(s2bStart(1)), 1);
    // This tunnel belongs to another subscriber with another IMSI, so the shared request that
    // follows is for tunnel 1.
    ASSERT_EQ(t.start(s2bStart(1, 2, "310260", 100, "310260999999999")), 5501);
    const int shared = t.start(s2bStart(4));
    EXPECT_NE(shared, 5501);
    EXPECT_NE(shared, 1);
    // The real tunnel is still there and still its own.
    ASSERT_TRUE(t.adapter->write(s2bCommand(2, 5501)));
    const Json::Value state = t.next();
    EXPECT_EQ(state["args"]["session_id"].asInt(), 5501);
    EXPECT_EQ(state["args"]["state_code"].asInt(), 1);
}

// The APN carries only the normal type, so the ut request cannot share and the stack is asked for
// two tunnels.
TEST(Tunnels, AnApnOfOtherTypesGetsATunnelOfItsOwn) {
    Tunnels t("normal");
    t.start(s2bStart(1));
    t.start(s2bStart(4));
    EXPECT_EQ(t.starts().size(), 2u);
}

// Failure 53764 makes the next start move on to the following address in the stack's list. After
// the third address it begins again with the first, so four failures give e2, e3, e1, e2.
TEST(Tunnels, AfterFailure53764TheNextStartsRotateThroughTheStacksAddresses) {
    Tunnels t;
    // The "*" gives the address list to whatever tunnel is started and not to one session.
    ASSERT_EQ(t.ims({"tunnel", "*", "epdg=e1,e2,e3"}).rfind("ok", 0), 0u);
    int session = t.start(s2bStart(1));
    std::vector<std::string> used;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(t.fire({"3", "1", std::to_string(session), "53764"}), "ok");
        const Json::Value failed = t.next();
        expectEvent(failed, "mtcS2bGrp", 7, "attach_failed");
        EXPECT_EQ(failed["args"]["state_code"].asInt(), 53764);
        session = t.start(s2bStart(1));
        const std::string last = t.starts().back();
        // The address is the argument behind the account. The search text is 7 characters long,
        // and an address such as "e2" takes 4 with its quotes.
        used.push_back(last.substr(last.find("\"acc\", ") + 7, 4));
    }
    EXPECT_EQ(used, (std::vector<std::string>{"\"e2\"", "\"e3\"", "\"e1\"", "\"e2\""}));
}

// A stop is answered twice: by the reply that the request was accepted, and later by the event
// that the tunnel has ended. The stack is left silent here, so the library has to end the tunnel
// on its own and report code -6.
TEST(Tunnels, AStopTheStackNeverConfirmsEndsAfterFiveSeconds) {
    Tunnels t;
    const int session = t.start(s2bStart(2));
    ASSERT_TRUE(t.adapter->write(s2bStop(session)));
    const Json::Value reply = t.next();
    expectEvent(reply, "mtcS2bGrp", 1, "s2b_stop");
    EXPECT_EQ(reply["args"]["state_code"].asInt(), 1);
    EXPECT_TRUE(contains(t.journal(), "Mtc_S2bStop(" + std::to_string(session) + ", 0, 1) = 0"));
    // The clock starts after the reply was read, when part of the five seconds has already passed.
    // The lower bound of 3900 ms leaves a little over a second for that.
    const auto sent = std::chrono::steady_clock::now();
    const Json::Value stopped = t.next(phone::Duration(15000));
    expectEvent(stopped, "mtcS2bGrp", 9, "attach_stopped");
    EXPECT_EQ(stopped["args"]["state_code"].asInt(), -6);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(3900));
    // Without a word from the stack, the library also has to have the tunnel's IPsec state
    // deleted.
    EXPECT_TRUE(
        contains(t.journal(), "Mtc_S2bDeleteIpsec(" + std::to_string(session) + ", 0) = 0"));
}

TEST(Tunnels, AConfirmedStopIsReportedWithTheStacksCode) {
    Tunnels t;
    const int session = t.start(s2bStart(2));
    ASSERT_TRUE(t.adapter->write(s2bStop(session)));
    expectEvent(t.next(), "mtcS2bGrp", 1, "s2b_stop");
    // The same callback kind reports a failed attach in the rotation test. Here a stop was asked
    // for, so it has to come out as attach_stopped with the stack's code.
    ASSERT_EQ(t.fire({"3", "1", std::to_string(session), "53773"}), "ok");
    const Json::Value stopped = t.next();
    expectEvent(stopped, "mtcS2bGrp", 9, "attach_stopped");
    EXPECT_EQ(stopped["args"]["state_code"].asInt(), 53773);
    // The stop timer went with the request: nothing more comes.
    EXPECT_TRUE(t.nothingSent());
}

// A stop that fails at once. `known` tells whether the session exists, and `code` is what the
// attach_stopped event has to carry.
struct StopFailure {
    const char* label;
    std::vector<std::string> stackAnswers;
    bool known;
    int handover;
    int code;
};
void PrintTo(const StopFailure& c, std::ostream* os) { *os << c.label; }

class StopFailures : public ::testing::TestWithParam<StopFailure> {};

// Even a failed stop ends with an attach_stopped event. The reply before it has code 2, where an
// accepted stop has 1.
TEST_P(StopFailures, AnswerWithFailureAndReportTheStop) {
    const auto& c = GetParam();
    Tunnels t("normal", "", c.stackAnswers);
    const int session = t.start(s2bStart(2));
    // Adding 77 gives an id that no tunnel of this test has.
    const int target = c.known ? session : session + 77;
    ASSERT_TRUE(t.adapter->write(s2bStop(target, c.handover)));
    const Json::Value reply = t.next();
    expectEvent(reply, "mtcS2bGrp", 1, "s2b_stop");
    EXPECT_EQ(reply["args"]["state_code"].asInt(), 2);
    const Json::Value stopped = t.next();
    expectEvent(stopped, "mtcS2bGrp", 9, "attach_stopped");
    EXPECT_EQ(stopped["args"]["session_id"].asInt(), target);
    EXPECT_EQ(stopped["args"]["state_code"].asInt(), c.code);
}

// The stack's refusal is the same in the last two cases. Only the handover flag of the command
// turns code 53960 into 53959.
INSTANTIATE_TEST_SUITE_P(
    Cases, StopFailures,
    ::testing::Values(StopFailure{"UnknownSession", {}, false, 0, -1},
                      StopFailure{"StackRefuses", {"Mtc_S2bStop", "1"}, true, 0, 53960},
                      StopFailure{"StackRefusesAHandover", {"Mtc_S2bStop", "1"}, true, 1, 53959}),
    [](const auto& info) { return std::string(info.param.label); });

// Two tunnels belong to subscriber 7 and one to subscriber 8. Stopping the normal one has to stop
// both of subscriber 7 and leave the other alone. The APN does not carry ut, so that request has a
// real tunnel of its own to stop.
TEST(Tunnels, StoppingTheNormalTunnelStopsEveryRequestOfItsSubscriber) {
    Tunnels t("normal");
    const int normal = t.start(s2bStart(1, 7));
    const int ut = t.start(s2bStart(4, 7));
    const int other = t.start(s2bStart(2, 8, "310260", 100, "310260999999999"));
    ASSERT_TRUE(t.adapter->write(s2bStop(normal)));
    expectEvent(t.next(), "mtcS2bGrp", 1, "s2b_stop");
    // The journal is read once the reply has come, when the stop calls have been made.
    const auto j = t.journal();
    EXPECT_TRUE(contains(j, "Mtc_S2bStop(" + std::to_string(normal) + ", 0, 1) = 0"));
    EXPECT_TRUE(contains(j, "Mtc_S2bStop(" + std::to_string(ut) + ", 0, 1) = 0"));
    for (auto& l : j) EXPECT_NE(l, "Mtc_S2bStop(" + std::to_string(other) + ", 0, 1) = 0");
}

// Here RAND and AUTN come from the stack as two values, and the library joins them into one nonce
// for the adapter. The adapter's answer is taken apart again for the stack.
TEST(Tunnels, TheAkaChallengeGoesThroughTheAdapterAndItsAnswerToTheStack) {
    Tunnels t;
    const int session = t.start(s2bStart(1));
    const std::string rand = "AAECAwQFBgcICQoLDA0ODw==";  // bytes 0-15
    const std::string autn = "EBESExQVFhcYGRobHB0eHw==";  // bytes 16-31
    ASSERT_EQ(t.fire({"3", "2", std::to_string(session), "0", "0", rand, autn}), "ok");
    const Json::Value req = t.next();
    expectEvent(req, "mtcS2bGrp", 10, "attach_authReq");
    EXPECT_EQ(req["args"]["sec_akanonce"].asString(),
              "EAABAgMEBQYHCAkKCwwNDg8QEBESExQVFhcYGRobHB0eHw==");
    ASSERT_TRUE(t.adapter->write(s2bCommand(5, session, R"(,"arg2":"2wQRIjNEBFVmd4gEmaq7zA==")")));
    const Json::Value reply = t.next();
    EXPECT_EQ(reply["eventId"].asInt(), 5);
    EXPECT_EQ(reply["args"]["state_code"].asInt(), 1);
    // The same answer text as in the registration test, but this stack call takes the three values
    // in the opposite order: "99aabbcc" comes first here and last there.
    EXPECT_TRUE(contains(t.journal(), "Mtc_S2bAuthEnterAka(" + std::to_string(session) +
                                          R"(, "99aabbcc", "55667788", "11223344", "") = 0)"));
    for (auto& line : t.host->lines())
        for (const char* secret : {"11223344", "55667788", "99aabbcc"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    // A synchronisation failure passes AUTS alone.
    ASSERT_TRUE(t.adapter->write(s2bCommand(5, session, R"(,"arg2":"3APerQE=")")));
    // Takes the reply to this command off the queue, so that the next event read is the one for
    // the short RAND.
    t.next();
    EXPECT_TRUE(contains(t.journal(), "Mtc_S2bAuthEnterAka(" + std::to_string(session) +
                                          R"(, "", "", "", "dead01") = 0)"));
    // A RAND too short for the SIM's command fails the attach.
    ASSERT_EQ(t.fire({"3", "2", std::to_string(session), "0", "0", "AAEC", autn}), "ok");
    const Json::Value failed = t.next();
    expectEvent(failed, "mtcS2bGrp", 7, "attach_failed");
    EXPECT_EQ(failed["args"]["state_code"].asInt(), -2);
}

// Switch and delete of a known session send no event, while the same kind of command for an
// unknown session is answered, so the adapter can tell that it failed.
TEST(Tunnels, StateSwitchAndDeleteOfKnownAndUnknownSessions) {
    Tunnels t;
    const int session = t.start(s2bStart(1));
    const std::string sid = std::to_string(session);
    ASSERT_TRUE(t.adapter->write(s2bCommand(3, session, R"(,"arg2":1)") + s2bCommand(4, session)));
    // The delete was written behind the switch, so its journal line means that both have been run.
    ASSERT_TRUE(phone::wait_until(
        [&] { return contains(t.journal(), "Mtc_S2bDeleteIpsec(" + sid + ", 0) = 0"); }));
    EXPECT_TRUE(contains(t.journal(), "Mtc_S2bSwitchLogin(" + sid + ", 0) = 0"));
    EXPECT_TRUE(t.nothingSent());
    // A state request for an unknown session gives two events: the state itself as -1, and then a
    // reply under the command's own id.
    ASSERT_TRUE(t.adapter->write(s2bCommand(2, 999)));
    const Json::Value state = t.next();
    expectEvent(state, "mtcS2bGrp", 11, "attach_state");
    EXPECT_EQ(state["args"]["state_code"].asInt(), -1);
    const Json::Value reply = t.next();
    expectEvent(reply, "mtcS2bGrp", 2, "s2b_state");
    EXPECT_EQ(reply["args"]["state_code"].asInt(), 1);
    ASSERT_TRUE(t.adapter->write(s2bCommand(4, 999)));
    expectEvent(t.next(), "mtcS2bGrp", 4, "s2b_dele_tunel");
}

}  // namespace

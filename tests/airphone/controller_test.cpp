// The controller in its host process: what Start and Stop ask of the IMS stack, how
// commands of each group are routed, the stack's callbacks, and what never reaches the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adapter.hpp"
#include "faults/faults.hpp"

using namespace airphone_test;
using phone::Process;
using phone::Root;

namespace {

// Each test runs the host as its own process over a private Root and observes it through two
// records: the journal of calls made to the IMS stack and the lines the host logs. Commands enter
// as JSON through an Adapter, while stack callbacks are raised with ims_fire. The tests
// synchronise on a log line or on process exit before they read a record, since the host works
// concurrently with them. With host_argv(1) the host stops its controller and exits once its
// adapter has left, which is how the stop sequence is triggered.
const std::vector<std::string> kStartCalls = {
    // the call service's construction: the media framework and the video devices
    "Zmf_OnIntialize() = 0",
    "camdrvInit(\"Ovrit\", 0, 0) = 0",
    "renderInit() = 0",
    // the call service's initialisation
    "Mtc_CliCfgSetImsbrdEnable(1) = 0",
    "Mtc_CliCfgSetLogDir(\"/data/data/com.dravinelto.vowifi/log\") = 0",
    "Mtc_ModCmcc_Register() = 0",
    "Mtc_CliInit(\"/data/data/com.dravinelto.vowifi/profiles\") = 0",
    // the callbacks: call, conference, registration, SMS, S2b, supplementary services
    "VowifiMtcCbRegister(0, fn) = 0",
    "VowifiMtcCbRegister(5, fn) = 0",
    "Java_com_davuzed_lemon_callback_MtcCallCb_initCallback(null, null)",
    "VowifiMtcCbRegister(1, fn) = 0",
    "Java_com_davuzed_lemon_callback_MtcConfCb_initCallback(null, null)",
    "VowifiMtcCbRegister(2, fn) = 0",
    "Java_com_davuzed_lemon_callback_MtcCliCb_initCallback(null, null)",
    "VowifiMtcCbRegister(4, fn) = 0",
    "Java_com_davuzed_lemon_callback_MtcImCb_initCallback(null, null)",
    "VowifiMtcCbRegister(3, fn) = 0",
    "Java_com_davuzed_lemon_callback_MtcS2bCb_initCallback(null, null)",
    "VowifiMtcCbRegister(6, fn) = 0",
    "VowifiMtcCbRegister(7, fn) = 0",
    "Java_com_davuzed_lemon_callback_MtcSupsCb_initCallback(null, null)",
    "Java_com_davuzed_lemon_callback_MtcGbaCb_initCallback(null, null)",
};
// The callback groups are destroyed in the order they were initialised. These ten entries are
// compared right behind the 22 start entries, so a stack call slipped in between start and stop
// also fails the test.
const std::vector<std::string> kStopCalls = {
    "Java_com_davuzed_lemon_callback_MtcCallCb_destroyCallback(null, null)",
    "Java_com_davuzed_lemon_callback_MtcConfCb_destroyCallback(null, null)",
    "Java_com_davuzed_lemon_callback_MtcCliCb_destroyCallback(null, null)",
    "Java_com_davuzed_lemon_callback_MtcImCb_destroyCallback(null, null)",
    "Java_com_davuzed_lemon_callback_MtcS2bCb_destroyCallback(null, null)",
    "Java_com_davuzed_lemon_callback_MtcSupsCb_destroyCallback(null, null)",
    "Java_com_davuzed_lemon_callback_MtcGbaCb_destroyCallback(null, null)",
    // the call service goes last
    "Zmf_OnTerminate() = 0",
    "camdrvTerm() = 0",
    "renderTerm() = 0",
};

// Indices of the lines that contain each text, in the order of `texts`; -1 when absent.
std::vector<long> positions(const std::vector<std::string>& lines,
                            const std::vector<std::string>& texts) {
    // Each text is searched from the top of the log, so its entry is the first line holding it,
    // whatever was found for the texts before it.
    std::vector<long> out;
    for (auto& t : texts) {
        auto it = std::find_if(lines.begin(), lines.end(),
                               [&](auto& l) { return l.find(t) != std::string::npos; });
        // Indices count from 0, so -1 cannot be mistaken for a match on the first line.
        out.push_back(it == lines.end() ? -1 : it - lines.begin());
    }
    return out;
}

TEST(StartStop, MakeTheStackCallsInOrder) {
    Root root;
    Process host(root, host_argv(1));
    // The journal is complete only after this line; read earlier, it could hold just part of the
    // start calls.
    ASSERT_TRUE(host.wait_out_line("airhost: started"));
    // Whole vectors are compared, so a missing, extra, reordered or differently parameterised call
    // fails.
    EXPECT_EQ(ims_journal(root), kStartCalls);
    {
        // The scope ends the adapter's connection, and that makes the host stop. The stop calls
        // are therefore journalled after this block.
        Adapter adapter(root);
        ASSERT_TRUE(adapter.connected());
    }
    // Waiting for the exit guarantees that the journal and the log have received their last
    // entries before they are read.
    ASSERT_EQ(host.wait_exit(), 0);
    auto all = kStartCalls;
    all.insert(all.end(), kStopCalls.begin(), kStopCalls.end());
    EXPECT_EQ(ims_journal(root), all);

    const auto lines = host.lines();
    // The texts are listed in the order expected in the log, because the loop below compares
    // neighbours.
    const auto pos = positions(
        lines,
        {"Control start is beginning...", "Control load service libraries is done!",
         "Control initial service configure is done!", "Control start timer service is done!",
         "Control set callback is done!", "Control start is done!", "Control is stoping...",
         "Stop, dlclose library: 0", "Stop, dlclose library: 1", "Stop, dlclose library: 2",
         "Stop, dlclose library: 3", "Control stop is done!"});
    for (size_t i = 0; i < pos.size(); ++i) {
        // The presence check is needed besides the order check: if entry 3 were -1, entry 4 would
        // still compare as greater than it.
        EXPECT_GE(pos[i], 0) << "missing log " << i;
        if (i > 0) {
            EXPECT_GT(pos[i], pos[i - 1]) << "log " << i << " out of order";
        }
    }
    // The log is read after the exit, so a late line would be counted too.
    EXPECT_EQ(host.count_lines("dlopen library"), 0u);
}

// The fault hold turns a race into a fixed order: the timeout is already on its way when the stop
// begins, and the stop may finish only after the service has handled it.
TEST(StartStop, StopWaitsForATimeoutBeingDelivered) {
    Root root;
    // The number in an answer file becomes the return value of the stack function it is named
    // after, so here Mtc_CliClose returns 1.
    root.write_file("/data/misc/ims/answers/Mtc_CliClose", "1\n");
    faults::Request request;
    request.record = "/data/faults.log";
    // The hold is tied to a log text: reaching it writes "hold " plus that text to the record file
    // and delays the host for hold_ms.
    request.hold = "going to NOTIFY TIMEOUT";
    request.hold_ms = 3000;
    phone::Options options;
    // The fault request travels in the environment, so it must be in the options before the
    // process is created.
    options.env = faults::environment(request);
    Process host(root, host_argv(1), options);
    {
        Adapter adapter(root);
        // A reset whose close fails arms the kill timer of 1 s; its timeout is held on its
        // way to the service.
        ASSERT_TRUE(adapter.write(R"({"groupId":"mtcRegGrp","eventId":6})"));
        // The adapter must not leave before the hold is recorded. Otherwise the stop could begin
        // with the timer still pending, and no delivery would be in progress to wait for.
        ASSERT_TRUE(phone::wait_until([&] {
            const auto lines = faults::record(root.host("/data/faults.log"));
            return std::find(lines.begin(), lines.end(), "hold " + request.hold) != lines.end();
        }));
    }  // the adapter leaves: the host stops its controller while the timeout is held
    // The deadline of 20 s leaves ample room for the hold of 3 s that the stop has to sit out.
    EXPECT_EQ(host.wait_exit(phone::Duration(20000)), 0);
    const auto lines = host.lines();
    // Unlike positions(), a text that is absent yields lines.size(), an index past the last line,
    // so it compares as later than the lines that exist.
    const auto at = [&](const std::string& text) {
        return std::find_if(
                   lines.begin(), lines.end(),
                   [&](const std::string& l) { return l.find(text) != std::string::npos; }) -
               lines.begin();
    };
    EXPECT_LT(at("Control is stoping..."), at("RegService Handle the timeout message"));
    EXPECT_LT(at("RegService Handle the timeout message"), at("Control stop is done!"));
    // Were the stop line missing, its index would be lines.size() and the check above would still
    // pass; this one catches that.
    EXPECT_LT(at("Control stop is done!"), static_cast<std::ptrdiff_t>(lines.size()));
}

// A refused module registration must cost only the client initialisation: the host still reports
// that it started and goes on to register its callbacks.
TEST(StartStop, AStackThatRefusesTheModuleSkipsTheClientInit) {
    Root root;
    root.write_file("/data/misc/ims/answers/Mtc_ModCmcc_Register", "1\n");
    Process host(root, host_argv());
    ASSERT_TRUE(host.wait_out_line("airhost: started"));
    EXPECT_TRUE(host.wait_line("Mtc_ModCmcc_Register fail!"));
    const auto journal = ims_journal(root);
    EXPECT_NE(std::find(journal.begin(), journal.end(), "Mtc_ModCmcc_Register() = 1"),
              journal.end());
    // The search is for the bare function name, so a call with a different profile path would be
    // found as well.
    for (auto& l : journal) EXPECT_EQ(l.find("Mtc_CliInit"), std::string::npos);
    // Type 7 is the last VowifiMtcCbRegister call of the normal start, so finding it shows that
    // the sequence ran on past the refusal.
    EXPECT_NE(std::find(journal.begin(), journal.end(), "VowifiMtcCbRegister(7, fn) = 0"),
              journal.end());
}

// One command and the log line that proves which executor received it. The commands are chosen to
// end in a logged result without an answer to the adapter.
struct RouteCase {
    const char* label;
    std::string command;
    std::string log;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the label instead of the
// bytes of the struct.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.label; }

class Routing : public ::testing::TestWithParam<RouteCase> {};

TEST_P(Routing, EachGroupReachesItsExecutorAndNothingIsSentBack) {
    const auto& c = GetParam();
    Root root;
    Process host(root, host_argv());
    Adapter adapter(root);
    ASSERT_TRUE(adapter.write(c.command));
    // The command has to be handled before the marker is sent. Otherwise the marker could overtake
    // an event that the command produced.
    ASSERT_TRUE(host.wait_line(c.log)) << c.log;
    // The first event the adapter gets is the host's own marker: the command sent none.
    const std::string marker = R"({"groupId":"tstGrp","eventId":0})";
    // The marker goes out through the host's own sending side, so it queues behind whatever the
    // host had sent before.
    ASSERT_TRUE(host_send(root, kSendSocket, {marker}));
    EXPECT_EQ(adapter.next_event(), marker);
    EXPECT_TRUE(host.running());
}

// The Sys cases cover a missing second argument, an empty object and an array where a string
// belongs, which share one log line. In EnvelopeWrongType the eventId is an object, so it is
// logged as 0, and the command is skipped although its group is known. The labels become test
// names and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, Routing,
    ::testing::Values(
        RouteCase{"Call", R"({"groupId":"mtcCallGrp","eventId":3,"args":{"arg1":1}})",
                  "CallService arguments list of eventId=3 is incorrected, skip it!"},
        RouteCase{"Reg", R"({"groupId":"mtcRegGrp","eventId":50,"args":{"arg1":"acc"}})",
                  "RegService, eventId=50 is not supported, skip it!"},
        RouteCase{"Sms", R"({"groupId":"mtcSmsGrp","eventId":4})",
                  "SmsService, eventId=4 is not supported, skip it!"},
        RouteCase{"S2b", R"({"groupId":"mtcS2bGrp","eventId":1,"args":{}})",
                  "DispatchEvent the argument parse of eventId: 1 failed!"},
        RouteCase{"Ut", R"({"groupId":"mtcUtGrp","eventId":2})",
                  "NotifyEventResult of eventId: 2, skip it for the success result"},
        RouteCase{"SysMissingArgument",
                  R"({"groupId":"mtcSysGrp","eventId":1,"args":{"arg1":"310"}})",
                  "ServiceCtrl arg list of eventId: 1 is incorrect, skip it!"},
        RouteCase{"SysEmptyArgs", R"({"groupId":"mtcSysGrp","eventId":1,"args":{}})",
                  "ServiceCtrl arg list of eventId: 1 is incorrect, skip it!"},
        RouteCase{"SysWrongType",
                  R"({"groupId":"mtcSysGrp","eventId":1,"args":{"arg1":[310],"arg2":"260"}})",
                  "ServiceCtrl arg list of eventId: 1 is incorrect, skip it!"},
        RouteCase{"SysUnknownId", R"({"groupId":"mtcSysGrp","eventId":2})",
                  "ServiceCtrl eventId: 2 is not supported, skip it!"},
        RouteCase{"UnknownGroup", R"({"groupId":"mtcFaxGrp","eventId":2})",
                  "HandlerMsg: groupId=mtcFaxGrp, eventId=2 is unknown!"},
        RouteCase{"EnvelopeWrongType", R"({"groupId":"mtcUtGrp","eventId":{"n":1}})",
                  "HandlerMsg: groupId=mtcUtGrp, eventId=0 has members of a wrong type, skip it!"}),
    [](const auto& info) { return std::string(info.param.label); });

// Two JSON objects arrive in a single write with nothing between them, so the host has to split
// them itself. The parameterised suite is named Cases/Routing, which keeps it apart from this
// plain one.
TEST(Routing, UnknownGroupIsLoggedOnceAndTheNextCommandStillRuns) {
    Root root;
    Process host(root, host_argv());
    Adapter adapter(root);
    ASSERT_TRUE(
        adapter.write(R"({"groupId":"noGrp","eventId":1}{"groupId":"mtcUtGrp","eventId":9})"));
    // The second command's line serves as the barrier: once it is there, the first command has
    // been dealt with and its count can be checked.
    ASSERT_TRUE(host.wait_line("NotifyEventResult of eventId: 9, skip it for the success result"));
    EXPECT_EQ(host.count_lines("HandlerMsg: groupId=noGrp, eventId=1 is unknown!"), 1u);
}

struct FireCase {
    const char* label;
    // The first field is the callback type, with the same number as in VowifiMtcCbRegister, the
    // second is the callback id, and the rest are the arguments of that type.
    std::vector<std::string> fields;
    std::string log;
};
void PrintTo(const FireCase& c, std::ostream* os) { *os << c.label; }

class StackCallbacks : public ::testing::TestWithParam<FireCase> {};

// The start line is awaited first because the receivers are registered during start. No adapter is
// needed, as the result shows in the log.
TEST_P(StackCallbacks, ReachTheReceiverOfTheirKindOnAStackThread) {
    const auto& c = GetParam();
    Root root;
    Process host(root, host_argv());
    ASSERT_TRUE(host.wait_out_line("airhost: started"));
    EXPECT_EQ(ims_fire(root, c.fields), "ok");
    EXPECT_TRUE(host.wait_line(c.log)) << c.log;
}

// The ids run from 77 to 84, one per type, and are unsupported, so the receiver names itself and
// the id in its log. Types 0 and 5 both end in MtcCallCb, and 6 and 7 in VowifiUtService, so there
// the wording tells the two paths apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, StackCallbacks,
    ::testing::Values(
        FireCase{"Call",
                 {"0", "77", "1", "2", "3", "4", "a", "b", "5", "6"},
                 "MtcCallCb recevied unsupported callback Id=77, ignore it!"},
        FireCase{
            "Conf", {"1", "78", "1"}, "MtcConfCb recevied unsupported callback Id=78, ignore it!"},
        FireCase{"Cli",
                 {"2", "79", "0", "0", "1", "0", "x", "y", "3"},
                 "MtcRegCb recevied unsupported callback Id=79, ignore it!"},
        FireCase{"S2b",
                 {"3", "80", "1", "2"},
                 "MtcS2bService recevied unsupported callback Id: 80, ignore it!"},
        FireCase{"Im",
                 {"4", "81", "1", "2", "3"},
                 "MtcSmsService recevied unsupported callback Id=81, ignore it!"},
        FireCase{"Media",
                 {"5", "82", R"({"Width":1})"},
                 "MtcCallCb recevied unsupported media callback Id=82, ignore it!"},
        FireCase{"Sups",
                 {"6", "83"},
                 "VowifiUtService recevied unsupported sups callback Id=83, ignore it!"},
        FireCase{"Gba",
                 {"7", "84", "1", "2", "3", "n", "m"},
                 "VowifiUtService recevied unsupported gba callback Id=84, ignore it!"}),
    [](const auto& info) { return std::string(info.param.label); });

// Commands with confidential arguments are sent in one batch, and the complete log is then
// searched for their plain values.
TEST(Credentials, NeverReachTheLog) {
    Root root;
    Process host(root, host_argv());
    Adapter adapter(root);
    const std::vector<std::string> secrets = {"Pa55w0rdSecret",
                                              "UmVzQ2tJa0Fuc3dlcg==", "RWFwQWthQW5zd2Vy",
                                              "R2JhQW5zd2VyU2VjcmV0", "Pa55w0rdBroken"};
    // The adjacent literals join into one write of six commands. The fifth has a stray 1 after a
    // string and does not parse, so it tests the error path; the sixth carries no confidential
    // value and marks the end of the batch.
    ASSERT_TRUE(adapter.write(
        R"({"groupId":"mtcRegGrp","eventId":2,"args":{"arg1":1,"arg4":"user","arg6":"Pa55w0rdSecret"}})"
        R"({"groupId":"mtcRegGrp","eventId":99,"args":{"arg1":0,"arg2":"UmVzQ2tJa0Fuc3dlcg=="}})"
        R"({"groupId":"mtcS2bGrp","eventId":5,"args":{"arg1":3,"arg2":"RWFwQWthQW5zd2Vy"}})"
        R"({"groupId":"mtcUtGrp","eventId":17,"args":{"arg1":4,"arg2":"R2JhQW5zd2VyU2VjcmV0"}})"
        R"({"groupId":"mtcRegGrp","eventId":2,"args":{"arg6":"Pa55w0rdBroken" 1}})"
        R"({"groupId":"mtcUtGrp","eventId":9})"));
    ASSERT_TRUE(host.wait_line("NotifyEventResult of eventId: 9, skip it for the success result"));
    // Each command was logged, with its other arguments, and masked.
    EXPECT_EQ(host.count_lines("\"arg4\":\"user\""), 1u);
    // Four commands parse and carry a confidential value, hence four masked lines. The malformed
    // fifth and the harmless sixth add none.
    const auto executed = after_marker(host.lines(), "--> Control to execute: ");
    EXPECT_EQ(std::count_if(executed.begin(), executed.end(),
                            [](auto& l) { return l.find("******") != std::string::npos; }),
              4);
    // The parse failure is reported without quoting the input, which the search below confirms for
    // the fifth value.
    EXPECT_EQ(host.count_lines("HandlerMsg: the Json input parse failed!"), 1u);
    for (auto& line : host.lines())
        for (auto& s : secrets) EXPECT_EQ(line.find(s), std::string::npos) << line;
}

}  // namespace

// The call service in the host process: commands of "mtcCallGrp" on the adapter socket, the
// stack's answers set through its control socket, and what comes back: the stack calls in
// the journal, in order, and the result events the adapter reads.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter.hpp"

using namespace airphone_test;
using phone::Process;
using phone::Root;

namespace {

using Commands = std::vector<std::vector<std::string>>;

// nothingSent() compares this with the text the adapter reads, byte for byte, so it is kept
// compact on one line. The service's own events arrive styled over several lines and under another
// group, so neither can be taken for the other.
const std::string kMarker = R"({"groupId":"tstGrp","eventId":0})";
// Refused by the service at once: once its log line is there, every command written
// before it has been executed.
const std::string kBarrier = R"({"groupId":"mtcCallGrp","eventId":58})";
// Has to carry the same id as kBarrier. run() counts occurrences of this exact text, so if the two
// drift apart each run() waits until its timeout and fails, whatever the command under test did.
const std::string kBarrierLine = "CallService eventId=58 is not supported, skip it!";
// Path inside the test's Root. Phone puts the operator files here before it starts the host.
const std::string kConf = "/etc/com.dravinelto.vowifi/conf/";
// Where a journal line carries the service's cookie.
const std::string kCookie = "{cookie}";
const std::string kSip = "@ims.mnc001.mcc001.3gppnetwork.org;user=phone";

// The argument text goes in unescaped, so it has to be valid JSON. An empty string leaves the
// "args" member out altogether, which differs from passing "{}": call(40) gives
// {"groupId":"mtcCallGrp","eventId":40}, while call(46, "{}") sends an args object with nothing in
// it.
std::string call(int id, const std::string& args = "") {
    return R"({"groupId":"mtcCallGrp","eventId":)" + std::to_string(id) +
           (args.empty() ? "" : R"(,"args":)" + args) + "}";
}

// The success form of a result event, with its further arguments (a JSON members list).
std::string ok(int id, const std::string& members = "") {
    // The members are spliced in after return_result without their own comma: ok(2, "\"id\":1")
    // ends in "args":{"return_result":"successful","id":1}}. Member order does not matter, because
    // the tests compare parsed values.
    return R"({"groupId":"mtcCallGrp","eventId":)" + std::to_string(id) +
           R"(,"args":{"return_result":"successful")" + (members.empty() ? "" : "," + members) +
           "}}";
}

// The failure form: event 56 naming the command.
std::string failed(int id, const std::string& members = "") {
    // The event id stays 56 and the refused command moves to failed_function. Extra members, such
    // as the session id or the value that was read, depend on the command, so each case states
    // them.
    return R"({"groupId":"mtcCallGrp","eventId":56,"args":{"failed_function":)" +
           std::to_string(id) + R"(,"return_result":"failed")" +
           (members.empty() ? "" : "," + members) + "}}";
}

// DTMF results do not follow the ok()/failed() pair: a failure keeps the command's own id and
// still names the session. dtmf(8, false, 3) expects event 8 with "failed" and id 3, not event 56.
std::string dtmf(int id, bool success, unsigned callId) {
    return R"({"groupId":"mtcCallGrp","eventId":)" + std::to_string(id) +
           R"(,"args":{"return_result":")" + (success ? "successful" : "failed") + R"(","id":)" +
           std::to_string(callId) + "}}";
}

// Includes the surrounding quotes, since the journal prints text arguments and text results
// quoted. sip("+1555") can therefore be pasted straight into an expected journal line.
std::string sip(const std::string& number) { return "\"sip:" + number + kSip + "\""; }

// The host with an adapter; the journal counts from the end of the controller's start.
struct Phone {
    // The order matters: files first, then the host that reads them, then the adapter, then the
    // wait for the end of the start, then the stack's answers, and last the mark that hides
    // everything up to here from calls().
    explicit Phone(const Commands& setup = {}, const std::string& callSettings = "") {
        // Written for every test, although only those that call withAccount() need an account for
        // MCC 310 and MNC 260.
        root.write_file(kConf + "register_settings.xml",
                        R"(<operators><operator mcc="310" mnc="{260}" pingMaxCount="0" )"
                        R"(pingMinCount="0"/></operators>)"
                        "\n");
        // The caller passes only the attributes that follow mcc, for example mnc="{260}"
        // videoLevel="13". With an empty string no call settings file is written and the host runs
        // on its defaults.
        if (!callSettings.empty())
            root.write_file(kConf + "call_settings.xml", "<operators><operator mcc=\"310\" " +
                                                             callSettings + "/></operators>\n");
        // Taken before the process exists, so it is a sure lower bound for the cookie, which the
        // service reads from the clock later.
        started = std::time(nullptr);
        host = std::make_unique<Process>(root, host_argv());
        adapter = std::make_unique<Adapter>(root);
        // The fatal ASSERT macros return from the enclosing function and do not compile in a
        // constructor. A failed start is therefore only recorded here, and the remaining steps
        // still run.
        EXPECT_TRUE(host->wait_line("Control start is done!"));
        // These go to the stack's control socket, not to the service: they set what a stack
        // function will answer, or describe a session it should know.
        for (const auto& command : setup) {
            const std::string reply = ims_command(root, command);
            // A mistyped setup command would leave the stack on its default answer and make the
            // case fail in a confusing place, so the reply is checked at once. rfind with position
            // 0 tests for a prefix, so text after "ok" is allowed.
            EXPECT_EQ(reply.rfind("ok", 0), 0u) << reply;
        }
        // Drops the stack calls made during the start, and whatever the setup may have journaled,
        // from what the test compares.
        mark();
    }
    // The journal from here on is what the next commands asked.
    void mark() { base = ims_journal(root).size(); }
    // Writes `command` and waits until the service has executed it.
    void run(const std::string& command) {
        // The count is taken before the write because each earlier run() left the same line in the
        // log. Waiting merely for the line to exist would return at once on the second run() of a
        // test, before its commands were executed.
        const size_t seen = host->count_lines(kBarrierLine);
        // Command and barrier go out in one write with nothing between the JSON texts. `command`
        // may itself be several call() texts joined, and the one barrier at the end covers the
        // whole batch.
        ASSERT_TRUE(adapter->write(command + kBarrier));
        // Relies on the service executing commands in the order they were written. A failed ASSERT
        // leaves only this helper; the calling test goes on with its own checks.
        ASSERT_TRUE(phone::wait_until([&] { return host->count_lines(kBarrierLine) > seen; }));
    }
    // Reads the journal afresh on every use and does not move `base`, so after two run() calls it
    // returns the stack calls of both.
    std::vector<std::string> calls() const {
        auto all = ims_journal(root);
        // The min keeps the start iterator inside the vector if the journal is ever shorter than
        // `base`; the result is then empty instead of undefined behaviour.
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(base, all.size())),
                                        all.end());
    }
    // Takes one event off the adapter, so tests must read events in the order they were sent. An
    // empty result means that none came before the deadline.
    std::optional<Json::Value> next(phone::Duration deadline = phone::Duration(10000)) {
        auto e = adapter->next_event(deadline);
        if (!e) return std::nullopt;
        // Pins the text format the adapter sees. The comparison that follows works on the parsed
        // value, where line breaks and indentation are lost.
        EXPECT_NE(e->find('\n'), std::string::npos) << "styled, over several lines: " << *e;
        return parse_event(*e);
    }
    // Sends the marker through the host and expects it to be the very next thing the adapter
    // reads. An event sent earlier and not yet taken would come out first and make this false.
    // Call it after run() and after next() has taken the expected events; it proves the absence of
    // an event without waiting for a timeout.
    bool nothingSent() {
        if (!host_send(root, kSendSocket, {kMarker})) return false;
        // A missing event is an empty optional, which compares unequal to the marker, so silence
        // on the socket also counts as a failure.
        return adapter->next_event() == kMarker;
    }
    // Brings the account settings in (the operator files of MCC 310, MNC 260).
    void withAccount() {
        // Goes over the same adapter socket as the call commands but addresses the registration
        // side. The level tests need it because the service takes the operator's video level from
        // the account; without one the level counts as 0.
        ASSERT_TRUE(adapter->write(reg_open() + reg_start() + reg_settings("Pa55w0rd")));
        // This log line shows that the settings were taken in. Sending a level command earlier
        // would race with them and could still meet level 0.
        ASSERT_TRUE(
            host->wait_line("Notify the register Event result original EvntId: 2, result: 1"));
        // Registration makes stack calls of its own, which must not appear in front of the ones a
        // test expects.
        mark();
    }
    // Declared first so that it is destroyed last: members go in reverse order, the adapter first,
    // then the host process, then the directory tree both of them work in.
    Root root;
    std::unique_ptr<Process> host;
    std::unique_ptr<Adapter> adapter;
    std::time_t started = 0;
    // Number of journal lines that calls() skips, set by mark().
    size_t base = 0;
};

// The journal as expected, where "{cookie}" stands for the seconds of the real-time clock
// between the host's start and now, the same in every line.
void expectCalls(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
                 std::time_t from) {
    // Read once on entry. The calls under test have been executed by now, so a cookie made from
    // the clock cannot be later than this.
    const std::time_t to = std::time(nullptr);
    // Fatal, because the loop below indexes `actual` by the positions of `expected`. The whole
    // journal is printed, since a count alone would not show which call is missing or extra.
    ASSERT_EQ(actual.size(), expected.size()) << testing::PrintToString(actual);
    // Empty until the first line with a cookie has been checked; later lines are compared with the
    // value kept here.
    std::optional<long long> cookie;
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string& want = expected[i];
        // Offset of the placeholder in the expected line. The text before it is literal, so the
        // real cookie starts at the same offset in the actual line.
        const size_t at = want.find(kCookie);
        if (at == std::string::npos) {
            EXPECT_EQ(actual[i], want);
            continue;
        }
        const std::string& got = actual[i];
        // What must follow the cookie. It is matched from the end of the line, since the number's
        // length is not known in advance.
        const std::string tail = want.substr(at + kCookie.size());
        // Guarantees at least one character for the cookie. Without it the subtraction in the next
        // substr calls could wrap around, as these sizes are unsigned, and substr would then
        // throw.
        ASSERT_GT(got.size(), at + tail.size()) << got;
        EXPECT_EQ(got.substr(0, at), want.substr(0, at)) << got;
        EXPECT_EQ(got.substr(got.size() - tail.size()), tail) << got;
        // Cuts out what lies between prefix and tail. For "Mtc_SessAnswer(3, {cookie}, 1, 1) = 0"
        // the prefix has 18 characters and the tail 11, so a line of 39 leaves 39 - 11 - 18 = 10
        // digits. If the text does not start with a number, stoll throws and the test fails on the
        // exception.
        const long long value = std::stoll(got.substr(at, got.size() - tail.size() - at));
        // Both bounds are inclusive: the clock counts whole seconds, and start, first use and
        // check can fall into the same one.
        EXPECT_GE(value, from) << got;
        EXPECT_LE(value, to) << got;
        // Skipped for the first cookie of the list, which has nothing to be compared with.
        if (cookie) {
            EXPECT_EQ(value, *cookie) << "the cookie is fixed at its first use";
        }
        cookie = value;
    }
}

// ---- one command each ------------------------------------------------------------------------

struct CommandCase {
    // Becomes the last part of the test's name, so it must be unique within its suite and consist
    // of letters, digits and underscores only; GoogleTest rejects other names.
    const char* label;
    // Control commands run before the journal is marked. Each inner list is one command, given as
    // separate words or as one ready text.
    Commands setup;
    // JSON text as it goes to the adapter socket, normally built with call().
    std::string command;
    std::vector<std::string> calls;  // the journal, in order
    std::string event;               // the event sent, empty when none is
    std::string logLine;             // a line the host logs, empty when none is checked
};
// GoogleTest finds this by argument lookup, so it has to stay in the namespace of CommandCase.
// Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.label; }

// Holds no state: each case builds its own Phone, so session ids, camera handles and the cookie
// start afresh and cases may run in any order.
class CallCommands : public testing::TestWithParam<CommandCase> {};

// One body serves every command table below. An empty field in a case is not simply ignored: an
// empty `calls` demands that no stack call was made, and an empty `event` is enforced by the
// nothingSent() check. Only an empty `logLine` leaves something unchecked.
TEST_P(CallCommands, MakeTheirStackCallsAndSendTheirEvent) {
    const CommandCase& c = GetParam();
    Phone p(c.setup);
    // Returns once the barrier has been refused, so the journal holds all stack calls of the
    // command when it is read further down.
    p.run(c.command);
    // Taking the expected event here is what lets nothingSent() then detect a second, unwanted
    // one.
    if (!c.event.empty()) {
        const auto e = p.next();
        ASSERT_TRUE(e);
        EXPECT_EQ(*e, parse_event(c.event)) << e->toStyledString();
    }
    // For commands that make no stack call and send no event, this line is the only positive sign
    // of which path was taken.
    if (!c.logLine.empty()) {
        EXPECT_TRUE(p.host->wait_line(c.logLine)) << c.logLine;
    }
    expectCalls(p.calls(), c.calls, p.started);
    // Has to come after the event was read, otherwise the expected event itself would stand before
    // the marker.
    EXPECT_TRUE(p.nothingSent());
    // Several cases feed malformed arguments or failing answers; the host has to refuse them and
    // stay up.
    EXPECT_TRUE(p.host->running());
}

// Logged after "NotifyEventResult of eventId: N, " when a command succeeded and has no success
// event to send.
const std::string kSkipped = "skip it for the success result";
// Logged after the same prefix when a failure is turned into event 56.
const std::string kModified = "modify eventId for failed case";
// Expected for missing arguments, wrong JSON types and out of range values alike. In these cases
// the adapter gets no event, not even the failure form.
std::string incorrect(int id) {
    return "CallService arguments list of eventId=" + std::to_string(id) +
           " is incorrected, skip it!";
}
// With 58 this is the barrier line itself, so a case for that id would prove nothing beyond what
// run() already waits for.
std::string unsupported(int id) {
    return "CallService eventId=" + std::to_string(id) + " is not supported, skip it!";
}
// An ordinary call. arg3, arg4 and arg5 reach Mtc_SessCall in that order after the cookie. The
// text in arg2 does not appear in the journal, because the service passes its own cookie instead.
const std::string kCall = R"({"arg1":"+15551234","arg2":"c1","arg3":1,"arg4":0,"arg5":0,"arg6":0})";
// Selected by the value 1 in a command's camera argument. The quotes belong to the constant, as in
// sip().
const std::string kFront = "\"Camera 1, Facing front, Orientation 270\"";
// Selected by the value 0 in a command's camera argument.
const std::string kBack = "\"Camera 0, Facing back, Orientation 90\"";

INSTANTIATE_TEST_SUITE_P(
    Calls, CallCommands,
    testing::Values(
        CommandCase{"Call",
                    {},
                    call(2, kCall),
                    {"Mtc_UriFormatX(\"+15551234\", 0, 1) = " + sip("+15551234"),
                     "Mtc_SessCall(" + sip("+15551234") + ", {cookie}, 1, 0, 0, 0, 0) = 1"},
                    ok(2, R"("id":1)"),
                    "Establish the session call, id: 1"},
        CommandCase{"UssdCallFormatsForUssd",
                    {},
                    call(2, R"({"arg1":"*100#","arg2":"","arg3":1,"arg4":1,"arg5":1,"arg6":0})"),
                    {"Mtc_UriFormatX(\"*100#\", 1, 1) = " + sip("*100#"),
                     "Mtc_SessCall(" + sip("*100#") + ", {cookie}, 1, 1, 1, 0, 0) = 1"},
                    ok(2, R"("id":1)"),
                    ""},
        CommandCase{"EmergencyCallIsNotFormattedAndCarriesTheLocation",
                    {},
                    call(2, R"({"arg1":"112","arg2":"","arg3":1,"arg4":0,"arg5":0,"arg6":1})"),
                    {"Mtc_SessCall(\"112\", {cookie}, 1, 0, 0, 1, 0) = 1"},
                    ok(2, R"("id":1)"),
                    ""},
        CommandCase{"CallToNoNumber",
                    {},
                    call(2, R"({"arg1":"","arg2":"","arg3":1,"arg4":0,"arg5":0,"arg6":0})"),
                    {},
                    failed(2, R"("id":4294967295)"),
                    "Can not start the call for the empty number."},
        CommandCase{"CallToANumberThatDoesNotFormat",
                    {{"answer Mtc_UriFormatX \"\""}},
                    call(2, kCall),
                    {"Mtc_UriFormatX(\"+15551234\", 0, 1) = \"\""},
                    failed(2, R"("id":4294967295)"),
                    "Can not format the peerNumber: +15551234"},
        CommandCase{
            "CallTheStackRefuses",
            {{"answer", "Mtc_SessCall", "0xFFFFFFFF"}},
            call(2, kCall),
            {"Mtc_UriFormatX(\"+15551234\", 0, 1) = " + sip("+15551234"),
             "Mtc_SessCall(" + sip("+15551234") + ", {cookie}, 1, 0, 0, 0, 0) = 4294967295"},
            failed(2, R"("id":4294967295)"),
            "NotifyEventResult of eventId: 2, " + kModified},
        CommandCase{"CallWithoutItsSixthArgument",
                    {},
                    call(2, R"({"arg1":"+1555","arg2":"","arg3":1,"arg4":0,"arg5":0})"),
                    {},
                    "",
                    incorrect(2)},
        CommandCase{"CallWithATextWhereANumberBelongs",
                    {},
                    call(2, R"({"arg1":"+1555","arg2":"","arg3":"1","arg4":0,"arg5":0,"arg6":0})"),
                    {},
                    "",
                    incorrect(2)},
        CommandCase{"Geolocation",
                    {},
                    call(3, R"({"arg1":13.5,"arg2":52.25})"),
                    {"Mtc_CallDbSetGeoLoc(13.5, 52.25) = 0"},
                    "",
                    "NotifyEventResult of eventId: 3, " + kSkipped},
        CommandCase{"GeolocationRefused",
                    {{"answer", "Mtc_CallDbSetGeoLoc", "1"}},
                    call(3, R"({"arg1":1.5,"arg2":2})"),
                    {"Mtc_CallDbSetGeoLoc(1.5, 2) = 1"},
                    failed(3),
                    ""},
        CommandCase{"MicMute",
                    {},
                    call(4, R"({"arg1":3,"arg2":1})"),
                    {"Mtc_SessSetMicMute(3, 1) = 0"},
                    "",
                    ""},
        CommandCase{"TerminateAnswersWithTheSession",
                    {},
                    call(5, R"({"arg1":3,"arg2":2})"),
                    {"Mtc_SessTerm(3, 2) = 0"},
                    ok(5, R"("id":3)"),
                    ""},
        CommandCase{"TerminateRefused",
                    {{"answer", "Mtc_SessTerm", "1"}},
                    call(5, R"({"arg1":3,"arg2":0})"),
                    {"Mtc_SessTerm(3, 0) = 1"},
                    failed(5, R"("id":3)"),
                    ""},
        CommandCase{"HoldSendsNothing",
                    {},
                    call(6, R"({"arg1":3})"),
                    {"Mtc_SessHold(3) = 0"},
                    "",
                    "NotifyEventResult of eventId: 6, " + kSkipped},
        CommandCase{"HoldRefused",
                    {{"answer", "Mtc_SessHold", "-1"}},
                    call(6, R"({"arg1":3})"),
                    {"Mtc_SessHold(3) = -1"},
                    failed(6),
                    ""},
        CommandCase{"HoldOfANegativeSession", {}, call(6, R"({"arg1":-3})"), {}, "", incorrect(6)},
        CommandCase{"Resume", {}, call(7, R"({"arg1":3})"), {"Mtc_SessUnhold(3) = 0"}, "", ""},
        CommandCase{"AnswerWithTheServiceCookie",
                    {},
                    call(11, R"({"arg1":3,"arg2":"adapter","arg3":1,"arg4":1})"),
                    {"Mtc_SessAnswer(3, {cookie}, 1, 1) = 0"},
                    "",
                    ""},
        CommandCase{"UpdateNeverAsksForVideo",
                    {},
                    call(12, R"({"arg1":3,"arg2":1,"arg3":1})"),
                    {"Mtc_SessUpdate(3, 1, 0) = 0"},
                    "",
                    ""},
        CommandCase{"UpdateResponseNeverAcceptsVideo",
                    {{"answer", "Mtc_SessUpdateRsp", "1"}},
                    call(13, R"({"arg1":3,"arg2":1,"arg3":1})"),
                    {"Mtc_SessUpdateRsp(3, 1, 0) = 1"},
                    failed(13),
                    ""},
        CommandCase{"ModifyRequestPassesVideo",
                    {},
                    call(49, R"({"arg1":3,"arg2":1,"arg3":1})"),
                    {"Mtc_SessUpdate(3, 1, 1) = 0"},
                    "",
                    ""},
        CommandCase{"ModifyResponsePassesVideo",
                    {},
                    call(50, R"({"arg1":3,"arg2":0,"arg3":1})"),
                    {"Mtc_SessUpdateRsp(3, 0, 1) = 0"},
                    "",
                    ""},
        CommandCase{"SrvccRelease",
                    {{"answer", "Mtc_SessSRVCCRelease", "1"}},
                    call(14, R"({"arg1":3})"),
                    {"Mtc_SessSRVCCRelease(3) = 1"},
                    failed(14),
                    ""},
        CommandCase{"SrvccUpdate",
                    {},
                    call(15, R"({"arg1":3,"arg2":2})"),
                    {"Mtc_SessSRVCCUpdate(3, 2) = 0"},
                    "",
                    ""},
        CommandCase{"Ussd",
                    {},
                    call(54, R"({"arg1":3,"arg2":"*100#"})"),
                    {"Mtc_SessInfo(3, \"*100#\") = 0"},
                    "",
                    ""}),
    [](const auto& info) { return std::string(info.param.label); });

// Commands 8 to 10 address a session, 21 to 23 a conference. One character is turned into the
// stack's code: "1" gives 1, "*" gives 10, "#" gives 11, "A" gives 12 and "D" gives 15. A trailing
// blank is dropped, so "1 " is still 1, but "12", "E" and an empty text have no code and fail
// before any stack call. The stop commands 9 and 22 make no stack call either, yet they report
// success, so the sender gets an answer to each DTMF command.
INSTANTIATE_TEST_SUITE_P(
    Dtmf, CallCommands,
    testing::Values(
        CommandCase{"DigitWithABlank",
                    {},
                    call(8, R"({"arg1":3,"arg2":"1 "})"),
                    {"Mtc_SessDtmf(3, 1) = 0"},
                    dtmf(8, true, 3),
                    ""},
        CommandCase{"HashSent",
                    {},
                    call(10, R"({"arg1":3,"arg2":"#"})"),
                    {"Mtc_SessDtmf(3, 11) = 0"},
                    dtmf(10, true, 3),
                    ""},
        CommandCase{"SendRefused",
                    {{"answer", "Mtc_SessDtmf", "1"}},
                    call(10, R"({"arg1":3,"arg2":"D"})"),
                    {"Mtc_SessDtmf(3, 15) = 1"},
                    dtmf(10, false, 3),
                    ""},
        CommandCase{"NotADtmfCode",
                    {},
                    call(8, R"({"arg1":3,"arg2":"E"})"),
                    {},
                    dtmf(8, false, 3),
                    "ConvertDtmf dtmf char has no matched type!"},
        CommandCase{"TwoCodesAreNotOne",
                    {},
                    call(8, R"({"arg1":3,"arg2":"12"})"),
                    {},
                    dtmf(8, false, 3),
                    "ConvertDtmf dtmf char has no matched type!"},
        CommandCase{"EmptyDtmf",
                    {},
                    call(8, R"({"arg1":3,"arg2":""})"),
                    {},
                    dtmf(8, false, 3),
                    "ConvertDtmf dtmf char is empty!"},
        CommandCase{"StopAlwaysSucceeds", {}, call(9, R"({"arg1":3})"), {}, dtmf(9, true, 3), ""},
        CommandCase{"ConferenceStar",
                    {},
                    call(21, R"({"arg1":4,"arg2":"*"})"),
                    {"Mtc_ConfDtmf(4, 10) = 0"},
                    dtmf(21, true, 4),
                    ""},
        CommandCase{"ConferenceSendRefused",
                    {{"answer", "Mtc_ConfDtmf", "1"}},
                    call(23, R"({"arg1":4,"arg2":"A"})"),
                    {"Mtc_ConfDtmf(4, 12) = 1"},
                    dtmf(23, false, 4),
                    ""},
        CommandCase{"ConferenceStopAlwaysSucceeds",
                    {},
                    call(22, R"({"arg1":4})"),
                    {},
                    dtmf(22, true, 4),
                    ""}),
    [](const auto& info) { return std::string(info.param.label); });

// A conference call runs in fixed steps: create the conference, create the list, format and add
// each number, invite the list. The first failing step ends it; with "x" refused, "+1666" is never
// formatted. The failure event shows how far it got: id 4294967295 without a conference, id 1 once
// it exists. For command 24 a number takes precedence over the session in arg3. Without a number,
// session 9 is invited, 0 invites nobody and counts as success, and -1 fails. Hold and resume
// share Mtc_ConfHold, with 1 and 0 as its second argument.
INSTANTIATE_TEST_SUITE_P(
    Conferences, CallCommands,
    testing::Values(
        CommandCase{"ConferenceCallInvitesTheList",
                    {},
                    call(16, R"({"arg1":["+1555","sip:bob@example.org"],"arg2":"c","arg3":1})"),
                    {"Mtc_ConfCreate(1) = 1", "Mtc_PartpLstCreate(2) = 1",
                     "Mtc_UriFormatX(\"+1555\", 0, 1) = " + sip("+1555"),
                     "Mtc_PartpLstAddPartp(1, \"+1555\", " + sip("+1555") + ") = 1",
                     R"(Mtc_UriFormatX("sip:bob@example.org", 0, 1) = "sip:bob@example.org")",
                     R"(Mtc_PartpLstAddPartp(1, "sip:bob@example.org", "sip:bob@example.org") = 2)",
                     "Mtc_ConfIvtUserLst(1, {cookie}, 1) = 0"},
                    ok(16, R"("id":1)"),
                    ""},
        CommandCase{"ConferenceCallWithoutNumbers",
                    {},
                    call(16, R"({"arg1":[],"arg2":"c","arg3":0})"),
                    {},
                    failed(16, R"("id":4294967295)"),
                    "Can not start the conference call as the phone numbers is null or empty"},
        CommandCase{"ConferenceCallWithANumberThatDoesNotFormat",
                    {{"answer Mtc_UriFormatX \"\""}},
                    call(16, R"({"arg1":["x","+1666"],"arg2":"c","arg3":0})"),
                    {"Mtc_ConfCreate(0) = 1", "Mtc_PartpLstCreate(2) = 1",
                     "Mtc_UriFormatX(\"x\", 0, 1) = \"\""},
                    failed(16, R"("id":1)"),
                    "Can not format the phone number: x."},
        CommandCase{"ConferenceTheStackCannotCreate",
                    {{"answer", "Mtc_ConfCreate", "0xFFFFFFFF"}},
                    call(16, R"({"arg1":["+1555"],"arg2":"c","arg3":0})"),
                    {"Mtc_ConfCreate(0) = 4294967295"},
                    failed(16, R"("id":4294967295)"),
                    "Failed to init the conference call when start the conference."},
        CommandCase{"ConferenceListTheStackCannotCreate",
                    {{"answer", "Mtc_PartpLstCreate", "0xFFFFFFFF"}},
                    call(16, R"({"arg1":["+1555"],"arg2":"c","arg3":0})"),
                    {"Mtc_ConfCreate(0) = 1", "Mtc_PartpLstCreate(2) = 4294967295"},
                    failed(16, R"("id":1)"),
                    "Failed to init the conference call list when start the conference."},
        CommandCase{"ConferenceMemberTheListRefusesEndsTheLoop",
                    {{"answer", "Mtc_PartpLstAddPartp", "0xFFFFFFFF"}},
                    call(16, R"({"arg1":["+1555","+1666"],"arg2":"c","arg3":0})"),
                    {"Mtc_ConfCreate(0) = 1", "Mtc_PartpLstCreate(2) = 1",
                     "Mtc_UriFormatX(\"+1555\", 0, 1) = " + sip("+1555"),
                     "Mtc_PartpLstAddPartp(1, \"+1555\", " + sip("+1555") + ") = 4294967295"},
                    failed(16, R"("id":1)"),
                    "Failed to add peer to the conference call list when start the conference."},
        CommandCase{"ConferenceInvitationRefused",
                    {{"answer", "Mtc_ConfIvtUserLst", "1"}},
                    call(16, R"({"arg1":["+1555"],"arg2":"c","arg3":0})"),
                    {"Mtc_ConfCreate(0) = 1", "Mtc_PartpLstCreate(2) = 1",
                     "Mtc_UriFormatX(\"+1555\", 0, 1) = " + sip("+1555"),
                     "Mtc_PartpLstAddPartp(1, \"+1555\", " + sip("+1555") + ") = 1",
                     "Mtc_ConfIvtUserLst(1, {cookie}, 1) = 1"},
                    failed(16, R"("id":1)"),
                    ""},
        CommandCase{"ConferenceCallWithNumbersThatAreNotTexts",
                    {},
                    call(16, R"({"arg1":[["+1555"]],"arg2":"c","arg3":0})"),
                    {},
                    "",
                    incorrect(16)},
        CommandCase{"ConferenceInit",
                    {},
                    call(17, R"({"arg1":1})"),
                    {"Mtc_ConfCreate(1) = 1"},
                    ok(17, R"("id":1)"),
                    ""},
        CommandCase{"ConferenceInitRefused",
                    {{"answer", "Mtc_ConfCreate", "0xFFFFFFFF"}},
                    call(17, R"({"arg1":0})"),
                    {"Mtc_ConfCreate(0) = 4294967295"},
                    failed(17, R"("id":4294967295)"),
                    ""},
        CommandCase{"ConferenceSetupWithTheServiceCookie",
                    {},
                    call(18, R"({"arg1":4,"arg2":"unused"})"),
                    {"Mtc_ConfSetup(4, {cookie}) = 0"},
                    "",
                    ""},
        CommandCase{"ConferenceHold",
                    {{"answer", "Mtc_ConfHold", "1"}},
                    call(19, R"({"arg1":4})"),
                    {"Mtc_ConfHold(4, 1) = 1"},
                    failed(19),
                    ""},
        CommandCase{
            "ConferenceResume", {}, call(20, R"({"arg1":4})"), {"Mtc_ConfHold(4, 0) = 0"}, "", ""},
        CommandCase{"AddAMemberByNumber",
                    {},
                    call(24, R"({"arg1":4,"arg2":"+1777","arg3":9})"),
                    {"Mtc_UriFormatX(\"+1777\", 0, 1) = " + sip("+1777"),
                     "Mtc_ConfIvtUser(4, " + sip("+1777") + ") = 0"},
                    "",
                    ""},
        CommandCase{"AddAMemberWhoseNumberDoesNotFormat",
                    {{"answer Mtc_UriFormatX \"\""}},
                    call(24, R"({"arg1":4,"arg2":"+1777","arg3":0})"),
                    {"Mtc_UriFormatX(\"+1777\", 0, 1) = \"\""},
                    failed(24),
                    "Can not format the phone number: +1777."},
        CommandCase{"AddACall",
                    {{"answer", "Mtc_ConfIvtSess", "1"}},
                    call(24, R"({"arg1":4,"arg2":"","arg3":9})"),
                    {"Mtc_ConfIvtSess(4, 9) = 1"},
                    failed(24),
                    ""},
        CommandCase{"AddNobody",
                    {},
                    call(24, R"({"arg1":4,"arg2":"","arg3":0})"),
                    {},
                    "",
                    "NotifyEventResult of eventId: 24, " + kSkipped},
        CommandCase{"AddANegativeSession",
                    {},
                    call(24, R"({"arg1":4,"arg2":"","arg3":-1})"),
                    {},
                    failed(24),
                    "Can not add the members to the conference of confId: 4 as the phone numbers "
                    "is null or empty"},
        CommandCase{"AcceptTheInvitation",
                    {},
                    call(25, R"({"arg1":4})"),
                    {"Mtc_ConfAcpt(4, {cookie}) = 0"},
                    "",
                    ""},
        CommandCase{"ConferenceTerminate",
                    {},
                    call(26, R"({"arg1":4,"arg2":3})"),
                    {"Mtc_ConfTerm(4, 3) = 0"},
                    "",
                    ""},
        CommandCase{"KickAMember",
                    {{"answer", "Mtc_ConfKickUser", "1"}},
                    call(27, R"({"arg1":4,"arg2":"+1777"})"),
                    {"Mtc_UriFormatX(\"+1777\", 0, 1) = " + sip("+1777"),
                     "Mtc_ConfKickUser(4, " + sip("+1777") + ") = 1"},
                    failed(27),
                    ""},
        CommandCase{"KickNobody",
                    {},
                    call(27, R"({"arg1":4,"arg2":""})"),
                    {},
                    failed(27),
                    "Can not kick off the members from the conference call, confId: 4 as the "
                    "phone numbers to kick off is null."},
        CommandCase{"KickAMemberWhoseNumberDoesNotFormat",
                    {{"answer Mtc_UriFormatX \"\""}},
                    call(27, R"({"arg1":4,"arg2":"+1777"})"),
                    {"Mtc_UriFormatX(\"+1777\", 0, 1) = \"\""},
                    failed(27),
                    "Can not format the phone number: +1777."},
        CommandCase{"ConferenceMute",
                    {},
                    call(28, R"({"arg1":4,"arg2":1})"),
                    {"Mtc_ConfSetMicMute(4, 1) = 0"},
                    "",
                    ""},
        CommandCase{"ImageStart",
                    {},
                    call(29, R"({"arg1":4,"arg2":"/data/still.png","arg3":1})"),
                    {"Mtc_ConfVideoStartSendImageFile(4, \"/data/still.png\") = 0"},
                    "",
                    ""},
        CommandCase{"ImageStop",
                    {{"answer", "Mtc_ConfVideoStopSendImageFile", "1"}},
                    call(29, R"({"arg1":4,"arg2":"/data/still.png","arg3":0})"),
                    {"Mtc_ConfVideoStopSendImageFile(4) = 1"},
                    failed(29),
                    ""},
        CommandCase{"ConferenceSrvccRelease",
                    {},
                    call(30, R"({"arg1":4})"),
                    {"Mtc_ConfSRVCCRelease(4) = 0"},
                    "",
                    ""},
        CommandCase{"ConferenceSrvccUpdate",
                    {{"answer", "Mtc_ConfSRVCCUpdate", "1"}},
                    call(31, R"({"arg1":4,"arg2":1})"),
                    {"Mtc_ConfSRVCCUpdate(4, 1) = 1"},
                    failed(31),
                    ""}),
    [](const auto& info) { return std::string(info.param.label); });

// In commands 34 to 37 and 41, arg1 chooses a call (0) or a conference (1). Results differ in
// meaning: camdrvOpen gives a handle and 0 is failure, and Mtc_CallDbGetVideoResolution gives 1
// for success, while the setters give 0. Command 32 makes both settings even if the first fails,
// and its results -1 and 1 must still count as failure although their sum is 0. The default 320 by
// 240 at 15 frames reads back as level 12. Commands 43 to 46 do nothing, but still refuse missing
// arguments.
INSTANTIATE_TEST_SUITE_P(
    Video, CallCommands,
    testing::Values(
        CommandCase{
            "CameraCapabilities",
            {},
            call(32, R"({"arg1":640,"arg2":480,"arg3":30})"),
            {"Mtc_CallDbSetVideoResolution(640, 480) = 0", "Mtc_CallDbSetVideoFramerate(30) = 0"},
            "",
            ""},
        CommandCase{
            "CameraCapabilitiesWithANegativeAndAPositiveFailure",
            {{"answer", "Mtc_CallDbSetVideoResolution", "-1"},
             {"answer", "Mtc_CallDbSetVideoFramerate", "1"}},
            call(32, R"({"arg1":640,"arg2":480,"arg3":30})"),
            {"Mtc_CallDbSetVideoResolution(640, 480) = -1", "Mtc_CallDbSetVideoFramerate(30) = 1"},
            failed(32),
            ""},
        CommandCase{"LocalVideoSize",
                    {{"session", "3", "size=640x480"}},
                    call(33, R"({"arg1":3})"),
                    {"Mtc_SessGetVideoLocalSize(3, &640, &480) = 0"},
                    ok(33, R"("video_width_height":"640,480")"),
                    "Get the local video size: 640,480."},
        CommandCase{"LocalVideoSizeOfAnUnknownSession",
                    {},
                    call(33, R"({"arg1":3})"),
                    {"Mtc_SessGetVideoLocalSize(3, &0, &0) = 1"},
                    failed(33, R"("video_width_height":"")"),
                    "NotifyEventResult of eventId: 33, " + kModified},
        CommandCase{"AttachTheFrontCameraToACall",
                    {},
                    call(34, R"({"arg1":0,"arg2":3,"arg3":1})"),
                    {"Mtc_SessCameraAttach(3, " + kFront + ") = 0"},
                    "",
                    ""},
        CommandCase{"AttachTheBackCameraToAConference",
                    {{"answer", "Mtc_ConfCameraAttach", "1"}},
                    call(34, R"({"arg1":1,"arg2":4,"arg3":0})"),
                    {"Mtc_ConfCameraAttach(4, " + kBack + ") = 1"},
                    failed(34),
                    ""},
        CommandCase{"DetachFromACall",
                    {},
                    call(35, R"({"arg1":0,"arg2":3})"),
                    {"Mtc_SessCameraDetach(3) = 0"},
                    "",
                    ""},
        CommandCase{"DetachFromAConference",
                    {},
                    call(35, R"({"arg1":1,"arg2":4})"),
                    {"Mtc_ConfCameraDetach(4) = 0"},
                    "",
                    ""},
        CommandCase{"VideoStartOfACall",
                    {{"answer", "Mtc_SessVideoStart", "1"}},
                    call(36, R"({"arg1":0,"arg2":3})"),
                    {"Mtc_SessVideoStart(3) = 1"},
                    failed(36),
                    ""},
        CommandCase{"VideoStartOfAConference",
                    {},
                    call(36, R"({"arg1":1,"arg2":4})"),
                    {"Mtc_ConfVideoStart(4) = 0"},
                    "",
                    ""},
        CommandCase{"VideoStopOfACall",
                    {},
                    call(37, R"({"arg1":0,"arg2":3})"),
                    {"Mtc_SessVideoStop(3) = 0"},
                    "",
                    ""},
        CommandCase{"VideoStopOfAConference",
                    {{"answer", "Mtc_ConfVideoStop", "1"}},
                    call(37, R"({"arg1":1,"arg2":4})"),
                    {"Mtc_ConfVideoStop(4) = 1"},
                    failed(37),
                    ""},
        CommandCase{"CaptureStartFront",
                    {},
                    call(38, R"({"arg1":1,"arg2":640,"arg3":480,"arg4":30})"),
                    {"camdrvOpen(" + kFront + ", 0, 0, 0, 640, 480, 30) = 1"},
                    "",
                    ""},
        CommandCase{"CaptureStartRefused",
                    {{"answer", "camdrvOpen", "0"}},
                    call(38, R"({"arg1":0,"arg2":320,"arg3":240,"arg4":15})"),
                    {"camdrvOpen(" + kBack + ", 1, 0, 0, 320, 240, 15) = 0"},
                    failed(38),
                    ""},
        CommandCase{"CaptureStopOfNoFrontCamera",
                    {},
                    call(39, R"({"arg1":1})"),
                    {},
                    failed(39),
                    "Stop running video capture device front camera but handler is 0!"},
        CommandCase{"CaptureStopOfNoBackCamera",
                    {},
                    call(39, R"({"arg1":0})"),
                    {},
                    failed(39),
                    "Stop running video capture device back camera but handler is 0!"},
        CommandCase{"CaptureStopAllOfNone",
                    {},
                    call(40),
                    {},
                    "",
                    "NotifyEventResult of eventId: 40, " + kSkipped},
        CommandCase{"RotateTheRenderOfACall",
                    {{"session", "3", "name=render3"}},
                    call(41, R"({"arg1":0,"arg2":3,"arg3":90})"),
                    {"Mtc_SessGetName(3) = \"render3\"", "renderRotate(\"render3\", 90) = 0"},
                    "",
                    ""},
        CommandCase{"RotateTheRenderOfAConference",
                    {{"answer", "Mtc_ConfGetName", "conf4"}, {"answer", "renderRotate", "1"}},
                    call(41, R"({"arg1":1,"arg2":4,"arg3":180})"),
                    {"Mtc_ConfGetName(4) = \"conf4\"", "renderRotate(\"conf4\", 180) = 1"},
                    failed(41),
                    ""},
        CommandCase{"RotateTheRenderOfAnUnknownCall",
                    {},
                    call(41, R"({"arg1":0,"arg2":3,"arg3":90})"),
                    {"Mtc_SessGetName(3) = \"\""},
                    failed(41),
                    "Can not get the render name to rotate render for the call 3!"},
        CommandCase{"RotateTheLocalRender",
                    {},
                    call(42, R"({"arg1":1,"arg2":270})"),
                    {"renderRotate(" + kFront + ", 270) = 0"},
                    "",
                    ""},
        CommandCase{
            "RemoteRenderAddDoesNothing", {}, call(43, R"({"arg1":0,"arg2":3})"), {}, "", ""},
        CommandCase{"LocalRenderAddDoesNothing", {}, call(44, R"({"arg1":1})"), {}, "", ""},
        CommandCase{
            "RemoteRenderRemoveDoesNothing", {}, call(45, R"({"arg1":1,"arg2":4})"), {}, "", ""},
        CommandCase{"LocalRenderRemoveDoesNothing", {}, call(46, R"({"arg1":0})"), {}, "", ""},
        CommandCase{"RemoteRenderAddWithoutArguments", {}, call(43), {}, "", incorrect(43)},
        CommandCase{
            "LocalRenderRemoveWithoutItsArgument", {}, call(46, "{}"), {}, "", incorrect(46)},
        CommandCase{"VideoLevelBeforeTheAccountIsKnown",
                    {},
                    call(47, R"({"arg1":12})"),
                    {},
                    failed(47),
                    "Can not find the video quality as the media level is: 0"},
        CommandCase{
            "VideoLevelOfTheDefaultSize",
            {},
            call(48),
            {"Mtc_CallDbGetVideoResolution(&320, &240) = 1", "Mtc_CallDbGetVideoFramerate() = 15"},
            ok(48, R"("video_level":12)"),
            ""},
        CommandCase{"VideoLevelOfASizeThatCannotBeRead",
                    {{"answer", "Mtc_CallDbGetVideoResolution", "0"}},
                    call(48, R"({"ignored":1})"),
                    {"Mtc_CallDbGetVideoResolution(&0, &0) = 0"},
                    failed(48),
                    "Failed to get the video width and height"}),
    [](const auto& info) { return std::string(info.param.label); });

// For loss and round trip, arg2 chooses call or conference and arg3 audio or video, which gives
// four stack functions each. A result of 0 or more is a measurement, so 0 is reported as success.
// With -1 the failure event still carries the value under its usual name, for example
// "rtcp_lose":-1. Command 55 maps the states 0, 1 and 2 to one stack call each; state 3 fails with
// event 56 and makes none.
INSTANTIATE_TEST_SUITE_P(
    Statistics, CallCommands,
    testing::Values(CommandCase{"LostRatioOfAnAudioCall",
                                {{"answer", "Mtc_SessAudioLostRatio", "7"}},
                                call(51, R"({"arg1":3,"arg2":0,"arg3":0})"),
                                {"Mtc_SessAudioLostRatio(3) = 7"},
                                ok(51, R"("rtcp_lose":7)"),
                                ""},
                    CommandCase{"LostRatioOfAVideoCall",
                                {},
                                call(51, R"({"arg1":3,"arg2":0,"arg3":1})"),
                                {"Mtc_SessVideoLostRatio(3) = 0"},
                                ok(51, R"("rtcp_lose":0)"),
                                ""},
                    CommandCase{"LostRatioOfAnAudioConference",
                                {},
                                call(51, R"({"arg1":4,"arg2":1,"arg3":0})"),
                                {"Mtc_ConfAudioLostRatio(4) = 0"},
                                ok(51, R"("rtcp_lose":0)"),
                                ""},
                    CommandCase{"LostRatioNotKnown",
                                {{"answer", "Mtc_ConfVideoLostRatio", "-1"}},
                                call(51, R"({"arg1":4,"arg2":1,"arg3":1})"),
                                {"Mtc_ConfVideoLostRatio(4) = -1"},
                                failed(51, R"("rtcp_lose":-1)"),
                                "NotifyEventResult of eventId: 51, " + kModified},
                    CommandCase{"JitterOfAnAudioCall",
                                {{"answer", "Mtc_SessAudioJitter", "20"}},
                                call(52, R"({"arg1":3,"arg2":0,"arg3":0})"),
                                {"Mtc_SessAudioJitter(3) = 20"},
                                ok(52, R"("rtcp_jitter":20)"),
                                ""},
                    CommandCase{"JitterOfAnAudioConferenceIsTheVideoOneOfTheSession",
                                {{"answer", "Mtc_SessVideoJitter", "31"}},
                                call(52, R"({"arg1":4,"arg2":1,"arg3":0})"),
                                {"Mtc_SessVideoJitter(4) = 31"},
                                ok(52, R"("rtcp_jitter":31)"),
                                ""},
                    CommandCase{"JitterOfAVideoConference",
                                {{"answer", "Mtc_ConfVideoJitter", "-1"}},
                                call(52, R"({"arg1":4,"arg2":1,"arg3":1})"),
                                {"Mtc_ConfVideoJitter(4) = -1"},
                                failed(52, R"("rtcp_jitter":-1)"),
                                ""},
                    CommandCase{"RoundTripOfAVideoCall",
                                {{"answer", "Mtc_SessVideoRtt", "120"}},
                                call(53, R"({"arg1":3,"arg2":0,"arg3":1})"),
                                {"Mtc_SessVideoRtt(3) = 120"},
                                ok(53, R"("rtcp_rtt":120)"),
                                ""},
                    CommandCase{"RoundTripOfAnAudioConference",
                                {},
                                call(53, R"({"arg1":4,"arg2":1,"arg3":0})"),
                                {"Mtc_ConfAudioRtt(4) = 0"},
                                ok(53, R"("rtcp_rtt":0)"),
                                ""},
                    CommandCase{"RoundTripOfAnAudioCall",
                                {{"answer", "Mtc_SessAudioRtt", "-1"}},
                                call(53, R"({"arg1":3,"arg2":0,"arg3":0})"),
                                {"Mtc_SessAudioRtt(3) = -1"},
                                failed(53, R"("rtcp_rtt":-1)"),
                                ""},
                    CommandCase{"RoundTripOfAVideoConference",
                                {},
                                call(53, R"({"arg1":4,"arg2":1,"arg3":1})"),
                                {"Mtc_ConfVideoRtt(4) = 0"},
                                ok(53, R"("rtcp_rtt":0)"),
                                ""},
                    CommandCase{"DataRouterVoLteCall",
                                {},
                                call(55, R"({"arg1":0})"),
                                {"Mtc_ImsbrdStartVoLTECall() = 0"},
                                "",
                                ""},
                    CommandCase{"DataRouterWifiCall",
                                {},
                                call(55, R"({"arg1":1})"),
                                {"Mtc_ImsbrdStartVowifiCall() = 0"},
                                "",
                                ""},
                    CommandCase{"DataRouterEndRefused",
                                {{"answer", "Mtc_ImsbrdEndCall", "1"}},
                                call(55, R"({"arg1":2})"),
                                {"Mtc_ImsbrdEndCall() = 1"},
                                failed(55),
                                ""},
                    CommandCase{
                        "DataRouterUnknownState",
                        {},
                        call(55, R"({"arg1":3})"),
                        {},
                        failed(55),
                        "Shouldn't be here, the state do not support to set to data router"}),
    [](const auto& info) { return std::string(info.param.label); });

// Nothing here may reach the stack or the adapter, so the log line tells the outcomes apart. Id 56
// is refused because it exists only as the failure event. Id 57 is a real command, so without
// arguments it is reported as incorrect, not as unsupported. Commands 0 and 1 are accepted and
// only logged, and the unexpected member "x" does no harm.
INSTANTIATE_TEST_SUITE_P(
    Refused, CallCommands,
    testing::Values(
        CommandCase{"IdOfTheFailureEvent", {}, call(56), {}, "", unsupported(56)},
        CommandCase{"IdAboveTheTimer", {}, call(99, "{\"arg1\":1}"), {}, "", unsupported(99)},
        CommandCase{"NegativeId", {}, call(-1), {}, "", unsupported(-1)},
        CommandCase{"EmptyArgs", {}, call(6, "{}"), {}, "", incorrect(6)},
        CommandCase{"NoArgs", {}, call(57), {}, "", incorrect(57)},
        CommandCase{"StartTheAudio", {}, call(0), {}, "", "Start the audio for input and output."},
        CommandCase{"StopTheAudio",
                    {},
                    call(1, R"({"x":1})"),
                    {},
                    "",
                    "Stop the audio for input and output."}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- state across commands -------------------------------------------------------------------

TEST(CallCapture, HandlesAreKeptPerCameraAndStoppedOnce) {
    Phone p;
    // Opens front and back, then stops the front camera twice. The first stop uses handle 1 and
    // clears it, so the second finds 0 and fails without asking the driver.
    p.run(call(38, R"({"arg1":1,"arg2":640,"arg3":480,"arg4":30})") +
          call(38, R"({"arg1":0,"arg2":320,"arg3":240,"arg4":15})") + call(39, R"({"arg1":1})") +
          call(39, R"({"arg1":1})"));
    // The two opens and the first stop succeeded silently, so the failure of the second stop is
    // the first event to arrive.
    const auto e = p.next();
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, parse_event(failed(39)));
    ASSERT_TRUE(
        p.host->wait_line("Stop running video capture device front camera but handler is 0!"));
    // Stop all now has only the back camera left and stops handle 2. The single stop after it
    // fails because that handle is gone, and the last stop all, with nothing open, succeeds
    // without an event.
    p.run(call(40) + call(39, R"({"arg1":0})") + call(40));
    const auto back = p.next();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, parse_event(failed(39)));
    ASSERT_TRUE(
        p.host->wait_line("Stop running video capture device back camera but handler is 0!"));
    // Covers both run() calls. Exactly two camdrvStop lines for five stop commands show that no
    // handle is given to the driver twice.
    expectCalls(p.calls(),
                {"camdrvOpen(" + kFront + ", 0, 0, 0, 640, 480, 30) = 1",
                 "camdrvOpen(" + kBack + ", 1, 0, 0, 320, 240, 15) = 2", "camdrvStop(1) = 0",
                 "camdrvStop(2) = 0"},
                p.started);
    // Would fail if the final stop all, which had nothing to stop, reported a failure.
    EXPECT_TRUE(p.nothingSent());
}

TEST(CallCapture, StopAllReportsAFailedStopAndStillForgetsBoth) {
    // Two answers in a row: the first camdrvStop gives 1, a failure, and the second gives 0.
    Phone p({{"answer", "camdrvStop", "1", "0"}});
    // Stop all meets the failure on the front camera first and must still go on to the back one.
    // The stop of the back camera after it shows that the handle was cleared.
    p.run(call(38, R"({"arg1":1,"arg2":640,"arg3":480,"arg4":30})") +
          call(38, R"({"arg1":0,"arg2":320,"arg3":240,"arg4":15})") + call(40) +
          call(39, R"({"arg1":0})"));
    for (int i = 0; i < 2; ++i) {
        const auto e = p.next();
        ASSERT_TRUE(e);
        // Order of the events: first 40, because one of its two stops failed although the later
        // one succeeded, then 39, because there was no back handle left.
        EXPECT_EQ((*e)["args"]["failed_function"].asInt(), i == 0 ? 40 : 39);
    }
    // No third camdrvStop: the last command found the handle already cleared and did not reach the
    // driver.
    expectCalls(p.calls(),
                {"camdrvOpen(" + kFront + ", 0, 0, 0, 640, 480, 30) = 1",
                 "camdrvOpen(" + kBack + ", 1, 0, 0, 320, 240, 15) = 2", "camdrvStop(1) = 1",
                 "camdrvStop(2) = 0"},
                p.started);
    EXPECT_TRUE(p.nothingSent());
}

TEST(CallCookie, IsTheSameForEveryCommandOfTheService) {
    Phone p;
    // Mixes a session command with two conference commands, whose expected lines place the cookie
    // differently. The texts "a" and "b" must not show up in the journal.
    p.run(call(11, R"({"arg1":3,"arg2":"a","arg3":1,"arg4":0})") +
          call(18, R"({"arg1":4,"arg2":"b"})") + call(25, R"({"arg1":5})"));
    // expectCalls() carries the first cookie over to the later lines, so all three have to be
    // equal, not just within the time range.
    expectCalls(p.calls(),
                {"Mtc_SessAnswer(3, {cookie}, 1, 0) = 0", "Mtc_ConfSetup(4, {cookie}) = 0",
                 "Mtc_ConfAcpt(5, {cookie}) = 0"},
                p.started);
    EXPECT_TRUE(p.nothingSent());
}

TEST(CallEmergency, TheLocationFollowsTheOperatorsSetting) {
    // The constructor adds mcc="310", so the setting holds for 310/260 only.
    Phone p({}, R"(mnc="{260}" sosWithLocation="false")");
    // Cut off inside the value of arg1, so that the same prefix can be completed with either
    // country code.
    const std::string sys = R"({"groupId":"mtcSysGrp","eventId":1,"args":{"arg1":")";
    const std::string sos =
        call(2, R"({"arg1":"911","arg2":"","arg3":1,"arg4":0,"arg5":0,"arg6":1})");
    // Network and call alternate in one batch: 310/260, which has the setting, then a call, then
    // 311/260, which has no entry, then the same call. Each call has to use the network set just
    // before it.
    p.run(sys + R"(310","arg2":"260"}})" + sos + sys + R"(311","arg2":"260"}})" + sos);
    // The network command is answered too, and its event comes before that of the call. Here it
    // reports that the location is left out.
    const auto without = p.next();
    ASSERT_TRUE(without);
    EXPECT_FALSE((*without)["args"]["sos_with_lcl"].asBool());
    // Reads the rest in order: the result of call 1, the event for the second network, the result
    // of call 2.
    for (int id = 1; id <= 2; ++id) {
        if (id == 2) {
            const auto with = p.next();
            ASSERT_TRUE(with);
            // Without an operator entry the location is sent, the same default the emergency case
            // in the Calls suite sees with no settings file at all.
            EXPECT_TRUE((*with)["args"]["sos_with_lcl"].asBool());
        }
        const auto e = p.next();
        ASSERT_TRUE(e);
        EXPECT_EQ(*e, parse_event(ok(2, "\"id\":" + std::to_string(id))));
    }
    // The location flag is the sixth argument: 0 under the operator that turned it off, 1 under
    // the other. The number "911" is passed unformatted in both.
    expectCalls(p.calls(),
                {"Mtc_SessCall(\"911\", {cookie}, 1, 0, 0, 0, 0) = 1",
                 "Mtc_SessCall(\"911\", {cookie}, 1, 0, 0, 1, 0) = 2"},
                p.started);
}

struct LevelCase {
    const char* label;
    // Level sent in arg1 of command 47, before the operator's limit is applied.
    int requested;
    std::vector<std::string> calls;  // the quality set, then read back
    // Level that command 48 must report, derived from the size and frame rate the stack gives
    // back.
    int readBack;
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.label; }

class CallVideoLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(CallVideoLevel, IsCappedByTheOperatorsLevelAndReadBack) {
    const LevelCase& c = GetParam();
    // Limits the level to 13. Both cases use the same limit, and only the requested level differs.
    Phone p({}, R"(mnc="{260}" videoLevel="13")");
    // Has to precede command 47, which otherwise works with level 0 and fails.
    p.withAccount();
    // A successful 47 sends nothing, so the first event read below belongs to 48. If setting the
    // level failed, event 56 would arrive first and the comparison would show it.
    p.run(call(47, "{\"arg1\":" + std::to_string(c.requested) + "}") + call(48));
    const auto e = p.next();
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, parse_event(ok(48, "\"video_level\":" + std::to_string(c.readBack))));
    expectCalls(p.calls(), c.calls, p.started);
    EXPECT_TRUE(p.nothingSent());
}

// The smaller of request and limit wins: min(31, 13) = 13 sets 240 by 320 with bitrate 384000, and
// min(11, 13) = 11 sets 176 by 144 with 100000. Reading back takes only size and frame rate from
// the stack and finds the level from those, so 240 by 320 at 30 gives 13 again. A changed entry in
// the service's quality table must be followed in both the set lines and the read-back lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallVideoLevel,
    testing::Values(
        LevelCase{
            "AboveTheOperatorsLevel",
            31,
            {"Mtc_CallDbSetVideoResolution(240, 320) = 0", "Mtc_CallDbSetVideoFramerate(30) = 0",
             "Mtc_CallDbSetVideoBitrate(384000) = 0",
             "Mtc_CallDbSetVideoArsParm(512000, 100000, 30, 1) = 0",
             "Mtc_CallDbGetVideoResolution(&240, &320) = 1", "Mtc_CallDbGetVideoFramerate() = 30"},
            13},
        LevelCase{
            "BelowTheOperatorsLevel",
            11,
            {"Mtc_CallDbSetVideoResolution(176, 144) = 0", "Mtc_CallDbSetVideoFramerate(30) = 0",
             "Mtc_CallDbSetVideoBitrate(100000) = 0",
             "Mtc_CallDbSetVideoArsParm(300000, 60000, 30, 1) = 0",
             "Mtc_CallDbGetVideoResolution(&176, &144) = 1", "Mtc_CallDbGetVideoFramerate() = 30"},
            11}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CallVideoLevel, ALevelWithoutAQualityFailsWithoutAStackCall) {
    Phone p({}, R"(mnc="{260}" videoLevel="13")");
    p.withAccount();
    // 5 lies below the limit of 13, so it is looked up unchanged, but no quality belongs to it.
    p.run(call(47, R"({"arg1":5})"));
    const auto e = p.next();
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, parse_event(failed(47)));
    // The 5 in this line proves that the account was used; without one the same message ends in 0.
    EXPECT_TRUE(p.host->wait_line("Can not find the video quality as the media level is: 5"));
    // The lookup comes before the first setter, so a failure leaves the stack's earlier video
    // settings untouched.
    EXPECT_TRUE(p.calls().empty()) << testing::PrintToString(p.calls());
}

TEST(CallTimer, SendsItsEventOnExpiry) {
    Phone p;
    // Started before the command is written, so the measured time can only be longer than the
    // timer's own. The steady clock is not moved by changes of the system time.
    const auto start = std::chrono::steady_clock::now();
    // arg1 is the id handed back on expiry and arg2 the duration, here one second. run() returns
    // when the timer has been accepted, not when it has expired.
    p.run(call(57, R"({"arg1":7,"arg2":1})"));
    // Waits for the expiry itself, since starting the timer sends no event of its own.
    const auto e = p.next();
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(e);
    // An expiry is not a command result: it has no return_result, only the id from arg1.
    EXPECT_EQ(*e,
              parse_event(R"({"groupId":"mtcCallGrp","eventId":57,"args":{"timeout_tmrId":7}})"));
    // The 100 ms below the full second leave room for timer rounding. An event sent at once,
    // without waiting, would still be caught.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    // The host's own timer id, 10, differs from the caller's 7; only the latter may reach the
    // adapter.
    EXPECT_TRUE(p.host->wait_line("Notify timeout on timerId: 10, evntId (tmrId): 7"));
    EXPECT_TRUE(p.calls().empty());
    // One expiry gives one event; a second one already sent by now would be read before the
    // marker.
    EXPECT_TRUE(p.nothingSent());
}

}  // namespace

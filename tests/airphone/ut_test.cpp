// Supplementary services in the host process: rule sets filled through the stack
// stand-in's control socket, commands on the adapter socket, the stack's callbacks fired
// through the stand-in, and what comes back: the rule changes and uploads in the stack's
// journal, in order, and the events the adapter reads, byte for byte where they are one line.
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

// An event no service here sends. It is pushed through the host to show that nothing else was
// waiting in front of it.
const std::string kMarker = R"({"groupId":"tstGrp","eventId":0})";

// The journal's entries that change, load or upload something of the supplementary
// services (reads left out), and the XCAP client's addresses and GBA answers.
std::vector<std::string> changes(const std::vector<std::string>& journal) {
    // Keeps the journal's order and the full lines, results included, so the cases can check both
    // the sequence and what the stack answered.
    std::vector<std::string> out;
    for (const auto& line : journal) {
        // Cuts the line at the bracket so that the words below are looked for in the function name
        // and cannot match an argument. A line without a bracket is kept whole, as find() then
        // returns npos.
        const std::string name = line.substr(0, line.find('('));
        // Works on parts of the name: Mtc_SupSrvCwSetActive counts because of "Set", while
        // Mtc_SupSrvCwGetActive holds none of the words and is dropped. A new stack call that
        // changes something under another verb would need to be added here.
        const bool sups =
            name.rfind("Mtc_SupSrv", 0) == 0 &&
            (name.find("Load") != std::string::npos || name.find("Upload") != std::string::npos ||
             name.find("Add") != std::string::npos || name.find("Rmv") != std::string::npos ||
             name.find("Set") != std::string::npos);
        // The prefix ends in a second c on purpose of the match: Mtc_CliDbSetXcapcLocalIp passes,
        // while setters such as Mtc_CliDbSetXcapRoot, which belong to the account settings, do
        // not. rfind with position 0 is a starts-with test.
        if (sups || name.rfind("Mtc_CliDbSetXcapc", 0) == 0 || name.rfind("Mtc_Gba", 0) == 0)
            out.push_back(line);
    }
    return out;
}

// Builds one command for the adapter socket. With empty args the member is left out altogether,
// which is not the same as passing "{}": ut(0) is refused for its missing arguments, and the
// forwarding query is tried in both forms.
std::string ut(int id, const std::string& args = "") {
    return R"({"groupId":"mtcUtGrp","eventId":)" + std::to_string(id) +
           (args.empty() ? "" : R"(,"args":)" + args) + "}";
}

// The failure answer repeats the id of the command it belongs to and has no eventName.
std::string failed(int id) {
    return R"({"groupId":"mtcUtGrp","eventId":)" + std::to_string(id) +
           R"(,"args":{"return_result":"failed"}})";
}

struct Phone {
    explicit Phone(const std::vector<std::vector<std::string>>& setup = {}) {
        host = std::make_unique<Process>(root, host_argv());
        adapter = std::make_unique<Adapter>(root);
        for (const auto& command : setup) {
            const std::string reply = ims_command(root, command);
            // Only the start of the reply is compared, so a reply may carry more after "ok". It is
            // an EXPECT because an ASSERT returns from the function, which a constructor does not
            // allow.
            EXPECT_EQ(reply.rfind("ok", 0), 0u) << reply;
        }
    }
    // Reads the journal afresh on each call, so a caller must first wait for something that shows
    // the work is done.
    std::vector<std::string> journal() const { return ims_journal(root); }
    std::optional<std::string> next() { return adapter->next_event(); }
    // Sends the marker through the host and expects it as the adapter's very next event. A stray
    // event would be read in its place and give false, as does a send that fails. Call it after
    // the expected events have been read, since it consumes one event itself.
    bool nothingSent() {
        if (!host_send(root, kSendSocket, {kMarker})) return false;
        return adapter->next_event() == kMarker;
    }
    // Declared before the host and the adapter so that it is destroyed after them: members go in
    // reverse order, and both were built on this root.
    Root root;
    std::unique_ptr<Process> host;
    std::unique_ptr<Adapter> adapter;
};

using Commands = std::vector<std::vector<std::string>>;

// ---- reading the loaded rule sets -----------------------------------------------------

struct LoadedSet {
    const char* label;
    Commands setup;
    std::string callback;  // the supplementary-service callback id
    // Compared as text, so the members must stand in JsonCpp's alphabetical order: args, eventId,
    // eventName, groupId.
    std::string event;     // the one-line event it sends
};
void PrintTo(const LoadedSet& c, std::ostream* os) { *os << c.label; }

class LoadedSets : public testing::TestWithParam<LoadedSet> {};

// Fills a rule set, fires the callback that says it was loaded, and compares the event made from
// it.
TEST_P(LoadedSets, AreSentAsTheirRuleLists) {
    const LoadedSet& c = GetParam();
    Phone p(c.setup);
    ASSERT_EQ(ims_fire(p.root, {"6", c.callback}), "ok");
    EXPECT_EQ(p.next(), c.event);
    // next() gives the event without its end, so the raw bytes are searched as well to show that
    // the line is closed by a line break.
    EXPECT_NE(p.adapter->raw().find(c.event + "\n"), std::string::npos) << p.adapter->raw();
}

// Condition 3 is never listed; it turns ut_cb_rule_enabled or ut_cf_rule_enabled to false. The
// others are translated in the order of the rule: outgoing 9 and audio become [2,7], and 14, 3, 11
// become [10,4] and disabled. A barring rule with nothing else to list gets [1] when incoming and
// [2] when outgoing, a forwarding rule [0]. For forwarding the media goes to its own member,
// "tel:" is cut from the target, and the target sip:@ims yields no target member. The time is 20
// unless the stack answers otherwise.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadedSets,
    testing::Values(
        LoadedSet{"IncomingRuleOnlyDeactivated",
                  {{"rule", "icb", "cond=3"}},
                  "26",
                  R"({"args":{"ut_cb_dir":1,"ut_cb_rules":[{"ut_cb_conditions":[1],)"
                  R"("ut_cb_rule_enabled":false}]},"eventId":351,)"
                  R"("eventName":"ut_query_call_barring_ok","groupId":"mtcUtGrp"})"},
        LoadedSet{"OutgoingBarringAndMediaInTheirOrder",
                  {{"rule", "ocb", "cond=9", "cond=1:audio"},
                   {"rule", "ocb"},
                   {"rule", "ocb", "cond=14", "cond=3", "cond=11"}},
                  "30",
                  R"({"args":{"ut_cb_dir":2,"ut_cb_rules":[{"ut_cb_conditions":[2,7],)"
                  R"("ut_cb_rule_enabled":true},{"ut_cb_conditions":[2],"ut_cb_rule_enabled":)"
                  R"(true},{"ut_cb_conditions":[10,4],"ut_cb_rule_enabled":false}]},)"
                  R"("eventId":351,"eventName":"ut_query_call_barring_ok","groupId":"mtcUtGrp"})"},
        LoadedSet{"EmptyIncomingSetIsNull",
                  {},
                  "26",
                  R"({"args":{"ut_cb_dir":1,"ut_cb_rules":null},"eventId":351,)"
                  R"("eventName":"ut_query_call_barring_ok","groupId":"mtcUtGrp"})"},
        LoadedSet{"EmptyForwardingSetIsNull",
                  {},
                  "20",
                  R"({"args":{"ut_cf_rules":null,"ut_cf_time_seconds":20},"eventId":353,)"
                  R"("eventName":"ut_query_call_forward_ok","groupId":"mtcUtGrp"})"},
        LoadedSet{"ForwardingMediaConditionsAndTargets",
                  {{"answer", "Mtc_SupSrvCdivGetNoReplyTmr", "35"},
                   {"rule", "cdiv", "cond=1:video", "cond=6", "target=tel:+15551234"},
                   {"rule", "cdiv", "cond=3", "cond=5", "cond=4", "target=sip:@ims"},
                   {"rule", "cdiv"}},
                  "20",
                  R"({"args":{"ut_cf_rules":[{"ut_cf_action_target":"+15551234",)"
                  R"("ut_cf_conditions":[2],"ut_cf_rule_enabled":true,"ut_cf_rule_media":)"
                  R"("video"},{"ut_cf_conditions":[1,6],"ut_cf_rule_enabled":false,)"
                  R"("ut_cf_rule_media":""},{"ut_cf_conditions":[0],"ut_cf_rule_enabled":)"
                  R"(true,"ut_cf_rule_media":""}],"ut_cf_time_seconds":35},"eventId":353,)"
                  R"("eventName":"ut_query_call_forward_ok","groupId":"mtcUtGrp"})"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- the other callbacks ------------------------------------------------------------------

struct CallbackCase {
    const char* label;
    // Mostly "answer" commands, which fix what a stack getter returns when the callback's handler
    // asks it.
    Commands setup;
    // The callback id comes first, then its parameters; the test puts the kind in front.
    std::vector<std::string> fire;  // kind 6 arguments
    std::string event;              // empty: nothing is sent
};
void PrintTo(const CallbackCase& c, std::ostream* os) { *os << c.label; }

class Callbacks : public testing::TestWithParam<CallbackCase> {};

// Fires one callback and expects either exactly the given line or no event at all.
TEST_P(Callbacks, SendTheirOneLineEvents) {
    const CallbackCase& c = GetParam();
    Phone p(c.setup);
    std::vector<std::string> fields{"6"};
    fields.insert(fields.end(), c.fire.begin(), c.fire.end());
    ASSERT_EQ(ims_fire(p.root, fields), "ok");
    // Silence cannot be waited for, so the marker is used to show that the callback was passed
    // over.
    if (c.event.empty()) {
        EXPECT_TRUE(p.nothingSent());
        return;
    }
    EXPECT_EQ(p.next(), c.event);
    EXPECT_NE(p.adapter->raw().find(c.event + "\n"), std::string::npos);
}

// Writes the members in the alphabetical order of the real event. Empty args drop the member,
// while the text "null" puts a literal null there; the CLIR and call waiting upload results differ
// in just this.
std::string cbEvent(int id, const std::string& name, const std::string& args) {
    return (args.empty() ? std::string("{") : R"({"args":)" + args + ",") + R"("eventId":)" +
           std::to_string(id) + R"(,"eventName":")" + name + R"(","groupId":"mtcUtGrp"})";
}

// CLIR gives 0 when inactive; when active, default behaviour 0 gives 3, 1 gives 4 and an unknown 5
// gives 2. Failures mostly hand on the callback's parameter, so 9 with 403 gives state_code 403,
// but a failed call waiting upload drops its 9 and sends null. Both barring directions share their
// events: 27 and 31 lead to 352, 28 and 32 to 357, 29 and 33 to 358, so the adapter cannot tell
// the direction from these.
INSTANTIATE_TEST_SUITE_P(
    Cases, Callbacks,
    testing::Values(
        CallbackCase{"ClirInactive",
                     {},
                     {"8"},
                     cbEvent(363, "ut_query_clir_ok", R"({"ut_clir_m_param":0})")},
        CallbackCase{"ClirRestrictedByDefault",
                     {{"answer", "Mtc_SupSrvOirGetActive", "1"},
                      {"answer", "Mtc_SupSrvOirGetDfltBhvr", "0"}},
                     {"8"},
                     cbEvent(363, "ut_query_clir_ok", R"({"ut_clir_m_param":3})")},
        CallbackCase{"ClirAllowedByDefault",
                     {{"answer", "Mtc_SupSrvOirGetActive", "1"},
                      {"answer", "Mtc_SupSrvOirGetDfltBhvr", "1"}},
                     {"8"},
                     cbEvent(363, "ut_query_clir_ok", R"({"ut_clir_m_param":4})")},
        CallbackCase{"ClirUnknownBehaviour",
                     {{"answer", "Mtc_SupSrvOirGetActive", "1"},
                      {"answer", "Mtc_SupSrvOirGetDfltBhvr", "5"}},
                     {"8"},
                     cbEvent(363, "ut_query_clir_ok", R"({"ut_clir_m_param":2})")},
        CallbackCase{"ClirLoadFailed",
                     {},
                     {"9", "403"},
                     cbEvent(364, "ut_query_clir_failed", R"({"state_code":403})")},
        CallbackCase{"ClirUploadOkHasNoArgs", {}, {"10"}, cbEvent(365, "ut_update_clir_ok", "")},
        CallbackCase{"ClirUploadFailed",
                     {},
                     {"11", "7"},
                     cbEvent(366, "ut_update_clir_failed", R"({"state_code":7})")},
        CallbackCase{"ForwardLoadFailed",
                     {},
                     {"21", "404"},
                     cbEvent(354, "ut_query_call_forward_failed", R"({"state_code":404})")},
        CallbackCase{"ForwardUploadOk", {}, {"22"}, cbEvent(359, "ut_update_call_forward_ok", "")},
        CallbackCase{"ForwardUploadFailed",
                     {},
                     {"23", "500"},
                     cbEvent(360, "ut_update_call_forward_failed", R"({"state_code":500})")},
        CallbackCase{"IncomingBarringLoadFailed",
                     {},
                     {"27", "1"},
                     cbEvent(352, "ut_query_call_barring_failed", R"({"state_code":1})")},
        CallbackCase{
            "IncomingBarringUploadOk", {}, {"28"}, cbEvent(357, "ut_update_call_barring_ok", "")},
        CallbackCase{"IncomingBarringUploadFailed",
                     {},
                     {"29", "2"},
                     cbEvent(358, "ut_update_call_barring_failed", R"({"state_code":2})")},
        CallbackCase{"OutgoingBarringLoadFailed",
                     {},
                     {"31", "3"},
                     cbEvent(352, "ut_query_call_barring_failed", R"({"state_code":3})")},
        CallbackCase{
            "OutgoingBarringUploadOk", {}, {"32"}, cbEvent(357, "ut_update_call_barring_ok", "")},
        CallbackCase{"OutgoingBarringUploadFailed",
                     {},
                     {"33", "4"},
                     cbEvent(358, "ut_update_call_barring_failed", R"({"state_code":4})")},
        CallbackCase{"WaitingLoadOk",
                     {{"answer", "Mtc_SupSrvCwGetActive", "1"}},
                     {"36"},
                     cbEvent(355, "ut_query_call_waiting_ok", R"({"ut_cw_enabled":1})")},
        CallbackCase{"WaitingLoadFailed",
                     {},
                     {"37", "408"},
                     cbEvent(356, "ut_query_call_waiting_failed", R"({"state_code":408})")},
        CallbackCase{"WaitingUploadOkHasNullArgs",
                     {},
                     {"38", "9"},
                     cbEvent(361, "ut_update_call_waiting_ok", "null")},
        CallbackCase{"WaitingUploadFailedHasNoStateCode",
                     {},
                     {"39", "9"},
                     cbEvent(362, "ut_update_call_waiting_failed", "null")},
        CallbackCase{"LoadResultOnlyLogged", {}, {"0", "1"}, ""},
        CallbackCase{"ForwardNotificationOnlyLogged", {}, {"44", "1", "2"}, ""},
        CallbackCase{"UnknownIdIgnored", {}, {"45", "1"}, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- commands -----------------------------------------------------------------------------

struct CommandCase {
    const char* label;
    // Sets up the rules and the refusals the command will meet. Rule and condition ids are given
    // out in this order, and the expected calls below refer to them.
    Commands setup;
    // For a barring update, arg1 is the type, arg2 is 1 to enable and 0 to disable, arg3 is a list
    // that must be present though its content changes nothing, and arg4 is the media: 0 none, 1
    // audio, 2 video. In a forwarding update arg1 is the action, arg2 the condition, arg3 the
    // number and arg4 the media.
    std::string command;
    // Ids count across the whole set and not per rule. With conditions 9, video, 3 in rule 1 and
    // 3, 9, audio, 3 in rule 2, the second rule owns ids 4 to 7. Enabling for audio therefore
    // removes (2, 4) and (2, 7), its two deactivations, and leaves the video rule alone. For an
    // add call the number after the equals sign is the new id, which the following calls use.
    std::vector<std::string> calls;  // the journal's changes, in order
    // Made by failed() with the command's own id. Success is never reported to the adapter, so an
    // empty text is the normal case for a command that works.
    std::string failure;             // the styled failure event, empty when none is sent
    // Left empty only where a failure event already shows that the command has been handled.
    std::string logLine;             // a line the host logs once the command is done
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.label; }

class UtCommands : public testing::TestWithParam<CommandCase> {};

// Sends one command and checks its three traces: the failure event if any, the stack calls, and
// that the adapter gets nothing further.
TEST_P(UtCommands, MakeTheirStackCallsAndReportFailures) {
    const CommandCase& c = GetParam();
    Phone p(c.setup);
    ASSERT_TRUE(p.adapter->write(c.command));
    if (!c.failure.empty()) {
        const auto e = p.next();
        ASSERT_TRUE(e);
        // Compared as parsed values because this event is written in the styled layout; the next
        // check makes sure that it really spans several lines.
        EXPECT_EQ(parse_event(*e), parse_event(c.failure)) << *e;
        EXPECT_NE(e->find('\n'), std::string::npos) << "styled, over several lines: " << *e;
    }
    // A successful command sends nothing, so this line is what tells the test that the work is
    // over. Reading the journal without it could catch the calls half done.
    if (!c.logLine.empty()) {
        ASSERT_TRUE(p.host->wait_line(c.logLine)) << c.logLine;
    }
    // The lists must be equal as a whole, so an upload after a refused step, or a missing one,
    // fails here.
    EXPECT_EQ(changes(p.journal()), c.calls);
    EXPECT_TRUE(p.nothingSent());
}

// The host logs this when it holds back a success result. It is matched as part of a line, which
// is why some cases can put the event id in front of it.
const std::string kDone = "skip it for the success result";

// An update first looks for matching rules and adds one if none was changed.
// AllConditionalUpdatesEveryConditionalRule skips the bare rule 1, sets the target of rules 2 to 5
// and uploads once. In NoMatchAddsADisabledVideoRule the set already has conditions 1 and 2, so
// new rule 2 gets 3 for the deactivation, 4 for the type and 5 for the video. A refused set, a
// rule that cannot be created or a number that cannot be formatted ends the command before the
// upload. A refused condition removal does not: a fresh rule is added instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, UtCommands,
    testing::Values(
        // Queries.
        CommandCase{"QueryIncomingBarring",
                    {},
                    ut(0, R"({"arg1":9})"),
                    {"Mtc_SupSrvLoadIcb() = 0"},
                    "",
                    kDone},
        CommandCase{"QueryOutgoingBarring",
                    {},
                    ut(0, R"({"arg1":8})"),
                    {"Mtc_SupSrvLoadOcb() = 0"},
                    "",
                    kDone},
        CommandCase{"QueryBarringOfNoDirection",
                    {},
                    ut(0, R"({"arg1":7})"),
                    {},
                    failed(0),
                    "Load call barring failed, type: 7"},
        CommandCase{"QueryBarringTheStackRefuses",
                    {{"answer", "Mtc_SupSrvLoadOcb", "1"}},
                    ut(0, R"({"arg1":2})"),
                    {"Mtc_SupSrvLoadOcb() = 1"},
                    failed(0),
                    "Load call barring failed, type: 2"},
        CommandCase{"QueryForwarding", {}, ut(1), {"Mtc_SupSrvLoadCdiv() = 0"}, "", kDone},
        CommandCase{"QueryForwardingRefused",
                    {{"answer", "Mtc_SupSrvLoadCdiv", "1"}},
                    ut(1, "{}"),
                    {"Mtc_SupSrvLoadCdiv() = 1"},
                    failed(1),
                    "Load CDIV failed!"},
        CommandCase{"QueryWaitingRefused",
                    {{"answer", "Mtc_SupSrvLoadCw", "1"}},
                    ut(2),
                    {"Mtc_SupSrvLoadCw() = 1"},
                    failed(2),
                    "Load CW failed!"},
        CommandCase{"QueryClir", {}, ut(7), {"Mtc_SupSrvLoadOir() = 0"}, "", kDone},
        // Waiting, CLIR, CLIP, COLR, COLP.
        CommandCase{"UpdateWaiting",
                    {},
                    ut(5, R"({"arg1":1})"),
                    {"Mtc_SupSrvCwSetActive(1) = 0", "Mtc_SupSrvUploadCw() = 0"},
                    "",
                    kDone},
        CommandCase{"UpdateWaitingSetRefused",
                    {{"answer", "Mtc_SupSrvCwSetActive", "1"}},
                    ut(5, R"({"arg1":0})"),
                    {"Mtc_SupSrvCwSetActive(0) = 1"},
                    failed(5),
                    ""},
        CommandCase{"UpdateClirAlwaysFails", {}, ut(8, R"({"arg1":1})"), {}, failed(8), ""},
        CommandCase{"QueryClip", {}, ut(9), {}, "", "eventId: 9, " + kDone},
        CommandCase{"UpdateColp", {}, ut(14, R"({"arg1":1})"), {}, "", "eventId: 14, " + kDone},
        // Addresses of the XCAP client.
        CommandCase{"UpdateAddresses",
                    {},
                    ut(15, R"({"arg1":"10.0.0.2","arg2":"10.0.0.53"})"),
                    {R"(Mtc_CliDbSetXcapcLocalIp("10.0.0.2") = 0)",
                     R"(Mtc_CliDbSetXcapcDnsServIp("10.0.0.53") = 0)"},
                    "",
                    kDone},
        CommandCase{"UpdateAddressesWithoutDns",
                    {},
                    ut(15, R"({"arg1":"10.0.0.2","arg2":""})"),
                    {},
                    failed(15),
                    "Failed to update the IP address as local IP or dns IP is null."},
        // Refused before any work.
        CommandCase{"UnsupportedId", {}, ut(6), {}, "", "eventId=6 is not supported, skip it!"},
        CommandCase{"BarringWithoutItsUnusedList",
                    {},
                    ut(3, R"({"arg1":1,"arg2":1,"arg4":0})"),
                    {},
                    "",
                    "arguments list of eventId=3 is incorrected, skip it!"},
        CommandCase{"ArgumentsMissing",
                    {},
                    ut(0),
                    {},
                    "",
                    "arguments list of eventId=0 is incorrected, skip it!"},
        // Barring updates.
        CommandCase{"BarringTypeWithoutDirection",
                    {{"rule", "ocb", "cond=13"}},
                    ut(3, R"({"arg1":6,"arg2":1,"arg3":[],"arg4":0})"),
                    {},
                    failed(3),
                    "Do not accept this call barring type: 6"},
        CommandCase{"EnableMatchesTheAudioRuleNotTheVideoOne",
                    {{"rule", "ocb", "cond=9", "cond=1:video", "cond=3"},
                     {"rule", "ocb", "cond=3", "cond=9", "cond=1:audio", "cond=3"}},
                    ut(3, R"({"arg1":2,"arg2":1,"arg3":["+1555"],"arg4":1})"),
                    {"Mtc_SupSrvOcbRuleRmvCond(2, 4) = 0", "Mtc_SupSrvOcbActsSetAllow(2, 0) = 0",
                     "Mtc_SupSrvOcbRuleRmvCond(2, 7) = 0", "Mtc_SupSrvOcbActsSetAllow(2, 0) = 0",
                     "Mtc_SupSrvUploadOcb() = 0"},
                    "",
                    kDone},
        CommandCase{"EnableMatchesARuleWithoutMedia",
                    {{"rule", "icb", "cond=12", "cond=3"}},
                    ut(3, R"({"arg1":5,"arg2":1,"arg3":[],"arg4":1})"),
                    {"Mtc_SupSrvIcbRuleRmvCond(1, 2) = 0", "Mtc_SupSrvIcbActsSetAllow(1, 0) = 0",
                     "Mtc_SupSrvUploadIcb() = 0"},
                    "",
                    kDone},
        CommandCase{"BarringDisableAddsTheDeactivation",
                    {{"rule", "icb"}},
                    ut(3, R"({"arg1":1,"arg2":0,"arg3":[],"arg4":0})"),
                    {"Mtc_SupSrvIcbRuleAddCond(1, 3) = 1", "Mtc_SupSrvUploadIcb() = 0"},
                    "",
                    kDone},
        CommandCase{"DisableOfADeactivatedRuleOnlyUploads",
                    {{"rule", "ocb", "cond=11", "cond=3"}},
                    ut(3, R"({"arg1":4,"arg2":0,"arg3":[],"arg4":0})"),
                    {"Mtc_SupSrvUploadOcb() = 0"},
                    "",
                    kDone},
        CommandCase{
            "NoMatchAddsADisabledVideoRule",
            {{"rule", "icb", "cond=12", "cond=1:audio"}},
            ut(3, R"({"arg1":5,"arg2":0,"arg3":[],"arg4":2})"),
            {"Mtc_SupSrvIcbAddRule() = 2", "Mtc_SupSrvIcbRuleAddCond(2, 3) = 3",
             "Mtc_SupSrvIcbRuleAddCond(2, 1) = 4", "Mtc_SupSrvIcbCondSetType(4, 12) = 0",
             "Mtc_SupSrvIcbRuleAddCond(2, 1) = 5", R"(Mtc_SupSrvIcbCondSetValue(5, "video") = 0)",
             "Mtc_SupSrvIcbActsSetAllow(2, 0) = 0", "Mtc_SupSrvUploadIcb() = 0"},
            "",
            kDone},
        CommandCase{"AFailedRemovalStopsTheRuleAndAddsANewOne",
                    {{"rule", "ocb", "cond=10", "cond=3", "cond=3"},
                     {"answer", "Mtc_SupSrvOcbRuleRmvCond", "1"}},
                    ut(3, R"({"arg1":3,"arg2":1,"arg3":[],"arg4":0})"),
                    {"Mtc_SupSrvOcbRuleRmvCond(1, 2) = 1", "Mtc_SupSrvOcbAddRule() = 2",
                     "Mtc_SupSrvOcbRuleAddCond(2, 1) = 4", "Mtc_SupSrvOcbCondSetType(4, 10) = 0",
                     "Mtc_SupSrvOcbActsSetAllow(2, 0) = 0", "Mtc_SupSrvUploadOcb() = 0"},
                    "",
                    kDone},
        CommandCase{"ANewRuleTheStackCannotCreateFails",
                    {{"answer", "Mtc_SupSrvOcbAddRule", "0xFFFFFFFF"}},
                    ut(3, R"({"arg1":8,"arg2":1,"arg3":[],"arg4":0})"),
                    {"Mtc_SupSrvOcbAddRule() = 4294967295"},
                    failed(3),
                    "Failed to add a new rule for CB."},
        // Forwarding updates.
        CommandCase{
            "AllConditionalUpdatesEveryConditionalRule",
            {{"rule", "cdiv"},
             {"rule", "cdiv", "cond=5"},
             {"rule", "cdiv", "cond=6"},
             {"rule", "cdiv", "cond=7"},
             {"rule", "cdiv", "cond=4"}},
            ut(4, R"({"arg1":1,"arg2":5,"arg3":"+1555","arg4":0,"arg5":20})"),
            {R"(Mtc_SupSrvCdivActsSetTargetUri(2, "tel:+1555") = 0)",
             R"(Mtc_SupSrvCdivActsSetTargetUri(3, "tel:+1555") = 0)",
             R"(Mtc_SupSrvCdivActsSetTargetUri(4, "tel:+1555") = 0)",
             R"(Mtc_SupSrvCdivActsSetTargetUri(5, "tel:+1555") = 0)", "Mtc_SupSrvUploadCdiv() = 0"},
            "",
            kDone},
        CommandCase{"EnableRemovesTheDeactivationsOfTheMatchingMedia",
                    {{"rule", "cdiv", "cond=5", "cond=1:video", "cond=3"},
                     {"rule", "cdiv", "cond=3", "cond=5", "cond=1:audio", "cond=3"}},
                    ut(4, R"({"arg1":3,"arg2":1,"arg3":"+1555","arg4":1,"arg5":0})"),
                    {R"(Mtc_SupSrvCdivActsSetTargetUri(2, "tel:+1555") = 0)",
                     "Mtc_SupSrvCdivRuleRmvCond(2, 4) = 0", "Mtc_SupSrvCdivRuleRmvCond(2, 7) = 0",
                     "Mtc_SupSrvUploadCdiv() = 0"},
                    "",
                    kDone},
        CommandCase{
            "NoMatchAddsAVideoNoReplyRule",
            {{"rule", "cdiv", "cond=6", "cond=1:audio"}},
            ut(4, R"({"arg1":1,"arg2":2,"arg3":"+1555","arg4":2,"arg5":30})"),
            {"Mtc_SupSrvCdivAddRule() = 2", R"(Mtc_SupSrvCdivSetXmlRuleId(2, "cfnry_video") = 0)",
             "Mtc_SupSrvCdivRuleAddCond(2, 1) = 3", R"(Mtc_SupSrvCdivCondSetValue(3, "video") = 0)",
             R"(Mtc_SupSrvCdivActsSetTargetUri(2, "tel:+1555") = 0)", "Mtc_SupSrvUploadCdiv() = 0"},
            "",
            kDone},
        CommandCase{
            "UnsupportedActionOnlySetsTheTarget",
            {{"rule", "cdiv", "cond=5", "cond=3"}},
            ut(4, R"({"arg1":2,"arg2":1,"arg3":"+1555","arg4":0,"arg5":0})"),
            {R"(Mtc_SupSrvCdivActsSetTargetUri(1, "tel:+1555") = 0)", "Mtc_SupSrvUploadCdiv() = 0"},
            "",
            kDone},
        CommandCase{"ForwardingDisableAddsTheDeactivation",
                    {{"rule", "cdiv", "cond=7"}},
                    ut(4, R"({"arg1":0,"arg2":3,"arg3":"","arg4":0,"arg5":0})"),
                    {R"(Mtc_SupSrvCdivActsSetTargetUri(1, "") = 0)",
                     "Mtc_SupSrvCdivRuleAddCond(1, 3) = 2", "Mtc_SupSrvUploadCdiv() = 0"},
                    "",
                    kDone},
        CommandCase{"ErasureClearsTheTarget",
                    {{"rule", "cdiv", "target=tel:+1999"}},
                    ut(4, R"({"arg1":4,"arg2":0,"arg3":"+1555","arg4":0,"arg5":0})"),
                    {R"(Mtc_SupSrvCdivActsSetTargetUri(1, "tel:+1555") = 0)",
                     R"(Mtc_SupSrvCdivActsSetTargetUri(1, "") = 0)", "Mtc_SupSrvUploadCdiv() = 0"},
                    "",
                    kDone},
        CommandCase{"AllConditionsCannotCreateARule",
                    {},
                    ut(4, R"({"arg1":1,"arg2":4,"arg3":"+1555","arg4":0,"arg5":0})"),
                    {"Mtc_SupSrvCdivAddRule() = 1"},
                    failed(4),
                    "Failed to add new rule, update call forward failed."},
        CommandCase{"ANumberTheStackCannotFormatFails",
                    {{"rule", "cdiv"}, {"answer Mtc_UriFormatTelUri \"\""}},
                    ut(4, R"({"arg1":1,"arg2":0,"arg3":"+1555","arg4":1,"arg5":0})"),
                    {"Mtc_SupSrvCdivAddRule() = 2",
                     R"(Mtc_SupSrvCdivSetXmlRuleId(2, "call-forwarding-unconditional") = 0)",
                     "Mtc_SupSrvCdivRuleAddCond(2, 1) = 1",
                     R"(Mtc_SupSrvCdivCondSetValue(1, "audio") = 0)"},
                    failed(4),
                    "Failed to format the number: +1555"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- GBA ------------------------------------------------------------------------------------

TEST(UtGba, TheChallengeGoesToTheAdapterAndItsAnswerIntoTheStackUnlogged) {
    // Follows one challenge all the way round: from the stack to the adapter, and its answer back
    // into the stack.
    Phone p;
    const std::string nonce = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    // Kind 7 is the GBA callback and 2 the id that asks for authentication. The 41 is the cookie:
    // it appears in the event as auth_cookie, comes back as arg1 of the answer, and is the first
    // argument of the stack call, which ties the answer to its challenge.
    ASSERT_EQ(ims_fire(p.root, {"7", "2", "41", "0", "0", nonce}), "ok");
    const auto e = p.next();
    ASSERT_TRUE(e);
    Json::Value expected = parse_event(
        R"({"groupId":"mtcUtGrp","eventId":16,"eventName":"auth_challenge_req","args":)"
        R"({"auth_cookie":41,"auth_nonce":"EAABAgMEBQYHCAkKCwwNDg8QEBESExQVFhcYGRobHB0eHw=="}})");
    // Compared as values, so the layout of this event does not matter here.
    EXPECT_EQ(parse_event(*e), expected) << *e;
    const std::string answer = "2wQRIjNEBFVmd4gEmaq7zA==";
    ASSERT_TRUE(p.adapter->write(ut(17, R"({"arg1":41,"arg2":")" + answer + "\"}")));
    // RES, then IK, then CK.
    const std::string entered =
        R"(Mtc_GbaAuthEnterSecCtx(41, "11223344", "99aabbcc", "55667788", "") = 0)";
    // Nothing is sent to the adapter when the answer is accepted, so the journal is polled. The
    // entry is searched for anywhere, as other calls may stand around it.
    ASSERT_TRUE(phone::wait_until([&] {
        const auto j = p.journal();
        return std::find(j.begin(), j.end(), entered) != j.end();
    }));
    // Shows that the response has been logged before the scan below, which would otherwise pass on
    // a log that is still too short.
    ASSERT_TRUE(p.host->wait_line("Get the challenge response: TAG = DB"));
    // Looks for the three values handed to the stack and for the start of the answer as the
    // adapter sent it, so neither the decoded nor the encoded form may reach the log.
    for (auto& line : p.host->lines())
        for (const char* secret : {"11223344", "55667788", "99aabbcc", "2wQRIjNE"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_TRUE(p.nothingSent());
}

// The answer here fills just the last argument of the stack call and leaves the other three texts
// empty, the reverse of the successful case. The stack is also made to refuse the call, to cover
// that path.
TEST(UtGba, ASynchronisationFailurePassesOnlyAuts) {
    Phone p({{"answer", "Mtc_GbaAuthEnterSecCtx", "1"}});
    ASSERT_TRUE(p.adapter->write(ut(17, R"({"arg1":3,"arg2":"3APerQE="})")));
    // Waits for the message that follows the refused call, so the journal entry is there when it
    // is read.
    ASSERT_TRUE(p.host->wait_line("Failed to enter aka response. Please check!"));
    EXPECT_EQ(changes(p.journal()),
              (std::vector<std::string>{R"(Mtc_GbaAuthEnterSecCtx(3, "", "", "", "dead01") = 1)"}));
    // The refusal stays in the log; the adapter is not told about it.
    EXPECT_TRUE(p.nothingSent());
}

// Three inputs that must stop inside the host: a callback id it does not handle, a challenge with
// an empty nonce, and an empty answer from the adapter.
TEST(UtGba, ChallengesThatCannotBeBuiltAndEmptyAnswersReachNobody) {
    Phone p;
    ASSERT_EQ(ims_fire(p.root, {"7", "1", "5", "0", "0", "AAEC"}), "ok");
    // Each step waits for its own message before the next begins, so all three have been dealt
    // with by the time the journal and the adapter are checked.
    ASSERT_TRUE(p.host->wait_line("unsupported gba callback Id=1, ignore it!"));
    ASSERT_EQ(ims_fire(p.root, {"7", "2", "5", "0", "0", ""}), "ok");
    ASSERT_TRUE(p.host->wait_line("Can not get data from the nonce as it is null."));
    ASSERT_TRUE(p.adapter->write(ut(17, R"({"arg1":5,"arg2":""})")));
    ASSERT_TRUE(p.host->wait_line("Get the Auth challenge response is null!"));
    // No GBA call may be in the journal: an empty answer is dropped and not entered into the stack
    // as an empty result.
    EXPECT_TRUE(changes(p.journal()).empty());
    EXPECT_TRUE(p.nothingSent());
}

}  // namespace

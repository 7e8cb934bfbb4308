// The call, media and conference callbacks in the host process: the stack stand-in fires
// them through its control socket, on its own thread and on the thread that runs the
// command, and the adapter reads the events back; the stack calls each one makes are read
// from the stand-in's journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "adapter.hpp"

using namespace airphone_test;
using phone::Process;
using phone::Root;

namespace Json {
// Failures show the events as the adapter reads them.
void PrintTo(const Value& v, std::ostream* os) { *os << v.toStyledString(); }
}  // namespace Json

namespace {

// Sent through the host by nothingSent and compared as text, so it must come back byte for byte.
// Its group differs from those of the events expected here, so it cannot be taken for one of them.
const std::string kMarker = R"({"groupId":"tstGrp","eventId":0})";
const std::string kConf = "/etc/com.dravinelto.vowifi/conf/";
using Commands = std::vector<std::vector<std::string>>;

// One phone root with a running host and a connected adapter. Each test makes its own, so a tone
// remembered by the library or a journal entry from one test is not seen by the next.
struct Phone {
    // `files`: phone paths and contents, in place before the host starts.
    explicit Phone(const Commands& setup = {},
                   const std::vector<std::pair<std::string, std::string>>& files = {}) {
        for (const auto& [path, content] : files) root.write_file(path, content);
        host = std::make_unique<Process>(root, host_argv());
        // The adapter's constructor retries until the host listens, so no separate wait for the
        // host's start is needed.
        adapter = std::make_unique<Adapter>(root);
        for (const auto& command : setup) {
            const std::string reply = ims_command(root, command);
            // Only the start of the reply is compared, so text after "ok" is accepted. A fatal
            // assertion cannot be used in a constructor, so a refused command is reported and the
            // setup goes on.
            EXPECT_EQ(reply.rfind("ok", 0), 0u) << reply;
        }
    }
    // Fires with `verb` ("fire": the stack's thread, "fire-here": the command's thread).
    std::string fire(const std::string& verb, const std::vector<std::string>& fields) {
        // The verb goes first and the fields follow unchanged, which lets a test run the same
        // callback on either thread by changing one word.
        std::vector<std::string> all{verb};
        all.insert(all.end(), fields.begin(), fields.end());
        return ims_command(root, all);
    }
    // The next event as a value; null when none came.
    Json::Value next() {
        // Waits for the adapter's default limit of ten seconds. A text that does not parse gives
        // null as well, so a null here does not tell which of the two happened.
        auto e = adapter->next_event();
        return e ? parse_event(*e) : Json::Value();
    }
    // Proves silence without waiting for a timeout. The marker travels the same connection as the
    // events, so an event sent earlier is read first and fails the comparison. Expected events
    // must therefore be read before this is called. After a mismatch the marker itself is still
    // unread and would be the next event.
    bool nothingSent() {
        // A marker that could not be sent counts as failure, not as silence.
        if (!host_send(root, kSendSocket, {kMarker})) return false;
        return adapter->next_event() == kMarker;
    }
    // The stack calls journalled after the last callback fired.
    std::vector<std::string> callsOfLastCallback() const {
        const auto lines = ims_journal(root);
        // Searches backwards for the latest "callback " line. The base of a reverse iterator
        // points one past the element found, so from the lines A, callback, B, C the result is B,
        // C. With no such line the base is the beginning and the whole journal is returned.
        auto it = std::find_if(lines.rbegin(), lines.rend(),
                               [](const std::string& l) { return l.rfind("callback ", 0) == 0; });
        return std::vector<std::string>(it.base(), lines.end());
    }
    // Members are destroyed in reverse order: the adapter disconnects first, then the host process
    // goes, and the root that both were started on goes last. Keep this order when adding members.
    Root root;
    std::unique_ptr<Process> host;
    std::unique_ptr<Adapter> adapter;
};

Json::Value json(const std::string& text) { return parse_event(text); }

// An event of "mtcCallGrp" as the adapter reads it.
Json::Value event(int id, const std::string& name, const std::string& args) {
    Json::Value e;
    e["groupId"] = "mtcCallGrp";
    e["eventId"] = id;
    e["eventName"] = name;
    // The arguments are parsed rather than compared as text, so the order of keys and the spacing
    // in a table row do not matter.
    e["args"] = json(args);
    return e;
}

// ---- the table of callbacks -----------------------------------------------------------

struct Fired {
    // Becomes part of the test's name, so it must be unique within its table and hold only
    // letters, digits and underscores.
    const char* label;
    // Control commands that Phone runs before the callback is fired; empty when the callback needs
    // no session to look up.
    Commands setup;
    std::vector<std::string> fields;  // kind, callback id, the kind's arguments
    int eventId;                      // 0: nothing is sent
    std::string eventName;
    std::string args;
    // Compared as a whole list with the journal, so an empty list states that the callback makes
    // no stack call.
    std::vector<std::string> calls;  // the stack calls the callback makes, in order
    std::string log;                 // a line the host logs, when not empty
};
// Keeps failure messages to the label; the tuple printer of GoogleTest uses it for the first half
// of the parameter.
void PrintTo(const Fired& c, std::ostream* os) { *os << c.label; }

// Here the peer offers video but the call has none of its own. The incoming event therefore
// reports is_video 1 from Mtc_SessPeerOfferVideo, while the alerted and talking events report 0
// from Mtc_SessHasVideo.
const Commands kPeer = {{"session", "5", "peer=sip:+15551234@ims", "offer=1"}};
// The opposite of kPeer: the call has video itself, and the peer is a tel: address, so the number
// lookup is tried on a second URI form.
const Commands kVideoPeer = {{"session", "5", "peer=tel:+15551234", "video=1"}};
const std::string kPeerId = R"(Mtc_SessGetPeerId(5, &"", &"sip:+15551234@ims") = 0)";
const std::string kUserPart = R"(Mtc_UriGetUserPart("sip:+15551234@ims") = "+15551234")";
// A URI without a user part gives an empty number, and the rows that use this line expect no
// event.
const std::string kUserPartNone = R"(Mtc_UriGetUserPart("sip:@ims") = "")";
// The arguments shared by the invite and kick events: the conference's id, the number taken from
// the URI and the URI itself.
const std::string kMember = R"({"id":3,"phone_num":"+15557777","sip_uri":"sip:+15557777@ims"})";
const std::string kMemberUser = R"(Mtc_UriGetUserPart("sip:+15557777@ims") = "+15557777")";
// A fragment without outer braces, spliced into the notifications. A Render equal to cam-f or
// cam-b is expected as local video, another name as remote. The key names must stay spelled as
// they are.
const std::string kCamera = R"("CatureFront":"cam-f","CatureBack":"cam-b")";

// The parameter pairs a table row with a verb, so each row is run once on the stack's thread and
// once on the command's thread.
class CallCallbackEvents : public testing::TestWithParam<std::tuple<Fired, std::string>> {};

TEST_P(CallCallbackEvents, GiveTheirEvent) {
    const auto& [c, verb] = GetParam();
    // A fresh host for each row, so the log line looked for at the end cannot come from another
    // row.
    Phone p(c.setup);
    // Fatal, because after a refused firing the journal and the events would say nothing about
    // this callback.
    ASSERT_EQ(p.fire(verb, c.fields), "ok");
    EXPECT_EQ(p.callsOfLastCallback(), c.calls);
    if (c.eventId != 0) {
        EXPECT_EQ(p.next(), event(c.eventId, c.eventName, c.args));
    }
    // Run for silent rows and for sending ones: it also catches a second event after the expected
    // one.
    EXPECT_TRUE(p.nothingSent());
    if (!c.log.empty()) {
        // The log belongs to another process and may lag behind the events, so the line is waited
        // for.
        EXPECT_TRUE(p.host->wait_line(c.log)) << c.log;
    }
}

// Kind 0 rows expect event id 100 plus the callback id: callback 13 gives 113 and callback 52
// gives 152. Kind 5 rows give 300 or 301 according to whose picture the render is. Silent rows use
// 0 and check the log instead. The value 4294967295 is the largest 32-bit unsigned number, and a
// signed conversion would turn it into -1, while the connectivity row does expect a -1. A width or
// height that is absent or is no number comes out as -1.
const Fired kCalls[] = {
    {"IncomingWithThePeersNumberAndOffer",
     kPeer,
     {"0", "0", "5"},
     100,
     "call_incoming",
     R"({"id":5,"phone_num":"+15551234","is_video":1})",
     {"Mtc_SessPeerOfferVideo(5) = 1", kPeerId, kUserPart},
     ""},
    {"IncomingOfAnUnknownCallSendsNothing",
     {},
     {"0", "0", "9"},
     0,
     "",
     "",
     {"Mtc_SessPeerOfferVideo(9) = 0", R"(Mtc_SessGetPeerId(9, &"", &"") = 1)"},
     "Failed to build the callback's json for the call: 9"},
    {"IncomingWithoutAUserPartSendsNothing",
     {{"session", "6", "peer=sip:@ims"}},
     {"0", "0", "6"},
     0,
     "",
     "",
     {"Mtc_SessPeerOfferVideo(6) = 0", R"(Mtc_SessGetPeerId(6, &"", &"sip:@ims") = 0)",
      kUserPartNone},
     "Can not get the peer number of the call: 6"},
    {"OutgoingWithItsOwnVideo",
     kVideoPeer,
     {"0", "1", "5"},
     101,
     "call_outgoing",
     R"({"id":5,"phone_num":"+15551234","is_video":1})",
     {"Mtc_SessHasVideo(5) = 1", R"(Mtc_SessGetPeerId(5, &"", &"tel:+15551234") = 0)",
      R"(Mtc_UriGetUserPart("tel:+15551234") = "+15551234")"},
     ""},
    {"AlertedWithTheAlertType",
     kPeer,
     {"0", "2", "5", "180"},
     102,
     "call_alerted",
     R"({"id":5,"phone_num":"+15551234","alert_type":180,"is_video":0})",
     {"Mtc_SessHasVideo(5) = 0", kPeerId, kUserPart},
     ""},
    {"Talking",
     kPeer,
     {"0", "4", "5"},
     104,
     "call_talking",
     R"({"id":5,"phone_num":"+15551234","is_video":0})",
     {"Mtc_SessHasVideo(5) = 0", kPeerId, kUserPart},
     ""},
    {"TerminatedWithAMappedCode",
     {},
     {"0", "5", "5", "57878"},
     105,
     "call_terminate",
     R"({"id":5,"state_code":510})",
     {},
     ""},
    {"TerminatedWithAnUnmatchedCode",
     {},
     {"0", "5", "5", "57882"},
     105,
     "call_terminate",
     R"({"id":5,"state_code":0})",
     {},
     "Can not found the matched code. MTC error: 57882"},
    {"TerminatedWithAnUndefinedCode",
     {},
     {"0", "5", "5", "486"},
     105,
     "call_terminate",
     R"({"id":5,"state_code":0})",
     {},
     "Do not defined this mtc term code: 486"},
    {"ModifiedByAFocus",
     {{"session", "5", "focus=1"}},
     {"0", "7", "5"},
     107,
     "call_is_focus",
     R"({"id":5})",
     {"Mtc_SessPeerIsFocus(5) = 1"},
     ""},
    {"ModifiedByAPeerThatIsNoFocus",
     kPeer,
     {"0", "7", "5"},
     0,
     "",
     "",
     {"Mtc_SessPeerIsFocus(5) = 0"},
     ""},
    {"HoldOk", {}, {"0", "9", "5"}, 109, "call_hold_ok", R"({"id":5})", {}, ""},
    {"HoldFailed", {}, {"0", "10", "5"}, 110, "call_hold_failed", R"({"id":5})", {}, ""},
    {"ResumeOk", {}, {"0", "11", "5"}, 111, "call_resume_ok", R"({"id":5})", {}, ""},
    {"ResumeFailed", {}, {"0", "12", "5"}, 112, "call_resume_failed", R"({"id":5})", {}, ""},
    {"HeldByThePeer", {}, {"0", "13", "5"}, 113, "call_hold_received", R"({"id":5})", {}, ""},
    {"ResumedByThePeer", {}, {"0", "14", "5"}, 114, "call_resume_received", R"({"id":5})", {}, ""},
    {"VideoUpdated", {}, {"0", "20", "5", "2"}, 120, "call_upd_video_ok", R"({"id":5})", {}, ""},
    {"VideoUpdateFailed",
     {},
     {"0", "21", "5", "488", "2"},
     121,
     "call_upd_video_failed",
     R"({"id":5})",
     {},
     ""},
    {"VideoRequested",
     {},
     {"0", "22", "5", "3"},
     122,
     "call_add_video_request",
     R"({"id":5})",
     {},
     ""},
    {"UssdInfoUnderItsOwnName",
     {},
     {"0", "29", "5", "2", "0", "0", "Balance: 5.00"},
     129,
     "ussd_info_received",
     R"({"id":5,"ussd_info_received":"Balance: 5.00","ussd_mode":2})",
     {},
     ""},
    {"RtpConnectivityAsInts",
     {},
     {"0", "33", "5", "0", "0", "0", "", "", "-1", "1"},
     133,
     "call_rtp_received",
     R"({"id":5,"rtp_received":-1,"is_video":1})",
     {},
     ""},
    {"RtcpReportAsUnsigned",
     {},
     {"0", "42", "5", "4294967295", "20", "80", "", "", "7", "1"},
     142,
     "call_rtcp_changed",
     R"({"id":5,"rtcp_lose":4294967295,"rtcp_jitter":20,"rtcp_rtt":80,"is_video":1})",
     {},
     ""},
    {"EmergencyIndication",
     {},
     {"0", "52", "5", "1", "0", "0", "urn:service:sos.police", "local rule"},
     152,
     "call_is_emergency",
     R"({"id":5,"emergency_call_ind_action_type":1,)"
     R"("emergency_call_ind_urn_uri":"urn:service:sos.police",)"
     R"("emergency_call_ind_reason":"local rule"})",
     {},
     ""},
    {"PrackIsOnlyLogged", kPeer, {"0", "3", "5"}, 0, "", "", {}, "mtcCallCbPracked, call id: 5"},
    {"LocalResolutionIsOnlyLogged",
     {},
     {"0", "35", "5", "640", "480", "30"},
     0,
     "",
     "",
     {},
     "mtcCallCbVideoLclResolution, call id: 5, width: 640, height: 480, frame rate: 30"},
    {"StartOnceIsOnlyLogged",
     {},
     {"0", "49", "0", "0", "0", "0", "busy.wav"},
     0,
     "",
     "",
     {},
     "mtcCallCbStartOnce, media name: busy.wav"},
    {"Id24IsIgnored",
     {},
     {"0", "24", "5"},
     0,
     "",
     "",
     {},
     "MtcCallCb recevied unsupported callback Id=24, ignore it!"},
    {"Id37IsIgnored",
     {},
     {"0", "37", "5"},
     0,
     "",
     "",
     {},
     "MtcCallCb recevied unsupported callback Id=37, ignore it!"},
    {"Id54IsIgnored",
     {},
     {"0", "54", "5"},
     0,
     "",
     "",
     {},
     "MtcCallCb recevied unsupported callback Id=54, ignore it!"},

    // The media framework's notifications (kind 5).
    {"FrontCameraRenderIsLocal",
     {},
     {"5", "27", R"({"Render":"cam-f",)" + kCamera + R"(,"Width":640})"},
     300,
     "local_video_resize",
     R"({"video_width":640,"video_height":-1})",
     {},
     ""},
    {"BackCameraRenderIsLocal",
     {},
     {"5", "28", R"({"Render":"cam-b",)" + kCamera + R"(,"Width":480,"Height":640})"},
     300,
     "local_video_resize",
     R"({"video_width":480,"video_height":640})",
     {},
     ""},
    {"AnyOtherRenderIsRemote",
     {},
     {"5", "27", R"({"Render":"peer-0",)" + kCamera + R"(,"Width":1280,"Height":720})"},
     301,
     "remote_video_resize",
     R"({"video_width":1280,"video_height":720})",
     {},
     ""},
    {"RenderWithoutCamerasIsRemote",
     {},
     {"5", "27", R"({"Render":"peer-0","Height":720})"},
     301,
     "remote_video_resize",
     R"({"video_width":-1,"video_height":720})",
     {},
     ""},
    {"SizesOfAnotherTypeAreUnknown",
     {},
     {"5", "27", R"({"Render":"peer-0","Width":"640","Height":[720]})"},
     301,
     "remote_video_resize",
     R"({"video_width":-1,"video_height":-1})",
     {},
     ""},
    {"EmptyNotificationIsDropped",
     {},
     {"5", "27", ""},
     0,
     "",
     "",
     {},
     "MtcCallCb Can not handle this ZMF notification as the jObject is null."},
    {"NotificationThatDoesNotParseIsDropped",
     {},
     {"5", "28", R"({"Render":)"},
     0,
     "",
     "",
     {},
     "MtcCallCb handleNotification: the jObjectstring parse failed!"},
    {"NotificationWithoutRenderIsDropped",
     {},
     {"5", "27", R"({"Width":640,"Height":480})"},
     0,
     "",
     "",
     {},
     "MtcCallCb Failed to parse the render name for event: 27"},
    {"RenderThatIsNoTextIsDropped",
     {},
     {"5", "27", R"({"Render":{"name":"cam-f"},"Width":640})"},
     0,
     "",
     "",
     {},
     "MtcCallCb Failed to parse the render name for event: 27"},
    {"NotificationThatIsNoObjectIsDropped",
     {},
     {"5", "28", R"(["Render","cam-f"])"},
     0,
     "",
     "",
     {},
     "MtcCallCb Failed to parse the render name for event: 28"},
    {"MediaId29IsIgnored",
     {},
     {"5", "29", R"({"Render":"cam-f"})"},
     0,
     "",
     "",
     {},
     "MtcCallCb recevied unsupported media callback Id=29, ignore it!"},
};

// Kind 1 rows expect event id 200 plus the callback id: callback 4 gives 204 and callback 23 gives
// 223. Where the member's URI has no number, the lookup is still journalled but no event follows.
// For participant updates state 4 is sent as connected and 7 as disconnected; state 5 is dropped
// before the lookup, so that row expects no stack call.
const Fired kConferences[] = {
    {"ConfOutgoing", {}, {"1", "1", "3"}, 201, "conf_outgoing", R"({"id":3})", {}, ""},
    {"ConfAlerted", {}, {"1", "2", "3"}, 202, "conf_alerted", R"({"id":3})", {}, ""},
    {"ConfConnected", {}, {"1", "3", "3"}, 203, "conf_connected", R"({"id":3})", {}, ""},
    {"ConfDisconnected",
     {},
     {"1", "4", "3", "4294967295"},
     204,
     "conf_disconnected",
     R"({"id":3,"state_code":4294967295})",
     {},
     ""},
    {"ConfInviteAccepted",
     {},
     {"1", "5", "3", "0", "0", "0", "sip:+15557777@ims"},
     205,
     "conf_invite_accept",
     kMember,
     {kMemberUser},
     ""},
    {"ConfInviteFailed",
     {},
     {"1", "6", "3", "0", "0", "0", "sip:+15557777@ims"},
     206,
     "conf_invite_failed",
     kMember,
     {kMemberUser},
     ""},
    {"ConfKickAccepted",
     {},
     {"1", "8", "3", "0", "0", "0", "sip:+15557777@ims"},
     208,
     "conf_kick_accept",
     kMember,
     {kMemberUser},
     ""},
    {"ConfKickFailed",
     {},
     {"1", "9", "3", "0", "0", "0", "sip:+15557777@ims"},
     209,
     "conf_kick_failed",
     kMember,
     {kMemberUser},
     ""},
    {"ConfInviteAcceptedWithoutNumber",
     {},
     {"1", "5", "3", "0", "0", "0", "sip:@ims"},
     0,
     "",
     "",
     {kUserPartNone},
     "Failed to notify the invite accept as the phone number is empty."},
    {"ConfInviteFailedWithoutNumber",
     {},
     {"1", "6", "3", "0", "0", "0", "sip:@ims"},
     0,
     "",
     "",
     {kUserPartNone},
     "Failed to notify the invite failed as the phone number is empty."},
    {"ConfKickAcceptedWithoutNumber",
     {},
     {"1", "8", "3", "0", "0", "0", "sip:@ims"},
     0,
     "",
     "",
     {kUserPartNone},
     "Failed to notify the kick accept as the phone number is empty."},
    {"ConfKickFailedWithoutNumber",
     {},
     {"1", "9", "3", "0", "0", "0", "sip:@ims"},
     0,
     "",
     "",
     {kUserPartNone},
     "Failed to notify the kick failed as the phone number is empty."},
    {"ConfParticipantConnected",
     {},
     {"1", "10", "3", "4", "0", "0", "sip:+15557777@ims"},
     210,
     "conf_part_update",
     R"({"id":3,"phone_num":"+15557777","sip_uri":"sip:+15557777@ims",)"
     R"("conf_part_new_status":"connected"})",
     {kMemberUser},
     ""},
    {"ConfParticipantDisconnected",
     {},
     {"1", "10", "3", "7", "0", "0", "sip:+15557777@ims"},
     210,
     "conf_part_update",
     R"({"id":3,"phone_num":"+15557777","sip_uri":"sip:+15557777@ims",)"
     R"("conf_part_new_status":"disconnected"})",
     {kMemberUser},
     ""},
    {"ConfParticipantOnHoldIsNotReported",
     {},
     {"1", "10", "3", "5", "0", "0", "sip:+15557777@ims"},
     0,
     "",
     "",
     {},
     "Don't notify the new state for uri: sip:+15557777@ims, new state: 5"},
    {"ConfParticipantWithoutNumber",
     {},
     {"1", "10", "3", "4", "0", "0", "sip:@ims"},
     0,
     "",
     "",
     {kUserPartNone},
     "Failed to notify the state update as the phone number is empty."},
    {"ConfHoldOk", {}, {"1", "13", "3"}, 213, "conf_hold_ok", R"({"id":3})", {}, ""},
    {"ConfHoldFailed", {}, {"1", "14", "3"}, 214, "conf_hold_failed", R"({"id":3})", {}, ""},
    {"ConfResumeOk", {}, {"1", "15", "3"}, 215, "conf_resume_ok", R"({"id":3})", {}, ""},
    {"ConfResumeFailed", {}, {"1", "16", "3"}, 216, "conf_resume_failed", R"({"id":3})", {}, ""},
    {"ConfHeld", {}, {"1", "17", "3"}, 217, "conf_hold_received", R"({"id":3})", {}, ""},
    {"ConfResumed", {}, {"1", "18", "3"}, 218, "conf_resume_received", R"({"id":3})", {}, ""},
    {"ConfRtpConnectivity",
     {},
     {"1", "20", "3", "0", "0", "0", "", "1", "0"},
     220,
     "conf_rtp_received",
     R"({"id":3,"rtp_received":1,"is_video":0})",
     {},
     ""},
    {"ConfRtcpReport",
     {},
     {"1", "21", "3", "2", "15", "120", "", "9", "1"},
     221,
     "conf_rtcp_changed",
     R"({"id":3,"rtcp_lose":2,"rtcp_jitter":15,"rtcp_rtt":120,"is_video":1})",
     {},
     ""},
    {"ConfSubscriptionState",
     {},
     {"1", "23", "3", "2"},
     223,
     "conf_subs_status",
     R"({"id":3,"state_code":2})",
     {},
     ""},
    {"ConfIncomingIsOnlyLogged",
     {},
     {"1", "0", "3"},
     0,
     "",
     "",
     {},
     "mtcConfCbIncoming, conference id: 3"},
    {"ConfErrorIsOnlyLogged",
     {},
     {"1", "25", "3", "500"},
     0,
     "",
     "",
     {},
     "mtcConfCbError, conference id: 3, code: 500"},
    {"ConfId7IsIgnored",
     {},
     {"1", "7", "3"},
     0,
     "",
     "",
     {},
     "MtcConfCb recevied unsupported callback Id=7, ignore it!"},
    {"ConfId24IsIgnored",
     {},
     {"1", "24", "3"},
     0,
     "",
     "",
     {},
     "MtcConfCb recevied unsupported callback Id=24, ignore it!"},
    {"ConfId26IsIgnored",
     {},
     {"1", "26", "3"},
     0,
     "",
     "",
     {},
     "MtcConfCb recevied unsupported callback Id=26, ignore it!"},
};

// Builds names such as Talking_OnTheStacksThread. The verb cannot be used directly, since the
// hyphen in fire-here is not allowed in a test name.
std::string caseName(const testing::TestParamInfo<std::tuple<Fired, std::string>>& info) {
    return std::string(std::get<0>(info.param).label) +
           (std::get<1>(info.param) == "fire" ? "_OnTheStacksThread" : "_OnTheCallersThread");
}

// Combine crosses the two lists, so a row added to kCalls gives two tests without further changes.
INSTANTIATE_TEST_SUITE_P(Calls, CallCallbackEvents,
                         testing::Combine(testing::ValuesIn(kCalls),
                                          testing::Values("fire", "fire-here")),
                         caseName);
// The same test body and naming serve the conference table; the different prefix keeps the two
// sets of names apart.
INSTANTIATE_TEST_SUITE_P(Conferences, CallCallbackEvents,
                         testing::Combine(testing::ValuesIn(kConferences),
                                          testing::Values("fire", "fire-here")),
                         caseName);

// ---- termination codes ----------------------------------------------------------------------

TEST(CallCallbacks, EveryTerminationCodeGivesItsReasonCode) {
    // Known codes with their reasons, including four that are expected to give 0. Code 57882 is
    // not here because it also logs a line, which the row TerminatedWithAnUnmatchedCode checks.
    const std::map<unsigned, int> codes = {{57877, 501}, {57878, 510}, {57879, 502}, {57880, 338},
                                           {57881, 504}, {57883, 321}, {57887, 146}, {58056, 342},
                                           {57884, 0},   {57885, 0},   {57886, 0},   {0, 0}};
    // One host serves all the codes. No session is set up for call 8, as the termination event
    // carries only the id and the reason and needs no lookup.
    Phone p;
    for (const auto& [code, reason] : codes) {
        ASSERT_EQ(p.fire("fire", {"0", "5", "8", std::to_string(code)}), "ok");
        // Read inside the loop, so each event is matched with the code just fired: 57878 must give
        // 510 before 57879 is fired.
        EXPECT_EQ(p.next(), event(105, "call_terminate",
                                  R"({"id":8,"state_code":)" + std::to_string(reason) + "}"))
            << code;
    }
    // One marker at the end is enough, since one event has been read for each code and a surplus
    // one would still be queued.
    EXPECT_TRUE(p.nothingSent());
}

// ---- ring tones -------------------------------------------------------------------------------

struct RingStep {
    // True fires callback 50, which starts a tone, and false fires callback 51, which stops it.
    bool start;
    std::string name;
    // The expected outcome also depends on the tone remembered from earlier steps, not only on
    // this step's name.
    int eventId;  // 0: nothing is sent
};

class RingTones : public testing::TestWithParam<std::string> {};

TEST_P(RingTones, AreSentOnceAndStoppedByTheirNameOrStem) {
    // The steps share one remembered name, so their order is part of the test. Step 0 stores
    // ring.wav, step 4 clears it by its stem, and steps 5 and 6 then find nothing. Step 9 replaces
    // ring.wav with busy.wav, which is why step 10 is silent. Step 11 clears the name again, so
    // the empty name in step 12 counts as a repeat. A step inserted in the middle can change what
    // the later ones expect.
    const std::vector<RingStep> steps = {
        {true, "ring.wav", 150},   // remembered
        {true, "ring.wav", 0},     // the same tone again
        {false, "wav", 0},         // found only at the end of the remembered name
        {false, "rin", 0},         // a prefix that is not the stem
        {false, "ring", 151},      // the stem: stopped and forgotten
        {false, "ring", 0},        // nothing remembered any more
        {false, "ring.wav", 0},    // nor under its whole name
        {false, "", 151},          // nothing remembered, no name
        {true, "ring.wav", 150},   // remembered again
        {true, "busy.wav", 150},   // another tone replaces it
        {false, "ring.wav", 0},    // not the remembered one
        {false, "busy.wav", 151},  // the whole name
        {true, "", 0},             // an empty name equals the empty remembered one
    };
    // Made once outside the loop, because a new host for each step would have no remembered tone.
    Phone p;
    const std::string& verb = GetParam();
    for (size_t i = 0; i < steps.size(); ++i) {
        const RingStep& s = steps[i];
        // Names the step in each failure message, as several steps use the same tone and would
        // otherwise look alike.
        SCOPED_TRACE("step " + std::to_string(i) + ": " + (s.start ? "start " : "stop ") + s.name);
        // The 3000 is the play time, which must come back as tone_play_msec. The stop has no time,
        // so its place holds 0.
        const std::string reply = s.start ? p.fire(verb, {"0", "50", "3000", "0", "0", "0", s.name})
                                          : p.fire(verb, {"0", "51", "0", "0", "0", "0", s.name});
        ASSERT_EQ(reply, "ok");
        if (s.eventId == 150) {
            EXPECT_EQ(p.next(),
                      event(150, "call_start_ring",
                            R"({"tone_name":")" + s.name + R"(","tone_play_msec":3000})"));
        }
        if (s.eventId == 151) {
            // The event carries the name given to the stop, not the remembered one: stopping
            // ring.wav by its stem reports "ring".
            EXPECT_EQ(p.next(), event(151, "call_stop_ring", R"({"tone_name":")" + s.name + "\"}"));
        }
        // Checked after each step, so a stray event is blamed on the step that caused it. For
        // steps that expect 0 this is the actual check.
        EXPECT_TRUE(p.nothingSent());
    }
}

// The verbs are mapped to names for the same reason as in caseName: fire-here holds a hyphen.
INSTANTIATE_TEST_SUITE_P(Threads, RingTones, testing::Values("fire", "fire-here"),
                         [](const auto& info) {
                             return info.param == "fire" ? "OnTheStacksThread"
                                                         : "OnTheCallersThread";
                         });

// ---- fallback ---------------------------------------------------------------------------------

TEST(CallCallbacks, FallbackIsSentForTheOperatorsCodesWithItsActions) {
    // Both files must exist before the host starts, so they go in through Phone. Their operator,
    // mcc 310 with mnc 260, is the one in the default realm of reg_settings. Code 503 is both
    // listed and excluded, which leaves 480 as the only code that allows the fallback.
    Phone p({}, {{kConf + "register_settings.xml",
                  R"(<operators><operator mcc="310" mnc="{260}"/></operators>)"},
                 {kConf + "ovrit_specific_settings.xml",
                  R"(<operators><operator mcc="310" mnc="{260}" retryCodeList="480, 503" )"
                  R"(retryCodeExclude="503" csfbHome="CsfbCall,NtfUsr" csfbRoaming="Dereg" )"
                  R"(csfbNosignal="WaitTmrB"/></operators>)"}});
    // The three commands go out as one run of bytes with nothing between them; the library has to
    // separate them by their braces.
    ASSERT_TRUE(p.adapter->write(reg_open() + reg_start() + reg_settings("Pa55w0rd")));
    // The fallback depends on the operator's settings, so the test waits until the settings
    // command has been handled. Firing earlier would race with it.
    ASSERT_TRUE(
        p.host->wait_line("Notify the register Event result original EvntId: 2, result: 1"));

    ASSERT_EQ(p.fire("fire", {"0", "53", "5", "480"}), "ok");
    // The actions come out as numbers: the two home actions CsfbCall and NtfUsr together give 3,
    // Dereg gives 4 and WaitTmrB gives 16.
    EXPECT_EQ(p.next(), event(153, "call_fallback",
                              R"({"id":5,"state_code":480,"fallback_home_cs":3,)"
                              R"("fallback_roaming_cs":4,"fallback_cs_nosignal":16})"));
    // Two different refusals: 503 is in the list but excluded, and 486 is not in the list at all.
    // Both must stay silent and log the refusal.
    for (const char* refused : {"503", "486"}) {
        ASSERT_EQ(p.fire("fire-here", {"0", "53", "5", refused}), "ok");
        EXPECT_TRUE(p.nothingSent()) << refused;
        EXPECT_TRUE(p.host->wait_line(std::string("The call fallback on stateCode: ") + refused +
                                      " is not supported"));
    }
    // This line is expected for a refused code too, so it is logged whether or not an event is
    // sent.
    EXPECT_TRUE(p.host->wait_line("The call fallback, call id: 5, stateCode: 486"));
}

// ---- a callback inside a stack call of another -------------------------------------------

TEST(CallCallbacks, ACallbackFiredInsideTheStackCallOfAnotherGivesBothEvents) {
    // The incoming callback must find a peer, because only then does it make both of the stack
    // calls used below.
    Phone p(kPeer);
    ASSERT_EQ(ims_command(p.root, {"during", "Mtc_SessGetPeerId", "0", "9", "5"}), "ok");
    // The same inside Mtc_UriGetUserPart, but with a conference callback, so both kinds are nested
    // in one incoming callback.
    ASSERT_EQ(ims_command(p.root, {"during", "Mtc_UriGetUserPart", "1", "3", "7"}), "ok");
    ASSERT_EQ(p.fire("fire", {"0", "0", "5"}), "ok");
    // The order follows the stack calls. The incoming callback asks for the peer id, where the
    // hold event is sent, then for the user part, where the conference event is sent, and sends
    // its own event last because it needs both answers. A library that held a plain lock across
    // its stack calls would hang here.
    EXPECT_EQ(p.next(), event(109, "call_hold_ok", R"({"id":5})"));
    EXPECT_EQ(p.next(), event(203, "conf_connected", R"({"id":7})"));
    EXPECT_EQ(p.next(),
              event(100, "call_incoming", R"({"id":5,"phone_num":"+15551234","is_video":1})"));
    EXPECT_TRUE(p.nothingSent());
}

// ---- the stack calling from several threads at once -----------------------------------------

// Reads `count` events, each as a value.
std::vector<Json::Value> events(Phone& p, size_t count) {
    std::vector<Json::Value> out;
    while (out.size() < count) {
        // Reads the adapter directly, because Phone's next gives null both for a missing event and
        // for one that does not parse.
        auto e = p.adapter->next_event();
        // Stops at the first timeout and returns what came, so the caller's counts report the loss
        // instead of the loop waiting for the rest.
        if (!e) break;
        out.push_back(parse_event(*e));
    }
    return out;
}

TEST(CallCallbacks, CallbacksOnSeveralThreadsAtOnceGiveWholeEvents) {
    constexpr int kThreads = 4;
    // Firings for each thread: 4 threads of 100 give 400 call events and 400 conference events,
    // 800 to read.
    constexpr int kEach = 100;
    Phone p;
    // The call and the conference callbacks at the same time, each from four threads; every
    // event carries its firing's number in each of its statistics.
    std::string confReply;
    // ims_command blocks until the burst is answered, so the conference burst needs a thread of
    // its own to overlap with the call burst.
    std::thread conf([&] {
        confReply = ims_command(p.root, {"burst", std::to_string(kEach), std::to_string(kThreads),
                                         "1", "21", "{n}", "{n}", "{n}", "{n}", "", "0", "1"});
    });
    // The last field, is_video, is 0 here and 1 in the conference burst. An event that mixed parts
    // of both kinds would show the wrong value.
    const std::string callReply =
        ims_command(p.root, {"burst", std::to_string(kEach), std::to_string(kThreads), "0", "42",
                             "{n}", "{n}", "{n}", "{n}", "", "", "0", "0"});
    // Joined before the assertions: it makes confReply readable here, and a fatal assertion that
    // left the test with the thread still joinable would end the whole program.
    conf.join();
    ASSERT_EQ(callReply, "ok");
    ASSERT_EQ(confReply, "ok");
    // Sets drop repeated numbers, so reaching the full size proves that no event was lost and none
    // stood in for another.
    std::set<unsigned> calls;
    std::set<unsigned> confs;
    for (const Json::Value& e : events(p, 2 * kThreads * kEach)) {
        const Json::Value& a = e["args"];
        const unsigned n = a["id"].asUInt();
        // The firing's number was put into the id and the three statistics. If threads shared a
        // buffer, values from two firings would meet in one event and differ here.
        EXPECT_EQ(a["rtcp_lose"].asUInt(), n);
        EXPECT_EQ(a["rtcp_jitter"].asUInt(), n);
        EXPECT_EQ(a["rtcp_rtt"].asUInt(), n);
        // The id, three statistics and is_video make five members; one more would mean that fields
        // from another event were added.
        EXPECT_EQ(a.size(), 5u);
        // Events of the two bursts arrive in no fixed order, so each is sorted by its id, and both
        // groups are counted separately.
        if (e["eventId"].asInt() == 142) {
            EXPECT_EQ(e["eventName"].asString(), "call_rtcp_changed");
            EXPECT_EQ(a["is_video"].asInt(), 0);
            calls.insert(n);
        } else {
            EXPECT_EQ(e["eventId"].asInt(), 221);
            EXPECT_EQ(e["eventName"].asString(), "conf_rtcp_changed");
            EXPECT_EQ(a["is_video"].asInt(), 1);
            confs.insert(n);
        }
    }
    // 4 * 100 = 400 different numbers are expected from each burst. A timeout in events or a
    // repeated event leaves the set smaller.
    EXPECT_EQ(calls.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(confs.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_TRUE(p.nothingSent());
}

TEST(CallCallbacks, OneRingToneStartedFromSeveralThreadsAtOnceIsSentOnce) {
    Phone p;
    // Repeated because a race may not show in a single round. Each round ends with the tone
    // forgotten, so the next starts from the same state.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // 50 starts on each of 4 threads make 200 attempts for one tone. Comparing with the
        // remembered name and storing the new one must happen as one step, or two threads could
        // both find the tone new and send it twice.
        ASSERT_EQ(
            ims_command(p.root, {"burst", "50", "4", "0", "50", "3000", "0", "0", "0", "ring.wav"}),
            "ok");
        EXPECT_EQ(p.next(), event(150, "call_start_ring",
                                  R"({"tone_name":"ring.wav","tone_play_msec":3000})"));
        // Stops by the stem. The first stop clears the remembered name, and the other 199 then
        // have nothing to match.
        ASSERT_EQ(ims_command(p.root, {"burst", "50", "4", "0", "51", "0", "0", "0", "0", "ring"}),
                  "ok");
        EXPECT_EQ(p.next(), event(151, "call_stop_ring", R"({"tone_name":"ring"})"));
        // Shows that the remaining starts and stops sent nothing, since a second event of either
        // kind would be read before the marker.
        EXPECT_TRUE(p.nothingSent());
    }
}

}  // namespace

/*
 * Turns the telephony stack's call callbacks and media notifications into JSON events that go out
 * through mtc_event with the server controller. The stack calls static functions, which find the
 * live object through mpInst_ and pick a handler by callback id. A handler either just logs or
 * builds an event: sendEvent serves those that supply their own arguments, and sendPeerEvent those
 * that also need the other party's number. Events are assembled in one shared argument builder,
 * mpArgs, guarded by mMux. The ring handlers also keep the current tone's name under that mutex,
 * so that starts and stops pair up. An object must exist before callbacks have any effect, and
 * SetCallback must run for them to arrive.
 */
#include "VowifiMtcCallCb.h"

#include <json/reader.h>
#include <lemon/mtc.h>

#include <array>
#include <memory>
#include <utility>

#include "../core/VowifiLog.h"
#include "AccountSettings.h"
#include "VowifiJsonArgs.h"
#include "VowifiKeys.h"
#include "VowifiMtcEvent.h"
#include "VowifiServerControler.h"

namespace zelk_vowifi {

namespace {

// Names this class to the mtc_event helpers and in the log.
constexpr const char* kWho = "MtcCallCb";
// A call event's id is this base plus the id its callback has in HandleCallback: termination is
// case 5 and goes out as 105, fallback is case 53 and goes out as 153. Keep the two in step when
// adding events.
constexpr int kCallEventBase = 100;
// The resize events stand outside the base-plus-id scheme. They come from media notifications, and
// handleNotification chooses between them by whose picture changed, not by the notification's id.
constexpr int kLocalVideoResize = 300;
constexpr int kRemoteVideoResize = 301;

// The peer id's two texts start out pointing at buffers of this size.
constexpr size_t kPeerIdSize = 128;

// The stack's termination codes that have an IMS reason code.
constexpr std::array<std::pair<int, int>, 8> kReasonCodes = {{{57877, 501},
                                                              {57878, 510},
                                                              {57879, 502},
                                                              {57880, 338},
                                                              {57881, 504},
                                                              {57883, 321},
                                                              {57887, 146},
                                                              {58056, 342}}};
// Termination codes the stack defines that have no IMS reason code.
constexpr std::array<int, 4> kUnmatchedCodes = {57882, 57884, 57885, 57886};

// The stack hands over unsigned values, while the reason tables and the %d formats take int.
int i(unsigned v) { return static_cast<int>(v); }

// Members of `object` as text and as int, when present and of a type that converts.
std::string textMember(const Json::Value& object, const char* key) {
    // This form of find takes the key as a begin and end pointer and returns null for an absent
    // member, without adding one as operator[] would. It accepts only an object or null value,
    // which is why handleNotification replaces other JSON before calling here.
    const Json::Value* v = object.find(key, key + std::char_traits<char>::length(key));
    // Numbers, booleans and null convert as well, so 12 reads as "12" and null as empty. Arrays
    // and objects don't, and asString would raise an error on them. Callers can't tell an absent
    // member from an empty one.
    if (v == nullptr || !v->isConvertibleTo(Json::stringValue)) return {};
    return v->asString();
}

// Gives -1 when the member is absent or can't become an int. 640 and 640.5 both give 640 and null
// gives 0, but the string "640" gives -1, as JsonCpp doesn't convert text to numbers.
int intMember(const Json::Value& object, const char* key) {
    const Json::Value* v = object.find(key, key + std::char_traits<char>::length(key));
    if (v == nullptr || !v->isConvertibleTo(Json::intValue)) return -1;
    return v->asInt();
}

}  // namespace

// The object the static handlers forward to; null while there is none, and callbacks are then
// dropped.
VowifiMtcCallCb* VowifiMtcCallCb::mpInst_ = nullptr;

// The newest object takes over the callbacks from an earlier one. The controller is only borrowed,
// whereas mpArgs is owned and freed in the destructor.
VowifiMtcCallCb::VowifiMtcCallCb(VowifiServerControler* controler)
    : mpCtrl(controler), mpArgs(new VowifiJsonArgs()) {
    mpInst_ = this;
}

VowifiMtcCallCb::~VowifiMtcCallCb() {
    // Cleared only if it still points here: when a newer object has already taken over, destroying
    // the older one must not cut the newer one off.
    if (mpInst_ == this) mpInst_ = nullptr;
    delete mpArgs;
}

// Enters both static handlers in the registry, call and media, before the init call. The Java_
// function is a JNI entry point called here as a plain function, with null in place of the JNI
// environment and class.
void VowifiMtcCallCb::SetCallback() {
    VLOGI("VowifiMtcCallCb is going to set callback!");
    VowifiMtcCbRegister(MTC_CB_CALL, &VowifiMtcCallCb::HandleCallback);
    VowifiMtcCbRegister(MTC_CB_MEDIA, &VowifiMtcCallCb::HandleMediaCallback);
    Java_com_davuzed_lemon_callback_MtcCallCb_initCallback(nullptr, nullptr);
}

// Undoes only the init call of SetCallback. mpInst_ stays set until the destructor runs.
void VowifiMtcCallCb::DestoryCallback() {
    Java_com_davuzed_lemon_callback_MtcCallCb_destroyCallback(nullptr, nullptr);
}

// The meaning of the generic slots depends on the id. p1 is the call id except for the tone
// callbacks 49 to 51, where s1 holds the media name and p1, for 50 alone, the play time. Ids 24
// and 37 have no case and end in the default branch with the unknown ones.
void VowifiMtcCallCb::HandleCallback(unsigned id, unsigned p1, unsigned p2, unsigned p3,
                                     unsigned p4, std::string& s1, std::string& s2, int i1,
                                     int i2) {
    VowifiMtcCallCb* self = mpInst_;
    if (self == nullptr) return;
    switch (id) {
        case 0:
            return self->mtcCallCbIncoming(p1);
        case 1:
            return self->mtcCallCbOutgoing(p1);
        case 2:
            return self->mtcCallCbAlerted(p1, p2);
        case 3:
            return self->mtcCallCbPracked(p1);
        case 4:
            return self->mtcCallCbTalking(p1);
        case 5:
            return self->mtcCallCbTermed(p1, p2);
        case 6:
            return self->mtcCallCbMdfyAcpt(p1);
        case 7:
            return self->mtcCallCbMdfyed(p1);
        case 8:
            return self->mtcCallCbMdfyReq(p1);
        case 9:
            return self->mtcCallCbHoldOk(p1);
        case 10:
            return self->mtcCallCbHoldFailed(p1);
        case 11:
            return self->mtcCallCbUnHoldOk(p1);
        case 12:
            return self->mtcCallCbUnHoldFailed(p1);
        case 13:
            return self->mtcCallCbHeld(p1);
        case 14:
            return self->mtcCallCbUnHeld(p1);
        case 15:
            return self->mtcCallCbAddAudioOk(p1);
        case 16:
            return self->mtcCallCbAddAudioFailed(p1);
        case 17:
            return self->mtcCallCbRmvAudioOk(p1);
        case 18:
            return self->mtcCallCbRmvAudioFailed(p1);
        case 19:
            return self->mtcCallCbAddAudioReq(p1);
        case 20:
            return self->mtcCallCbUpdVideoOk(p1, p2);
        case 21:
            return self->mtcCallCbUpdVideoFailed(p1, p2, p3);
        case 22:
            return self->mtcCallCbAddVideoReq(p1, p2);
        case 23:
            return self->mtcCallCbRefered(p1);
        case 25:
            return self->mtcCallCbTrsfAcpt(p1);
        case 26:
            return self->mtcCallCbTrsfTerm(p1);
        case 27:
            return self->mtcCallCbTrsfFailed(p1);
        case 28:
            return self->mtcCallCbRedirect(p1);
        case 29:
            // The text comes before the mode in the handler's signature, so s1 stands between p1
            // and p2 here.
            return self->mtcCallCbInfo(p1, s1, p2);
        case 30:
            return self->mtcCallCbReplaced(p1);
        case 31:
            return self->mtcCallCbReplaceOk(p1);
        case 32:
            return self->mtcCallCbReplaceFailed(p1);
        case 33:
            return self->mtcCallCbSetRtpConnectivity(p1, i1, i2);
        case 34:
            return self->mtcCallCbCamDisconned(p1);
        case 35:
            return self->mtcCallCbVideoLclResolution(p1, p2, p3, p4);
        case 36:
            return self->mtcCallCbVideoSize(p1, p2, p3, p4);
        case 38:
            return self->mtcCallCbNetStaChanged(p1, i1, i2, p2);
        case 39:
            return self->mtcCallCbVideoIncomingSta(p1, p2, p3);
        case 40:
            return self->mtcCallCbVideoOutgoingSta(p1, p2, p3);
        case 41:
            return self->mtcCallCbVideoProtectSta(p1, p2, p3);
        case 42:
            // All four unsigned slots are taken by the call id and the three measurements, and the
            // video flag arrives in i2; i1 isn't passed on.
            return self->mtcCallCbRtcpRR(p1, p2, p3, p4, i2);
        case 43:
            return self->mtcCallCbCaptureFramerate(p1, p2);
        case 44:
            return self->MtcCallCbCaptureSize(p1, p2, p3);
        case 45:
            return self->MtcCallCbPartpUpdted(p1, p2, s1);
        case 46:
            return self->mtcCallCbSetError(p1, p2);
        case 47:
            return self->mtcCallCbAddAudioCancel(p1);
        case 48:
            return self->mtcCallCbAddVideoCancel(p1, p2);
        case 49:
            return self->mtcCallCbStartOnce(s1);
        case 50:
            return self->mtcCallCbStartRing(s1, p1);
        case 51:
            return self->mtcCallCbStopRing(s1);
        case 52:
            return self->MtcCallCbEmCallIndication(p1, p2, s1, s2);
        case 53:
            return self->MtcCallCbFallback(p1, p2);
        default:
            // Log readers match this text: "recevied" stays as spelled.
            VLOGW("MtcCallCb recevied unsupported callback Id=%u, ignore it!", id);
    }
}

void VowifiMtcCallCb::HandleMediaCallback(unsigned id, std::string& json) {
    VowifiMtcCallCb* self = mpInst_;
    if (self == nullptr) return;
    // Both ids get the same treatment; the handler uses the id only in its log lines.
    if (id == 27 || id == 28) return self->handleNotification(id, json);
    // Log readers match this text: "recevied" stays as spelled.
    VLOGW("MtcCallCb recevied unsupported media callback Id=%u, ignore it!", id);
}

// ---- building and sending ------------------------------------------------------------------

void VowifiMtcCallCb::notify(Json::Value& event) { mtc_event::notify(mpCtrl, kWho, event); }

// Passes the mutex and the shared builder on to mtc_event::send along with fill, which adds the
// event's arguments. Callers in this class don't hold mMux at this point; the ring handlers, which
// do, use mtc_event::take and notify instead. As the template's body is in this source file, other
// source files can't instantiate it.
template <class Fill>
void VowifiMtcCallCb::sendEvent(int eventId, const char* eventName, Fill&& fill) {
    mtc_event::send(mpCtrl, kWho, mMux, *mpArgs, eventId, eventName, std::forward<Fill>(fill));
}

// For events whose only argument is the call id. An empty name is logged and nothing is sent.
void VowifiMtcCallCb::notifySimplyEvent(unsigned callId, int eventId,
                                        const std::string& eventName) {
    if (eventName.empty()) {
        VLOGW("%s, Can not notify this simply event as it is null.", kWho);
        return;
    }
    sendEvent(eventId, eventName.c_str(),
              [&](VowifiJsonArgs& args) { args.addArg(VowifiKeys::kId, callId); });
}

// Returns the user part of the peer's URI, or an empty string when the lookup fails or the URI has
// no such part. Callers treat empty as failure.
std::string VowifiMtcCallCb::getPeerNumber(unsigned callId) {
    char nameBuf[kPeerIdSize] = {};
    char uriBuf[kPeerIdSize] = {};
    // Both pointers start at zeroed buffers, so they read as empty strings if the stack leaves
    // them alone. The stack gets the pointers' addresses and may aim them at its own text instead,
    // so read through the pointers, not the buffers.
    const char* name = nameBuf;
    const char* uri = uriBuf;
    // Here 1 is the failure value; any other result goes on to use the URI.
    if (Mtc_SessGetPeerId(callId, &name, &uri) == 1) {
        VLOGE("Can not get the peer id of the call: %u", callId);
        return {};
    }
    const char* user = Mtc_UriGetUserPart(uri);
    // Building a std::string from a null pointer is undefined, hence the test.
    return user != nullptr ? std::string(user) : std::string();
}

// Fills only the arguments member of the event; sendPeerEvent adds the group, id and name. A null
// alertType leaves alert_type out. On false, neither the event nor the shared builder has been
// touched.
bool VowifiMtcCallCb::buildBase(Json::Value& event, unsigned callId, const unsigned* alertType,
                                int isVideo) {
    // Looked up before the lock is taken, so mMux isn't held during calls into the stack, and a
    // failure leaves no half-filled arguments behind.
    const std::string number = getPeerNumber(callId);
    if (number.empty()) {
        VLOGE("Can not get the peer number of the call: %d", i(callId));
        return false;
    }
    // Held from the first addArg to takeArgs. mpArgs is shared by all events, so letting go in
    // between could mix the arguments of two calls.
    std::lock_guard lock(mMux);
    mpArgs->addArg(VowifiKeys::kId, callId);
    mpArgs->addArg("phone_num", number);
    if (alertType != nullptr) mpArgs->addArg("alert_type", *alertType);
    mpArgs->addArg("is_video", static_cast<int32_t>(isVideo));
    mpArgs->takeArgs(event[VowifiKeys::kArgs]);
    return true;
}

// Same arguments as the overload below, minus alert_type.
bool VowifiMtcCallCb::buildBaseJSONObject(Json::Value& event, unsigned callId, int isVideo) {
    return buildBase(event, callId, nullptr, isVideo);
}

bool VowifiMtcCallCb::buildBaseJSONObject(Json::Value& event, unsigned callId, unsigned alertType,
                                          int isVideo) {
    // The address of the by-value parameter is good enough, because buildBase reads it before
    // returning and doesn't keep it.
    return buildBase(event, callId, &alertType, isVideo);
}

// Maps a stack termination code to an IMS reason code, with 0 for no match. 57880 gives 338; 57882
// is known but has no counterpart, so it gives 0 with a debug line; a code in neither table gives
// 0 with a warning. The result alone doesn't tell the last two apart.
int VowifiMtcCallCb::getImsReasonInfoCode(int stackCode) {
    for (const auto& [code, reason] : kReasonCodes)
        if (code == stackCode) return reason;
    // This table affects only the log level, since both ways out from here return 0. It keeps
    // expected codes from raising the warning below.
    for (int code : kUnmatchedCodes) {
        if (code == stackCode) {
            VLOGD("Can not found the matched code. MTC error: %u",
                  static_cast<unsigned>(stackCode));
            return 0;
        }
    }
    VLOGW("Do not defined this mtc term code: %u", static_cast<unsigned>(stackCode));
    return 0;
}

// ---- calls whose state the adapter follows --------------------------------------------------

void VowifiMtcCallCb::sendPeerEvent(int eventId, const char* eventName, unsigned callId,
                                    const unsigned* alertType, int isVideo) {
    Json::Value event;
    // Without a peer number no event goes out at all, so an incoming call whose number can't be
    // read is logged but not reported.
    if (!buildBase(event, callId, alertType, isVideo)) {
        VLOGE("Failed to build the callback's json for the call: %u", callId);
        return;
    }
    // buildBase has released mMux by now. The event is a local value, so the remaining members and
    // the sending need no lock.
    event[VowifiKeys::kGroupId] = VowifiKeys::kMtcCallGrp;
    event[VowifiKeys::kEventId] = eventId;
    event[VowifiKeys::kEventName] = eventName;
    notify(event);
}

void VowifiMtcCallCb::mtcCallCbIncoming(unsigned callId) {
    VLOGD("mtcCallCbIncoming, call id: %u", callId);
    // Asks what the peer offers, whereas the outgoing, alerted and talking handlers ask whether
    // the session has video. The stack's answer goes into is_video unchanged.
    const int isVideo = Mtc_SessPeerOfferVideo(callId);
    sendPeerEvent(kCallEventBase + 0, "call_incoming", callId, nullptr, isVideo);
}

void VowifiMtcCallCb::mtcCallCbOutgoing(unsigned callId) {
    VLOGD("mtcCallCbOutgoing, call id: %u", callId);
    const int isVideo = Mtc_SessHasVideo(callId);
    sendPeerEvent(kCallEventBase + 1, "call_outgoing", callId, nullptr, isVideo);
}

void VowifiMtcCallCb::mtcCallCbAlerted(unsigned callId, unsigned alertType) {
    VLOGD("mtcCallCbAlerted, call id: %u, alert type: %u", callId, alertType);
    const int isVideo = Mtc_SessHasVideo(callId);
    // The only one of the peer events that carries an alert type; the others pass null and have no
    // alert_type member.
    sendPeerEvent(kCallEventBase + 2, "call_alerted", callId, &alertType, isVideo);
}

void VowifiMtcCallCb::mtcCallCbTalking(unsigned callId) {
    VLOGD("mtcCallCbTalking, call id: %u", callId);
    const int isVideo = Mtc_SessHasVideo(callId);
    sendPeerEvent(kCallEventBase + 4, "call_talking", callId, nullptr, isVideo);
}

void VowifiMtcCallCb::mtcCallCbTermed(unsigned callId, unsigned stackCode) {
    VLOGD("mtcCallCbTermed, call id: %u, state code: %u", callId, stackCode);
    // The event carries the translated reason, not the stack's code: 57877 goes out as 501 under
    // the state code key, and an unmapped code as 0. The original value is found only in the log
    // line above.
    const int reason = getImsReasonInfoCode(i(stackCode));
    // Sent with the call id rather than through sendPeerEvent, so the end of a call is reported
    // even when its peer number can't be read.
    sendEvent(kCallEventBase + 5, "call_terminate", [&](VowifiJsonArgs& args) {
        args.addArg(VowifiKeys::kId, callId);
        args.addArg(VowifiKeys::kStateCode, static_cast<int32_t>(reason));
    });
}

void VowifiMtcCallCb::mtcCallCbMdfyed(unsigned callId) {
    VLOGD("mtcCallCbMdfyed, call id: %u", callId);
    // A modified session is reported only when the peer is a focus, which in SIP is the party
    // hosting a conference. Other modifications end with the log line.
    if (Mtc_SessPeerIsFocus(callId) != 0)
        notifySimplyEvent(callId, kCallEventBase + 7, "call_is_focus");
}

void VowifiMtcCallCb::mtcCallCbHoldOk(unsigned callId) {
    VLOGD("mtcCallCbHoldOk, call id: %u", callId);
    notifySimplyEvent(callId, kCallEventBase + 9, "call_hold_ok");
}

void VowifiMtcCallCb::mtcCallCbHoldFailed(unsigned callId) {
    VLOGD("mtcCallCbHoldFailed, call id: %u", callId);
    notifySimplyEvent(callId, kCallEventBase + 10, "call_hold_failed");
}

void VowifiMtcCallCb::mtcCallCbUnHoldOk(unsigned callId) {
    VLOGD("mtcCallCbUnHoldOk, call id: %u", callId);
    // Event names say resume where the callbacks say unhold; this holds for the failed and
    // received variants too.
    notifySimplyEvent(callId, kCallEventBase + 11, "call_resume_ok");
}

void VowifiMtcCallCb::mtcCallCbUnHoldFailed(unsigned callId) {
    VLOGD("mtcCallCbUnHoldFailed, call id: %u", callId);
    notifySimplyEvent(callId, kCallEventBase + 12, "call_resume_failed");
}

void VowifiMtcCallCb::mtcCallCbHeld(unsigned callId) {
    VLOGD("mtcCallCbHeld, call id: %u", callId);
    // The received events for hold and resume are kept apart from the ok and failed ones by name
    // and id, though all carry just the call id.
    notifySimplyEvent(callId, kCallEventBase + 13, "call_hold_received");
}

void VowifiMtcCallCb::mtcCallCbUnHeld(unsigned callId) {
    VLOGD("mtcCallCbUnHeld, call id: %u", callId);
    notifySimplyEvent(callId, kCallEventBase + 14, "call_resume_received");
}

void VowifiMtcCallCb::mtcCallCbUpdVideoOk(unsigned callId, unsigned videoMode) {
    VLOGD("mtcCallCbUpdVideoOk, call id: %u, video mode: %u", callId, videoMode);
    // The video mode is logged but not sent; the same goes for the mode and state in the next two
    // handlers.
    notifySimplyEvent(callId, kCallEventBase + 20, "call_upd_video_ok");
}

void VowifiMtcCallCb::mtcCallCbUpdVideoFailed(unsigned callId, unsigned state, unsigned videoMode) {
    VLOGD("mtcCallCbUpdVideoFailed, call id: %u, state: %u, video mode: %u", callId, state,
          videoMode);
    notifySimplyEvent(callId, kCallEventBase + 21, "call_upd_video_failed");
}

void VowifiMtcCallCb::mtcCallCbAddVideoReq(unsigned callId, unsigned videoMode) {
    VLOGD("mtcCallCbAddVideoReq, call id: %u, video mode: %u", callId, videoMode);
    notifySimplyEvent(callId, kCallEventBase + 22, "call_add_video_request");
}

void VowifiMtcCallCb::mtcCallCbInfo(unsigned callId, const std::string& info, unsigned mode) {
    VLOGD("mtcCallCbInfo, call id: %u, info: %s, mode: %u", callId, info.c_str(), mode);
    // The text is stored under the same key as the event's name, so ussd_info_received appears
    // both as the event name and inside the arguments.
    sendEvent(kCallEventBase + 29, "ussd_info_received", [&](VowifiJsonArgs& args) {
        args.addArg(VowifiKeys::kId, callId);
        args.addArg("ussd_info_received", info);
        args.addArg("ussd_mode", mode);
    });
}

void VowifiMtcCallCb::mtcCallCbSetRtpConnectivity(unsigned callId, int isConnected, int isVideo) {
    VLOGD("mtcCallCbSetRtpConnectivity, call id: %u, connected: %d, video: %d", callId, isConnected,
          isVideo);
    // The argument layout is left to mtc_event::addRtp, as it is to addRtcp for the reports below.
    sendEvent(kCallEventBase + 33, "call_rtp_received",
              [&](VowifiJsonArgs& args) { mtc_event::addRtp(args, callId, isConnected, isVideo); });
}

void VowifiMtcCallCb::mtcCallCbRtcpRR(unsigned callId, unsigned lost, unsigned jitter, unsigned rtt,
                                      int isVideo) {
    VLOGD("mtcCallCbRtcpRR, call id: %u, lost: %u, jitter: %u, rtt: %u, video: %d", callId, lost,
          jitter, rtt, isVideo);
    sendEvent(kCallEventBase + 42, "call_rtcp_changed", [&](VowifiJsonArgs& args) {
        mtc_event::addRtcp(args, callId, lost, jitter, rtt, isVideo);
    });
}

void VowifiMtcCallCb::MtcCallCbEmCallIndication(unsigned callId, unsigned actionType,
                                                const std::string& urnUri,
                                                const std::string& reason) {
    VLOGD("MtcCallCbEmCallIndication, call id: %u, action type: %u, urn: %s, reason: %s", callId,
          actionType, urnUri.c_str(), reason.c_str());
    // Both strings are captured by reference, like the other arguments, so fill must run before
    // this handler returns.
    sendEvent(kCallEventBase + 52, "call_is_emergency", [&](VowifiJsonArgs& args) {
        args.addArg(VowifiKeys::kId, callId);
        args.addArg("emergency_call_ind_action_type", actionType);
        args.addArg("emergency_call_ind_urn_uri", urnUri);
        args.addArg("emergency_call_ind_reason", reason);
    });
}

void VowifiMtcCallCb::MtcCallCbFallback(unsigned callId, unsigned stateCode) {
    VLOGD("The call fallback, call id: %u, stateCode: %u", callId, stateCode);
    // These zeros are sent as they stand when there is no settings object; in that case the state
    // code isn't checked either.
    int32_t home = 0;
    int32_t roaming = 0;
    int32_t noSignal = 0;
    if (AccountSettings* settings = mpCtrl->GetSettingsHnd()) {
        // The settings object is its own lock. It covers the code check and the three reads, so
        // the values belong together, and it is released at the end of this block, before
        // sendEvent is given mMux. The two locks are therefore not nested here.
        std::lock_guard hold(*settings);
        if (!settings->isValidCsfbCode(stateCode)) {
            VLOGD("The call fallback on stateCode: %u is not supported", stateCode);
            return;
        }
        home = settings->mCsfbHome;
        roaming = settings->mCsfbRoaming;
        noSignal = settings->mCsfbNosignal;
    }
    sendEvent(kCallEventBase + 53, "call_fallback", [&](VowifiJsonArgs& args) {
        args.addArg(VowifiKeys::kId, callId);
        args.addArg(VowifiKeys::kStateCode, stateCode);
        args.addArg("fallback_home_cs", home);
        args.addArg("fallback_roaming_cs", roaming);
        args.addArg("fallback_cs_nosignal", noSignal);
    });
}

// ---- ring tones --------------------------------------------------------------------------------

void VowifiMtcCallCb::mtcCallCbStartRing(const std::string& mediaName, unsigned playTime) {
    VLOGD("mtcCallCbStartRing, media name: %s, play time: %u", mediaName.c_str(), playTime);
    Json::Value event;
    {
        std::lock_guard lock(mMux);
        // A repeated start for the current tone sends nothing. A different name goes through
        // without a stop event for the old one and replaces it. An empty name equals the idle
        // state and is ignored when no tone is stored.
        if (mediaName == mRingMediaName) return;
        mpArgs->addArg("tone_name", mediaName);
        mpArgs->addArg("tone_play_msec", playTime);
        // take and notify are used because mMux is already held here, while sendEvent would pass
        // that same mutex on to send.
        event = mtc_event::take(kCallEventBase + 50, "call_start_ring", *mpArgs);
        // Sent under the lock, so that a stop that follows cannot overtake it.
        notify(event);
        // Remembered for mtcCallCbStopRing to compare with, and to filter repeated starts.
        mRingMediaName = mediaName;
    }
}

void VowifiMtcCallCb::mtcCallCbStopRing(const std::string& mediaName) {
    VLOGD("mtcCallCbStopRing, media name: %s", mediaName.c_str());
    // One lock covers the comparison, the event and the clearing, so a start can't slip in between
    // and have its name wiped.
    std::lock_guard lock(mMux);
    const std::string& stored = mRingMediaName;
    bool matches = false;
    // With no tone stored, only an empty name matches, and a stop event with an empty tone_name is
    // still sent.
    if (stored.empty()) {
        matches = mediaName.empty();
    } else {
        // The name as it is, or the stored name's stem before an extension.
        const size_t pos = stored.find(mediaName);
        // If the name isn't found, pos is npos and this sum wraps, which is well defined for
        // unsigned types; the npos test comes first below, so the result isn't used. With
        // "tones/ring.wav" stored, "ring" is found at 6 and end is 10, where the dot stands, so it
        // matches. "rin" ends at 9, on a "g", and doesn't.
        const size_t end = pos + mediaName.size();
        matches = pos != std::string::npos && (mediaName.size() == stored.size() ||
                                               (end < stored.size() && stored[end] == '.'));
    }
    if (!matches) return;
    // The event repeats the name the stop came with, which may be the stem only: a tone started as
    // "ring.wav" can be stopped as "ring".
    mpArgs->addArg("tone_name", mediaName);
    Json::Value event = mtc_event::take(kCallEventBase + 51, "call_stop_ring", *mpArgs);
    notify(event);
    // Lets the same tone be started again; otherwise the repeat check in mtcCallCbStartRing would
    // swallow it.
    mRingMediaName.clear();
}

// ---- the media framework's notifications -----------------------------------------------------

void VowifiMtcCallCb::handleNotification(unsigned id, const std::string& json) {
    VLOGD("MtcCallCb handleNotification, id: %u, notification: %s", id, json.c_str());
    if (json.empty()) {
        VLOGE("MtcCallCb Can not handle this ZMF notification as the jObject is null.");
        return;
    }
    // Parses the notification, works out whether the named render belongs to a local camera, and
    // reports the new size. Text that is empty or isn't JSON is logged and dropped.
    Json::Value object;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(json.data(), json.data() + json.size(), &object, &errors)) {
        VLOGW("MtcCallCb handleNotification: the jObjectstring parse failed!");
        return;
    }
    // A text that is valid JSON but no object has no render name.
    if (!object.isObject()) object = Json::Value(Json::objectValue);
    const std::string render = textMember(object, "Render");
    const int width = intMember(object, "Width");
    const int height = intMember(object, "Height");
    // This test also protects the comparison below: an absent camera member reads as empty, and an
    // empty render name would equal it and pass for local.
    if (render.empty()) {
        VLOGE("MtcCallCb Failed to parse the render name for event: %u", id);
        return;
    }
    // "Cature" is the media framework's own spelling of its camera members.
    const bool local =
        render == textMember(object, "CatureFront") || render == textMember(object, "CatureBack");
    // One flag picks both id and name, so they can't disagree. The event has no call id, and a
    // width or height that was absent goes out as -1.
    sendEvent(local ? kLocalVideoResize : kRemoteVideoResize,
              local ? "local_video_resize" : "remote_video_resize", [&](VowifiJsonArgs& args) {
                  args.addArg("video_width", static_cast<int32_t>(width));
                  args.addArg("video_height", static_cast<int32_t>(height));
              });
}

// ---- callbacks that are only logged
// ---------------------------------------------------------------

void VowifiMtcCallCb::mtcCallCbPracked(unsigned callId) {
    // This handler and those below only log, so their callbacks have no event. To report one, send
    // it with kCallEventBase plus its case number, as the handlers above do.
    VLOGD("mtcCallCbPracked, call id: %u", callId);
}
void VowifiMtcCallCb::mtcCallCbMdfyAcpt(unsigned callId) {
    VLOGD("mtcCallCbMdfyAcpt, call id: %u", callId);
}
void VowifiMtcCallCb::mtcCallCbMdfyReq(unsigned callId) {
    VLOGD("mtcCallCbMdfyReq, call id: %u", callId);
}
void VowifiMtcCallCb::mtcCallCbAddAudioOk(unsigned callId) {
    VLOGD("mtcCallCbAddAudioOk, call id: %u", callId);
}
void VowifiMtcCallCb::mtcCallCbAddAudioFailed(unsigned callId) {
    VLOGD("mtcCallCbAddAudioFailed, call id: %u", callId);
}
void VowifiMtcCallCb::mtcCallCbRmvAudioOk(unsigned callId) {
    VLOGD("mtcCallCbRmvAudioOk, call id: %u", callId);
}
void VowifiMtcCallCb::mtcCallCbRmvAudioFailed(unsigned callId) {
    VLOGD("mtcCallCbRmvAudioFailed, call id: %u", callId);
}
void VowifiMtcCallCb::mtcCallCbAddAudioReq(unsigned callId) {
    VLOGD("mtcCallCbAddAudioReq, call id: %u", callId);
}
void VowifiMtcCallCb::mtcCallCbRefered(unsigned callId) {
    VLOGD("mtcCallCbRefered, call id: %u", callId);
}
void VowifiMtcCallCb::mtcCallCbTrsfAcpt(unsigned callId) {
    VLOGD("mtcCallCbTrsfAcpt, call id: %u", callId);
}
void VowifiMtcCallCb::mtcCallCbTrsfTerm(unsigned callId) {
    VLOGD("mtcCallCbTrsfTerm, call id: %u", callId);
}
void VowifiMtcCallCb::mtcCallCbTrsfFailed(unsigned callId) {
    VLOGD("mtcCallCbTrsfFailed, call id: %u", callId);
}
void VowifiMtcCallCb::mtcCallCbRedirect(unsigned callId) {
    VLOGD("mtcCallCbRedirect, call id: %u", callId);
}
void VowifiMtcCallCb::mtcCallCbReplaced(unsigned callId) {
    VLOGD("mtcCallCbReplaced, call id: %u", callId);
}
void VowifiMtcCallCb::mtcCallCbReplaceOk(unsigned callId) {
    VLOGD("mtcCallCbReplaceOk, call id: %u", callId);
}
void VowifiMtcCallCb::mtcCallCbReplaceFailed(unsigned callId) {
    VLOGD("mtcCallCbReplaceFailed, call id: %u", callId);
}
void VowifiMtcCallCb::mtcCallCbCamDisconned(unsigned callId) {
    VLOGD("mtcCallCbCamDisconned, call id: %u", callId);
}
void VowifiMtcCallCb::mtcCallCbVideoLclResolution(unsigned callId, unsigned width, unsigned height,
                                                  unsigned frameRate) {
    // Not the source of the resize events; those come from the media notifications in
    // handleNotification.
    VLOGD("mtcCallCbVideoLclResolution, call id: %u, width: %u, height: %u, frame rate: %u", callId,
          width, height, frameRate);
}
void VowifiMtcCallCb::mtcCallCbVideoSize(unsigned callId, unsigned width, unsigned height,
                                         unsigned orientation) {
    VLOGD("mtcCallCbVideoSize, call id: %u, width: %u, height: %u, orientation: %u", callId, width,
          height, orientation);
}
void VowifiMtcCallCb::mtcCallCbNetStaChanged(unsigned callId, int isVideo, int isSend,
                                             unsigned type) {
    // The direction and media flags arrive in the int slots and the type in p2, so the order here
    // differs from the slot numbers.
    VLOGD("mtcCallCbNetStaChanged, call id: %u, video: %d, send: %d, type: %u", callId, isVideo,
          isSend, type);
}
void VowifiMtcCallCb::mtcCallCbVideoIncomingSta(unsigned callId, unsigned frameRate,
                                                unsigned bitRate) {
    VLOGD("mtcCallCbVideoIncomingSta, call id: %u, frame rate: %u, bit rate: %u", callId, frameRate,
          bitRate);
}
void VowifiMtcCallCb::mtcCallCbVideoOutgoingSta(unsigned callId, unsigned frameRate,
                                                unsigned bitRate) {
    VLOGD("mtcCallCbVideoOutgoingSta, call id: %u, frame rate: %u, bit rate: %u", callId, frameRate,
          bitRate);
}
void VowifiMtcCallCb::mtcCallCbVideoProtectSta(unsigned callId, unsigned frameRate,
                                               unsigned nackBitRate) {
    VLOGD("mtcCallCbVideoProtectSta, call id: %u, frame rate: %u, NACK bit rate: %u", callId,
          frameRate, nackBitRate);
}
void VowifiMtcCallCb::mtcCallCbCaptureFramerate(unsigned callId, unsigned frameRate) {
    VLOGD("mtcCallCbCaptureFramerate, call id: %u, frame rate: %u", callId, frameRate);
}
void VowifiMtcCallCb::MtcCallCbCaptureSize(unsigned callId, unsigned width, unsigned height) {
    VLOGD("MtcCallCbCaptureSize, call id: %u, width: %u, height: %u", callId, width, height);
}
void VowifiMtcCallCb::MtcCallCbPartpUpdted(unsigned callId, unsigned stateCode,
                                           const std::string& uri) {
    // The state code is logged raw, without the translation that mtcCallCbTermed applies.
    VLOGD("MtcCallCbPartpUpdted, call id: %u, state code: %u, uri: %s", callId, stateCode,
          uri.c_str());
}
void VowifiMtcCallCb::mtcCallCbSetError(unsigned callId, unsigned stateCode) {
    VLOGD("mtcCallCbSetError, call id: %u, state code: %u", callId, stateCode);
}
void VowifiMtcCallCb::mtcCallCbAddAudioCancel(unsigned callId) {
    VLOGD("mtcCallCbAddAudioCancel, call id: %u", callId);
}
void VowifiMtcCallCb::mtcCallCbAddVideoCancel(unsigned callId, unsigned videoMode) {
    VLOGD("mtcCallCbAddVideoCancel, call id: %u, video mode: %u", callId, videoMode);
}
void VowifiMtcCallCb::mtcCallCbStartOnce(const std::string& mediaName) {
    // Leaves mRingMediaName alone, so a tone played this way neither blocks a later ring start nor
    // gives a stop something to match.
    VLOGD("mtcCallCbStartOnce, media name: %s", mediaName.c_str());
}

}  // namespace zelk_vowifi

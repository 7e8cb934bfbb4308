/*
 * Turns the stack's conference callbacks into JSON events for the adapter. The stack calls one
 * static handler, which finds the current object through a static pointer and picks a member
 * function by callback number. That function logs the call and either stops there or adds its
 * arguments to the shared collector and sends an event of the call group. mMux guards the
 * collector while one event is built, and is released before the text is sent. An object must
 * exist before callbacks arrive, otherwise they are dropped.
 */
#include "VowifiMtcConfCb.h"

#include <lemon/mtc.h>

#include <array>
#include <utility>

#include "../core/VowifiLog.h"
#include "VowifiJsonArgs.h"
#include "VowifiKeys.h"
#include "VowifiMtcEvent.h"

namespace zelk_vowifi {

namespace {

// Handed to the mtc_event helpers as the start of their log text, and used the same way in the
// warning of notifySimplyEvent.
constexpr const char* kWho = "MtcConfCb";
// An event's id is this base plus the callback number in HandleCallback: callback 4 leaves as
// event 204, callback 23 as event 223. Keep the two numbers in step when a callback is added.
constexpr int kConfEventBase = 200;

// The endpoint states' status names (RFC 4575), by state.
constexpr std::array<const char*, 8> kEndpointStatus = {
    "pending",   "dialing-in", "dialing-out",   "alerting",
    "connected", "on-hold",    "disconnecting", "disconnected"};
// Both constants are indexes into kEndpointStatus and must move with the table: 4 gives
// "connected", 7 gives "disconnected".
constexpr unsigned kConnected = 4;
constexpr unsigned kDisconnected = 7;

}  // namespace

// The stack's handler is a static function that is given no object, so it reaches the live one
// through this pointer.
VowifiMtcConfCb* VowifiMtcConfCb::mpInst_ = nullptr;

// The newest object takes over the callbacks, and an earlier one gets none from then on. The
// controller is borrowed, while the collector is created here and owned.
VowifiMtcConfCb::VowifiMtcConfCb(VowifiServerControler* controler)
    : mpCtrl(controler), mpArgs(new VowifiJsonArgs()) {
    mpInst_ = this;
}

VowifiMtcConfCb::~VowifiMtcConfCb() {
    // The test matters when a newer object has already replaced this one: destroying the old one
    // must not cut the new one off from its callbacks.
    if (mpInst_ == this) mpInst_ = nullptr;
    delete mpArgs;
}

// The handler is registered first, so it is already in place when the init entry point runs. That
// entry point follows the JNI naming but is called directly, with null for the environment and the
// class.
void VowifiMtcConfCb::SetCallback() {
    VLOGI("VowifiMtcConfCb is going to set callback!");
    VowifiMtcCbRegister(MTC_CB_CONF, &VowifiMtcConfCb::HandleCallback);
    Java_com_davuzed_lemon_callback_MtcConfCb_initCallback(nullptr, nullptr);
}

// Leaves mpInst_ alone, so a callback that still arrives is handled as long as the object lives.
void VowifiMtcConfCb::DestoryCallback() {
    Java_com_davuzed_lemon_callback_MtcConfCb_destroyCallback(nullptr, nullptr);
}

// The meaning of the general parameters depends on the id, except that p1 is the conference id in
// each case. Callback 21, for instance, takes loss, jitter and round trip from p2 to p4 and the
// video flag from i2, leaving i1 unused.
void VowifiMtcConfCb::HandleCallback(unsigned id, unsigned p1, unsigned p2, unsigned p3,
                                     unsigned p4, std::string& s1, int i1, int i2) {
    VowifiMtcConfCb* self = mpInst_;
    if (self == nullptr) return;
    switch (id) {
        case 0:
            return self->mtcConfCbIncoming(p1);
        case 1:
            return self->mtcConfCbOutgoing(p1);
        case 2:
            return self->mtcConfCbAlerted(p1);
        case 3:
            return self->mtcConfCbConned(p1);
        case 4:
            return self->mtcConfCbDisced(p1, p2);
        case 5:
            return self->mtcConfCbIvtAcpt(p1, s1);
        case 6:
            return self->mtcConfCbIvtFail(p1, s1);
        case 8:
            return self->mtcConfCbKickAcpt(p1, s1);
        case 9:
            return self->mtcConfCbKickFail(p1, s1);
        case 10:
            return self->mtcConfCbPtptUpdt(p1, p2, s1);
        case 11:
            return self->mtcConfCbMdfyAcpt(p1);
        case 12:
            return self->mtcConfCbMdfyed(p1);
        case 13:
            return self->mtcConfCbHoldOk(p1);
        case 14:
            return self->mtcConfCbHoldFailed(p1);
        case 15:
            return self->mtcConfCbUnHoldOk(p1);
        case 16:
            return self->mtcConfCbUnHoldFailed(p1);
        case 17:
            return self->mtcConfCbHeld(p1);
        case 18:
            return self->mtcConfCbUnHeld(p1);
        case 19:
            // The arguments are not in parameter order here: the send flag comes from i1 and the
            // type from p2.
            return self->mtcConfCbNetStaChanged(p1, i1, p2);
        case 20:
            return self->mtcConfCbRtpConnectivity(p1, i1, i2);
        case 21:
            return self->mtcConfCbRtcpRR(p1, p2, p3, p4, i2);
        case 22:
            return self->mtcConfCbVideoLclResolution(p1, p2, p3, p4);
        case 23:
            return self->mtcConfCbSubsStat(p1, p2);
        case 25:
            return self->mtcConfCbError(p1, p2);
        default:
            // Log readers match this text: "recevied" stays as spelled.
            VLOGW("MtcConfCb recevied unsupported callback Id=%u, ignore it!", id);
    }
}

// For an event that is already built: it touches neither the collector nor mMux, and an empty
// event is dropped with a warning.
void VowifiMtcConfCb::notify(Json::Value& event) { mtc_event::notify(mpCtrl, kWho, event); }

// `fill` runs with mMux held, so it must only add arguments and never send another event, as a
// std::mutex cannot be locked twice by one thread. It has finished before this returns, which lets
// the lambdas below capture locals by reference. The body is in this file, so only code here can
// instantiate it.
template <class Fill>
void VowifiMtcConfCb::sendEvent(int eventId, const char* eventName, Fill&& fill) {
    mtc_event::send(mpCtrl, kWho, mMux, *mpArgs, eventId, eventName, std::forward<Fill>(fill));
}

// For events whose single argument is the conference id. An empty name is refused before the lock
// is taken or the collector touched.
void VowifiMtcConfCb::notifySimplyEvent(unsigned confId, int eventId,
                                        const std::string& eventName) {
    if (eventName.empty()) {
        VLOGW("%s, Can not notify this simply event as it is null.", kWho);
        return;
    }
    sendEvent(eventId, eventName.c_str(),
              [&](VowifiJsonArgs& args) { args.addArg(VowifiKeys::kId, confId); });
}

// Looks the state up in the table after a range check on both sides: 3 gives "alerting", while 8
// or -1 gives a warning and an empty string.
std::string VowifiMtcConfCb::getImsConferenceState(int state) {
    if (state >= 0 && static_cast<size_t>(state) < kEndpointStatus.size())
        return kEndpointStatus[static_cast<size_t>(state)];
    // Log readers match this text: "recevied" stays as spelled.
    VLOGW("MtcConfCb getImsConferenceState recevied unsupported confState=%u, ignore it!",
          static_cast<unsigned>(state));
    return {};
}

// Sends an event about one member, under the number taken from the SIP URI. Without a user part
// there is no number and no event is sent, just an error in which `what` names the case. A null
// `status` leaves the status argument out altogether.
void VowifiMtcConfCb::notifyMember(unsigned confId, int eventId, const char* eventName,
                                   const std::string& uri, const char* what,
                                   const std::string* status) {
    const char* user = Mtc_UriGetUserPart(uri.c_str());
    // The user part is copied at once, and a null result becomes an empty string, so one test
    // covers both.
    const std::string number = user != nullptr ? user : "";
    if (number.empty()) {
        VLOGE("Failed to notify the %s as the phone number is empty.", what);
        return;
    }
    sendEvent(eventId, eventName, [&](VowifiJsonArgs& args) {
        args.addArg(VowifiKeys::kId, confId);
        args.addArg("phone_num", number);
        args.addArg("sip_uri", uri);
        if (status != nullptr) args.addArg("conf_part_new_status", *status);
    });
}

void VowifiMtcConfCb::mtcConfCbOutgoing(unsigned confId) {
    VLOGD("mtcConfCbOutgoing, conference id: %u", confId);
    notifySimplyEvent(confId, kConfEventBase + 1, "conf_outgoing");
}

void VowifiMtcConfCb::mtcConfCbAlerted(unsigned confId) {
    VLOGD("mtcConfCbAlerted, conference id: %u", confId);
    notifySimplyEvent(confId, kConfEventBase + 2, "conf_alerted");
}

void VowifiMtcConfCb::mtcConfCbConned(unsigned confId) {
    VLOGD("mtcConfCbConned, conference id: %u", confId);
    notifySimplyEvent(confId, kConfEventBase + 3, "conf_connected");
}

// Passes the stack's code on unchanged beside the id, which is why it cannot use
// notifySimplyEvent.
void VowifiMtcConfCb::mtcConfCbDisced(unsigned confId, unsigned stateCode) {
    VLOGD("mtcConfCbDisced, conference id: %u, state code: %u", confId, stateCode);
    sendEvent(kConfEventBase + 4, "conf_disconnected", [&](VowifiJsonArgs& args) {
        args.addArg(VowifiKeys::kId, confId);
        args.addArg(VowifiKeys::kStateCode, stateCode);
    });
}

void VowifiMtcConfCb::mtcConfCbIvtAcpt(unsigned confId, const std::string& uri) {
    VLOGD("mtcConfCbIvtAcpt, conference id: %u, uri: %s", confId, uri.c_str());
    notifyMember(confId, kConfEventBase + 5, "conf_invite_accept", uri, "invite accept");
}

void VowifiMtcConfCb::mtcConfCbIvtFail(unsigned confId, const std::string& uri) {
    VLOGD("mtcConfCbIvtFail, conference id: %u, uri: %s", confId, uri.c_str());
    notifyMember(confId, kConfEventBase + 6, "conf_invite_failed", uri, "invite failed");
}

void VowifiMtcConfCb::mtcConfCbKickAcpt(unsigned confId, const std::string& uri) {
    VLOGD("mtcConfCbKickAcpt, conference id: %u, uri: %s", confId, uri.c_str());
    notifyMember(confId, kConfEventBase + 8, "conf_kick_accept", uri, "kick accept");
}

void VowifiMtcConfCb::mtcConfCbKickFail(unsigned confId, const std::string& uri) {
    VLOGD("mtcConfCbKickFail, conference id: %u, uri: %s", confId, uri.c_str());
    notifyMember(confId, kConfEventBase + 9, "conf_kick_failed", uri, "kick failed");
}

void VowifiMtcConfCb::mtcConfCbPtptUpdt(unsigned confId, unsigned state, const std::string& uri) {
    VLOGD("mtcConfCbPtptUpdt, conference id: %u, state: %u, uri: %s", confId, state, uri.c_str());
    // Passing states are logged and dropped: 0 (pending) or 5 (on-hold), for example, never reach
    // the adapter.
    if (state != kConnected && state != kDisconnected) {
        VLOGD("Don't notify the new state for uri: %s, new state: %u", uri.c_str(), state);
        return;
    }
    // After the filter above the lookup always finds a name, so the status sent is never empty.
    const std::string status = getImsConferenceState(static_cast<int>(state));
    notifyMember(confId, kConfEventBase + 10, "conf_part_update", uri, "state update", &status);
}

void VowifiMtcConfCb::mtcConfCbHoldOk(unsigned confId) {
    VLOGD("mtcConfCbHoldOk, conference id: %u", confId);
    notifySimplyEvent(confId, kConfEventBase + 13, "conf_hold_ok");
}

void VowifiMtcConfCb::mtcConfCbHoldFailed(unsigned confId) {
    VLOGD("mtcConfCbHoldFailed, conference id: %u", confId);
    notifySimplyEvent(confId, kConfEventBase + 14, "conf_hold_failed");
}

// The event names say "resume" where the callbacks say UnHold: callback 15 leaves as event 215,
// "conf_resume_ok".
void VowifiMtcConfCb::mtcConfCbUnHoldOk(unsigned confId) {
    VLOGD("mtcConfCbUnHoldOk, conference id: %u", confId);
    notifySimplyEvent(confId, kConfEventBase + 15, "conf_resume_ok");
}

void VowifiMtcConfCb::mtcConfCbUnHoldFailed(unsigned confId) {
    VLOGD("mtcConfCbUnHoldFailed, conference id: %u", confId);
    notifySimplyEvent(confId, kConfEventBase + 16, "conf_resume_failed");
}

// Kept apart from mtcConfCbHoldOk: callback 17 leaves as "conf_hold_received", callback 13 as
// "conf_hold_ok".
void VowifiMtcConfCb::mtcConfCbHeld(unsigned confId) {
    VLOGD("mtcConfCbHeld, conference id: %u", confId);
    notifySimplyEvent(confId, kConfEventBase + 17, "conf_hold_received");
}

void VowifiMtcConfCb::mtcConfCbUnHeld(unsigned confId) {
    VLOGD("mtcConfCbUnHeld, conference id: %u", confId);
    notifySimplyEvent(confId, kConfEventBase + 18, "conf_resume_received");
}

// The event is sent for either value of isConnected, so a receiver must read the "rtp_received"
// argument and not rely on the event name: with 0 the name is still "conf_rtp_received".
void VowifiMtcConfCb::mtcConfCbRtpConnectivity(unsigned confId, int isConnected, int isVideo) {
    VLOGD("mtcConfCbRtpConnectivity, conference id: %u, connected: %d, video: %d", confId,
          isConnected, isVideo);
    sendEvent(kConfEventBase + 20, "conf_rtp_received",
              [&](VowifiJsonArgs& args) { mtc_event::addRtp(args, confId, isConnected, isVideo); });
}

void VowifiMtcConfCb::mtcConfCbRtcpRR(unsigned confId, unsigned lost, unsigned jitter, unsigned rtt,
                                      int isVideo) {
    VLOGD("mtcConfCbRtcpRR, conference id: %u, lost: %u, jitter: %u, rtt: %u, video: %d", confId,
          lost, jitter, rtt, isVideo);
    sendEvent(kConfEventBase + 21, "conf_rtcp_changed", [&](VowifiJsonArgs& args) {
        mtc_event::addRtcp(args, confId, lost, jitter, rtt, isVideo);
    });
}

// The state travels under the same key as the code of "conf_disconnected", so a receiver tells
// them apart by event id, 223 against 204.
void VowifiMtcConfCb::mtcConfCbSubsStat(unsigned confId, unsigned state) {
    VLOGD("mtcConfCbSubsStat, conference id: %u, state: %u", confId, state);
    sendEvent(kConfEventBase + 23, "conf_subs_status", [&](VowifiJsonArgs& args) {
        args.addArg(VowifiKeys::kId, confId);
        args.addArg(VowifiKeys::kStateCode, state);
    });
}

// ---- callbacks that are only logged -----------------------------------------------------------

void VowifiMtcConfCb::mtcConfCbIncoming(unsigned confId) {
    // As this group sends nothing, the ids 200, 211, 212, 219, 222 and 225 do not occur among the
    // events of this class.
    VLOGD("mtcConfCbIncoming, conference id: %u", confId);
}
void VowifiMtcConfCb::mtcConfCbMdfyAcpt(unsigned confId) {
    VLOGD("mtcConfCbMdfyAcpt, conference id: %u", confId);
}
void VowifiMtcConfCb::mtcConfCbMdfyed(unsigned confId) {
    VLOGD("mtcConfCbMdfyed, conference id: %u", confId);
}
void VowifiMtcConfCb::mtcConfCbNetStaChanged(unsigned confId, int isSend, unsigned type) {
    VLOGD("mtcConfCbNetStaChanged, conference id: %u, send: %d, type: %u", confId, isSend, type);
}
void VowifiMtcConfCb::mtcConfCbVideoLclResolution(unsigned confId, unsigned width, unsigned height,
                                                  unsigned frameRate) {
    VLOGD("mtcConfCbVideoLclResolution, conference id: %u, width: %u, height: %u, frame rate: %u",
          confId, width, height, frameRate);
}
void VowifiMtcConfCb::mtcConfCbError(unsigned confId, unsigned code) {
    VLOGD("mtcConfCbError, conference id: %u, code: %u", confId, code);
}

}  // namespace zelk_vowifi

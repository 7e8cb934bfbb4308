/*
 * Carries SMS between the adapter and the lemon IM stack. Commands enter through DispatchEvent and
 * become Mtc calls; stack results enter through the static HandleCallback, go to the current
 * instance and leave as JSON events through sendEvent. An outgoing message waits in mSent under
 * its reference until a send-ok, a failure or the timer takes it out, whichever comes first.
 * Incoming messages and delivery reports wait in mReceived, with mAckQueue keeping their order,
 * until an acknowledgement command takes the oldest. mMux guards these containers together with
 * mArgs, mSmscUri, mCookie and mRpRef.
 */
#include "VowifiSmsService.h"

#include <lemon/mtc.h>

#include <ctime>
#include <optional>

#include "../core/VowifiLog.h"
#include "TimerHandler.h"
#include "VowifiJsonHelper.h"
#include "VowifiKeys.h"
#include "VowifiServerControler.h"

namespace zelk_vowifi {

namespace {

constexpr int kEventTimeout = 4;
constexpr int kEventRecv = 5;
constexpr int kEventSendOk = 7;
constexpr int kEventDeliverOk = 8;
constexpr int kEventSendFail = 9;

std::string text(const char* t) { return t != nullptr ? std::string(t) : std::string(); }

// What a received message and a delivery report share, read from the stack.
ReceivedMessage readMessage(unsigned msgId) {
    ReceivedMessage m;
    const char* callId = nullptr;
    const char* host = nullptr;
    Mtc_PMsgGetCallId(msgId, &callId, &host);
    m.mId = text(callId);
    m.mHost = text(host);
    m.mPeerUri = text(Mtc_PMsgGetIpSmGw(msgId));
    m.mContent = text(Mtc_ImPMsgGetContent(msgId));
    m.mSmsc = text(Mtc_ImPMsgGetSMSC(msgId));
    m.mSender = text(Mtc_ImPMsgGetSender(msgId));
    m.mTime = Mtc_ImPMsgGetDateTime(msgId);
    m.mPid = Mtc_ImPMsgGetTP_PID(msgId);
    m.mDcs = Mtc_ImPMsgGetTP_DCS(msgId);
    return m;
}

}  // namespace

std::string SendMessage::toString() const {
    return "messageRef[" + std::to_string(mRef) + "] pdu[" + mPdu + "]";
}

std::string ReceivedMessage::toString() const {
    return "id[" + mId + "] host[" + mHost + "] peerUri[" + mPeerUri + "]";
}

// The object that the static HandleCallback forwards to. The newest service sets it; while it is
// null, callbacks are dropped.
VowifiSmsService* VowifiSmsService::mpInst_ = nullptr;

VowifiSmsService::VowifiSmsService(VowifiServerControler* controler)
    : VowifiService(VowifiService::Sms), mpCtrl(controler) {
    mpInst_ = this;
}

VowifiSmsService::~VowifiSmsService() {
    // A newer service may have taken over the pointer already; clearing it unchecked would cut
    // that one off from its callbacks.
    if (mpInst_ == this) mpInst_ = nullptr;
}

void VowifiSmsService::SetCallback() {
    VLOGI("VowifiSmsService is going to set callback!");
    // The handler is registered before the callback layer is initialised, so it is in place when
    // callbacks start to arrive.
    VowifiMtcCbRegister(MTC_CB_IM, &VowifiSmsService::HandleCallback);
    Java_com_davuzed_lemon_callback_MtcImCb_initCallback(nullptr, nullptr);
}

void VowifiSmsService::DestoryCallback() {
    Java_com_davuzed_lemon_callback_MtcImCb_destroyCallback(nullptr, nullptr);
}

void VowifiSmsService::DispatchEvent(int eventId, Json::Value& args) {
    auto malformed = [eventId] {
        VLOGW("SmsService, arguments list of eventId=%d is incorrected, skip it!", eventId);
    };
    if (eventId < 0 || eventId > 3) {
        VLOGW("SmsService, eventId=%d is not supported, skip it!", eventId);
        return;
    }
    if (args.empty()) return malformed();
    switch (eventId) {
        case 0: {
            std::string smsc, receiver, pdu;
            int retry = 0, ref = 0, maxSeq = 0, seq = 0, report = 0;
            if (!getJsonStrValue(args, "arg1", smsc) || !getJsonStrValue(args, "arg2", receiver) ||
                !getJsonIntValue(args, "arg3", retry) || !getJsonIntValue(args, "arg4", ref) ||
                !getJsonStrValue(args, "arg5", pdu) || !getJsonIntValue(args, "arg6", maxSeq) ||
                !getJsonIntValue(args, "arg7", seq) || !getJsonIntValue(args, "arg8", report))
                return malformed();
            sendImsVowifiSms(smsc, receiver, retry, ref, pdu, maxSeq, seq, report);
            return;
        }
        case 1: {
            int success = 0, cause = 0;
            if (!getJsonIntValue(args, "arg1", success) || !getJsonIntValue(args, "arg2", cause))
                return malformed();
            acknowledgeLastIncomingVowifiSms(success, cause);
            return;
        }
        case 2: {
            int success = 0;
            std::string pdu;
            if (!getJsonIntValue(args, "arg1", success) || !getJsonStrValue(args, "arg2", pdu))
                return malformed();
            acknowledgeIncomingVowifiSmsWithPdu(success, pdu);
            return;
        }
        case 3: {
            int available = 0;
            if (!getJsonIntValue(args, "arg1", available)) return malformed();
            reportVowifiSmsMemoryStatus(available);
            return;
        }
    }
}

// Sends one message and stores it in mSent so that its result can be matched. The reference is
// checked first, then the stack sends, then the entry and its timer are stored. mMux is released
// around the stack calls and around GetCookie, which locks it itself.
void VowifiSmsService::sendImsVowifiSms(std::string& smsc, std::string& receiver, int retry,
                                        int ref, std::string& pdu, int maxSeq, int seq,
                                        int statusReport) {
    VLOGI(
        "Send the sms over wifi: smscPDU[%s] receiver[%s], retry[%d], msgRef[%d], text[%s], "
        "msgMaxSeq[%d], msgSeq[%d], statusReport[%d]",
        smsc.c_str(), receiver.c_str(), retry, ref, pdu.c_str(), maxSeq, seq, statusReport);
    if (smsc.empty()) {
        VLOGE("The smsc is null, please check.");
        return;
    }
    {
        // The result callbacks find a message by its reference: a second message under a
        // reference still in flight could never be told apart from the first.
        std::lock_guard lock(mMux);
        if (mSent.contains(static_cast<unsigned>(ref))) {
            VLOGE("Refuse the sms with msgRef[%d]: a message with it is still being sent.", ref);
            return;
        }
    }
    // The report wish is not a parameter of Mtc_ImPMsgSendSms, so it has to be in the stack's
    // settings before the send.
    Mtc_CliDbSetImDeliReportEnable(statusReport);
    const std::string smscUri = text(Mtc_UriFormatX(smsc.c_str(), 0, 0));
    VLOGD("Send the vowifi sms with SMSC: %s", smscUri.c_str());
    const unsigned cookie = GetCookie();
    {
        std::lock_guard lock(mMux);
        // Kept for reportVowifiSmsMemoryStatus, which gets no service centre of its own and reuses
        // the one from the latest send.
        mSmscUri = smscUri;
    }
    const unsigned msgId =
        Mtc_ImPMsgSendSms(cookie, smscUri.c_str(), receiver.c_str(), pdu.c_str());
    VLOGD("Native send vowifi SMS, rpMessageRef: %d, id: %d", ref, static_cast<int>(msgId));
    TimerHandler* timers = mpCtrl != nullptr ? mpCtrl->GetTimerHander() : nullptr;
    // The lock covers both the timer and the entry. If the timer fires at once, NotifyTimeout
    // waits for mMux and then finds the entry in place.
    std::lock_guard lock(mMux);
    SendMessage message(ref, pdu);
    // The timer hands back ref, by which NotifyTimeout finds the entry, and the stack's message
    // id, with which it stops the native send. Without a timer handler the entry waits for the
    // stack's result alone.
    if (timers != nullptr)
        message.mTimerKey = timers->addTimer(this, kSendTimeoutSec, ref, static_cast<int>(msgId));
    // emplace keeps an existing entry. If another thread stored the same reference after the check
    // above, this message's timer is cancelled, since its timeout would otherwise remove the other
    // message.
    if (!mSent.emplace(static_cast<unsigned>(ref), message).second) cancelTimer(message);
}

// A negative mTimerKey means that the message has no timer. The result callbacks cancel before
// they erase, because the key lives in the entry.
void VowifiSmsService::cancelTimer(const SendMessage& message) {
    TimerHandler* timers = mpCtrl != nullptr ? mpCtrl->GetTimerHander() : nullptr;
    if (timers != nullptr && message.mTimerKey >= 0) timers->removeTimer(message.mTimerKey);
}

void VowifiSmsService::HandleCallback(unsigned id, unsigned msgId, unsigned type,
                                      unsigned stateCode) {
    VowifiSmsService* self = mpInst_;
    if (self == nullptr) return;
    switch (id) {
        case 0:
            self->mtcImCbPMsgRecvMsg(msgId, type);
            return;
        case 2:
            self->mtcImCbPMsgSendOk(msgId, type);
            return;
        case 3:
            self->mtcImCbPMsgDeliOk(msgId, type);
            return;
        case 4:
            self->mtcImCbPMsgSendFailed(msgId, type, stateCode);
            return;
        default:
            // Log readers match this text: "recevied" stays as spelled.
            VLOGW("MtcSmsService recevied unsupported callback Id=%u, ignore it!", id);
            return;
    }
}

// Settles an outgoing message as sent. Type 3 leaves mSent alone and is reported with a result
// flag; type 1 is matched by reference. A success that comes after NotifyTimeout removed the entry
// finds no match and is dropped, so the adapter does not hear both outcomes.
void VowifiSmsService::mtcImCbPMsgSendOk(unsigned msgId, unsigned type) {
    VLOGI("Get the native callback, message send ok, id: %u, type: %u", msgId, type);
    if (type == 3) {
        std::lock_guard lock(mMux);
        mArgs.addArg(VowifiKeys::kSmsResult, true);
        VLOGI("SmsService notify callback, id: %u, rpType: %u, state: %d, TPDU: %s", 2u, type, 0,
              "");
        sendEvent(kEventSendOk, VowifiKeys::kSmsSendOk, false);
        return;
    }
    if (type != 1) {
        VLOGW("Do not handle this type: %u callback for send ok", type);
        return;
    }
    const unsigned rpRef = Mtc_ImPMsgGetMsgRef(msgId);
    VLOGD("Message send ok, get the rpMessageRef: %d", static_cast<int>(rpRef));
    std::lock_guard lock(mMux);
    auto it = mSent.find(rpRef);
    if (it == mSent.end()) {
        VLOGW("Can not found the sent message id: %u with rpMessageRef: %u", msgId, rpRef);
        return;
    }
    cancelTimer(it->second);
    mSent.erase(it);
    mArgs.addArg(VowifiKeys::kSmsMsgRefer, static_cast<int32_t>(rpRef));
    VLOGI("SmsService notify callback, id: %u, rpType: %u, state: %d, TPDU: %s", 2u, type, 0, "");
    sendEvent(kEventSendOk, VowifiKeys::kSmsSendOk, false);
}

// Counterpart of mtcImCbPMsgSendOk, with type 4 treated like type 1. The event for a matched
// message carries its reference, the returned TPDU and the state from getErrorCode; for type 3
// that state goes to the log alone.
void VowifiSmsService::mtcImCbPMsgSendFailed(unsigned msgId, unsigned type, unsigned stateCode) {
    VLOGI("Get the native callback, message send failed, id: %u, type: %u, stateCode: %u.", msgId,
          type, stateCode);
    if (type == 3) {
        std::lock_guard lock(mMux);
        mArgs.addArg(VowifiKeys::kSmsResult, false);
        VLOGI("SmsService notify callback, id: %u, rpType: %u, state: %d, TPDU: %s", 4u, type,
              getErrorCode(static_cast<int>(stateCode)), "");
        sendEvent(kEventSendFail, VowifiKeys::kSmsSendFail, false);
        return;
    }
    if (type != 1 && type != 4) {
        VLOGW("Do not handle this type: %u callback for send failed", type);
        return;
    }
    const unsigned rpRef = Mtc_ImPMsgGetMsgRef(msgId);
    VLOGD("Message send failed, get the rpMessageRef: %d", static_cast<int>(rpRef));
    const std::string tpdu = text(Mtc_ImPMsgGetRecvSmsTpdu(msgId));
    std::lock_guard lock(mMux);
    auto it = mSent.find(rpRef);
    if (it == mSent.end()) {
        VLOGD("Can not found the sent message id: %u for rpMessageRef: %u", msgId, rpRef);
        return;
    }
    cancelTimer(it->second);
    mSent.erase(it);
    const int state = getErrorCode(static_cast<int>(stateCode));
    mArgs.addArg(VowifiKeys::kSmsMsgRefer, static_cast<int32_t>(rpRef));
    mArgs.addArg(VowifiKeys::kSmsMsgPdu, tpdu);
    mArgs.addArg(VowifiKeys::kSmsState, static_cast<int32_t>(state));
    VLOGI("SmsService notify callback, id: %u, rpType: %u, state: %d, TPDU: %s", 4u, type, state,
          tpdu.c_str());
    sendEvent(kEventSendFail, VowifiKeys::kSmsSendFail, false);
}

// Receives the two values given to addTimer: timerId is the message reference, evntId the stack's
// message id. If a result has already removed the entry, nothing is reported and the stack is not
// asked to stop.
void VowifiSmsService::NotifyTimeout(int timerId, int evntId) {
    VLOGI("SmsService Handle the timeout message, msgRef: %d, msgId: %d", timerId, evntId);
    {
        std::lock_guard lock(mMux);
        auto it = mSent.find(static_cast<unsigned>(timerId));
        if (it == mSent.end()) {
            VLOGD("Can not found the timeout message for msgRef: %d", timerId);
            return;
        }
        // Copied because erase destroys the entry while its fields are still needed below. Once it
        // is gone, a late stack result finds no match.
        const SendMessage message = it->second;
        mSent.erase(it);
        mArgs.addArg(VowifiKeys::kSmsMsgRefer, static_cast<int32_t>(message.mRef));
        mArgs.addArg(VowifiKeys::kSmsMsgPdu, message.mPdu);
        mArgs.addArg(VowifiKeys::kSmsState, static_cast<int32_t>(kErrTimeout));
        sendEvent(kEventTimeout, VowifiKeys::kSmsSendTimeout, false);
        VLOGW("Meet the timeout for message: %s, stop the native send vowifi SMS process.",
              message.toString().c_str());
    }
    // Called after mMux is released: a callback raised by the stack during the stop would need the
    // same lock.
    Mtc_ImPmsgStop(static_cast<unsigned>(evntId));
}

// Queues an incoming message and reports it. rpRef is kept for the acknowledgement and is not part
// of the event; kSmsMsgRefer carries the reference shared by the parts of a concatenated message.
// The queue is filled before sendEvent, so a quick acknowledgement finds its message.
void VowifiSmsService::mtcImCbPMsgRecvMsg(unsigned msgId, unsigned rpType) {
    VLOGI("Get the navite callback, received message, id: %u, smsRpType: %u", msgId, rpType);
    const unsigned rpRef = Mtc_ImPMsgGetMsgRef(msgId);
    VLOGD("Received message, get the rpMessageRef: %d", static_cast<int>(rpRef));
    ReceivedMessage m = readMessage(msgId);
    m.mUserData = text(Mtc_ImPMsgGetTPUserDataPayload(msgId));
    m.mRef = Mtc_ImPMsgGetConcatShortMsgRef(msgId);
    m.mCount = Mtc_ImPMsgGetConcatShortMsgCount(msgId);
    m.mSeq = Mtc_ImPMsgGetConcatShortMsgSeq(msgId);
    m.mPortDest = Mtc_ImPMsgGetTPUDDestinationPort(msgId);
    m.mPortOrig = Mtc_ImPMsgGetTPUDOriginatorPort(msgId);
    std::lock_guard lock(mMux);
    mAckQueue.push_back(rpRef);
    mReceived.emplace(rpRef, m);
    mArgs.addArg(VowifiKeys::kSmsMsgContent, m.mContent);
    mArgs.addArg(VowifiKeys::kSmsMsgSmsc, m.mSmsc);
    mArgs.addArg(VowifiKeys::kSmsMsgSender, m.mSender);
    mArgs.addArg(VowifiKeys::kSmsMsgTpud, m.mUserData);
    mArgs.addArg(VowifiKeys::kSmsMsgTime, Json::Value(static_cast<Json::Int64>(m.mTime)));
    mArgs.addArg(VowifiKeys::kSmsMsgPid, static_cast<int32_t>(m.mPid));
    mArgs.addArg(VowifiKeys::kSmsMsgDcs, static_cast<int32_t>(m.mDcs));
    mArgs.addArg(VowifiKeys::kSmsMsgRefer, static_cast<uint32_t>(m.mRef));
    mArgs.addArg(VowifiKeys::kSmsMsgSeq, static_cast<uint32_t>(m.mSeq));
    mArgs.addArg(VowifiKeys::kSmsMsgCount, static_cast<uint32_t>(m.mCount));
    mArgs.addArg(VowifiKeys::kSmsMsgPortDest, static_cast<uint32_t>(m.mPortDest));
    mArgs.addArg(VowifiKeys::kSmsMsgPortOrig, static_cast<uint32_t>(m.mPortOrig));
    VLOGI("SmsService notify callback, id: %u, TP-User-Data: %s", 0u, m.mUserData.c_str());
    sendEvent(kEventRecv, VowifiKeys::kSmsRecvMsg, true);
}

// A delivery report joins the same queue as received messages, so the adapter has to acknowledge
// it in its turn; leaving one out would shift later acknowledgements to the wrong item. The event
// carries the TP_MR value, while rpRef stays here for the acknowledgement.
void VowifiSmsService::mtcImCbPMsgDeliOk(unsigned msgId, unsigned type) {
    VLOGI("Get the native callback, message delivery ok, id: %u, type: %u", msgId, type);
    const unsigned rpRef = Mtc_ImPMsgGetMsgRef(msgId);
    const unsigned tpMr = Mtc_ImPMsgGetTP_MR(msgId);
    VLOGD("Delivery ok, for the rpMessageRef: %d", static_cast<int>(rpRef));
    ReceivedMessage m = readMessage(msgId);
    m.mRef = tpMr;
    std::lock_guard lock(mMux);
    mAckQueue.push_back(rpRef);
    mReceived.emplace(rpRef, m);
    mArgs.addArg(VowifiKeys::kSmsMsgRefer, static_cast<uint32_t>(tpMr));
    VLOGI("SmsService notify callback, id: %u, rpType: %u, state: %d, TPDU: %s", 3u, type, 0, "");
    sendEvent(kEventDeliverOk, VowifiKeys::kSmsDeliverOk, true);
}

// Answers the oldest waiting item, not the newest: if references 5 and 6 arrive in that order, the
// first command answers 5 and the second 6. The item is copied out and removed under mMux, and the
// stack is called after the lock is released, because GetCookie locks mMux again.
void VowifiSmsService::acknowledgeLastIncomingVowifiSms(int success, int cause) {
    VLOGI("Acknowledge the last incoming sms, success: %s, cause: %d",
          success != 0 ? "true" : "false", cause);
    std::optional<ReceivedMessage> message;
    unsigned rpRef = 0;
    {
        std::lock_guard lock(mMux);
        if (mAckQueue.empty()) {
            VLOGE("Can not acknowledge the last incoming sms as the list is empty.");
            return;
        }
        rpRef = mAckQueue.front();
        mAckQueue.pop_front();
        auto it = mReceived.find(rpRef);
        if (it == mReceived.end()) {
            // Its message was taken by an earlier acknowledgement under the same reference:
            // the entry is dropped, so that it does not hold up every later one.
            VLOGE("Can not found the pcCall for this rpMessageRef: %d", static_cast<int>(rpRef));
            return;
        }
        message = it->second;
        mReceived.erase(it);
    }
    VLOGI("Send SMS ack for rpMessageRef: %d", static_cast<int>(rpRef));
    // The cause counts for a refusal only: with cause 22, success 1 sends 0 and success 0 sends
    // 22.
    Mtc_PmsgSendSmsAckX(GetCookie(), message->mId.c_str(), message->mHost.c_str(),
                        message->mPeerUri.c_str(), rpRef, success != 0 ? 0 : cause);
}

void VowifiSmsService::acknowledgeIncomingVowifiSmsWithPdu(int success, std::string& pdu) {
    (void)success;
    (void)pdu;
    VLOGD("Acknowledge the incoming sms with pdu, do not support now.");
}

// This request belongs to no message in mSent, so its reference comes from getRpMessageRef. The
// address is the one stored by the last sendImsVowifiSms.
void VowifiSmsService::reportVowifiSmsMemoryStatus(int available) {
    VLOGI("Report vowifi SMS memory status, available: %s", available != 0 ? "true" : "false");
    std::string smscUri;
    {
        std::lock_guard lock(mMux);
        smscUri = mSmscUri;
    }
    const unsigned rpRef = getRpMessageRef();
    Mtc_ImPMsgSendSmsSmma(GetCookie(), smscUri.c_str(), rpRef, available);
}

// Turns a stack code into the state reported to the adapter. Codes 1 to 255 pass unchanged, two
// larger codes have their own constants, and the rest, including 0 and 256, become kErrOther.
int VowifiSmsService::getErrorCode(int code) {
    if (code >= 1 && code <= 255) return code;
    if (code == 59914) return kErrTimeout;
    if (code == 59916) return kErrNoNetwork;
    return kErrOther;
}

// Returns the current value and advances it within one byte: 254 is followed by 255 and then by 0.
unsigned VowifiSmsService::getRpMessageRef() {
    std::lock_guard lock(mMux);
    const unsigned ref = mRpRef;
    mRpRef = mRpRef >= 255 ? 0 : mRpRef + 1;
    return ref;
}

// Taken from the clock on first use and then kept, so later stack calls carry the same cookie; 0
// marks it as not yet set. Callers must not hold mMux.
unsigned VowifiSmsService::GetCookie() {
    std::lock_guard lock(mMux);
    if (mCookie == 0) mCookie = static_cast<unsigned>(std::time(nullptr));
    return mCookie;
}

// Expects the caller to hold mMux: the caller has just filled mArgs, and another callback running
// in between could mix its arguments into this event.
void VowifiSmsService::sendEvent(int eventId, const char* name, bool compact) {
    std::string out = vowifiEventText(VowifiKeys::kMtcSmsGrp, eventId, name, mArgs, compact);
    if (mpCtrl != nullptr) mpCtrl->SendToAdapter(out);
}

}  // namespace zelk_vowifi

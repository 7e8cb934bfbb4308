// SMS over IMS (group "mtcSmsGrp"): sends through the stack's instant messages with a
// time-out per message, reports the results, hands received messages and delivery
// reports to the adapter and acknowledges them in the order they came.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "VowifiExport.h"
#include "VowifiJsonArgs.h"
#include "VowifiService.h"

namespace zelk_vowifi {

class VowifiServerControler;

struct VOWIFI_EXPORT SendMessage {
    SendMessage(int ref, const std::string& pdu) : mRef(ref), mPdu(pdu) {}
    std::string toString() const;
    int mRef;
    std::string mPdu;
    int mTimerKey = -1;
};

struct VOWIFI_EXPORT ReceivedMessage {
    std::string toString() const;
    std::string mId;  // the Call-ID
    std::string mHost;
    std::string mPeerUri;  // the IP-SM-GW
    std::string mContent;
    std::string mSmsc;
    std::string mSender;
    std::string mUserData;
    int64_t mTime = 0;
    int mPid = 0;
    int mDcs = 0;
    unsigned mRef = 0;
    unsigned mCount = 0;
    unsigned mSeq = 0;
    unsigned mPortDest = 0xFFFFFFFFu;
    unsigned mPortOrig = 0xFFFFFFFFu;
};

class VOWIFI_EXPORT VowifiSmsService : public VowifiService {
  public:
    static constexpr int kErrTimeout = 332;
    static constexpr int kErrNoNetwork = 331;
    static constexpr int kErrOther = 500;
    static constexpr int kSendTimeoutSec = 35;

    explicit VowifiSmsService(VowifiServerControler* controler);
    ~VowifiSmsService() override;

    // Registers the static entry points with the IMS stack; DestoryCallback stops them.
    void SetCallback();
    // "Destory" is the services' interface name as callers use it: keep it as spelled.
    void DestoryCallback();
    void DispatchEvent(int eventId, Json::Value& args);
    static void HandleCallback(unsigned id, unsigned msgId, unsigned type, unsigned stateCode);
    void NotifyTimeout(int timerId, int evntId) override;

    void sendImsVowifiSms(std::string& smsc, std::string& receiver, int retry, int ref,
                          std::string& pdu, int maxSeq, int seq, int statusReport);
    void acknowledgeLastIncomingVowifiSms(int success, int cause);
    void acknowledgeIncomingVowifiSmsWithPdu(int success, std::string& pdu);
    void reportVowifiSmsMemoryStatus(int available);

    // 1-255 as they are; 59914 gives 332, 59916 gives 331, anything else 500.
    static int getErrorCode(int code);
    unsigned getRpMessageRef();
    unsigned GetCookie();

    static VowifiSmsService* mpInst_;

  private:
    void mtcImCbPMsgRecvMsg(unsigned msgId, unsigned rpType);
    void mtcImCbPMsgSendOk(unsigned msgId, unsigned type);
    void mtcImCbPMsgDeliOk(unsigned msgId, unsigned type);
    void mtcImCbPMsgSendFailed(unsigned msgId, unsigned type, unsigned stateCode);
    // With mMux held: sends the collected arguments as event `eventId`.
    void sendEvent(int eventId, const char* name, bool compact);
    // With mMux held: cancels the timer of a sent message.
    void cancelTimer(const SendMessage& message);

    VowifiServerControler* mpCtrl;
    unsigned mRpRef = 0;
    unsigned mCookie = 0;
    std::string mSmscUri;
    std::map<unsigned, SendMessage> mSent;
    std::map<unsigned, ReceivedMessage> mReceived;
    std::deque<unsigned> mAckQueue;
    VowifiJsonArgs mArgs;
    // The maps, the queue, the counters and the event collector, shared by commands,
    // callbacks and time-outs; never held across a call into the stack.
    std::mutex mMux;
};

}  // namespace zelk_vowifi

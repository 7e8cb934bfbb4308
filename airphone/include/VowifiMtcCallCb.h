// The stack's call and media callbacks, turned into events of "mtcCallGrp": call events
// 100 + the callback's id, the media framework's video sizes 300 (local) and 301 (remote).
// One instance, made by the controller's Start (which then calls SetCallback) and deleted
// by its Stop after DestoryCallback; the static entry points reach it through mpInst_.
//
// The stack may call in from several threads at once: the building of one event and the
// ring tone's name are guarded by one lock, which is never held across a call into the stack.
#pragma once

#include <json/value.h>

#include <mutex>
#include <string>

#include "VowifiExport.h"

namespace zelk_vowifi {

class VowifiServerControler;
class VowifiJsonArgs;

class VOWIFI_EXPORT VowifiMtcCallCb {
  public:
    explicit VowifiMtcCallCb(VowifiServerControler* controler);
    ~VowifiMtcCallCb();
    VowifiMtcCallCb(const VowifiMtcCallCb&) = delete;
    VowifiMtcCallCb& operator=(const VowifiMtcCallCb&) = delete;

    // Registers the static entry points with the IMS stack; DestoryCallback stops them.
    void SetCallback();
    // "Destory" is the services' interface name as callers use it: keep it as spelled.
    void DestoryCallback();
    static void HandleCallback(unsigned id, unsigned p1, unsigned p2, unsigned p3, unsigned p4,
                               std::string& s1, std::string& s2, int i1, int i2);
    static void HandleMediaCallback(unsigned id, std::string& json);

    // Sends a non-empty event to the adapter.
    void notify(Json::Value& event);
    // Sends {eventId, eventName, args {"id": callId}}.
    void notifySimplyEvent(unsigned callId, int eventId, const std::string& eventName);
    // The user part of the call's peer URI; empty when the stack cannot tell it.
    std::string getPeerNumber(unsigned callId);
    // Fills event["args"] with "id", "phone_num", ("alert_type",) "is_video"; false, and
    // nothing filled, when the peer number cannot be read.
    bool buildBaseJSONObject(Json::Value& event, unsigned callId, int isVideo);
    bool buildBaseJSONObject(Json::Value& event, unsigned callId, unsigned alertType, int isVideo);
    // The platform's IMS reason code of a termination code of the stack; 0 when none.
    static int getImsReasonInfoCode(int stackCode);

    static VowifiMtcCallCb* mpInst_;

  private:
    // Fills and sends one event of this group under the lock; `fill` adds the arguments.
    template <class Fill>
    void sendEvent(int eventId, const char* eventName, Fill&& fill);
    bool buildBase(Json::Value& event, unsigned callId, const unsigned* alertType, int isVideo);
    // Sends an event with the base object; nothing when the peer number cannot be read.
    void sendPeerEvent(int eventId, const char* eventName, unsigned callId,
                       const unsigned* alertType, int isVideo);
    void handleNotification(unsigned id, const std::string& json);

    void mtcCallCbIncoming(unsigned callId);
    void mtcCallCbOutgoing(unsigned callId);
    void mtcCallCbAlerted(unsigned callId, unsigned alertType);
    void mtcCallCbPracked(unsigned callId);
    void mtcCallCbTalking(unsigned callId);
    void mtcCallCbTermed(unsigned callId, unsigned stackCode);
    void mtcCallCbMdfyAcpt(unsigned callId);
    void mtcCallCbMdfyed(unsigned callId);
    void mtcCallCbMdfyReq(unsigned callId);
    void mtcCallCbHoldOk(unsigned callId);
    void mtcCallCbHoldFailed(unsigned callId);
    void mtcCallCbUnHoldOk(unsigned callId);
    void mtcCallCbUnHoldFailed(unsigned callId);
    void mtcCallCbHeld(unsigned callId);
    void mtcCallCbUnHeld(unsigned callId);
    void mtcCallCbAddAudioOk(unsigned callId);
    void mtcCallCbAddAudioFailed(unsigned callId);
    void mtcCallCbRmvAudioOk(unsigned callId);
    void mtcCallCbRmvAudioFailed(unsigned callId);
    void mtcCallCbAddAudioReq(unsigned callId);
    void mtcCallCbUpdVideoOk(unsigned callId, unsigned videoMode);
    void mtcCallCbUpdVideoFailed(unsigned callId, unsigned state, unsigned videoMode);
    void mtcCallCbAddVideoReq(unsigned callId, unsigned videoMode);
    void mtcCallCbRefered(unsigned callId);
    void mtcCallCbTrsfAcpt(unsigned callId);
    void mtcCallCbTrsfTerm(unsigned callId);
    void mtcCallCbTrsfFailed(unsigned callId);
    void mtcCallCbRedirect(unsigned callId);
    void mtcCallCbInfo(unsigned callId, const std::string& info, unsigned mode);
    void mtcCallCbReplaced(unsigned callId);
    void mtcCallCbReplaceOk(unsigned callId);
    void mtcCallCbReplaceFailed(unsigned callId);
    void mtcCallCbSetRtpConnectivity(unsigned callId, int isConnected, int isVideo);
    void mtcCallCbCamDisconned(unsigned callId);
    void mtcCallCbVideoLclResolution(unsigned callId, unsigned width, unsigned height,
                                     unsigned frameRate);
    void mtcCallCbVideoSize(unsigned callId, unsigned width, unsigned height, unsigned orientation);
    void mtcCallCbNetStaChanged(unsigned callId, int isVideo, int isSend, unsigned type);
    void mtcCallCbVideoIncomingSta(unsigned callId, unsigned frameRate, unsigned bitRate);
    void mtcCallCbVideoOutgoingSta(unsigned callId, unsigned frameRate, unsigned bitRate);
    void mtcCallCbVideoProtectSta(unsigned callId, unsigned frameRate, unsigned nackBitRate);
    void mtcCallCbRtcpRR(unsigned callId, unsigned lost, unsigned jitter, unsigned rtt,
                         int isVideo);
    void mtcCallCbCaptureFramerate(unsigned callId, unsigned frameRate);
    void MtcCallCbCaptureSize(unsigned callId, unsigned width, unsigned height);
    void MtcCallCbPartpUpdted(unsigned callId, unsigned stateCode, const std::string& uri);
    void mtcCallCbSetError(unsigned callId, unsigned stateCode);
    void mtcCallCbAddAudioCancel(unsigned callId);
    void mtcCallCbAddVideoCancel(unsigned callId, unsigned videoMode);
    void mtcCallCbStartOnce(const std::string& mediaName);
    void mtcCallCbStartRing(const std::string& mediaName, unsigned playTime);
    void mtcCallCbStopRing(const std::string& mediaName);
    void MtcCallCbEmCallIndication(unsigned callId, unsigned actionType, const std::string& urnUri,
                                   const std::string& reason);
    void MtcCallCbFallback(unsigned callId, unsigned stateCode);

    VowifiServerControler* mpCtrl;
    VowifiJsonArgs* mpArgs;
    std::string mRingMediaName;
    // The collector and the ring tone's name.
    std::mutex mMux;
};

}  // namespace zelk_vowifi

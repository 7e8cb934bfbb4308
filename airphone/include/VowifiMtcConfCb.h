// The stack's conference callbacks, turned into events of "mtcCallGrp" (200 + the
// callback's id). One instance, made by the controller's Start (which then calls
// SetCallback) and deleted by its Stop after DestoryCallback; the static entry point
// reaches it through mpInst_. The building of one event is guarded by a lock, as the
// stack may call in from several threads at once.
#pragma once

#include <json/value.h>

#include <mutex>
#include <string>

#include "VowifiExport.h"

namespace zelk_vowifi {

class VowifiServerControler;
class VowifiJsonArgs;

class VOWIFI_EXPORT VowifiMtcConfCb {
  public:
    explicit VowifiMtcConfCb(VowifiServerControler* controler);
    ~VowifiMtcConfCb();
    VowifiMtcConfCb(const VowifiMtcConfCb&) = delete;
    VowifiMtcConfCb& operator=(const VowifiMtcConfCb&) = delete;

    // Registers the static entry point with the IMS stack; DestoryCallback stops it.
    void SetCallback();
    // "Destory" is the services' interface name as callers use it: keep it as spelled.
    void DestoryCallback();
    static void HandleCallback(unsigned id, unsigned p1, unsigned p2, unsigned p3, unsigned p4,
                               std::string& s1, int i1, int i2);

    // Sends a non-empty event to the adapter.
    void notify(Json::Value& event);
    // Sends {eventId, eventName, args {"id": confId}}.
    void notifySimplyEvent(unsigned confId, int eventId, const std::string& eventName);
    // The status name of a conference endpoint state; empty for an unknown state.
    static std::string getImsConferenceState(int state);

    static VowifiMtcConfCb* mpInst_;

  private:
    // Fills and sends one event of this group under the lock; `fill` adds the arguments.
    template <class Fill>
    void sendEvent(int eventId, const char* eventName, Fill&& fill);
    // Sends a member event ("id", "phone_num", "sip_uri" and, when given, the new status);
    // nothing when the URI has no user part (`what` names it in the log).
    void notifyMember(unsigned confId, int eventId, const char* eventName, const std::string& uri,
                      const char* what, const std::string* status = nullptr);

    void mtcConfCbIncoming(unsigned confId);
    void mtcConfCbOutgoing(unsigned confId);
    void mtcConfCbAlerted(unsigned confId);
    void mtcConfCbConned(unsigned confId);
    void mtcConfCbDisced(unsigned confId, unsigned stateCode);
    void mtcConfCbIvtAcpt(unsigned confId, const std::string& uri);
    void mtcConfCbIvtFail(unsigned confId, const std::string& uri);
    void mtcConfCbKickAcpt(unsigned confId, const std::string& uri);
    void mtcConfCbKickFail(unsigned confId, const std::string& uri);
    void mtcConfCbPtptUpdt(unsigned confId, unsigned state, const std::string& uri);
    void mtcConfCbMdfyAcpt(unsigned confId);
    void mtcConfCbMdfyed(unsigned confId);
    void mtcConfCbHoldOk(unsigned confId);
    void mtcConfCbHoldFailed(unsigned confId);
    void mtcConfCbUnHoldOk(unsigned confId);
    void mtcConfCbUnHoldFailed(unsigned confId);
    void mtcConfCbHeld(unsigned confId);
    void mtcConfCbUnHeld(unsigned confId);
    void mtcConfCbNetStaChanged(unsigned confId, int isSend, unsigned type);
    void mtcConfCbRtpConnectivity(unsigned confId, int isConnected, int isVideo);
    void mtcConfCbRtcpRR(unsigned confId, unsigned lost, unsigned jitter, unsigned rtt,
                         int isVideo);
    void mtcConfCbVideoLclResolution(unsigned confId, unsigned width, unsigned height,
                                     unsigned frameRate);
    void mtcConfCbSubsStat(unsigned confId, unsigned state);
    void mtcConfCbError(unsigned confId, unsigned code);

    VowifiServerControler* mpCtrl;
    VowifiJsonArgs* mpArgs;
    // The collector.
    std::mutex mMux;
};

}  // namespace zelk_vowifi

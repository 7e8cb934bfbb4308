// ePDG tunnels (group "mtcS2bGrp"): sets up, queries and tears down the IPsec tunnels to
// the ePDG through the stack's S2b functions, relays the EAP-AKA challenge through the
// adapter, and reports every step as an event. Several APN types of one subscriber may
// share one tunnel.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "S2bRequest.h"
#include "VowifiExport.h"
#include "VowifiJsonArgs.h"
#include "VowifiService.h"

namespace zelk_vowifi {

class VowifiServerControler;

class VOWIFI_EXPORT VowifiS2bService : public VowifiService {
  public:
    enum enumS2bEventId : int32_t {
        ATTACH_SUCCESSED = 6,
        ATTACH_FAILED = 7,
        ATTACH_PROGRESSING = 8,
        ATTACH_STOPPED = 9,
        ATTACH_AUTH_REQ = 10,
        ATTACH_STATE = 11,
    };
    static constexpr int kStopWaitSec = 5;
    static constexpr int kSharedDelaySec = 1;
    // A shared request's session id is its tunnel's plus this.
    static constexpr int kSharedSessionOffset = 5500;

    explicit VowifiS2bService(VowifiServerControler* controler);
    ~VowifiS2bService() override;

    // Registers the static entry points with the IMS stack; DestoryCallback stops them.
    void SetCallback();
    // "Destory" is the services' interface name as callers use it: keep it as spelled.
    void DestoryCallback();
    void DispatchEvent(int eventId, Json::Value& args);
    static void HandleCallback(unsigned id, unsigned session, unsigned code, unsigned value,
                               std::string& text1, std::string& text2, std::string& text3);
    void NotifyTimeout(int timerId, int evntId) override;

    void S2bStart(int type, int subId, int netId, std::string& hplmn, std::string& vplmn,
                  std::string& imsi, std::string& account, std::string& volteIp,
                  std::string& lastEpdgIp, bool handover);
    void S2bStop(int session, int handover, int isForce);
    void S2bGetState(int session);
    void S2bSwitchLogin(int session, int ipVer);
    void S2bDeleteTunelIpsec(int session);
    void S2bCalcEapAKA(int session, std::string& answer);

    static bool isValidPLMN(int plmn);
    static bool getMccMnc(int plmn, int* mcc, int* mnc);
    static bool isDomesticRoaming(int home, int visited);
    static std::string getEpdg(int isSos, int plmn);
    int configAccount(S2bRequest* request, int netId, int vplmn, std::string& lastEpdgIp);
    int updateSettings(S2bRequest* request, std::string& lastEpdgIp, int vplmn, int netId);
    std::string getUsedLocalAddr(int handover, int hplmn, int type);
    void updateUsedLocalAddr(const std::string& addr);
    std::string getVolteUsedLocalAddr();
    static std::string getIkeProfile(int fullPlmn);
    static std::string getIkeConfiguration(int hplmn);
    static std::string getIdUri(int isSos, const std::string& imsi, const std::string& mac,
                                int plmn);
    static unsigned convertConfReqType(const std::string& text);
    // One echo request with a one-second wait to a public web host, up to five tries;
    // true as soon as the tool could be run (its answer does not count).
    static bool do_pre_ping();
    // The nonce of a USIM AUTHENTICATE from base64 RAND and AUTN; empty when either is
    // missing or shorter than 16 bytes.
    static std::string getData(const std::string& rand, const std::string& autn);

    static VowifiS2bService* mpInst_;

  private:
    void mtcS2bCbS2bOk(int session);
    void mtcS2bCbS2bFailed(int session, int code);
    void mtcS2bCbAuthInd(int session, const std::string& rand, const std::string& autn);
    void mtcS2bCbSimAuthInd(int session, const std::string& rand);
    void NotifyEventResult(int eventId, int result, int session, int type);
    void notifyS2bResult(int id, const char* name, int session, int code);
    void notifyS2bProgress(const S2bRequest& request);
    // False when the attach failed for want of a local address (the request is then gone).
    bool notifyS2bAttachSuccess(S2bRequest& request, int querySession);
    void sendEvent(int eventId, const char* name);
    S2bRequest* findRequest(int session);
    void releaseS2bRequest(int session);
    void cancelTimer(S2bRequest& request);
    std::string getNextEpdgAddr();
    void storeEpdgAddrs(int session);
    void resetEpdgAddrs(int session);
    void resetEpdgAddrs();
    int freeSharedSession(int parent) const;

    VowifiServerControler* mpCtrl;
    VowifiJsonArgs mArgs;
    std::map<int32_t, std::unique_ptr<S2bRequest>> mRequests;
    std::map<int32_t, std::vector<std::string>> mEpdgStore;
    int32_t mEpdgIndex = -1;
    std::string mVolteLocalAddr;
    std::string mLastEpdgAddr;
    int32_t mLastResult = 1;
    // One holder at a time among commands, callbacks and time-outs; taken again by a
    // callback the stack makes from inside a call on the same thread.
    std::recursive_mutex mMux;
};

}  // namespace zelk_vowifi

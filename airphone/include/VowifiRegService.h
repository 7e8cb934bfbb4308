// Registration with the IMS network (group "mtcRegGrp"): opens and starts the stack's
// client, hands the SIM's account to the account settings and has them pushed into the
// stack, tests the P-CSCF with ping, registers, re-registers and de-registers, passes the
// SIM's AKA answer back, and resets the client after every failure.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "VowifiExport.h"
#include "VowifiJsonArgs.h"
#include "VowifiService.h"

namespace zelk_vowifi {

class VowifiServerControler;

class VOWIFI_EXPORT VowifiRegService : public VowifiService {
  public:
    // Registration steps.
    enum : int32_t {
        STEP_NONE = -1,
        STEP_CLOSED = 0,
        STEP_OPENED = 1,
        STEP_STARTED = 2,
        STEP_UPDATED = 3,
        STEP_REGISTERING = 4
    };
    static constexpr int32_t kMaxLoginAttempts = 5;
    static constexpr int32_t kRetryAfterThreshold = 300;
    static constexpr int32_t kKillTimerDelay = 1;
    static constexpr int32_t kKillTimerId = 100;

    explicit VowifiRegService(VowifiServerControler* controler);
    ~VowifiRegService() override;

    // Registers the static entry points with the IMS stack; DestoryCallback stops them.
    void SetCallback();
    // "Destory" is the services' interface name as callers use it: keep it as spelled.
    void DestoryCallback();
    void DispatchEvent(int eventId, Json::Value& args);
    static void HandleCallback(unsigned id, unsigned code1, unsigned code2, bool flag1, bool flag2,
                               std::string& text1, std::string& text2, int value);
    void NotifyTimeout(int timerId, int evntId) override;

    int cliOpen(std::string& account);
    int cliStart();
    int cliUpdateSettings(int subId, int slotId, std::string& spn, std::string& imei,
                          std::string& user, std::string& authName, std::string& authPass,
                          std::string& realm, std::string& impu, std::string& bssid, int srvcc);
    int cliReset();
    int cliLogin(int isSos, int isIpv4, std::string& localIp, std::string& pcscfIp,
                 std::string& dnsIp, int isRelogin);
    int cliRefresh(int type, std::string& info);
    int cliLogout();
    int SetGeolocEnable(int enable);
    int SetGeolocation(double latitude, double longitude);
    int cliAuthChallenge(std::string& response);

    static VowifiRegService* mpInst_;

  private:
    // 0 on success, 1 on failure.
    int mtcUpdateSIMAccSettings(int slotId, std::string& spn, std::string& imei, std::string& user,
                                std::string& authName, std::string& authPass, std::string& realm,
                                std::string& impu, std::string& bssid, int srvcc);
    int mtcUpdateIPConfig(int isIpv4, std::string& localIp, std::string& pcscfIp,
                          std::string& dnsIp);
    bool mtcDoLogin(bool isSos, bool isRelogin, std::string& localIp);
    bool pingIPAddr(int maxCount, int minCount, bool isIpv4, std::string& localIp,
                    std::string& dstIp);
    void notifyAuthRequest(std::string& nonce);
    void handleCallback(unsigned id, unsigned code1, unsigned code2, bool flag1, bool flag2,
                        std::string& text1, int value);
    // True when the stack's client was closed.
    bool reset();
    void NotifyEventResult(int eventId, int result);
    void notifyRegisterResult(int eventId, const std::string& name, unsigned code,
                              unsigned retryAfter = 0);
    void sendEvent(int eventId, const std::string& name);

    std::string mAccount;
    const std::string mName = "VowifiRegService";
    VowifiServerControler* mpCtrl;
    int32_t mLastResult = 0;
    int32_t mRegisterId = 0;
    int32_t mStep = STEP_CLOSED;
    int32_t mSubId = -1;
    int32_t mCellAccNetType = -1;
    int32_t mCellInfoAge = -1;
    std::string mCellInfo;
    int32_t mIsSos = 0;
    int32_t mIsRelogin = 0;
    std::string mLocalIp;
    int32_t mLoginAttempts = 0;
    VowifiJsonArgs mArgs;
    std::mutex mResetMux;
    // The service's state and its event collector, shared by commands, callbacks and the
    // timeout; never held across a call into the stack.
    std::mutex mMux;
};

}  // namespace zelk_vowifi

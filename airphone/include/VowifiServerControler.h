// The library's top object: the adapter link's message handler, the owner of the services,
// and the one way out to the adapter.
#pragma once

#include <json/value.h>

#include <string>

#include "VowifiExport.h"
#include "VowifiMsgHandler.h"

namespace zelk_vowifi {

class VowifiConnServer;
class VowifiCallService;
class VowifiRegService;
class VowifiSmsService;
class VowifiS2bService;
class VowifiUtService;
class VowifiMtcCallCb;
class VowifiMtcConfCb;
class TimerHandler;
class VowifiTonePlayer;
class AccountSettings;

// The host program finds this class by its exported name: keep "Controler" as spelled.
class VOWIFI_EXPORT VowifiServerControler : public VowifiMsgHandler {
  public:
    VowifiServerControler();
    ~VowifiServerControler() override;

    void Start();
    void Stop();
    void SetConnection(VowifiConnServer* connection);

    void HandlerMsg() override;
    void DispatchEvent(int eventId, Json::Value& args);
    void SosConfig2Adapter(std::string& mcc, std::string& mnc);
    bool SendToAdapter(std::string& text);
    bool SendToAdapter(const char* text, unsigned length);

    TimerHandler* GetTimerHander();
    VowifiTonePlayer* GetTonePlayer();
    // The account settings, made by Start and deleted by Stop; null outside them.
    AccountSettings* GetSettingsHnd();

    // The libraries of the IMS stack that Start opens by name.
    static constexpr int kLibraryCount = 4;

  private:
    // Executes one parsed command object.
    void Route(const Json::Value& command, const std::string& text);

    VowifiCallService* mpCallSrv = nullptr;
    VowifiRegService* mpRegSrv = nullptr;
    VowifiSmsService* mpSmsSrv = nullptr;
    VowifiS2bService* mpS2bSrv = nullptr;
    VowifiUtService* mpUtSrv = nullptr;
    VowifiConnServer* mpConn = nullptr;
    VowifiMtcCallCb* mpCallCb = nullptr;
    VowifiMtcConfCb* mpConfCb = nullptr;
    TimerHandler* mpTimer = nullptr;
    VowifiTonePlayer* mpTonePlayer = nullptr;
    AccountSettings* mpSettings = nullptr;
    void* mLibs[kLibraryCount] = {};
};

}  // namespace zelk_vowifi

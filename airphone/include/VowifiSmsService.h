// SMS over IMS (group "mtcSmsGrp").
#pragma once

#include <json/value.h>

#include <string>

#include "VowifiExport.h"
#include "VowifiService.h"

namespace zelk_vowifi {

class VowifiServerControler;

class VOWIFI_EXPORT VowifiSmsService : public VowifiService {
  public:
    explicit VowifiSmsService(VowifiServerControler* controler);
    ~VowifiSmsService() override;

    // Registers the static entry points with the IMS stack; DestoryCallback stops them.
    void SetCallback();
    // "Destory" is the services' interface name as callers use it: keep it as spelled.
    void DestoryCallback();
    void DispatchEvent(int eventId, Json::Value& args);
    static void HandleCallback(unsigned id, unsigned msgId, unsigned type, unsigned stateCode);

    static VowifiSmsService* mpInst_;

  private:
    VowifiServerControler* mpCtrl;
};

}  // namespace zelk_vowifi

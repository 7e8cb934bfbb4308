// ePDG tunnels (group "mtcS2bGrp").
#pragma once

#include <json/value.h>

#include <string>

#include "VowifiExport.h"
#include "VowifiService.h"

namespace zelk_vowifi {

class VowifiServerControler;

class VOWIFI_EXPORT VowifiS2bService : public VowifiService {
  public:
    explicit VowifiS2bService(VowifiServerControler* controler);
    ~VowifiS2bService() override;

    // Registers the static entry points with the IMS stack; DestoryCallback stops them.
    void SetCallback();
    // "Destory" is the services' interface name as callers use it: keep it as spelled.
    void DestoryCallback();
    void DispatchEvent(int eventId, Json::Value& args);
    static void HandleCallback(unsigned id, unsigned session, unsigned code, unsigned value,
                               std::string& text1, std::string& text2, std::string& text3);

    static VowifiS2bService* mpInst_;

  private:
    VowifiServerControler* mpCtrl;
};

}  // namespace zelk_vowifi

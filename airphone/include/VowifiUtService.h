// Supplementary services over Ut (group "mtcUtGrp").
#pragma once

#include <json/value.h>

#include <string>

#include "VowifiExport.h"
#include "VowifiService.h"

namespace zelk_vowifi {

class VowifiServerControler;

class VOWIFI_EXPORT VowifiUtService : public VowifiService {
  public:
    explicit VowifiUtService(VowifiServerControler* controler);
    ~VowifiUtService() override;

    // Registers the static entry points with the IMS stack; DestoryCallback stops them.
    void SetCallback();
    // "Destory" is the services' interface name as callers use it: keep it as spelled.
    void DestoryCallback();
    void DispatchEvent(int eventId, Json::Value& args);
    static void HandleCallback(unsigned id, unsigned p1, unsigned p2, unsigned p3, unsigned p4,
                               std::string& s1, std::string& s2, int i1, int i2);
    static void HandleGbaCallback(unsigned id, unsigned p1, unsigned p2, unsigned p3,
                                  std::string& s1, std::string& s2);

    static VowifiUtService* mpInst_;

  private:
    VowifiServerControler* mpCtrl;
};

}  // namespace zelk_vowifi

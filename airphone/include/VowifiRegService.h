// Registration with the IMS network (group "mtcRegGrp").
#pragma once

#include <json/value.h>

#include <string>

#include "VowifiExport.h"
#include "VowifiService.h"

namespace zelk_vowifi {

class VowifiServerControler;

class VOWIFI_EXPORT VowifiRegService : public VowifiService {
  public:
    explicit VowifiRegService(VowifiServerControler* controler);
    ~VowifiRegService() override;

    // Registers the static entry points with the IMS stack; DestoryCallback stops them.
    void SetCallback();
    void DestoryCallback();
    void DispatchEvent(int eventId, Json::Value& args);
    static void HandleCallback(unsigned id, unsigned code1, unsigned code2, bool flag1, bool flag2,
                               std::string& text1, std::string& text2, int value);

    static VowifiRegService* mpInst_;

  private:
    VowifiServerControler* mpCtrl;
};

}  // namespace zelk_vowifi

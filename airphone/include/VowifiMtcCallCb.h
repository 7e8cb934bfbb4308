// The stack's call and media callbacks, turned into events of "mtcCallGrp".
#pragma once

#include <json/value.h>

#include <string>

#include "VowifiExport.h"

namespace zelk_vowifi {

class VowifiServerControler;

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

    static VowifiMtcCallCb* mpInst_;

  private:
    VowifiServerControler* mpCtrl;
};

}  // namespace zelk_vowifi

// The stack's conference callbacks, turned into events of "mtcCallGrp".
#pragma once

#include <json/value.h>

#include <string>

#include "VowifiExport.h"

namespace zelk_vowifi {

class VowifiServerControler;

class VOWIFI_EXPORT VowifiMtcConfCb {
  public:
    explicit VowifiMtcConfCb(VowifiServerControler* controler);
    ~VowifiMtcConfCb();
    VowifiMtcConfCb(const VowifiMtcConfCb&) = delete;
    VowifiMtcConfCb& operator=(const VowifiMtcConfCb&) = delete;

    // Registers the static entry points with the IMS stack; DestoryCallback stops them.
    void SetCallback();
    // "Destory" is the services' interface name as callers use it: keep it as spelled.
    void DestoryCallback();
    static void HandleCallback(unsigned id, unsigned p1, unsigned p2, unsigned p3, unsigned p4,
                               std::string& s1, int i1, int i2);

    static VowifiMtcConfCb* mpInst_;

  private:
    VowifiServerControler* mpCtrl;
};

}  // namespace zelk_vowifi

#include "VowifiMtcConfCb.h"

#include <lemon/mtc.h>

#include "../core/VowifiLog.h"

namespace zelk_vowifi {

VowifiMtcConfCb* VowifiMtcConfCb::mpInst_ = nullptr;

VowifiMtcConfCb::VowifiMtcConfCb(VowifiServerControler* controler) : mpCtrl(controler) {
    mpInst_ = this;
}

VowifiMtcConfCb::~VowifiMtcConfCb() {
    if (mpInst_ == this) mpInst_ = nullptr;
}

void VowifiMtcConfCb::SetCallback() {
    VLOGI("VowifiMtcConfCb is going to set callback!");
    VowifiMtcCbRegister(MTC_CB_CONF, &VowifiMtcConfCb::HandleCallback);
    Java_com_davuzed_lemon_callback_MtcConfCb_initCallback(nullptr, nullptr);
}

void VowifiMtcConfCb::DestoryCallback() {
    Java_com_davuzed_lemon_callback_MtcConfCb_destroyCallback(nullptr, nullptr);
}

void VowifiMtcConfCb::HandleCallback(unsigned id, unsigned p1, unsigned p2, unsigned p3,
                                     unsigned p4, std::string& s1, int i1, int i2) {
    (void)p1;
    (void)p2;
    (void)p3;
    (void)p4;
    (void)s1;
    (void)i1;
    (void)i2;
    // Log readers match this text: "recevied" stays as spelled.
    VLOGW("MtcConfCb recevied unsupported callback Id=%u, ignore it!", id);
}

}  // namespace zelk_vowifi

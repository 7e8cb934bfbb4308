#include "VowifiMtcCallCb.h"

#include <lemon/mtc.h>

#include "../core/VowifiLog.h"

namespace zelk_vowifi {

VowifiMtcCallCb* VowifiMtcCallCb::mpInst_ = nullptr;

VowifiMtcCallCb::VowifiMtcCallCb(VowifiServerControler* controler) : mpCtrl(controler) {
    mpInst_ = this;
}

VowifiMtcCallCb::~VowifiMtcCallCb() {
    if (mpInst_ == this) mpInst_ = nullptr;
}

void VowifiMtcCallCb::SetCallback() {
    VLOGI("VowifiMtcCallCb is going to set callback!");
    VowifiMtcCbRegister(MTC_CB_CALL, &VowifiMtcCallCb::HandleCallback);
    VowifiMtcCbRegister(MTC_CB_MEDIA, &VowifiMtcCallCb::HandleMediaCallback);
    Java_com_davuzed_lemon_callback_MtcCallCb_initCallback(nullptr, nullptr);
}

void VowifiMtcCallCb::DestoryCallback() {
    Java_com_davuzed_lemon_callback_MtcCallCb_destroyCallback(nullptr, nullptr);
}

void VowifiMtcCallCb::HandleCallback(unsigned id, unsigned p1, unsigned p2, unsigned p3,
                                     unsigned p4, std::string& s1, std::string& s2, int i1,
                                     int i2) {
    (void)p1;
    (void)p2;
    (void)p3;
    (void)p4;
    (void)s1;
    (void)s2;
    (void)i1;
    (void)i2;
    // Log readers match this text: "recevied" stays as spelled.
    VLOGW("MtcCallCb recevied unsupported callback Id=%u, ignore it!", id);
}

void VowifiMtcCallCb::HandleMediaCallback(unsigned id, std::string& json) {
    (void)json;
    // Log readers match this text: "recevied" stays as spelled.
    VLOGW("MtcCallCb recevied unsupported media callback Id=%u, ignore it!", id);
}

}  // namespace zelk_vowifi

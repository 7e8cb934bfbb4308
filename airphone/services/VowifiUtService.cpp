#include "VowifiUtService.h"

#include <lemon/mtc.h>

#include "../core/VowifiLog.h"

namespace zelk_vowifi {

VowifiUtService* VowifiUtService::mpInst_ = nullptr;

VowifiUtService::VowifiUtService(VowifiServerControler* controler)
    : VowifiService(VowifiService::Ut), mpCtrl(controler) {
    mpInst_ = this;
}

VowifiUtService::~VowifiUtService() {
    if (mpInst_ == this) mpInst_ = nullptr;
}

void VowifiUtService::SetCallback() {
    VLOGI("VowifiUtService is going to set callback!");
    VowifiMtcCbRegister(MTC_CB_SUPS, &VowifiUtService::HandleCallback);
    VowifiMtcCbRegister(MTC_CB_GBA, &VowifiUtService::HandleGbaCallback);
    Java_com_davuzed_lemon_callback_MtcSupsCb_initCallback(nullptr, nullptr);
    Java_com_davuzed_lemon_callback_MtcGbaCb_initCallback(nullptr, nullptr);
}

void VowifiUtService::DestoryCallback() {
    Java_com_davuzed_lemon_callback_MtcSupsCb_destroyCallback(nullptr, nullptr);
    Java_com_davuzed_lemon_callback_MtcGbaCb_destroyCallback(nullptr, nullptr);
}

void VowifiUtService::DispatchEvent(int eventId, Json::Value& args) {
    (void)args;
    // The commands of this group are executed once the service itself is built.
    VLOGW("UtService eventId=%d is not supported, skip it!", eventId);
}

void VowifiUtService::HandleCallback(unsigned id, unsigned p1, unsigned p2, unsigned p3,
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
    VLOGW("VowifiUtService recevied unsupported sups callback Id=%u, ignore it!", id);
}

void VowifiUtService::HandleGbaCallback(unsigned id, unsigned p1, unsigned p2, unsigned p3,
                                        std::string& s1, std::string& s2) {
    (void)p1;
    (void)p2;
    (void)p3;
    (void)s1;
    (void)s2;
    // Log readers match this text: "recevied" stays as spelled.
    VLOGW("VowifiUtService recevied unsupported gba callback Id=%u, ignore it!", id);
}

}  // namespace zelk_vowifi

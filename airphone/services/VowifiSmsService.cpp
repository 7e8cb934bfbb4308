#include "VowifiSmsService.h"

#include <lemon/mtc.h>

#include "../core/VowifiLog.h"

namespace zelk_vowifi {

VowifiSmsService* VowifiSmsService::mpInst_ = nullptr;

VowifiSmsService::VowifiSmsService(VowifiServerControler* controler)
    : VowifiService(VowifiService::Sms), mpCtrl(controler) {
    mpInst_ = this;
}

VowifiSmsService::~VowifiSmsService() {
    if (mpInst_ == this) mpInst_ = nullptr;
}

void VowifiSmsService::SetCallback() {
    VLOGI("VowifiSmsService is going to set callback!");
    VowifiMtcCbRegister(MTC_CB_IM, &VowifiSmsService::HandleCallback);
    Java_com_davuzed_lemon_callback_MtcImCb_initCallback(nullptr, nullptr);
}

void VowifiSmsService::DestoryCallback() {
    Java_com_davuzed_lemon_callback_MtcImCb_destroyCallback(nullptr, nullptr);
}

void VowifiSmsService::DispatchEvent(int eventId, Json::Value& args) {
    (void)args;
    // The commands of this group are executed once the service itself is built.
    VLOGW("SmsService, eventId=%d is not supported, skip it!", eventId);
}

void VowifiSmsService::HandleCallback(unsigned id, unsigned msgId, unsigned type,
                                      unsigned stateCode) {
    (void)msgId;
    (void)type;
    (void)stateCode;
    // Log readers match this text: "recevied" stays as spelled.
    VLOGW("MtcSmsService recevied unsupported callback Id=%u, ignore it!", id);
}

}  // namespace zelk_vowifi

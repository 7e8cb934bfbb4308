#include "VowifiS2bService.h"

#include <lemon/mtc.h>

#include "../core/VowifiLog.h"

namespace zelk_vowifi {

VowifiS2bService* VowifiS2bService::mpInst_ = nullptr;

VowifiS2bService::VowifiS2bService(VowifiServerControler* controler)
    : VowifiService(VowifiService::S2b), mpCtrl(controler) {
    mpInst_ = this;
}

VowifiS2bService::~VowifiS2bService() {
    if (mpInst_ == this) mpInst_ = nullptr;
}

void VowifiS2bService::SetCallback() {
    VLOGI("VowifiS2bService is going to set callback!");
    VowifiMtcCbRegister(MTC_CB_S2B, &VowifiS2bService::HandleCallback);
    Java_com_davuzed_lemon_callback_MtcS2bCb_initCallback(nullptr, nullptr);
}

void VowifiS2bService::DestoryCallback() {
    Java_com_davuzed_lemon_callback_MtcS2bCb_destroyCallback(nullptr, nullptr);
}

void VowifiS2bService::DispatchEvent(int eventId, Json::Value& args) {
    (void)args;
    // The commands of this group are executed once the service itself is built.
    VLOGW("S2bService, eventId=%d is not supported, skip it!", eventId);
}

void VowifiS2bService::HandleCallback(unsigned id, unsigned session, unsigned code, unsigned value,
                                      std::string& text1, std::string& text2, std::string& text3) {
    (void)session;
    (void)code;
    (void)value;
    (void)text1;
    (void)text2;
    (void)text3;
    // Log readers match this text: "recevied" stays as spelled.
    VLOGW("MtcS2bService recevied unsupported callback Id: %u, ignore it!", id);
}

}  // namespace zelk_vowifi

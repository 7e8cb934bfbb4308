#include "VowifiRegService.h"

#include <lemon/mtc.h>

#include "../core/VowifiLog.h"

namespace zelk_vowifi {

VowifiRegService* VowifiRegService::mpInst_ = nullptr;

VowifiRegService::VowifiRegService(VowifiServerControler* controler)
    : VowifiService(VowifiService::Reg), mpCtrl(controler) {
    mpInst_ = this;
}

VowifiRegService::~VowifiRegService() {
    if (mpInst_ == this) mpInst_ = nullptr;
}

void VowifiRegService::SetCallback() {
    VLOGI("VowifiRegService is going to set callback!");
    VowifiMtcCbRegister(MTC_CB_CLI, &VowifiRegService::HandleCallback);
    Java_com_davuzed_lemon_callback_MtcCliCb_initCallback(nullptr, nullptr);
}

void VowifiRegService::DestoryCallback() {
    Java_com_davuzed_lemon_callback_MtcCliCb_destroyCallback(nullptr, nullptr);
}

void VowifiRegService::DispatchEvent(int eventId, Json::Value& args) {
    (void)args;
    // The commands of this group are executed once the service itself is built.
    VLOGW("RegService, eventId=%d is not supported, skip it!", eventId);
}

void VowifiRegService::HandleCallback(unsigned id, unsigned code1, unsigned code2, bool flag1,
                                      bool flag2, std::string& text1, std::string& text2,
                                      int value) {
    (void)code1;
    (void)code2;
    (void)flag1;
    (void)flag2;
    (void)text1;
    (void)text2;
    (void)value;
    VLOGW("MtcRegCb recevied unsupported callback Id=%u, ignore it!", id);
}

}  // namespace zelk_vowifi

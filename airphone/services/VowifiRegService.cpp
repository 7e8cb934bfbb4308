#include "VowifiRegService.h"

#include <cutils/properties.h>
#include <lemon/mtc.h>

#include <algorithm>
#include <cstring>

#include "../core/VowifiLog.h"
#include "AccountSettings.h"
#include "TimerHandler.h"
#include "VowifiJsonHelper.h"
#include "VowifiKeys.h"
#include "VowifiServerControler.h"

namespace zelk_vowifi {

namespace {

// The name of each command, 0 to 8: also the event name of its failure.
constexpr const char* kCommandNames[] = {
    VowifiKeys::kCliOpen,  VowifiKeys::kCliStart,     VowifiKeys::kCliUpdateSettings,
    VowifiKeys::kCliLogin, VowifiKeys::kCliRefresh,   VowifiKeys::kCliLogout,
    VowifiKeys::kCliReset, VowifiKeys::kSetGeoEnable, VowifiKeys::kSetGeoInfo,
};

constexpr int kEventLoginFailed = 10;
constexpr int kEventLogouted = 11;
constexpr int kEventRefreshFailed = 13;

void removeColons(std::string& text) { std::erase(text, ':'); }

}  // namespace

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
    auto malformed = [eventId] {
        VLOGW("RegService, arguments list of eventId=%d is incorrected, skip it!", eventId);
    };
    switch (eventId) {
        case 0: {
            std::string account;
            if (args.empty() || !getJsonStrValue(args, "arg1", account)) return malformed();
            cliOpen(account);
            return;
        }
        case 1:
            cliStart();
            return;
        case 2: {
            int subId = 0;
            int cellType = 0;
            int cellAge = 0;
            int srvcc = 0;
            std::string spn, imei, user, authName, authPass, realm, impu, cellInfo, bssid;
            if (args.empty() || !getJsonIntValue(args, "arg1", subId) ||
                !getJsonStrValue(args, "arg2", spn) || !getJsonStrValue(args, "arg3", imei) ||
                !getJsonStrValue(args, "arg4", user) || !getJsonStrValue(args, "arg5", authName) ||
                !getJsonStrValue(args, "arg6", authPass) || !getJsonStrValue(args, "arg7", realm) ||
                !getJsonStrValue(args, "arg8", impu) || !getJsonIntValue(args, "arg9", cellType) ||
                !getJsonIntValue(args, "arg10", cellAge) ||
                !getJsonStrValue(args, "arg11", cellInfo) ||
                !getJsonStrValue(args, "arg12", bssid) || !getJsonIntValue(args, "arg13", srvcc))
                return malformed();
            {
                std::lock_guard lock(mMux);
                mCellAccNetType = cellType;
                mCellInfoAge = cellAge;
                mCellInfo = cellInfo;
            }
            cliUpdateSettings(subId, subId, spn, imei, user, authName, authPass, realm, impu, bssid,
                              srvcc);
            return;
        }
        case 6:
            cliReset();
            return;
        default:
            VLOGW("RegService, eventId=%d is not supported, skip it!", eventId);
            return;
    }
}

int VowifiRegService::cliOpen(std::string& account) {
    VLOGD("Try to open the account for: %s", account.c_str());
    {
        std::lock_guard lock(mMux);
        mAccount = account;
    }
    int result = 0;
    if (account.empty()) {
        VLOGE("Failed to open the account as the user name is empty.");
    } else if (Mtc_CliOpen(account.c_str()) == 0) {
        std::lock_guard lock(mMux);
        mStep = STEP_OPENED;
        result = 1;
    }
    if (result != 1) reset();
    NotifyEventResult(0, result);
    return result;
}

int VowifiRegService::cliStart() {
    VLOGD("Try to start the client.");
    int result = 0;
    int step;
    {
        std::lock_guard lock(mMux);
        step = mStep;
    }
    if (step < STEP_OPENED) {
        VLOGE("Failed to start the client, please open first.");
    } else if (Mtc_CliStart() == 0) {
        std::lock_guard lock(mMux);
        mStep = STEP_STARTED;
        result = 1;
    } else {
        reset();
    }
    NotifyEventResult(1, result);
    return result;
}

int VowifiRegService::cliUpdateSettings(int subId, int slotId, std::string& spn, std::string& imei,
                                        std::string& user, std::string& authName,
                                        std::string& authPass, std::string& realm,
                                        std::string& impu, std::string& bssid, int srvcc) {
    int step;
    {
        std::lock_guard lock(mMux);
        step = mStep;
    }
    VLOGD("Try to update the settings for spn: %s, Reg step: %d, subId-slotId: %d-%d", spn.c_str(),
          step, subId, slotId);
    int result = 0;
    if (step < STEP_STARTED) {
        VLOGE("Failed to update the settings, please start first.");
        reset();
    } else {
        {
            std::lock_guard lock(mMux);
            mSubId = subId;
        }
        if (mtcUpdateSIMAccSettings(slotId, spn, imei, user, authName, authPass, realm, impu, bssid,
                                    srvcc) == 0) {
            std::lock_guard lock(mMux);
            mStep = STEP_UPDATED;
            result = 1;
        } else {
            reset();
        }
    }
    NotifyEventResult(2, result);
    return result;
}

int VowifiRegService::mtcUpdateSIMAccSettings(int slotId, std::string& spn, std::string& imei,
                                              std::string& user, std::string& authName,
                                              std::string& authPass, std::string& realm,
                                              std::string& impu, std::string& bssid, int srvcc) {
    VLOGD(
        "Update the SIM account settings, spn<%s>, imei<%s>, user<%s>, authName<%s>, "
        "authPass<%s>, realm<%s>, impu<%s>, bssid<%s>, srvccSupt<%d>",
        spn.c_str(), imei.c_str(), user.c_str(), authName.c_str(), "******", realm.c_str(),
        impu.c_str(), bssid.c_str(), srvcc);
    if (imei.empty() || user.empty() || authName.empty() || authPass.empty() || realm.empty() ||
        bssid.empty()) {
        VLOGE("Failed to update the settings as some settings is empty.");
        return 1;
    }
    removeColons(bssid);
    AccountSettings* settings = mpCtrl != nullptr ? mpCtrl->GetSettingsHnd() : nullptr;
    if (settings == nullptr) {
        VLOGE("Allocate the Kastomel AccountSetting instance failed.");
        return 1;
    }
    int32_t cellType, cellAge;
    std::string cellInfo;
    {
        std::lock_guard lock(mMux);
        cellType = mCellAccNetType;
        cellAge = mCellInfoAge;
        cellInfo = mCellInfo;
    }
    std::lock_guard hold(*settings);
    if (!settings->updateSettings(slotId, spn, imei, user, authName, authPass, realm, impu)) {
        VLOGE("Try to update AccountSetting failed.");
        return 1;
    }
    settings->mAccNetInfo = bssid;
    settings->mSrvccEnable = srvcc;
    if (cellAge > 0) {
        settings->mCellAccNetType = cellType;
        settings->mCellInfoAge = cellAge;
        settings->mCellAccNetInfo = cellInfo;
    }
    char agent[PROPERTY_VALUE_MAX] = {};
    if (property_get("persist.user.agent", agent, nullptr) <= 0) {
        VLOGW("persist.user.agent can not find property!");
    } else if (std::strncmp(agent, "default", 7) != 0) {
        settings->mUserAgent = agent;
        VLOGD("it will set User-Agent: %s", agent);
    }
    return settings->applySettings() == 0 ? 0 : 1;
}

int VowifiRegService::cliReset() {
    VLOGD("Try to reset the sip stack.");
    const int result = reset() ? 1 : 0;
    NotifyEventResult(6, result);
    return result;
}

bool VowifiRegService::reset() {
    std::lock_guard resetLock(mResetMux);
    VLOGD("Acquire the lock, actually execute the reset action.");
    {
        std::lock_guard lock(mMux);
        mSubId = -1;
        mRegisterId = 0;
        mStep = STEP_CLOSED;
        mAccount.clear();
    }
    if (Mtc_CliClose() != 0) {
        VLOGE("Failed to close the native client, the process will be killed after %d sec.",
              kKillTimerDelay);
        notifyRegisterResult(kEventLogouted, VowifiKeys::kLogouted, 2);
        TimerHandler* timers = mpCtrl != nullptr ? mpCtrl->GetTimerHander() : nullptr;
        if (timers != nullptr) timers->addTimer(this, kKillTimerDelay, kKillTimerId, -1);
        return false;
    }
    VLOGD("Reset action executed successfully.");
    return true;
}

void VowifiRegService::NotifyTimeout(int timerId, int evntId) {
    VLOGI("RegService Handle the timeout message, sessionId: %d, evntId: %d", timerId, evntId);
    if (timerId == kKillTimerId) {
        VLOGD("RegService Notify timeout, process is exiting...");
        return;
    }
    VLOGW("Invalid timeout ID %d, ignore it", timerId);
}

void VowifiRegService::NotifyEventResult(int eventId, int result) {
    VLOGD("Notify the register Event result original EvntId: %d, result: %d", eventId, result);
    if (result == 1) {
        VLOGD("Notify the register Event will be skipped as a successful result!");
        return;
    }
    if (eventId < 0 || eventId > 8) return;
    const int32_t state = result == 0 ? 0 : result == 2 ? 1 : result == 3 ? 2 : -1;
    int id = eventId;
    if (eventId == 0 || eventId == 1 || eventId == 3) id = kEventLoginFailed;
    if (eventId == 4 || eventId == 5) id = kEventRefreshFailed;
    std::lock_guard lock(mMux);
    mArgs.addArg(VowifiKeys::kStateCode, state);
    if (id == kEventLoginFailed) mArgs.addArg(VowifiKeys::kRetryAfter, static_cast<int32_t>(0));
    sendEvent(id, kCommandNames[eventId]);
}

void VowifiRegService::notifyRegisterResult(int eventId, const std::string& name, unsigned code,
                                            unsigned retryAfter) {
    std::lock_guard lock(mMux);
    mArgs.addArg(VowifiKeys::kStateCode, static_cast<uint32_t>(code));
    mArgs.addArg(VowifiKeys::kRetryAfter, static_cast<uint32_t>(retryAfter));
    sendEvent(eventId, name);
}

void VowifiRegService::sendEvent(int eventId, const std::string& name) {
    Json::Value event;
    event[VowifiKeys::kGroupId] = VowifiKeys::kMtcRegGrp;
    event[VowifiKeys::kEventId] = eventId;
    event[VowifiKeys::kEventName] = name;
    mArgs.takeArgs(event[VowifiKeys::kArgs]);
    std::string text = vowifiStyledText(event);
    if (mpCtrl != nullptr) mpCtrl->SendToAdapter(text);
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
    // Log readers match this text: "recevied" stays as spelled.
    VLOGW("MtcRegCb recevied unsupported callback Id=%u, ignore it!", id);
}

}  // namespace zelk_vowifi

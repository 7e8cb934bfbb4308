/*
 * Drives the SIP registration client of the stack: commands from the adapter come in as numbered
 * JSON events, and results go back as JSON events of the registration group. The commands build on
 * each other, open, start, update settings, then login, and mStep records how far this has got, so
 * a command that comes too early is refused. A login that was accepted is settled later by the
 * stack's callbacks, which may retry it, ask for a SIM authentication or report the outcome. mMux
 * guards the state and the argument collector that these paths share. Several failures lead to
 * reset(), after which the sequence begins again with open.
 */
#include "VowifiRegService.h"

#include <arpa/inet.h>
#include <cutils/properties.h>
#include <fcntl.h>
#include <lemon/mtc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "../core/VowifiLog.h"
#include "AccountSettings.h"
#include "AuthResult.h"
#include "TimerHandler.h"
#include "VowifiBase64.h"
#include "VowifiJsonHelper.h"
#include "VowifiKeys.h"
#include "VowifiPing.h"
#include "VowifiServerControler.h"

namespace zelk_vowifi {

namespace {

// The name of each command, 0 to 8: also the event name of its failure.
constexpr const char* kCommandNames[] = {
    VowifiKeys::kCliOpen,  VowifiKeys::kCliStart,     VowifiKeys::kCliUpdateSettings,
    VowifiKeys::kCliLogin, VowifiKeys::kCliRefresh,   VowifiKeys::kCliLogout,
    VowifiKeys::kCliReset, VowifiKeys::kSetGeoEnable, VowifiKeys::kSetGeoInfo,
};

// The outcome events continue the numbering after the commands 0 to 8, so both can share one id
// space towards the adapter.
constexpr int kEventLoginOk = 9;
constexpr int kEventLoginFailed = 10;
constexpr int kEventLogouted = 11;
constexpr int kEventRefreshOk = 12;
constexpr int kEventRefreshFailed = 13;
constexpr int kEventStateUpdate = 14;
// The adapter's answer to this request comes back as command 99 in DispatchEvent.
constexpr int kEventAuthRequest = 98;
// The stack's registration failure after which the login is simply tried again.
constexpr unsigned kRetryLoginCode = 57603;
// Upper limit handed to runTool for the text kept from one ping.
constexpr size_t kMaxPingOutput = 512;
// The tool has a deadline of its own (5 s); this bounds a tool that ignores it.
constexpr int kPingWaitMs = 8000;

// Changes the text in place: "00:11:22:aa:bb:cc" becomes "001122aabbcc".
void removeColons(std::string& text) { std::erase(text, ':'); }

// Runs one echo request from `local` to `dst` and returns what the tool printed.
std::string runPing(bool isIpv4, const std::string& local, const std::string& dst,
                    std::string& error) {
    bool started = false;
    // One request with a deadline of five seconds, sent from the given local address, so the reply
    // shows that the path from that address works and not just some other route.
    std::string out = runTool(isIpv4 ? kPingTool : kPing6Tool,
                              {isIpv4 ? "ping" : "ping6", "-c", "1", "-w", "5", "-I", local, dst},
                              kPingWaitMs, kMaxPingOutput, started, error);
    // A tool that ran without an error of its own but printed no reply line still counts as
    // failed. An error already set is kept, as it says more.
    if (error.empty() && out.find("bytes from ") == std::string::npos) error = "no echo reply";
    return out;
}

}  // namespace

// Lets the static HandleCallback find the object; while it is null, callbacks are ignored.
VowifiRegService* VowifiRegService::mpInst_ = nullptr;

// The newest object becomes the one that gets the callbacks. The controller is not owned and may
// be null: the code below checks it before each use.
VowifiRegService::VowifiRegService(VowifiServerControler* controler)
    : VowifiService(VowifiService::Reg), mpCtrl(controler) {
    mpInst_ = this;
}

VowifiRegService::~VowifiRegService() {
    // Only the current object clears the pointer, so destroying an older one leaves its successor
    // connected.
    if (mpInst_ == this) mpInst_ = nullptr;
}

// Registers the handler before the init entry point runs, so it is in place from the start.
void VowifiRegService::SetCallback() {
    VLOGI("VowifiRegService is going to set callback!");
    VowifiMtcCbRegister(MTC_CB_CLI, &VowifiRegService::HandleCallback);
    Java_com_davuzed_lemon_callback_MtcCliCb_initCallback(nullptr, nullptr);
}

void VowifiRegService::DestoryCallback() {
    Java_com_davuzed_lemon_callback_MtcCliCb_destroyCallback(nullptr, nullptr);
}

// Unpacks the positional arguments "arg1", "arg2" and so on, and calls the matching command. A
// missing or wrongly typed argument ends in a log line: the command is not run and the adapter
// gets no event. The numbers 0 to 8 must match the order of kCommandNames, which NotifyEventResult
// indexes with them.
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
                // The cell data is not passed on as parameters: it is stored here, and
                // mtcUpdateSIMAccSettings reads it back. It therefore has to be stored before the
                // call below, and it stays stored even if that call fails.
                std::lock_guard lock(mMux);
                mCellAccNetType = cellType;
                mCellInfoAge = cellAge;
                mCellInfo = cellInfo;
            }
            // The one number in "arg1" serves as both subscription id and slot id.
            cliUpdateSettings(subId, subId, spn, imei, user, authName, authPass, realm, impu, bssid,
                              srvcc);
            return;
        }
        case 3: {
            int isSos = 0, isIpv4 = 0, isRelogin = 0;
            std::string localIp, pcscfIp, dnsIp;
            if (args.empty() || !getJsonIntValue(args, "arg1", isSos) ||
                !getJsonIntValue(args, "arg2", isIpv4) || !getJsonStrValue(args, "arg3", localIp) ||
                !getJsonStrValue(args, "arg4", pcscfIp) || !getJsonStrValue(args, "arg5", dnsIp) ||
                !getJsonIntValue(args, "arg6", isRelogin))
                return malformed();
            cliLogin(isSos, isIpv4, localIp, pcscfIp, dnsIp, isRelogin);
            return;
        }
        case 4: {
            int type = 0;
            std::string info;
            if (args.empty() || !getJsonIntValue(args, "arg1", type) ||
                !getJsonStrValue(args, "arg2", info))
                return malformed();
            cliRefresh(type, info);
            return;
        }
        case 5:
            cliLogout();
            return;
        case 6:
            cliReset();
            return;
        case 7: {
            int enable = 0;
            if (args.empty() || !getJsonIntValue(args, "arg1", enable)) return malformed();
            SetGeolocEnable(enable);
            return;
        }
        case 8: {
            double latitude = 0, longitude = 0;
            if (args.empty() || !getJsonDoubleValue(args, "arg1", latitude) ||
                !getJsonDoubleValue(args, "arg2", longitude))
                return malformed();
            SetGeolocation(latitude, longitude);
            return;
        }
        case 99: {
            // The first argument must be present as an integer for the answer to be accepted,
            // though its value is not used.
            int unused = 0;
            std::string response;
            if (args.empty() || !getJsonIntValue(args, "arg1", unused) ||
                !getJsonStrValue(args, "arg2", response))
                return malformed();
            cliAuthChallenge(response);
            return;
        }
        default:
            VLOGW("RegService, eventId=%d is not supported, skip it!", eventId);
            return;
    }
}

// Returns 1 on success and 0 on failure, as most commands here do. The native call is made without
// mMux; the lock is taken just for the changes of state around it.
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
    // Undoes the account stored above and closes the client. reset() takes mMux itself, so it is
    // called after the lock has been released.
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
    // Starting too early is reported as a failure but leaves the state as it is, while a native
    // start that fails goes through reset().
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

// Needs a started client. A call that comes too early and a failed update both end in reset(), so
// the adapter then has to begin again with open.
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
            // Set before the update is tried; if that fails, reset() puts it back to -1.
            mSubId = subId;
        }
        // The helper returns 0 for success, which is turned here into the 1 that commands return.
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

// Copies the SIM account into the shared AccountSettings and applies it to the stack. Returns 0 on
// success and 1 on failure. `spn` and `impu` may be empty, the other texts may not. The colons are
// taken out of the caller's own `bssid` string.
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
        // The cell data is copied out and mMux released before the settings are locked, so the two
        // locks are never held together here.
        std::lock_guard lock(mMux);
        cellType = mCellAccNetType;
        cellAge = mCellInfoAge;
        cellInfo = mCellInfo;
    }
    // AccountSettings is itself the lock. It is held until after applySettings(), so no other
    // holder can change the values between filling and applying them.
    std::lock_guard hold(*settings);
    if (!settings->updateSettings(slotId, spn, imei, user, authName, authPass, realm, impu)) {
        VLOGE("Try to update AccountSetting failed.");
        return 1;
    }
    settings->mAccNetInfo = bssid;
    settings->mSrvccEnable = srvcc;
    // An age of 0 or less means no cell data to use: the three cell fields then keep what they
    // held before, rather than being overwritten.
    if (cellAge > 0) {
        settings->mCellAccNetType = cellType;
        settings->mCellInfoAge = cellAge;
        settings->mCellAccNetInfo = cellInfo;
    }
    char agent[PROPERTY_VALUE_MAX] = {};
    // Without a default value, property_get returns length 0 for an unset property, and the user
    // agent stays as it is.
    if (property_get("persist.user.agent", agent, nullptr) <= 0) {
        VLOGW("persist.user.agent can not find property!");
    } else if (std::strncmp(agent, "default", 7) != 0) {
        settings->mUserAgent = agent;
        VLOGD("it will set User-Agent: %s", agent);
    }
    return settings->applySettings() == 0 ? 0 : 1;
}

// The adapter hears of a failed reset twice: first the logged-out event sent inside reset(), then
// event 6 with state 0. A reset that works sends nothing.
int VowifiRegService::cliReset() {
    VLOGD("Try to reset the sip stack.");
    const int result = reset() ? 1 : 0;
    NotifyEventResult(6, result);
    return result;
}

// Brings the service back to the closed step and closes the native client; returns false if the
// client would not close. It must be entered without mMux, as it takes that lock itself and again
// through notifyRegisterResult.
bool VowifiRegService::reset() {
    // Held for the whole reset, so two threads that fail at once close the client one after the
    // other. The order is this lock first, then mMux.
    std::lock_guard resetLock(mResetMux);
    VLOGD("Acquire the lock, actually execute the reset action.");
    {
        // The state is cleared before the native close, so a command from another thread already
        // sees the closed step while the close is running. mMux is not kept during the native
        // call.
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

// Tells the adapter that a command failed; a result of 1 sends nothing. The event is named after
// the command, but its id may be that of a general outcome. A login whose ping failed arrives as
// (3, 2), for example, and leaves as event 10 with the login command's name, state 1 and a retry
// time of 0.
void VowifiRegService::NotifyEventResult(int eventId, int result) {
    VLOGD("Notify the register Event result original EvntId: %d, result: %d", eventId, result);
    if (result == 1) {
        VLOGD("Notify the register Event will be skipped as a successful result!");
        return;
    }
    // Keeps the index into kCommandNames within its nine entries.
    if (eventId < 0 || eventId > 8) return;
    // Results 0, 2 and 3 become states 0, 1 and 2; anything else becomes -1.
    const int32_t state = result == 0 ? 0 : result == 2 ? 1 : result == 3 ? 2 : -1;
    int id = eventId;
    // Open, start and login failures share one id, and so do the failures of 4 and 5. Commands 2,
    // 6, 7 and 8 keep their own number.
    if (eventId == 0 || eventId == 1 || eventId == 3) id = kEventLoginFailed;
    if (eventId == 4 || eventId == 5) id = kEventRefreshFailed;
    // Held from the first argument until the event is sent, so the arguments of two events cannot
    // mix in mArgs.
    std::lock_guard lock(mMux);
    mArgs.addArg(VowifiKeys::kStateCode, state);
    if (id == kEventLoginFailed) mArgs.addArg(VowifiKeys::kRetryAfter, static_cast<int32_t>(0));
    sendEvent(id, kCommandNames[eventId]);
}

// Reports a registration outcome with its code. Unlike NotifyEventResult it also sends successes,
// and the retry time is included every time.
void VowifiRegService::notifyRegisterResult(int eventId, const std::string& name, unsigned code,
                                            unsigned retryAfter) {
    std::lock_guard lock(mMux);
    mArgs.addArg(VowifiKeys::kStateCode, static_cast<uint32_t>(code));
    mArgs.addArg(VowifiKeys::kRetryAfter, static_cast<uint32_t>(retryAfter));
    sendEvent(eventId, name);
}

// Must be called with mMux held, since it reads the arguments the caller has just added. The text
// goes to the adapter under that lock too, so SendToAdapter must not wait for anything that needs
// mMux.
void VowifiRegService::sendEvent(int eventId, const std::string& name) {
    std::string out = vowifiEventText(VowifiKeys::kMtcRegGrp, eventId, name, mArgs, false);
    if (mpCtrl != nullptr) mpCtrl->SendToAdapter(out);
}

// Static entry point for the stack. The second text is not used by any callback handled here.
void VowifiRegService::HandleCallback(unsigned id, unsigned code1, unsigned code2, bool flag1,
                                      bool flag2, std::string& text1, std::string& text2,
                                      int value) {
    (void)text2;
    VowifiRegService* self = mpInst_;
    if (self == nullptr) return;
    self->handleCallback(id, code1, code2, flag1, flag2, text1, value);
}

void VowifiRegService::handleCallback(unsigned id, unsigned code1, unsigned code2, bool flag1,
                                      bool flag2, std::string& text1, int value) {
    auto yes = [](bool b) { return b ? "true" : "false"; };
    // Sent as the state code where the event has none to give; the adapter sees 4294967295.
    constexpr unsigned kNoState = 0xFFFFFFFFu;
    switch (id) {
        case 0:
            // Hands the value straight back to the stack, on the thread that made the callback.
            Mtc_CliDrive(value);
            return;
        case 1:
            VLOGD("Get the register ok callback.");
            return;
        case 2: {
            VLOGD("Get the register failed callback with code: %u", code1);
            // This code starts the login again without telling the adapter. Each retry raises the
            // attempt count in mtcDoLogin; once the limit is passed or the stack refuses the call,
            // control falls through and the failure is reported with the original code.
            if (code1 == kRetryLoginCode) {
                bool isSos, isRelogin;
                std::string localIp;
                {
                    // Copies the parameters that cliLogin stored. The lock ends before mtcDoLogin,
                    // which takes it itself.
                    std::lock_guard lock(mMux);
                    isSos = mIsSos != 0;
                    isRelogin = mIsRelogin != 0;
                    localIp = mLocalIp;
                }
                if (mtcDoLogin(isSos, isRelogin, localIp)) return;
            }
            notifyRegisterResult(kEventLoginFailed, VowifiKeys::kLoginFailed, code1);
            return;
        }
        case 3:
            VLOGD("To get the auth response from SIM. authType: %u, registerId: %u, nonce: %s",
                  code1, code2, text1.c_str());
            if (text1.empty()) {
                VLOGE("Can not get data from the nonce as it is null.");
                return;
            }
            // Type 2 is the one kind of authentication answered here; for others no request goes
            // out.
            if (code1 != 2) {
                VLOGW("The type of auth do not handle. Please check!");
                return;
            }
            {
                std::string data = getNonceData(text1);
                if (data.empty()) {
                    VLOGE("Can not get challenge response from nonce null input.");
                    return;
                }
                {
                    // Stored before the request is sent, because the answer may come back on
                    // another thread at once and cliAuthChallenge needs the id by then.
                    std::lock_guard lock(mMux);
                    mRegisterId = static_cast<int32_t>(code2);
                }
                notifyAuthRequest(data);
            }
            return;
        case 4:
            VLOGD("Get the service login ok callback.");
            notifyRegisterResult(kEventLoginOk, VowifiKeys::kLoginOk, kNoState);
            return;
        case 5:
            VLOGD("Get the local login ok callback. Do not handle now.");
            return;
        case 6:
            VLOGD("Get the local login failed callback with code: %u, Do not handle now.", code1);
            return;
        case 7:
            VLOGD("Get the login failed retry callback with code: %u, retryAfter: %u", code1,
                  code2);
            // Short waits are only logged. The failure is reported when the wait is strictly
            // greater than the threshold, and the event then carries that wait as the retry time.
            if (code2 > static_cast<unsigned>(kRetryAfterThreshold))
                notifyRegisterResult(kEventLoginFailed, VowifiKeys::kLoginFailed, code1, code2);
            return;
        case 8:
            VLOGD("Get the refresh ok callback, active: %s, changed: %s", yes(flag1), yes(flag2));
            notifyRegisterResult(kEventRefreshOk, VowifiKeys::kRefreshOk, kNoState);
            return;
        case 9:
            VLOGD("Get refresh failed callback, active: %s, code: %u", yes(flag1), code1);
            notifyRegisterResult(kEventRefreshFailed, VowifiKeys::kRefreshFailed, kNoState);
            return;
        case 10:
            VLOGD("Get the local logout callback. Do not handle now.");
            return;
        case 11:
            VLOGD("Get the service logout callback, active: %s, state: %u, expires: %u", yes(flag1),
                  code1, code2);
            // The state goes out as the code; the expiry is only logged.
            notifyRegisterResult(kEventLogouted, VowifiKeys::kLogouted, code1);
            return;
        case 12:
            VLOGD("Get the register state changed callback, register state: %u, code: %u", code1,
                  code2);
            // The event carries the second value, the code, while the register state itself is
            // only logged.
            notifyRegisterResult(kEventStateUpdate, VowifiKeys::kStateUpdate, code2);
            return;
        default:
            // Log readers match this text: "recevied" stays as spelled.
            VLOGW("MtcRegCb recevied unsupported callback Id=%u, ignore it!", id);
            return;
    }
}

// Checks the server by ping, sets up the addresses and asks the stack to register. Returns 1 if
// the stack took the request, 0 if the settings are not updated yet, 2 if the ping failed and 3 if
// the setup or the request failed. A 1 is not a finished login: the outcome comes through
// handleCallback. After 2 or 3 there is no reset, so the login can be tried again from the same
// step.
int VowifiRegService::cliLogin(int isSos, int isIpv4, std::string& localIp, std::string& pcscfIp,
                               std::string& dnsIp, int isRelogin) {
    VLOGD("Try to register to the IMS server.");
    int step;
    {
        std::lock_guard lock(mMux);
        step = mStep;
    }
    if (step < STEP_UPDATED) {
        VLOGE("Failed to register to the IMS server, please update settings first.");
        reset();
        NotifyEventResult(3, 0);
        return 0;
    }
    // Without settings both counts stay 0, which makes pingIPAddr succeed without sending
    // anything.
    int maxCount = 0, minCount = 0;
    if (AccountSettings* settings = mpCtrl != nullptr ? mpCtrl->GetSettingsHnd() : nullptr) {
        // Held just to copy the counts, as each ping can then take up to eight seconds.
        std::lock_guard hold(*settings);
        maxCount = settings->mPingMaxCount;
        minCount = settings->mPingMinCount;
    }
    if (!pingIPAddr(maxCount, minCount, isIpv4 != 0, localIp, pcscfIp)) {
        VLOGE("Ping the P-CSCF IP %s failed", pcscfIp.c_str());
        NotifyEventResult(3, 2);
        return 2;
    }
    const int ipResult = mtcUpdateIPConfig(isIpv4, localIp, pcscfIp, dnsIp);
    {
        // Stored before the login starts, because a failure callback may need these values for a
        // retry. The count goes back to 0 so that each login command gets its full number of
        // attempts.
        std::lock_guard lock(mMux);
        mIsSos = isSos;
        mIsRelogin = isRelogin;
        mLocalIp = localIp;
        mLoginAttempts = 0;
    }
    // If the address setup failed, the login is not attempted.
    if (ipResult != 0 || !mtcDoLogin(isSos != 0, isRelogin != 0, localIp)) {
        notifyRegisterResult(kEventLoginFailed, VowifiKeys::kLoginFailed, 3);
        // Taken only now, because notifyRegisterResult locks mMux itself.
        std::lock_guard lock(mMux);
        mLastResult = 3;
        return 3;
    }
    std::lock_guard lock(mMux);
    mLastResult = 1;
    mStep = STEP_REGISTERING;
    return 1;
}

// Writes the addresses into the stack's configuration, applies them and saves them. The results
// are added up and 0 means success; a failed step does not stop the later ones. Missing local or
// server addresses are refused before anything is written.
int VowifiRegService::mtcUpdateIPConfig(int isIpv4, std::string& localIp, std::string& pcscfIp,
                                        std::string& dnsIp) {
    VLOGD("Update the IP config with the localIP: %s, P-CSCF IP: %s, dns server IP: %s",
          localIp.c_str(), pcscfIp.c_str(), dnsIp.c_str());
    if (localIp.empty() || pcscfIp.empty()) {
        VLOGE("Can not update the IP config as the localIP or pcscfIP is null.");
        return 1;
    }
    int sum = 0;
    sum += Mtc_ProvDbSetManualIp(1);
    sum += Mtc_CliDbSetApplyChange(1);
    sum += Mtc_CliDbSetUseIpv4(isIpv4);
    sum += Mtc_CliDbSetXcapcLocalIp(localIp.c_str());
    // The DNS server is optional: if it is empty, the stack keeps the one it has.
    if (!dnsIp.empty()) sum += Mtc_CliDbSetXcapcDnsServIp(dnsIp.c_str());
    sum +=
        isIpv4 != 0 ? Mtc_CliDbSetLocalIp(localIp.c_str()) : Mtc_CliDbSetLocalIpv6(localIp.c_str());
    sum += Mtc_CliDbSetSipRegIp(pcscfIp.c_str());
    // Has to follow the setters above, so that their values are part of what is applied and then
    // saved.
    sum += Mtc_CliDbApplyAll();
    sum += Mtc_ProfSaveProvision();
    return sum;
}

// Makes one login attempt and returns whether the stack accepted it. cliLogin uses it for the
// first attempt and the failure callback for retries, with one shared count. With a limit of 3,
// say, attempts 1 to 3 reach the stack and the fourth returns false.
bool VowifiRegService::mtcDoLogin(bool isSos, bool isRelogin, std::string& localIp) {
    int attempt;
    {
        std::lock_guard lock(mMux);
        attempt = ++mLoginAttempts;
    }
    VLOGD("Reg do MtcLogin isSos:%d, isRelogin:%d, localIp: %s, retry:%d.", isSos ? 1 : 0,
          isRelogin ? 1 : 0, localIp.c_str(), attempt);
    if (attempt > kMaxLoginAttempts) {
        VLOGW("Reg MtcLogin retry TIME exceeded maxmum limit, skip it");
        return false;
    }
    constexpr unsigned kOption = 256;
    // The emergency case is tested first, so it wins if both flags are set. A relogin is given no
    // attempt number, although it counts towards the limit as well.
    if (isSos) return Mtc_CliEmReg(kOption, localIp.c_str(), kMaxLoginAttempts, attempt) == 0;
    if (isRelogin) {
        VLOGD("Try to start the relogin process.");
        return Mtc_CliRelogin(kOption, localIp.c_str()) == 0;
    }
    return Mtc_CliLogin(kOption, localIp.c_str(), kMaxLoginAttempts, attempt) == 0;
}

// Succeeds as soon as `minCount` of at most `maxCount` pings have been answered; the replies need
// not be in a row. With 5 and 2, replies to the first and third ping end it after three. If
// `minCount` is the larger number, it fails after all the tries.
bool VowifiRegService::pingIPAddr(int maxCount, int minCount, bool isIpv4, std::string& localIp,
                                  std::string& dstIp) {
    VLOGD("Execute the ping command, ping maxcount: %d, mincount: %d, isIPv4: %d to dstIP: %s",
          maxCount, minCount, isIpv4 ? 1 : 0, dstIp.c_str());
    // A count below 1 switches the check off, and the login goes on without a ping.
    if (maxCount < 1 || minCount < 1) return true;
    if (localIp.empty() || dstIp.empty()) {
        VLOGW("Execute the ping command failed as the IP address is empty");
        return false;
    }
    const int family = isIpv4 ? AF_INET : AF_INET6;
    // Both addresses must belong to the chosen family before they are placed on the tool's command
    // line, so an IPv6 address with the IPv4 flag fails without a ping.
    if (!isAddressOf(family, localIp) || !isAddressOf(family, dstIp)) {
        VLOGW("Execute the ping command failed as the IP address is not an IPv%d address",
              isIpv4 ? 4 : 6);
        return false;
    }
    int successes = 0;
    std::string error;
    for (int i = 0; i < maxCount; ++i) {
        const std::string out = runPing(isIpv4, localIp, dstIp, error);
        if (out.find("bytes from ") != std::string::npos && ++successes >= minCount) return true;
    }
    VLOGW("pingIPAddr [%s] -> [%s] failed, ping time: %d, success time: %d, error: %s",
          localIp.c_str(), dstIp.c_str(), maxCount, successes, error.c_str());
    return false;
}

// Registers again, with new access network data if `info` is given; an empty `info` leaves the
// stack's data as it is. The caller's string loses its colons.
int VowifiRegService::cliRefresh(int type, std::string& info) {
    VLOGD("Try to start the re-register process with the type: %d, info: %s", type, info.c_str());
    int sum = 0;
    if (!info.empty()) {
        removeColons(info);
        sum += Mtc_CliDbSetAccNetType(type, -1);
        sum += Mtc_CliDbSetAccNetInfo(info.c_str());
        sum += Mtc_CliDbApplyAll();
    }
    // Called even if a setting before it failed. In that case the command still reports a failure,
    // as event 13 with state 0, whatever the refresh itself returned.
    sum += Mtc_CliRefresh();
    int result = 1;
    if (sum != 0) {
        VLOGW("Re-register failed, please check!");
        result = 0;
    }
    NotifyEventResult(4, result);
    return result;
}

// Returns 1 when the stack takes the request, and sends no event then: the logged-out event
// follows from callback 11. A failure resets the service and returns 0.
int VowifiRegService::cliLogout() {
    VLOGD("Try to start the de-register process.");
    if (Mtc_CliLogout() <= 0) return 1;
    VLOGW("de-register failed, please check!");
    reset();
    return 0;
}

// Does not look at mStep, so it can be called at any stage. A failure is reported as event 7 with
// state 0, while success is silent.
int VowifiRegService::SetGeolocEnable(int enable) {
    const int result = Mtc_CallDbSetGeolocEnable(enable) == 0 ? 1 : 0;
    NotifyEventResult(7, result);
    return result;
}

// Works like SetGeolocEnable, with failures reported as event 8.
int VowifiRegService::SetGeolocation(double latitude, double longitude) {
    const int result = Mtc_CallDbSetGeoLoc(latitude, longitude) == 0 ? 1 : 0;
    NotifyEventResult(8, result);
    return result;
}

// Takes the SIM's answer to the request sent by notifyAuthRequest and gives it to the stack.
// Unlike the other commands it returns 0 for success. An empty answer returns 1 without an event
// or a reset, and the registration is left as it was.
int VowifiRegService::cliAuthChallenge(std::string& response) {
    // The answer carries RES, CK and IK: its value is never logged.
    VLOGD("Get the Auth challenge response: %s", response.empty() ? "" : "******");
    if (response.empty()) {
        VLOGE("Get the Auth challenge response is null!");
        return 1;
    }
    AuthResult auth;
    // The answer comes as base64 text and is split into its AKA parts. In AKA, a SIM that finds
    // the sequence number out of step answers with AUTS instead of RES, so AUTS is passed along
    // too.
    auth.parseAuthResult(base64_decode(response));
    VLOGD("Get the challenge response: %s", auth.toString().c_str());
    int32_t registerId;
    {
        std::lock_guard lock(mMux);
        // The id ties the answer to the challenge: it was stored in handleCallback when the stack
        // asked for it.
        registerId = mRegisterId;
    }
    const int rc = Mtc_CliEnterAkaRsp(static_cast<unsigned>(registerId), auth.mRes.c_str(),
                                      auth.mCk.c_str(), auth.mIk.c_str(), auth.mAuts.c_str());
    if (rc != 0) {
        {
            // Kept across the reset below, which does not touch mLastResult.
            std::lock_guard lock(mMux);
            mLastResult = rc;
        }
        VLOGE("Failed to enter aka response. Please check!");
        // The step is closed before the adapter hears of the failure, so its next attempt has to
        // begin with open.
        reset();
        notifyRegisterResult(kEventLoginFailed, VowifiKeys::kLoginFailed, 3);
    }
    return rc;
}

// Asks the adapter to let the SIM answer the challenge. `nonce` is already the output of
// getNonceData, not the raw text from the stack.
void VowifiRegService::notifyAuthRequest(std::string& nonce) {
    std::lock_guard lock(mMux);
    mArgs.addArg(VowifiKeys::kAuthNonce, nonce);
    sendEvent(kEventAuthRequest, VowifiKeys::kAuthChallengeReq);
}

}  // namespace zelk_vowifi

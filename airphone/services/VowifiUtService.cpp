/*
 * Connects the adapter's supplementary service commands with the lemon stack. DispatchEvent runs a
 * command and reports a failure at once; a success stays silent, and for queries and uploads the
 * stack's answer comes later through HandleCallback and leaves as an event through notifyCallback.
 * Updates of barring and forwarding edit the rules held by the stack and then upload them. GBA
 * challenges take their own path: HandleGbaCallback passes the nonce to the adapter, whose answer
 * returns as command 17. mMux guards mpArgs and mLastResult.
 */
#include "VowifiUtService.h"

#include <lemon/mtc.h>

#include "../core/VowifiLog.h"
#include "AuthResult.h"
#include "VowifiBase64.h"
#include "VowifiCBHelper.h"
#include "VowifiJsonHelper.h"
#include "VowifiKeys.h"
#include "VowifiServerControler.h"

namespace zelk_vowifi {

namespace {

// Goes out to the adapter, which answers with command 17; DispatchEvent refuses 16 as a command.
constexpr int kEventAuthRequest = 16;
constexpr unsigned kNoId = 0xFFFFFFFFu;

// Stack condition types.
constexpr int kCondMedia = 1;
// A rule that holds this condition is switched off. There is no separate enabled flag: disabling
// adds the condition and enabling removes it.
constexpr int kCondDeactivated = 3;

// Service class bits and the media each stands for.
constexpr int kMediaAudio = 1;
constexpr int kMediaVideo = 2;
// Both bits together, 1 | 2. It stands for a rule without a media condition, or with a value
// mediaOf does not know.
constexpr int kMediaAny = 3;

std::string text(const char* t) { return t != nullptr ? std::string(t) : std::string(); }

int mediaOf(const std::string& value) {
    if (value == "audio") return kMediaAudio;
    if (value == "video") return kMediaVideo;
    return kMediaAny;
}

// Tells whether a rule covers the requested service class. Class 0 accepts any rule; otherwise one
// shared bit is enough. An audio rule (1) matches class 3, since 1 & 3 is 1, but not class 2,
// since 1 & 2 is 0.
bool mediaMatches(int media, int serviceClass) {
    return serviceClass == 0 || (media & serviceClass) != 0;
}

// The failure callbacks that carry the stack's state code, and the success callbacks
// that carry nothing: id, event, name.
struct PlainCallback {
    unsigned id;
    int event;
    const char* name;
    bool stateCode;
};
// handleCallback searches this table before its own switch. Incoming barring (27 to 29) and
// outgoing barring (31 to 33) share the events 352, 357 and 358, so these events do not tell the
// adapter which direction they concern.
constexpr PlainCallback kPlainCallbacks[] = {
    {9, 364, VowifiKeys::kUtQueryClirFailed, true},
    {10, 365, VowifiKeys::kUtUpdateClirOk, false},
    {11, 366, VowifiKeys::kUtUpdateClirFailed, true},
    {21, 354, VowifiKeys::kUtQueryCallForwardFailed, true},
    {22, 359, VowifiKeys::kUtUpdateCallForwardOk, false},
    {23, 360, VowifiKeys::kUtUpdateCallForwardFailed, true},
    {27, 352, VowifiKeys::kUtQueryCallBarringFailed, true},
    {28, 357, VowifiKeys::kUtUpdateCallBarringOk, false},
    {29, 358, VowifiKeys::kUtUpdateCallBarringFailed, true},
    {31, 352, VowifiKeys::kUtQueryCallBarringFailed, true},
    {32, 357, VowifiKeys::kUtUpdateCallBarringOk, false},
    {33, 358, VowifiKeys::kUtUpdateCallBarringFailed, true},
    {37, 356, VowifiKeys::kUtQueryCallWaitingFailed, true},
};

const char* plainCallbackLog(unsigned id) {
    switch (id) {
        case 9:
            return "Load the CLIR failed.";
        case 10:
            return "Upload the CLIR OK.";
        case 11:
            return "Upload the CLIR failed.";
        case 21:
            return "Load the call forward failed.";
        case 22:
            return "Upload the call forward OK.";
        case 23:
            return "Upload the call forward failed.";
        case 27:
            return "Load the incoming call barring failed.";
        case 28:
            return "Upload the incoming call barring OK.";
        case 29:
            return "Upload the incoming call barring failed.";
        case 31:
            return "Load the outgoing call barring failed.";
        case 32:
            return "Upload the outgoing call barring OK.";
        case 33:
            return "Upload the outgoing call barring failed.";
        // Reached for 37, the one table id without a case above. A new entry in kPlainCallbacks
        // needs its own case here, or it is logged as a call waiting failure.
        default:
            return "Load the call waiting failed.";
    }
}

}  // namespace

VowifiUtService* VowifiUtService::mpInst_ = nullptr;

VowifiUtService::VowifiUtService(VowifiServerControler* controler)
    : VowifiService(VowifiService::Ut), mpCtrl(controler), mpArgs(new VowifiJsonArgs()) {
    mpInst_ = this;
}

VowifiUtService::~VowifiUtService() {
    if (mpInst_ == this) mpInst_ = nullptr;
    delete mpArgs;
}

void VowifiUtService::SetCallback() {
    VLOGI("VowifiUtService is going to set callback!");
    // Both handlers are registered before either callback layer is initialised, so they are in
    // place when callbacks start.
    VowifiMtcCbRegister(MTC_CB_SUPS, &VowifiUtService::HandleCallback);
    VowifiMtcCbRegister(MTC_CB_GBA, &VowifiUtService::HandleGbaCallback);
    Java_com_davuzed_lemon_callback_MtcSupsCb_initCallback(nullptr, nullptr);
    Java_com_davuzed_lemon_callback_MtcGbaCb_initCallback(nullptr, nullptr);
}

void VowifiUtService::DestoryCallback() {
    Java_com_davuzed_lemon_callback_MtcSupsCb_destroyCallback(nullptr, nullptr);
    Java_com_davuzed_lemon_callback_MtcGbaCb_destroyCallback(nullptr, nullptr);
}

// ---- commands ---------------------------------------------------------------------------

void VowifiUtService::DispatchEvent(int eventId, Json::Value& args) {
    auto malformed = [eventId] {
        VLOGW("UtService arguments list of eventId=%d is incorrected, skip it!", eventId);
    };
    // Accepts 0 to 5, 7 to 15 and 17. Of these, 1, 2, 7, 9, 11 and 13 take no arguments and run
    // even when args is empty.
    if (eventId < 0 || eventId == 6 || eventId == 16 || eventId > 17) {
        VLOGW("UtService eventId=%d is not supported, skip it!", eventId);
        return;
    }
    const bool needsArgs = eventId == 0 || eventId == 3 || eventId == 4 || eventId == 5 ||
                           eventId == 8 || eventId == 10 || eventId == 12 || eventId == 14 ||
                           eventId == 15 || eventId == 17;
    if (needsArgs && (!args.isObject() || args.empty())) return malformed();
    int a1 = 0, a2 = 0, a4 = 0, a5 = 0;
    std::string s1, s2, s3;
    std::vector<std::string> list;
    int result = 0;
    switch (eventId) {
        case 0:
            if (!getJsonIntValue(args, "arg1", a1)) return malformed();
            result = queryCallBarring(a1);
            break;
        case 1:
            result = queryCallForward();
            break;
        case 2:
            result = queryCallWaiting();
            break;
        case 3:
            if (!getJsonIntValue(args, "arg1", a1) || !getJsonIntValue(args, "arg2", a2) ||
                !getJsonStrListValue(args, "arg3", list) || !getJsonIntValue(args, "arg4", a4))
                return malformed();
            result = updateCallBarring(a1, a2, list, a4);
            break;
        case 4:
            if (!getJsonIntValue(args, "arg1", a1) || !getJsonIntValue(args, "arg2", a2) ||
                !getJsonStrValue(args, "arg3", s3) || !getJsonIntValue(args, "arg4", a4) ||
                !getJsonIntValue(args, "arg5", a5))
                return malformed();
            result = updateCallForward(a1, a2, s3, a4, a5);
            break;
        case 5:
            if (!getJsonIntValue(args, "arg1", a1)) return malformed();
            result = updateCallWaiting(a1);
            break;
        case 7:
            result = queryCLIR();
            break;
        case 8:
            if (!getJsonIntValue(args, "arg1", a1)) return malformed();
            result = updateCLIR(a1);
            break;
        case 9:
            result = queryCLIP();
            break;
        case 10:
            if (!getJsonIntValue(args, "arg1", a1)) return malformed();
            result = updateCLIP(a1);
            break;
        case 11:
            result = queryCOLR();
            break;
        case 12:
            if (!getJsonIntValue(args, "arg1", a1)) return malformed();
            result = updateCOLR(a1);
            break;
        case 13:
            result = queryCOLP();
            break;
        case 14:
            if (!getJsonIntValue(args, "arg1", a1)) return malformed();
            result = updateCOLP(a1);
            break;
        case 15:
            if (!getJsonStrValue(args, "arg1", s1) || !getJsonStrValue(args, "arg2", s2))
                return malformed();
            result = updateIPAddr(s1, s2);
            break;
        case 17:
            if (!getJsonIntValue(args, "arg1", a1) || !getJsonStrValue(args, "arg2", s2))
                return malformed();
            // Returns instead of joining the common ending, because gbaAuthChallenge uses the
            // stack's convention, where 0 is success. NotifyEventResult takes 1 as success and
            // would report an accepted answer as failed. The method stores its own result with
            // setLastResult.
            gbaAuthChallenge(a1, s2);
            return;
    }
    setLastResult(result);
    NotifyEventResult(eventId, result);
}

int VowifiUtService::queryCallBarring(int type) {
    const int direction = getCBDirection(type);
    // rc starts as a failure, so a type that getCBDirection refuses makes no stack call and
    // returns 0. A return of 1 means that the load was started; the rules follow with callback 26
    // or 30, a failure with 27 or 31.
    int rc = 1;
    if (direction == VowifiCBHelper::kIncoming) rc = Mtc_SupSrvLoadIcb();
    if (direction == VowifiCBHelper::kOutgoing) rc = Mtc_SupSrvLoadOcb();
    if (rc != 0) {
        VLOGE("Load call barring failed, type: %d", type);
        return 0;
    }
    return 1;
}

int VowifiUtService::queryCallForward() {
    if (Mtc_SupSrvLoadCdiv() != 0) {
        VLOGE("Load CDIV failed!");
        return 0;
    }
    return 1;
}

int VowifiUtService::queryCallWaiting() {
    if (Mtc_SupSrvLoadCw() != 0) {
        VLOGE("Load CW failed!");
        return 0;
    }
    return 1;
}

// The new state is first set in the stack and then uploaded; if setting it fails, there is no
// upload. The network's answer arrives as callback 38 or 39.
int VowifiUtService::updateCallWaiting(int enabled) {
    VLOGD("Update the call waiting as enabled: %d", enabled);
    if (Mtc_SupSrvCwSetActive(enabled) != 0) return 0;
    return Mtc_SupSrvUploadCw() == 0 ? 1 : 0;
}

int VowifiUtService::queryCLIR() {
    if (Mtc_SupSrvLoadOir() != 0) {
        VLOGE("Load CLIR failed.");
        return 0;
    }
    return 1;
}

// The stack offers no CLIR upload: an update always fails.
int VowifiUtService::updateCLIR(int clirMode) {
    VLOGD("Update the CLIR mode: %d is not supported.", clirMode);
    return 0;
}

// CLIP, COLR and COLP are not provisioned over Ut: queries and updates succeed at once.
int VowifiUtService::queryCLIP() { return 1; }
int VowifiUtService::updateCLIP(int enabled) {
    (void)enabled;
    return 1;
}
int VowifiUtService::queryCOLR() { return 1; }
int VowifiUtService::updateCOLR(int enabled) {
    (void)enabled;
    return 1;
}
int VowifiUtService::queryCOLP() { return 1; }
int VowifiUtService::updateCOLP(int enabled) {
    (void)enabled;
    return 1;
}

int VowifiUtService::updateIPAddr(std::string& localIp, std::string& dnsIp) {
    if (localIp.empty() || dnsIp.empty()) {
        VLOGE("Failed to update the IP address as local IP or dns IP is null.");
        return 0;
    }
    // Both values are written before either result is checked, so a failure with the local address
    // does not keep the DNS server from being set.
    const int local = Mtc_CliDbSetXcapcLocalIp(localIp.c_str());
    const int dns = Mtc_CliDbSetXcapcDnsServIp(dnsIp.c_str());
    return local == 0 && dns == 0 ? 1 : 0;
}

// Answers the challenge sent out by NotifyAuthRequest; cookie has to be the one from that event,
// as the stack uses it to match the two. It returns the stack's code, where 0 is success. An empty
// response returns 1 without reaching the stack or changing the last result.
int VowifiUtService::gbaAuthChallenge(int cookie, std::string& response) {
    if (response.empty()) {
        VLOGE("Get the Auth challenge response is null!");
        return 1;
    }
    AuthResult auth;
    auth.parseAuthResult(base64_decode(response));
    // toString masks RES, CK and IK.
    VLOGD("Get the challenge response: %s", auth.toString().c_str());
    // IK goes before CK here, and all four are plain strings, so swapping them would still
    // compile. In AKA, AUTS is what a SIM returns when it rejects the challenge's sequence number,
    // so it is passed along beside RES.
    const int rc = Mtc_GbaAuthEnterSecCtx(static_cast<unsigned>(cookie), auth.mRes.c_str(),
                                          auth.mIk.c_str(), auth.mCk.c_str(), auth.mAuts.c_str());
    setLastResult(rc);
    if (rc != 0) VLOGE("Failed to enter aka response. Please check!");
    return rc;
}

// ---- events -----------------------------------------------------------------------------

void VowifiUtService::NotifyEventResult(int eventId, int result) {
    // Results follow the commands' convention: 1 is success, anything else a failure. A success is
    // not reported here, because queries and uploads are answered by a later callback event. A
    // failure event carries the command's own id, for example 3 for a failed barring update, and
    // has no event name.
    if (result == 1) {
        VLOGD("NotifyEventResult of eventId: %d, skip it for the success result", eventId);
        return;
    }
    Json::Value event;
    event[VowifiKeys::kGroupId] = VowifiKeys::kMtcUtGrp;
    event[VowifiKeys::kEventId] = eventId;
    std::lock_guard lock(mMux);
    mpArgs->addArg(VowifiKeys::kReturnResult, "failed");
    mpArgs->takeArgs(event[VowifiKeys::kArgs]);
    std::string out = vowifiStyledText(event);
    if (mpCtrl != nullptr) mpCtrl->SendToAdapter(out);
}

// Filling mpArgs and building the text happen under one lock, so that arguments from another event
// cannot slip in between. The cookie travels with the nonce because command 17 has to bring it
// back.
void VowifiUtService::NotifyAuthRequest(int cookie, std::string& nonceData) {
    std::lock_guard lock(mMux);
    mpArgs->addArg(VowifiKeys::kAuthCookie, static_cast<int32_t>(cookie));
    mpArgs->addArg(VowifiKeys::kAuthNonce, nonceData);
    std::string out = vowifiEventText(VowifiKeys::kMtcUtGrp, kEventAuthRequest,
                                      VowifiKeys::kAuthChallengeReq, *mpArgs, false);
    if (mpCtrl != nullptr) mpCtrl->SendToAdapter(out);
}

void VowifiUtService::notify(Json::Value& event) {
    std::string out = vowifiFastText(event);
    if (mpCtrl != nullptr) mpCtrl->SendToAdapter(out);
}

// Builds a callback event. The arguments pass through the shared mpArgs, so mMux is held until the
// event is sent; notify therefore must not lock it again. With withArgs false the event has no
// args member at all.
void VowifiUtService::notifyCallback(int eventId, const char* name, Json::Value args,
                                     bool withArgs) {
    Json::Value event;
    event[VowifiKeys::kGroupId] = VowifiKeys::kMtcUtGrp;
    event[VowifiKeys::kEventId] = eventId;
    event[VowifiKeys::kEventName] = name;
    std::lock_guard lock(mMux);
    if (withArgs) {
        for (const auto& key : args.getMemberNames()) mpArgs->addArg(key, args[key]);
        mpArgs->takeArgs(event[VowifiKeys::kArgs]);
    }
    notify(event);
}

void VowifiUtService::MtcGbaCbAuthInd(unsigned cookie, std::string& nonce) {
    if (nonce.empty()) {
        VLOGE("Can not get data from the nonce as it is null.");
        return;
    }
    std::string data = getNonceData(nonce);
    if (data.empty()) {
        VLOGE("Can not get challenge response from nonce null input.");
        return;
    }
    NotifyAuthRequest(static_cast<int>(cookie), data);
}

void VowifiUtService::HandleGbaCallback(unsigned id, unsigned p1, unsigned p2, unsigned p3,
                                        std::string& s1, std::string& s2) {
    (void)p2;
    (void)p3;
    (void)s2;
    VowifiUtService* self = mpInst_;
    if (self == nullptr) return;
    if (id != 2) {
        // Log readers match this text: "recevied" stays as spelled.
        VLOGW("VowifiUtService recevied unsupported gba callback Id=%u, ignore it!", id);
        return;
    }
    self->MtcGbaCbAuthInd(p1, s1);
}

// Filters the stack's callbacks before they reach the object. Ids above 44 are unknown and give a
// warning, 40 to 44 are logged and dropped, and the rest go to handleCallback. Of the parameters
// only p1 is passed on.
void VowifiUtService::HandleCallback(unsigned id, unsigned p1, unsigned p2, unsigned p3,
                                     unsigned p4, std::string& s1, std::string& s2, int i1,
                                     int i2) {
    (void)p3;
    (void)p4;
    (void)s1;
    (void)s2;
    (void)i1;
    (void)i2;
    VowifiUtService* self = mpInst_;
    if (self == nullptr) return;
    if (id > 44) {
        // Log readers match this text: "recevied" stays as spelled.
        VLOGW("VowifiUtService recevied unsupported sups callback Id=%u, ignore it!", id);
        return;
    }
    if (id >= 40) {
        VLOGD("Get the call forward callback Id=%u, cdiv id: %u, state: %u", id, p1, p2);
        return;
    }
    self->handleCallback(id, p1);
}

// Handles the ids in two steps: first the table, whose events need at most the state code in p1,
// then the switch, for results whose details must be fetched from the stack or whose arguments
// differ. No id appears in both.
void VowifiUtService::handleCallback(unsigned id, unsigned p1) {
    for (const PlainCallback& c : kPlainCallbacks) {
        if (c.id != id) continue;
        VLOGD("%s", plainCallbackLog(id));
        Json::Value args(Json::objectValue);
        if (c.stateCode) args[VowifiKeys::kStateCode] = p1;
        notifyCallback(c.event, c.name, args, c.stateCode);
        return;
    }
    Json::Value args(Json::objectValue);
    switch (id) {
        case 8: {
            VLOGD("Load the CLIR OK.");
            unsigned m = 0;
            if (Mtc_SupSrvOirGetActive() != 0) {
                // m stays 0 while the service is inactive. When it is active, default behaviour 1
                // gives 4, behaviour 0 gives 3, and another value gives 2.
                const int behaviour = Mtc_SupSrvOirGetDfltBhvr();
                m = behaviour == 1 ? 4 : behaviour == 0 ? 3 : 2;
            }
            args[VowifiKeys::kUtClirMParam] = m;
            notifyCallback(363, VowifiKeys::kUtQueryClirOk, args);
            return;
        }
        case 20:
            VLOGD("Load the call forward OK.");
            args[VowifiKeys::kUtCfTimeSeconds] = Mtc_SupSrvCdivGetNoReplyTmr();
            args[VowifiKeys::kUtCfRules] = getCFRules();
            notifyCallback(353, VowifiKeys::kUtQueryCallForwardOk, args);
            return;
        case 26:
        // Both directions use event 351, so kUtCbDir tells them apart: 1 for incoming, 2 for
        // outgoing.
        case 30: {
            const bool incoming = id == 26;
            VLOGD(incoming ? "Load the incoming call barring OK."
                           : "Load the outgoing call barring OK.");
            args[VowifiKeys::kUtCbRules] = incoming ? getICBRules() : getOCBRules();
            args[VowifiKeys::kUtCbDir] = incoming ? 1 : 2;
            notifyCallback(351, VowifiKeys::kUtQueryCallBarringOk, args);
            return;
        }
        case 36:
            VLOGD("Load the call waiting OK.");
            args[VowifiKeys::kUtCwEnabled] = Mtc_SupSrvCwGetActive();
            notifyCallback(355, VowifiKeys::kUtQueryCallWaitingOk, args);
            return;
        case 38:
            VLOGD("Upload the call waiting OK.");
            notifyCallback(361, VowifiKeys::kUtUpdateCallWaitingOk, Json::Value());
            return;
        case 39:
            VLOGD("Upload the call waiting failed.");
            notifyCallback(362, VowifiKeys::kUtUpdateCallWaitingFailed, Json::Value());
            return;
        default:
            VLOGD("Get the sups callback Id=%u, p1: %u, nothing to notify.", id, p1);
            return;
    }
}

void VowifiUtService::setLastResult(int result) {
    std::lock_guard lock(mMux);
    mLastResult = result;
}

int VowifiUtService::lastResult() {
    std::lock_guard lock(mMux);
    return mLastResult;
}

// ---- rule lists -------------------------------------------------------------------------

Json::Value VowifiUtService::getICBRules() {
    return getCBRules(VowifiCBHelper::kIncoming, "getICBRules");
}

Json::Value VowifiUtService::getOCBRules() {
    return getCBRules(VowifiCBHelper::kOutgoing, "getOCBRules");
}

// Turns the stack's barring rules for one direction into JSON; name is used for the log. Rules and
// conditions are reached in two steps, index to id and id to content. A deactivated condition does
// not appear in the list but sets the enabled flag to false.
Json::Value VowifiUtService::getCBRules(int direction, const char* name) {
    VowifiCBHelper helper(direction);
    const unsigned size = helper.getCBRuleSize();
    VLOGI("%s rule size is: %u", name, size);
    // Starts as null and becomes an array with the first append, so a direction without rules is
    // reported as null and not as an empty array.
    Json::Value rules;
    for (unsigned i = 0; i < size; ++i) {
        const int rule = static_cast<int>(helper.getCBRuleId(static_cast<int>(i)));
        bool enabled = true;
        Json::Value conditions(Json::arrayValue);
        const unsigned conds = helper.getCBConditionSize(rule);
        for (unsigned j = 0; j < conds; ++j) {
            const int cond = static_cast<int>(helper.getCBConditionId(rule, static_cast<int>(j)));
            const int type = helper.getCBConditionType(cond);
            if (type == kCondDeactivated)
                enabled = false;
            else
                conditions.append(getCBConditionType(type));
        }
        // A rule with no listed condition bars its direction as a whole, so the direction itself
        // is entered. A rule holding just a deactivated condition ends up here as well.
        if (conditions.empty()) conditions.append(direction);
        Json::Value item;
        item[VowifiKeys::kUtCbRuleEnabled] = enabled;
        item[VowifiKeys::kUtCbConditions] = conditions;
        rules.append(item);
    }
    return rules;
}

// Like getCBRules, but for forwarding, with two differences: a media condition goes into its own
// member, which is an empty string when the rule has none, and the target is reduced to the user
// part of its URI. The target member is left out when there is no user part.
Json::Value VowifiUtService::getCFRules() {
    const unsigned size = Mtc_SupSrvCdivGetRuleSize();
    VLOGI("getCFRules rule size is: %u", size);
    Json::Value rules;
    for (unsigned i = 0; i < size; ++i) {
        const unsigned rule = Mtc_SupSrvCdivGetRuleId(i);
        bool enabled = true;
        std::string media;
        Json::Value conditions(Json::arrayValue);
        const unsigned conds = Mtc_SupSrvCdivRuleGetCondSize(rule);
        for (unsigned j = 0; j < conds; ++j) {
            const unsigned cond = Mtc_SupSrvCdivRuleGetCondId(rule, j);
            const int type = Mtc_SupSrvCdivCondGetType(cond);
            if (type == kCondDeactivated)
                enabled = false;
            else if (type == kCondMedia)
                media = text(Mtc_SupSrvCdivCondGetValue(cond));
            else
                conditions.append(getCFConditionType(type));
        }
        // 0 is the code for unconditional forwarding, as in getCFXmlRuleId, and fits a rule that
        // names no condition of its own.
        if (conditions.empty()) conditions.append(0);
        Json::Value item;
        item[VowifiKeys::kUtCfRuleEnabled] = enabled;
        item[VowifiKeys::kUtCfRuleMedia] = media;
        item[VowifiKeys::kUtCfConditions] = conditions;
        const std::string target = text(Mtc_SupSrvCdivActsGetTargetUri(rule));
        if (!target.empty()) {
            const std::string user = text(Mtc_UriGetUserPart(target.c_str()));
            if (!user.empty()) item[VowifiKeys::kUtCfActionTarget] = user;
        }
        rules.append(item);
    }
    return rules;
}

// ---- barring updates --------------------------------------------------------------------

int VowifiUtService::updateCallBarring(int type, int enable, std::vector<std::string>& numbers,
                                       int serviceClass) {
    (void)numbers;
    VLOGD("Try to update the call barring for the type: %d, enable: %d, srvClass: %d!", type,
          enable, serviceClass);
    // The update has three steps: find the first rule that fits the type and service class, change
    // it or else add a new one, and upload the rules of that direction. If neither changing nor
    // adding works, nothing is uploaded.
    const int direction = getCBDirection(type);
    if (direction == 0) return 0;
    VowifiCBHelper helper(direction);
    bool done = false;
    const unsigned size = helper.getCBRuleSize();
    for (unsigned i = 0; i < size && !done; ++i) {
        const int rule = static_cast<int>(helper.getCBRuleId(static_cast<int>(i)));
        std::vector<int> deactivationIds;
        int media = kMediaAny;
        // Same fallback as in getCBRules: a rule without a condition for its type counts as the
        // plain barring of its direction.
        int ruleType = direction;
        const unsigned conds = helper.getCBConditionSize(rule);
        for (unsigned j = 0; j < conds; ++j) {
            const int cond = static_cast<int>(helper.getCBConditionId(rule, static_cast<int>(j)));
            const int condType = helper.getCBConditionType(cond);
            if (condType == kCondDeactivated)
                deactivationIds.push_back(cond);
            else if (condType == kCondMedia)
                media = mediaOf(helper.getCBConditionValue(cond));
            else
                ruleType = getCBConditionType(condType);
        }
        // Type and media must both fit. For a request with type 2 and class 1, a rule with stack
        // condition 9 and media "audio" gives ruleType 2 and media 1, and 1 & 1 is not 0, so it is
        // taken. With media "video" it would be passed over.
        if (ruleType != type || !mediaMatches(media, serviceClass)) continue;
        VLOGD("Found the matched condition, update it as enable: %d", enable);
        done = updateCBRule(&helper, rule, enable, type, deactivationIds) == 1;
        // Only the first matching rule is changed; a failed change falls back to a new rule.
        break;
    }
    if (!done) {
        VLOGD("Do not found the matched condition, try to add this as new rule.");
        if (addCBNewRule(&helper, enable, type, serviceClass) != 1) return 0;
    }
    // A return of 1 means that the upload was started. Its outcome arrives as callback 28 or 29
    // for incoming barring, 32 or 33 for outgoing.
    const int rc =
        direction == VowifiCBHelper::kIncoming ? Mtc_SupSrvUploadIcb() : Mtc_SupSrvUploadOcb();
    return rc == 0 ? 1 : 0;
}

// Switches an existing rule on or off and returns 1 when it ends up in the wanted state. Disabling
// a rule that already holds a deactivated condition changes nothing, so no second one is added.
// Enabling removes each such condition, since one left over would keep the rule off. The caller
// does the upload.
int VowifiUtService::updateCBRule(VowifiCBHelper* helper, int rule, int enable, int type,
                                  std::vector<int>& deactivationIds) {
    VLOGI("Update the CB rule: %d with enable: %d, condition: %d", rule, enable, type);
    // Log readers match the rule update texts: "deactive" and "deactived" stay as spelled.
    if (enable == 0) {
        if (!deactivationIds.empty()) return 1;
        VLOGD("Add the deactivated item for the condition: %d", type);
        if (helper->addCBDeactivatedCondition(rule) == kNoId) {
            VLOGE("Failed to add new deactive condition for the rule: %d", rule);
            return 0;
        }
        return 1;
    }
    for (int id : deactivationIds) {
        VLOGD("Remove the deactivated item for the condition: %d, deactId: %d", type, id);
        if (helper->removeCBDeactivatedCondition(rule, id) != 0 ||
            helper->setCBAllow(rule, 0) != 0) {
            VLOGE("Failed to remove the deactive condition.");
            return 0;
        }
    }
    return 1;
}

// Builds a rule from nothing: the rule itself, a deactivated condition if it is to start disabled,
// the condition for its type, an optional media condition, and allow set to 0 so that it bars the
// calls it matches. Returns 0 at the first step that fails, and the caller then skips the upload.
int VowifiUtService::addCBNewRule(VowifiCBHelper* helper, int enable, int type, int serviceClass) {
    VLOGI("Add a new CB rule as enable: %d, condition: %d, serviceClass: %d", enable, type,
          serviceClass);
    const unsigned ruleId = helper->addCBRule();
    if (ruleId == kNoId) {
        VLOGE("Failed to add a new rule for CB.");
        return 0;
    }
    const int rule = static_cast<int>(ruleId);
    if (enable == 0) {
        VLOGD("Add the deactivated item for the condition: %d", type);
        if (helper->addCBDeactivatedCondition(rule) == kNoId) {
            VLOGE("Failed to add new deactive condition for the new rule: %d", rule);
            return 0;
        }
    } else {
        VLOGD("Do nothing for active action as it is new rule.");
    }
    const unsigned cond = helper->addCBCondition(rule);
    if (cond == kNoId) {
        VLOGE("Failed to add condition: %d", type);
        return 0;
    }
    const int mtcType = getCBMtcConditionType(helper->getDirection(), type);
    if (helper->setCBConditionType(static_cast<int>(cond), mtcType) == 1) {
        VLOGE("Failed to add the mtc condition: %d", mtcType);
        return 0;
    }
    // Class 0 and class 3 get no media condition. On a later read such a rule counts as kMediaAny
    // and so covers audio and video alike.
    if (serviceClass == kMediaAudio || serviceClass == kMediaVideo) {
        const unsigned media = helper->addCBCondition(rule);
        if (media == kNoId) {
            VLOGE("Failed to add media condition.");
            return 0;
        }
        std::string value = serviceClass == kMediaAudio ? "audio" : "video";
        if (helper->setCBConditionValue(static_cast<int>(media), value) == 1) {
            VLOGE("Failed to set the media condition value.");
            return 0;
        }
    }
    if (helper->setCBAllow(rule, 0) == 1) {
        VLOGE("Failed to set allow value for new call barring condition: %d", type);
        return 0;
    }
    return 1;
}

// ---- forwarding updates -----------------------------------------------------------------

int VowifiUtService::updateCallForward(int action, int condition, std::string& number,
                                       int serviceClass, int timeSeconds) {
    VLOGD(
        "Update the call forward option, action: %d, condition: %d, number: %s, serviceClass: "
        "%d, timeSeconds: %d",
        action, condition, number.c_str(), serviceClass, timeSeconds);
    // Unlike a barring update, this goes through the whole rule list and changes each rule that
    // fits, because one request can address a group of conditions. updated records whether a rule
    // fitted, and last keeps the result of the most recent change.
    bool updated = false;
    int last = 0;
    const unsigned size = Mtc_SupSrvCdivGetRuleSize();
    for (unsigned i = 0; i < size; ++i) {
        const unsigned rule = Mtc_SupSrvCdivGetRuleId(i);
        std::vector<int> deactivationIds;
        int media = kMediaAny;
        int ruleCondition = 0;
        const unsigned conds = Mtc_SupSrvCdivRuleGetCondSize(rule);
        for (unsigned j = 0; j < conds; ++j) {
            const unsigned cond = Mtc_SupSrvCdivRuleGetCondId(rule, j);
            const int type = Mtc_SupSrvCdivCondGetType(cond);
            if (type == kCondDeactivated)
                deactivationIds.push_back(static_cast<int>(cond));
            else if (type == kCondMedia)
                media = mediaOf(text(Mtc_SupSrvCdivCondGetValue(cond)));
            else
                ruleCondition = getCFConditionType(type);
        }
        // A requested condition of 5 fits rules with condition 1, 2, 3 or 6, and 4 fits them all.
        // The rule's own condition, not the requested one, is therefore passed on to updateCFRule.
        if (!conditionMatchedCF(ruleCondition, condition) || !mediaMatches(media, serviceClass))
            continue;
        VLOGD("Found the matched condition, update it as number: %s", number.c_str());
        updated = true;
        last = updateCFRule(action, ruleCondition, number, rule, deactivationIds);
    }
    // Adding works for the single conditions 0 to 3. For the group values 4 and 5, getCFXmlRuleId
    // has no id, so such a request fails when no rule could be changed, and nothing is uploaded.
    if (!updated || last != 1) {
        VLOGD("Do not found the matched condition, try to add this as new rule.");
        if (addCFNewRule(action, condition, number, serviceClass) != 1) {
            VLOGE("Failed to add new rule, update call forward failed.");
            return 0;
        }
    }
    return Mtc_SupSrvUploadCdiv() == 0 ? 1 : 0;
}

// Writes the target first and then applies the action: 0 disables the rule, 1 and 3 enable it, 4
// clears the target. An empty number may give an empty URI, but a number that cannot be formatted
// is an error and leaves the rule as it was.
int VowifiUtService::updateCFRule(int action, int condition, std::string& number, unsigned rule,
                                  std::vector<int>& deactivationIds) {
    VLOGD("Update the CF rule: %u with the action: %d, condition: %d, number: %s", rule, action,
          condition, number.c_str());
    const std::string uri = text(Mtc_UriFormatTelUri(number.c_str()));
    if (!number.empty() && uri.empty()) {
        VLOGE("Failed to format the number: %s", number.c_str());
        return 0;
    }
    if (Mtc_SupSrvCdivActsSetTargetUri(rule, uri.c_str()) == 1) {
        VLOGE("Failed to update the CF rule with the formatUri: %s", uri.c_str());
        return 0;
    }
    // The target is already set at this point, whatever the action. Action 4 replaces it with an
    // empty one, and an unknown action keeps it and still counts as an update, so the caller goes
    // on to upload.
    switch (action) {
        case 0:
            if (!deactivationIds.empty()) return 1;
            VLOGD("Add the deactived item for the condition: %d", condition);
            if (Mtc_SupSrvCdivRuleAddCond(rule, kCondDeactivated) == kNoId) {
                VLOGE("Failed to add new deactive condition for the rule: %u", rule);
                return 0;
            }
            return 1;
        case 1:
        case 3:
            for (int id : deactivationIds) {
                VLOGD("Remove the deactived item for the condition: %d, deactCondId: %d", condition,
                      id);
                if (Mtc_SupSrvCdivRuleRmvCond(rule, static_cast<unsigned>(id)) == 1) {
                    VLOGE(
                        "Failed to remove the deactive condition for the rule: %u, "
                        "deactCondId: %d",
                        rule, id);
                    return 0;
                }
            }
            return 1;
        case 4:
            if (Mtc_SupSrvCdivActsSetTargetUri(rule, "") == 1) {
                VLOGE("Failed to erasure the target uri for rule: %u", rule);
                return 0;
            }
            return 1;
        default:
            VLOGW("update the CF rule with unsupported action: %d, skip it", action);
            return 1;
    }
}

// Creates a rule whose condition is expressed through its XML rule id, not through a stack
// condition. A media condition is added when the service class has the audio or video bit. Target
// and state are then set by updateCFRule, as for an existing rule.
int VowifiUtService::addCFNewRule(int action, int condition, std::string& number,
                                  int serviceClass) {
    VLOGD("Add a new CF rule, for action: %d, condition: %d, number: %s, serviceClass: %d", action,
          condition, number.c_str(), serviceClass);
    const unsigned rule = Mtc_SupSrvCdivAddRule();
    if (rule == kNoId) {
        VLOGE("Failed to add a new rule for CF unconditional.");
        return 0;
    }
    const std::string id = getCFXmlRuleId(condition, serviceClass);
    if (id.empty()) {
        VLOGE("Failed to get the xml rule id for the condition: %d, serviceClass: %d", condition,
              serviceClass);
        return 0;
    }
    if (Mtc_SupSrvCdivSetXmlRuleId(rule, id.c_str()) == 1) {
        VLOGE("Failed to set the xml rule id: %s", id.c_str());
        return 0;
    }
    if ((serviceClass & (kMediaAudio | kMediaVideo)) == 0) {
        VLOGD("Do not handle this service class: %d, do nothing!", serviceClass);
    } else {
        const unsigned media = Mtc_SupSrvCdivRuleAddCond(rule, kCondMedia);
        if (media == kNoId) {
            VLOGE("Failed to add media condition for rule: %u", rule);
            return 0;
        }
        if (Mtc_SupSrvCdivCondSetValue(media, serviceClass == kMediaAudio ? "audio" : "video") ==
            1) {
            VLOGE("Failed to set the media condition value.");
            return 0;
        }
    }
    std::vector<int> none;
    // The list is empty because a new rule holds no deactivated condition yet: action 0 will add
    // one, while actions 1 and 3 have nothing to remove and leave the rule enabled.
    return updateCFRule(action, condition, number, rule, none);
}

// ---- value maps -------------------------------------------------------------------------

std::string VowifiUtService::getCFXmlRuleId(int condition, int serviceClass) {
    // An empty result means that the condition has no id, and addCFNewRule treats it as a failure.
    // Class 2 adds a suffix: condition 1 gives "cfb" for class 1 and "cfb_video" for class 2.
    // Class 3 gets no suffix.
    std::string id;
    switch (condition) {
        case 0:
            id = "call-forwarding-unconditional";
            break;
        case 1:
            id = "cfb";
            break;
        case 2:
            id = "cfnry";
            break;
        case 3:
            id = "cfnrc";
            break;
        default:
            VLOGW("Do not support to get the xml rule id for condition: %u",
                  static_cast<unsigned>(condition));
            return {};
    }
    if (serviceClass == kMediaVideo) {
        VLOGD("Build the xml rule id for video, rule id: %s_video", id.c_str());
        id += "_video";
    }
    return id;
}

// Decides whether a rule is meant by a request. Equal values match; beyond that, 4 addresses every
// rule, and 5 the conditional ones: 1, 2, 3 and 6, but not 0, which is unconditional forwarding.
bool VowifiUtService::conditionMatchedCF(int ruleCondition, int requestedCondition) {
    if (ruleCondition == requestedCondition) return true;
    if (requestedCondition == 4) return true;
    if (requestedCondition == 5)
        return ruleCondition == 1 || ruleCondition == 2 || ruleCondition == 3 || ruleCondition == 6;
    return false;
}

// Sorts the adapter's barring types by direction, which decides the rule list to load, edit and
// upload. Types outside the two groups, such as 6 and 7, return 0, and queryCallBarring and
// updateCallBarring then fail without a stack call.
int VowifiUtService::getCBDirection(int type) {
    switch (type) {
        case 1:
        case 5:
        case 9:
        case 10:
            return VowifiCBHelper::kIncoming;
        case 2:
        case 3:
        case 4:
        case 8:
            return VowifiCBHelper::kOutgoing;
        default:
            VLOGE("Do not accept this call barring type: %d", type);
            return 0;
    }
}

// Translates an adapter type into the stack's condition type, for example 3 into 10. Types 1 to 6
// and 10 are undone exactly by getCBConditionType, so the two switches must be changed together. A
// type without its own entry falls back to the plain condition of the direction.
int VowifiUtService::getCBMtcConditionType(int direction, int type) {
    switch (type) {
        case 1:
            return 8;
        case 2:
            return 9;
        case 3:
            return 10;
        case 4:
            return 11;
        case 5:
            return 12;
        case 6:
            return 13;
        case 10:
            return 14;
        default:
            return direction == VowifiCBHelper::kIncoming ? 8 : 9;
    }
}

// Reverse of getCBMtcConditionType, used when rules are read. An unknown stack type becomes 7,
// which getCBDirection does not accept, so an update request cannot match a rule through it.
int VowifiUtService::getCBConditionType(int stackType) {
    switch (stackType) {
        case 8:
            return 1;
        case 9:
            return 2;
        case 10:
            return 3;
        case 11:
            return 4;
        case 12:
            return 5;
        case 13:
            return 6;
        case 14:
            return 10;
        default:
            return 7;
    }
}

// Translates the stack's forwarding condition into the codes used by conditionMatchedCF and
// getCFXmlRuleId, for example 5 into 1. An unlisted type becomes 0 and is then handled as
// unconditional.
int VowifiUtService::getCFConditionType(int stackType) {
    switch (stackType) {
        case 4:
            return 6;
        case 5:
            return 1;
        case 6:
            return 2;
        case 7:
            return 3;
        default:
            return 0;
    }
}

// Reads the peer's URI from the call session and returns its user part. The result is empty when
// the stack has no peer id, when the URI is null or when it has no user part, so a caller cannot
// tell these cases apart.
std::string VowifiUtService::getPeerNumber(unsigned call) {
    VLOGD("Get the peer number for the call: %u", call);
    const char* first = nullptr;
    const char* uri = nullptr;
    if (Mtc_SessGetPeerId(call, &first, &uri) == 1) {
        VLOGE("Can not get the peer id of the call: %u", call);
        return {};
    }
    return text(Mtc_UriGetUserPart(uri != nullptr ? uri : ""));
}

}  // namespace zelk_vowifi

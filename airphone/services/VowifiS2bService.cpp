/*
 * Runs attach and detach of IPsec tunnels to an ePDG on top of the Mtc_ client stack and reports
 * the outcome to the adapter as events. Commands enter through DispatchEvent, stack reports
 * through the static HandleCallback and timer expiries through NotifyTimeout; the three paths meet
 * in mRequests, which is keyed by session id and guarded by mMux. A start either opens a new stack
 * session or shares a tunnel that already covers the wanted APN type, in which case a timer stands
 * in for the stack's success report. Events are built by filling the shared mArgs and then calling
 * sendEvent, so both steps belong under one hold of mMux.
 */
#include "VowifiS2bService.h"

#include <lemon/mtc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../core/VowifiLog.h"
#include "AuthResult.h"
#include "TimerHandler.h"
#include "VowifiBase64.h"
#include "VowifiJsonHelper.h"
#include "VowifiKeys.h"
#include "VowifiPing.h"
#include "VowifiServerControler.h"
#include "VowifiUtils.h"

namespace zelk_vowifi {

namespace {

// Sent with ATTACH_STOPPED when S2bStop finishes without waiting for the stack: after a forced
// stop, or after dropping a shared request.
constexpr int kStoppedAtOnce = 53760;
// mtcS2bCbS2bFailed treats this code and the next one alike: it reads the ePDG addresses of the
// failed session, if no list is in use yet, so that the following S2bStart can try another
// address.
constexpr int kRetryAddr1 = 53764;
constexpr int kRetryAddr2 = 53963;
// Besides failing the attach, this code clears mVolteLocalAddr, so later attaches propose no local
// address until updateUsedLocalAddr sets one again.
constexpr int kLocalAddrFailed = 53766;
// Reported as ATTACH_STOPPED even when the request had not reached STATE_ATTACHED; other codes
// count as a stop only for an attached request.
constexpr int kTunnelStopped = 53773;
// When the stack refuses a stop, S2bStop chooses between this code and the next by its handover
// argument; nonzero selects this one.
constexpr int kStopRefusedHandover = 53959;
constexpr int kStopRefused = 53960;
// The negative codes are set by this service and travel in the same kStateCode field as the codes
// passed on from the stack, so a new one must not collide with either group.
constexpr int kErrNoRequest = -1;
constexpr int kErrRefused = -2;
constexpr int kErrNoLocalAddr = -3;
// Sent by NotifyTimeout when the stack accepted a stop but did not report its end before the
// kStopWaitSec timer ran out.
constexpr int kErrStopUnconfirmed = -6;
// Address lists read from the stack are cut at this many entries.
constexpr int kMaxAddrs = 16;
// Shared tail of the ePDG host names in getEpdg and of the identity realms in getIdUri.
constexpr const char* kNetworkDomain = "3gppnetwork.org";

// Indexed by event id in NotifyEventResult, so the order must follow the event numbers of
// DispatchEvent, and there must be six entries to match the 0 to 5 range check.
constexpr const char* kReplyNames[] = {VowifiKeys::kS2bStart,     VowifiKeys::kS2bStop,
                                       VowifiKeys::kS2bState,     VowifiKeys::kS2bSwitchLogin,
                                       VowifiKeys::kS2bDeleTunel, ""};

// Ties a home network to its IKE profile file. The plmn is in six-digit form, country code times
// 1000 plus network code: 234030 is country 234, network 30.
struct PlmnFile {
    int plmn;
    const char* file;
};
// Searched from the top with the first match winning, so a second row for the same PLMN would have
// no effect. The file name matters beyond getIkeProfile: getIdUri compares it with
// ike_lime_all.xml to choose the identity realm.
constexpr PlmnFile kIkeProfiles[] = {
    {520000, "ike_true.xml"},         {520004, "ike_true.xml"},
    {510009, "ike_smartfren.xml"},    {510028, "ike_smartfren.xml"},
    {234030, "ike_ee.xml"},           {234033, "ike_ee.xml"},
    {234008, "ike_ee.xml"},           {214003, "ike_orange_sp.xml"},
    {214009, "ike_orange_sp.xml"},    {231001, "ike_orange_sk.xml"},
    {231005, "ike_orange_sk.xml"},    {216030, "ike_telekom_hu.xml"},
    {260002, "ike_telekom_pl.xml"},   {260001, "ike_plus_pl.xml"},
    {260006, "ike_play_pl.xml"},      {260098, "ike_play_pl.xml"},
    {202001, "ike_cosmote_gr.xml"},   {202005, "ike_vodafone_gr.xml"},
    {426001, "ike_batelco_bh.xml"},   {216003, "ike_digi_hu.xml"},
    {226005, "ike_digi_ro.xml"},      {262001, "ike_dtag.xml"},
    {262002, "ike_vodafone_de.xml"},  {208020, "ike_bouygues_fr.xml"},
    {226010, "ike_orange_ro.xml"},    {505002, "ike_optus.xml"},
    {520005, "ike_dtac.xml"},         {520003, "ike_ais.xml"},
    {234010, "ike_o2.xml"},           {420001, "ike_stc_sa.xml"},
    {420004, "ike_zain_sa.xml"},      {284005, "ike_telenor_bg.xml"},
    {284003, "ike_vivacom_bg.xml"},   {238002, "ike_telenor_dk.xml"},
    {502152, "ike_ytlc_my.xml"},      {502016, "ike_digi_my.xml"},
    {502153, "ike_unifi_my.xml"},     {250001, "ike_mts_ru.xml"},
    {250002, "ike_megafon_ru.xml"},   {230001, "ike_tmobile_cz.xml"},
    {230002, "ike_o2_cz.xml"},        {230003, "ike_vodafone_cz.xml"},
    {230099, "ike_vodafone_cz.xml"},  {724006, "ike_vivo_br.xml"},
    {724010, "ike_vivo_br.xml"},      {724011, "ike_vivo_br.xml"},
    {724023, "ike_vivo_br.xml"},      {714001, "ike_cwp_pa.xml"},
    {204008, "ike_kpn_nl.xml"},       {204012, "ike_kpn_nl.xml"},
    {204016, "ike_tmobile_nl.xml"},   {204020, "ike_tmobile_nl.xml"},
    {466092, "ike_cht_tw.xml"},       {466011, "ike_cht_tw.xml"},
    {466097, "ike_twm_tw.xml"},       {466005, "ike_aptg_tw.xml"},
    {466001, "ike_fet_tw.xml"},       {466002, "ike_fet_tw.xml"},
    {466003, "ike_fet_tw.xml"},       {466006, "ike_fet_tw.xml"},
    {466007, "ike_fet_tw.xml"},       {466088, "ike_fet_tw.xml"},
    {454003, "ike_3hk_hk.xml"},       {602001, "ike_orange_eg.xml"},
    {602003, "ike_etisalat_eg.xml"},  {424002, "ike_etisalat_ae.xml"},
    {286001, "ike_turkcell_tr.xml"},  {286002, "ike_vodafone_tr.xml"},
    {286003, "ike_telekom_tr.xml"},   {418066, "ike_newroz_iq.xml"},
    {639003, "ike_airtel_all.xml"},   {621020, "ike_airtel_all.xml"},
    {639002, "ike_safaricom_ke.xml"}, {452004, "ike_viettel_vn.xml"},
    {365840, "ike_lime_all.xml"},     {344920, "ike_lime_all.xml"},
    {342600, "ike_lime_all.xml"},     {348170, "ike_lime_all.xml"},
    {346140, "ike_lime_all.xml"},     {366110, "ike_lime_all.xml"},
    {352110, "ike_lime_all.xml"},     {338180, "ike_lime_all.xml"},
    {354860, "ike_lime_all.xml"},     {356110, "ike_lime_all.xml"},
    {358110, "ike_lime_all.xml"},     {360110, "ike_lime_all.xml"},
    {376350, "ike_lime_all.xml"},     {364390, "ike_lime_all.xml"},
};
// Catches a row lost or added by accident while editing; a deliberate change to the table has to
// change this number as well.
static_assert(std::size(kIkeProfiles) == 88);

// The accepted types are single bits, which lets S2bStart test them against an APN's type mask
// with &. A combined value such as 3 is refused.
bool isTypeAccept(int type) { return type == 1 || type == 2 || type == 4 || type == 8; }

// A home network whose normal attach never reuses the VoLTE address without handover.
bool keepsNoVolteAddr(int plmn) {
    // The number is tested both as given and after getFullPlmn, so a match in either form counts.
    // The range includes both of its ends.
    for (int p : {plmn, getFullPlmn(plmn)})
        if (p == 466092 || p == 405840 || (p >= 405854 && p <= 405874)) return true;
    return false;
}

// Building a std::string from a null pointer is undefined behaviour, so C strings handed back by
// the stack pass through here and null becomes empty.
std::string text(const char* t) { return t != nullptr ? std::string(t) : std::string(); }

// A light test, not a parse: the text must start with a digit and must not be the unset address
// 0.0.0.0.
bool validIpv4(const std::string& a) {
    return !a.empty() && a[0] >= '0' && a[0] <= '9' && a != "0.0.0.0";
}

// Turns a missing or unspecified address into an empty string, so callers need a single empty()
// test. The unspecified address is matched as text, in the two spellings listed.
std::string validIpv6(const char* a) {
    if (a == nullptr) return {};
    std::string s(a);
    if (s.empty() || s == "0::0" || s == "::") return {};
    VLOGD("getValidIPv6 input value length[%zu]: %s, return IP addr: %s", s.size(), s.c_str(),
          s.c_str());
    return s;
}

}  // namespace

// The stack's callback is a static function without an object argument, so this pointer is how it
// reaches the service. While it is null, HandleCallback drops the report.
VowifiS2bService* VowifiS2bService::mpInst_ = nullptr;

// The newest instance takes over the stack's reports. The controler may be null: its timers and
// SendToAdapter are used only after a null test.
VowifiS2bService::VowifiS2bService(VowifiServerControler* controler)
    : VowifiService(VowifiService::S2b), mpCtrl(controler) {
    mpInst_ = this;
}

// A newer instance may already have replaced this one in mpInst_; clearing the pointer without the
// test would cut that instance off from the stack's reports.
VowifiS2bService::~VowifiS2bService() {
    if (mpInst_ == this) mpInst_ = nullptr;
}

// The handler is registered before the callback layer is initialised, so a report raised right
// away finds its receiver. The Java_ function is a JNI entry point called as a plain C function,
// hence the nulls in place of the environment and class.
void VowifiS2bService::SetCallback() {
    VLOGI("VowifiS2bService is going to set callback!");
    VowifiMtcCbRegister(MTC_CB_S2B, &VowifiS2bService::HandleCallback);
    Java_com_davuzed_lemon_callback_MtcS2bCb_initCallback(nullptr, nullptr);
}

void VowifiS2bService::DestoryCallback() {
    Java_com_davuzed_lemon_callback_MtcS2bCb_destroyCallback(nullptr, nullptr);
}

// Unpacks one adapter command and hands it to the matching S2b method. An unknown id is dropped
// silently; a missing or unreadable argument is logged and the command dropped, with no reply
// event. The S2b methods lock mMux themselves, so no lock is taken here.
void VowifiS2bService::DispatchEvent(int eventId, Json::Value& args) {
    if (eventId < 0 || eventId > 5) return;
    auto failed = [eventId] {
        VLOGW("DispatchEvent the argument parse of eventId: %d failed!", eventId);
    };
    // The commands below all need at least arg1, so empty arguments can be turned down once for
    // the whole switch.
    if (args.empty()) return failed();
    int a1 = 0, a2 = 0, a3 = 0;
    switch (eventId) {
        case 0: {
            std::string hplmn, vplmn, imsi, account, volteIp, lastEpdg;
            // The isMember test on arg10 matters because operator[] would insert a null for a
            // missing key, and jsoncpp lets null convert to false. The isConvertibleTo test
            // matters because asBool throws on a value it cannot convert.
            if (!getJsonIntValue(args, "arg1", a1) || !getJsonIntValue(args, "arg2", a2) ||
                !getJsonIntValue(args, "arg3", a3) || !getJsonStrValue(args, "arg4", hplmn) ||
                !getJsonStrValue(args, "arg5", vplmn) || !getJsonStrValue(args, "arg6", imsi) ||
                !getJsonStrValue(args, "arg7", account) ||
                !getJsonStrValue(args, "arg8", volteIp) ||
                !getJsonStrValue(args, "arg9", lastEpdg) || !args.isMember("arg10") ||
                !args["arg10"].isConvertibleTo(Json::booleanValue))
                return failed();
            S2bStart(a1, a2, a3, hplmn, vplmn, imsi, account, volteIp, lastEpdg,
                     args["arg10"].asBool());
            return;
        }
        case 1:
            if (!getJsonIntValue(args, "arg1", a1) || !getJsonIntValue(args, "arg2", a2) ||
                !getJsonIntValue(args, "arg3", a3))
                return failed();
            S2bStop(a1, a2, a3);
            return;
        case 2:
            if (!getJsonIntValue(args, "arg1", a1)) return failed();
            S2bGetState(a1);
            return;
        case 3:
            if (!getJsonIntValue(args, "arg1", a1) || !getJsonIntValue(args, "arg2", a2))
                return failed();
            S2bSwitchLogin(a1, a2);
            return;
        case 4:
            if (!getJsonIntValue(args, "arg1", a1)) return failed();
            S2bDeleteTunelIpsec(a1);
            return;
        // Brings back the SIM's answer to an earlier ATTACH_AUTH_REQ event; the text is still
        // Base64 and is decoded in S2bCalcEapAKA.
        case 5: {
            std::string answer;
            if (!getJsonIntValue(args, "arg1", a1) || !getJsonStrValue(args, "arg2", answer))
                return failed();
            S2bCalcEapAKA(a1, answer);
            return;
        }
    }
}

// ---- start ---------------------------------------------------------------------------------

void VowifiS2bService::S2bStart(int type, int subId, int netId, std::string& hplmnText,
                                std::string& vplmnText, std::string& imsi, std::string& account,
                                std::string& volteIp, std::string& lastEpdgIp, bool handover) {
    // Held for the whole start, so a stack report arriving on another thread waits until the new
    // request is in mRequests instead of being ignored as unmatched. getUsedLocalAddr and
    // updateUsedLocalAddr lock mMux again on this thread, so it has to be a recursive mutex.
    std::lock_guard lock(mMux);
    VLOGI(
        "Start attach type: %d, subId: %d, imsi: %s, hplmn: %s, vplmn: %s, handover:%d, volte IP: "
        "%s, last ePDG ip: %s",
        type, subId, imsi.c_str(), hplmnText.c_str(), vplmnText.c_str(), handover ? 1 : 0,
        volteIp.c_str(), lastEpdgIp.c_str());
    if (!isTypeAccept(type)) {
        VLOGE("Failed to start attach, please check type: %d", type);
        // mLastResult keeps the outcome of the latest command: 1 for accepted, 0 for failed, -1
        // for turned down. For a start the adapter cannot tell the last two apart, as
        // NotifyEventResult sends kErrRefused for both.
        mLastResult = -1;
        return NotifyEventResult(0, -1, -1, type);
    }
    // Types 1 and 2 may start on their own. Types 4 and 8 need a request of the same subscription
    // to be present already, whatever its state; with mRequests empty, a start of type 4 ends here
    // with -1.
    bool allowed = type == 1 || type == 2;
    for (const auto& [id, r] : mRequests)
        if (r->mSubId == subId) allowed = true;
    if (!allowed) {
        VLOGE("Failed to start attach as an abnormal attach process");
        mLastResult = -1;
        return NotifyEventResult(0, -1, -1, type);
    }
    // Must come before getUsedLocalAddr below, so that this very start can use the new address. An
    // empty volteIp leaves the address stored earlier in place.
    if (!volteIp.empty()) updateUsedLocalAddr(volteIp);
    // atoi gives 0 for text that does not start with a number. Such a home PLMN fails isValidPLMN
    // later, and updateSettings then skips the names derived from it.
    const int hplmn = std::atoi(hplmnText.c_str());
    const int vplmn = std::atoi(vplmnText.c_str());

    // Looks for a tunnel to share: one not being stopped, with a stack session of its own (parent
    // -1), for the same IMSI, and with the wanted bit in its APN type mask. A mask of 5 serves
    // types 1 and 4 but not type 2.
    S2bRequest* existing = nullptr;
    for (const auto& [id, r] : mRequests)
        if (r->mDeleted == 0 && r->mParentSessionId == -1 && r->mImsi == imsi &&
            (r->mApn.type & type) != 0) {
            existing = r.get();
            break;
        }

    if (existing != nullptr) {
        VLOGD("S2bRequest be kept with type: %d, sessionId: %d, subId: %d, imsi: %s",
              existing->mType, existing->mSessionId, existing->mSubId, existing->mImsi.c_str());
        // A shared request has its own record and id but starts nothing in the stack, so its local
        // address stays empty. When the timer below expires, NotifyTimeout reports it as attached
        // with the addresses of the parent session.
        auto shared = std::make_unique<S2bRequest>();
        if (!shared->init(type, S2bRequest::STATE_ATTACHING, subId, hplmn, handover ? 1 : 0, imsi,
                          account, "")) {
            VLOGE("Failed to assign dummy S2bRequest values!");
            mLastResult = 0;
            return NotifyEventResult(0, 0, -1, type);
        }
        // The parent id marks the request as shared. It keeps later starts from choosing it as a
        // parent, and it lets S2bStop drop a shared request of a type other than 1 while the
        // tunnel stays up.
        shared->mParentSessionId = existing->mSessionId;
        shared->mSessionId = freeSharedSession(existing->mSessionId);
        shared->mApn.name = existing->mApn.name;
        shared->mApn.type = existing->mApn.type;
        TimerHandler* timers = mpCtrl != nullptr ? mpCtrl->GetTimerHander() : nullptr;
        if (timers != nullptr)
            shared->mTimerKey = timers->addTimer(this, kSharedDelaySec, shared->mSessionId, -1);
        VLOGD("create dummy S2bRequest sessionId: %d, type: %d!", shared->mSessionId, type);
        // The reference is to the request object, which stays where it is when its unique_ptr
        // moves into the map. It therefore remains usable after shared has become null.
        S2bRequest& r = *shared;
        // std::move is only a cast; ownership changes inside the assignment, after the key has
        // been read through shared.
        mRequests[shared->mSessionId] = std::move(shared);
        notifyS2bProgress(r);
        mLastResult = 1;
        return;
    }

    auto request = std::make_unique<S2bRequest>();
    // This value and the next may both be empty: the local address for types other than 1 or when
    // none is stored, the ePDG address while no list is in use. Empty text is passed to the stack
    // as it is.
    const std::string localAddr = getUsedLocalAddr(handover ? 1 : 0, hplmn, type);
    const std::string epdg = getNextEpdgAddr();
    if (!request->init(type, S2bRequest::STATE_ATTACHING, subId, hplmn, handover ? 1 : 0, imsi,
                       account, localAddr)) {
        VLOGE("Failed to assign S2bRequest values!");
        mLastResult = 0;
        return NotifyEventResult(0, 0, -1, type);
    }
    // Has to follow init, whose values it reads from the request, and precede Mtc_S2bStart, which
    // should find the settings already in place.
    if (configAccount(request.get(), netId, vplmn, lastEpdgIp) != 0) {
        VLOGE("Before start attach, the configAccount failed and please check!");
        mLastResult = -1;
        return NotifyEventResult(0, -1, -1, type);
    }
    VLOGD("Start the attach with the used local address: %s, ePDG: %s, index: %d",
          localAddr.c_str(), epdg.c_str(), mEpdgIndex);
    const int session =
        Mtc_S2bStart(localAddr.c_str(), account.c_str(), epdg.c_str(),
                     request->mpConfig && request->mpConfig->isWithoutInitNotify(type) ? 1 : 0);
    if (session == -1) {
        VLOGE("Failed to start the s2b attach. Please check!");
        mLastResult = 0;
        return NotifyEventResult(0, 0, -1, type);
    }
    // The stack hands out the id in Mtc_S2bStart, so the request can enter mRequests no earlier
    // than this. Later reports carry the same id and are matched by it.
    request->mSessionId = session;
    VLOGD("S2bRequest insert with type: %d, sessionId: %d, subId: %d, imsi: %s", type, session,
          subId, imsi.c_str());
    S2bRequest& r = *request;
    mRequests[session] = std::move(request);
    notifyS2bProgress(r);
    mLastResult = 1;
}

// Steps upward from the parent in multiples of kSharedSessionOffset. For parent 3 the first shared
// id is 3 plus one offset, and a second one taken while the first is in use is 3 plus two offsets.
// An id can be used again once its request is released.
int VowifiS2bService::freeSharedSession(int parent) const {
    // The stack's own ids and other shared ids must never be taken twice.
    int id = parent + kSharedSessionOffset;
    while (mRequests.contains(id)) id += kSharedSessionOffset;
    return id;
}

// ---- addressing and settings ---------------------------------------------------------------

int VowifiS2bService::configAccount(S2bRequest* request, int netId, int vplmn,
                                    std::string& lastEpdgIp) {
    if (request == nullptr) {
        VLOGE("configAccount, input S2bRequest is NULL!");
        return 1;
    }
    if (netId < 0) {
        VLOGE("invalid netId: %d, start attach process failed.", netId);
        return 1;
    }
    // loadConfig goes first because updateSettings turns down a request without mpConfig. The
    // settings are then written after the account is opened and before the client starts, so the
    // client comes up with them.
    request->loadConfig();
    if (Mtc_CliOpen(request->mAccount.c_str()) != 0) {
        VLOGE("Before start attach, open account (%s) failed.", request->mAccount.c_str());
        return 1;
    }
    if (updateSettings(request, lastEpdgIp, vplmn, netId) != 0) {
        VLOGE("Before start attach, update the settings failed. Please check!");
        return 1;
    }
    if (Mtc_CliStart() != 0) {
        VLOGE("Before start attach, start the client failed. Please check!");
        return 1;
    }
    return 0;
}

// Copies the names, the APN and the security profile of one request into the stack's settings.
// Zero means success, and configAccount gives up the start on any other value.
int VowifiS2bService::updateSettings(S2bRequest* request, std::string& lastEpdgIp, int vplmn,
                                     int netId) {
    if (request == nullptr) {
        VLOGE("Update settings, s2b request instance is NULL!");
        return 1;
    }
    if (!request->mpConfig) {
        VLOGE("Update settings, s2b request has no security config!");
        return 1;
    }
    const SecurityConfiguration& cfg = *request->mpConfig;
    const SecurityDefaultConf& p = cfg.mProfile;
    VLOGD("Update the settings before start the attach process with hplmn: %d, vplmn: %d",
          request->mHplmn, vplmn);
    // Return codes are added up rather than tested one by one, so the remaining setters still run
    // after one of them has reported an error.
    int sum = 0;
    if (isValidPLMN(request->mHplmn)) {
        const std::string nai = request->getNai();
        const std::string epdg = request->getEpdg();
        sum += Mtc_S2bDbSetIdUri(nai.c_str());
        sum += Mtc_S2bDbSetHPLMNFQDN(epdg.c_str());
        VLOGD("updateSettings idUri: %s, hplm fqdn: %s", nai.c_str(), epdg.c_str());
        // The visited name is set when the visited network differs from the home network but has
        // the same country code: home 262001 with visited 262002 qualifies, visited 208001 does
        // not.
        if (isValidPLMN(vplmn) && isDomesticRoaming(request->mHplmn, vplmn)) {
            std::string visited = request->getVisitEpdg(vplmn);
            // Fallback for a visited network for which the request gives no name. Type 2 is passed
            // on as isSos, which puts sos. in front of the host name.
            if (visited.empty()) visited = getEpdg(request->mType == 2 ? 1 : 0, vplmn);
            sum += Mtc_S2bDbSetVPLMNFQDN(visited.c_str());
            VLOGD("updateSettings vplmn fqdn: %s", visited.c_str());
        }
    }
    sum += Mtc_S2bDbSetNetId(netId);
    sum += Mtc_S2bDbSetApn(request->mApn.name.c_str());
    sum += Mtc_S2bDbSetSFQDN(p.staticIp.c_str());
    sum += Mtc_S2bDbSetFqdnPriorityValue(cfg.getFQDNPriorityType());
    sum += Mtc_S2bDbSetIDrValue(cfg.getIdentifyIDrType());
    sum += Mtc_S2bDbSetSuptPrePing(p.preTunnelEnabled);
    std::vector<std::string> pings;
    cfg.getPingAddress(pings);
    // Pads the list with empty strings, or cuts it, to exactly three entries, so the fixed indexes
    // below stay in range however many addresses were configured.
    pings.resize(3);
    sum += Mtc_S2bDbSetPreTunnelPingAddr1(pings[0].c_str());
    sum += Mtc_S2bDbSetPreTunnelPingAddr2(pings[1].c_str());
    sum += Mtc_S2bDbSetPreTunnelPingAddr3(pings[2].c_str());
    sum += Mtc_S2bDbSetUseAlarmManager(p.dpdUseAM);
    sum += Mtc_S2bDbSetUsePcscfIpv4(p.pcscfPrefIPv4);
    sum += Mtc_S2bDbSetSuptMobike(p.supportMobike);
    sum += Mtc_S2bDbSetSuptFastReauth(p.supportFastReAuth);
    sum += Mtc_S2bDbSetSuptRedirect(p.supportRedirect);
    sum += Mtc_S2bDbSetDNSIpv4(p.DNSPrefIPv4);
    sum += Mtc_S2bDbSetDNSCache(p.DNSCached);
    sum += Mtc_S2bDbSetHasProposal2(p.withProposal2);
    sum += Mtc_S2bDbSetHasEspFragment(p.withEspFragment);
    sum += Mtc_S2bDbSetIkeDscpValue(p.ikeDscp);
    sum += Mtc_S2bDbSetIkeImeiPayloadTypeValue(p.ikeImeiPayload);
    sum += Mtc_S2bDbSetEncrType(SecurityConfiguration::getEncryptType(p.encryptType));
    sum += Mtc_S2bDbSetEncrKeyLen(p.encryptKeyLength);
    sum += Mtc_S2bDbSetIntegType(SecurityConfiguration::getIntegType(p.integType));
    sum += Mtc_S2bDbSetPrfType(cfg.getPrfType());
    sum += Mtc_S2bDbSetDHType(cfg.getDhType());
    sum += Mtc_S2bDbSetEapType(cfg.getAuthType());
    sum += Mtc_S2bDbSetIpsecEncrType(SecurityConfiguration::getEncryptType(p.ipsecEncryptType));
    sum += Mtc_S2bDbSetIpsecEncrKeyLen(p.ipsecEncryptKeyLength);
    sum += Mtc_S2bDbSetIpsecIntegType(SecurityConfiguration::getIntegType(p.ipsecIntegType));
    sum += Mtc_S2bDbSetIpConfigReqType(p.ipVersion);
    sum += Mtc_S2bDbSetConfigReqType(p.confPayloadSequence.c_str());
    sum += Mtc_S2bDbSetIpsecRekeyTime(p.ipsecRekeyTimer);
    sum += Mtc_S2bDbSetIkeRekeyTime(p.ikeRekeyTimer);
    sum += Mtc_S2bDbSetIkeRekeyJitter(p.ikeJitter);
    sum += Mtc_S2bDbSetIkeReauthTime(p.reAuthTimer);
    sum += Mtc_S2bDbSetDpdTime(p.dpdTimer);
    sum += Mtc_S2bDbSetNatKeepAliveTime(p.netKeepAliveTimer);
    sum += Mtc_S2bDbSetResendTimerType(p.reTransType);
    sum += Mtc_S2bDbSetResendTime(p.reTransTimer);
    sum += Mtc_S2bDbSetResendCount(p.reTransTimes);
    // The previous ePDG address is offered to the stack only if the caller supplied one and the
    // operator profile allows caching.
    if (!lastEpdgIp.empty() && p.EPDGCached != 0) {
        sum += Mtc_S2bDbSetLastEpdgIp(lastEpdgIp.c_str());
        VLOGD("Set the last success epdg address as: %s", lastEpdgIp.c_str());
    }
    return sum;
}

// 101 is an explicit exception below the limit; otherwise the smallest accepted number is 20200,
// country 202 with network 00 in five-digit form.
bool VowifiS2bService::isValidPLMN(int plmn) {
    if (plmn == 101 || plmn > 20199) return true;
    VLOGW("the plmn: %d is invalid", plmn);
    return false;
}

// Splits by the size of the number: 23430 divides by 100 into 234 and 30, 234030 divides by 1000
// into the same pair, and 101 is set by hand to 1 and 1. On false the outputs are left untouched,
// so callers need to initialise them.
bool VowifiS2bService::getMccMnc(int plmn, int* mcc, int* mnc) {
    if (!isValidPLMN(plmn) || mcc == nullptr || mnc == nullptr) return false;
    if (plmn == 101) {
        *mcc = 1;
        *mnc = 1;
    } else if (plmn <= 100000) {
        *mcc = plmn / 100;
        *mnc = plmn % 100;
    } else {
        *mcc = plmn / 1000;
        *mnc = plmn % 1000;
    }
    return true;
}

// Equal PLMNs are no roaming at all. Both arguments should have passed isValidPLMN, as in
// updateSettings, because an invalid one leaves its country code at 0 and the comparison then
// means nothing.
bool VowifiS2bService::isDomesticRoaming(int home, int visited) {
    if (home == visited) return false;
    int homeMcc = 0, homeMnc = 0, visitMcc = 0, visitMnc = 0;
    getMccMnc(home, &homeMcc, &homeMnc);
    getMccMnc(visited, &visitMcc, &visitMnc);
    VLOGD("isDomesticRoaming get home Mcc: %d, visit Mcc: %d", homeMcc, visitMcc);
    return homeMcc == visitMcc;
}

// Builds the host name from the six-digit PLMN. A full PLMN of 334020 without isSos gives
// epdg.ims.mnc020.mcc334.pub. followed by the domain; with isSos the name starts with sos.
// instead. The three special groups do not overlap, so the order of the tests does not matter.
std::string VowifiS2bService::getEpdg(int isSos, int plmn) {
    const int full = getFullPlmn(plmn);
    const char* labels = "epdg.epc";
    if (full == 208001 || full == 208002) labels = "epdgpp.epc";
    if (full == 226030 || full == 231001 || full == 231005) labels = "epdg-test.epc";
    if (full == 334020 || full == 716010 || full == 732101) labels = "epdg.ims";
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s%s.mnc%03d.mcc%03d.pub.%s", isSos != 0 ? "sos." : "", labels,
                  full % 1000, full / 1000, kNetworkDomain);
    return buf;
}

// Only a type 1 attach may propose the VoLTE address. On the networks of keepsNoVolteAddr it does
// so in a handover alone; elsewhere handover makes no difference.
std::string VowifiS2bService::getUsedLocalAddr(int handover, int hplmn, int type) {
    std::lock_guard lock(mMux);
    if (type != 1) return {};
    if (handover == 0 && keepsNoVolteAddr(hplmn)) return {};
    return mVolteLocalAddr;
}

void VowifiS2bService::updateUsedLocalAddr(const std::string& addr) {
    std::lock_guard lock(mMux);
    mVolteLocalAddr = addr;
}

std::string VowifiS2bService::getVolteUsedLocalAddr() {
    std::lock_guard lock(mMux);
    return mVolteLocalAddr;
}

// Expects the six-digit form that getFullPlmn is used for; a five-digit number matches no row and
// falls through to the default file.
std::string VowifiS2bService::getIkeProfile(int fullPlmn) {
    for (const auto& row : kIkeProfiles)
        if (row.plmn == fullPlmn) return row.file;
    // The profile file's name is as the operator files have it: "unknow" stays as spelled.
    return "ike_unknow.xml";
}

// Number groups with a file of their own are tested before the table is searched. A full PLMN of
// 724003 ends at ike_tim.xml, while 724006 lies outside that range and gets ike_vivo_br.xml from
// the table.
std::string VowifiS2bService::getIkeConfiguration(int hplmn) {
    std::string file;
    const int full = getFullPlmn(hplmn);
    if (hplmn < 1) {
        VLOGD("Get the ike conf file for invalid hplmn: %d", hplmn);
        file = "ike_unknow.xml";
    } else if (full == 405840 || (full >= 405854 && full <= 405874)) {
        file = "ike_kastomel.xml";
    } else if (hplmn == 101 || full == 101) {
        file = "ike_spirent.xml";
    } else if ((hplmn >= 724002 && hplmn <= 724004) || (full >= 724002 && full <= 724004)) {
        file = "ike_tim.xml";
    } else {
        file = getIkeProfile(full);
    }
    return std::string(VowifiKeys::kConfigDir) + "/conf/" + file;
}

// Builds "0", the IMSI, "@" and a realm. For a full PLMN of 262001 without isSos, the realm is
// nai.epc.mnc001.mcc262. followed by the domain.
std::string VowifiS2bService::getIdUri(int isSos, const std::string& imsi, const std::string& mac,
                                       int plmn) {
    const int full = getFullPlmn(plmn);
    char labels[64];
    std::snprintf(labels, sizeof labels, "mnc%03d.mcc%03d.%s", full % 1000, full / 1000,
                  kNetworkDomain);
    // Membership is read from the profile table, so giving a PLMN the file ike_lime_all.xml also
    // changes its identity realm.
    bool lime = false;
    for (const auto& row : kIkeProfiles)
        if (row.plmn == full && std::strcmp(row.file, "ike_lime_all.xml") == 0) lime = true;
    std::string realm;
    // The order sets the precedence: isSos has an effect only in the last branch, and the MAC
    // prefix only in the middle one.
    if (lime)
        realm = std::string("ims.") + labels;
    else if (full == 334020 || full == 716010 || full == 732101)
        realm = mac + ":nai.epc." + labels;
    else
        realm = std::string(isSos != 0 ? "sos.wlan." : "nai.epc.") + labels;
    return "0" + imsi + "@" + realm;
}

// Reduces a list of attribute numbers to one of the stack's request types. Each known number sets
// a bit, so order and repeats do not matter: "10" and "21" give 0x4 | 0x10 = 0x14, which is type
// 5.
unsigned VowifiS2bService::convertConfReqType(const std::string& text) {
    constexpr std::pair<const char*, unsigned> kBits[] = {
        {"2", 0x1},      {"3", 0x2},      {"10", 0x4},     {"20", 0x8},     {"21", 0x10},
        {"16384", 0x20}, {"16386", 0x40}, {"16389", 0x80}, {"16390", 0x100}};
    constexpr std::pair<unsigned, unsigned> kTypes[] = {{0x1E, 0}, {0x186, 1}, {0x23, 2},
                                                        {0x22, 3}, {0xC6, 4},  {0x14, 5},
                                                        {0xA, 6},  {0x126, 7}, {0x82, 8}};
    unsigned bits = 0;
    // Only the first 63 characters count.
    for (const auto& token : splitTokens(text.substr(0, 63), ", ")) {
        bool known = false;
        for (const auto& [name, bit] : kBits)
            if (token == name) bits |= bit, known = true;
        if (!known) VLOGE("convert s2b configReq type: %s is unknown!", token.c_str());
    }
    // The whole mask has to match a row. A mask that is not listed yields 0, the same type as the
    // listed mask 0x1E, so the log line below is what tells them apart.
    unsigned type = 0;
    for (const auto& [map, t] : kTypes)
        if (bits == map) type = t;
    VLOGD("convert s2b configReq is bitmap: 0x%X, type: %u!", bits, type);
    return type;
}

// Sends one packet per run and returns at the first run that runTool marks as started. After five
// runs that did not start, the result is false.
bool VowifiS2bService::do_pre_ping() {
    // Run directly, not through a shell; the host is a fixed public name.
    constexpr const char* kHost = "www.example.com";
    constexpr int kTries = 5;
    for (int i = 1; i <= kTries; ++i) {
        bool started = false;
        std::string error;
        runTool(kPingTool, {"ping", "-c", "1", "-W", "1", kHost}, 3000, 512, started, error);
        if (started) return true;
        VLOGW("do_pre_ping failed, ping time: %d, error: %s", i, error.c_str());
    }
    return false;
}

std::string VowifiS2bService::getData(const std::string& rand, const std::string& autn) {
    VLOGD("Get data from rand and autn, rand: %s, autn: %s", rand.c_str(), autn.c_str());
    if (rand.empty() || autn.empty()) {
        VLOGE("Failed to get the nonce from rand and autn, as some of them is null.");
        return {};
    }
    // base64_decode is given these copies, so the caller's const strings stay untouched.
    std::string r = rand, a = autn;
    const std::string rawRand = base64_decode(r);
    const std::string rawAutn = base64_decode(a);
    // Both values must decode to at least 16 bytes before they go to the SIM. An empty result
    // tells mtcS2bCbAuthInd to fail the attach.
    if (rawRand.size() < 16 || rawAutn.size() < 16) {
        VLOGE("Failed to get the nonce from rand and autn, as some of them is too short.");
        return {};
    }
    return simAuthData(rawRand, rawAutn);
}

// ---- ePDG address store ------------------------------------------------------------------

std::string VowifiS2bService::getNextEpdgAddr() {
    if (mEpdgStore.empty()) {
        VLOGW("getNextEpdgAddr ePDG address storage is empty");
        return {};
    }
    // The value -1 means that no address list is in use, and the start then goes out with an empty
    // ePDG address.
    if (mEpdgIndex == -1) return {};
    const auto& list = mEpdgStore.begin()->second;
    if (list.empty()) return {};
    // Advances before reading and wraps at the end. With three addresses and the index at 0 after
    // storeEpdgAddrs, successive starts get entries 1, 2 and 0; with a single address the index
    // stays at 0.
    mEpdgIndex = mEpdgIndex + 1 >= static_cast<int>(list.size()) ? 0 : mEpdgIndex + 1;
    return list[static_cast<size_t>(mEpdgIndex)];
}

// Reads the addresses of a failed session into the store. Null entries are skipped, so the list
// can be shorter than the count, and a negative count gives an empty list because the loop does
// not run.
void VowifiS2bService::storeEpdgAddrs(int session) {
    mEpdgStore.erase(session);
    const int count = std::min(Mtc_S2bGetEpdgAddrCount(session), kMaxAddrs);
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) {
        const char* addr = Mtc_S2bGetEpdgAddrByIndex(session, i);
        if (addr == nullptr) {
            VLOGW("storeEpdgAddrs ePDG address %d of %d is empty!", i + 1, count);
            continue;
        }
        VLOGD("storeEpdgAddrs ePDG address %d of %d is [%s]!", i + 1, count, addr);
        list.emplace_back(addr);
    }
    VLOGD("storeEpdgAddrs ePDG address count: %d, list size: %zu done!", count, list.size());
    // Noted before the move, since the content of a moved-from vector is not something to rely on.
    const bool any = !list.empty();
    mEpdgStore[session] = std::move(list);
    // Moves the index from -1 to 0 when called from mtcS2bCbS2bFailed, which marks the list as in
    // use. With an empty list the index stays at -1, so a later retry code reads the addresses
    // again.
    if (any) ++mEpdgIndex;
}

// The index goes back to -1 only if this session really had a list, so a call for an unrelated
// session does not disturb the rotation.
void VowifiS2bService::resetEpdgAddrs(int session) {
    if (mEpdgStore.erase(session) > 0) mEpdgIndex = -1;
}

void VowifiS2bService::resetEpdgAddrs() {
    mEpdgStore.clear();
    mEpdgIndex = -1;
}

// ---- callbacks ---------------------------------------------------------------------------

void VowifiS2bService::HandleCallback(unsigned id, unsigned session, unsigned code, unsigned value,
                                      std::string& text1, std::string& text2, std::string& text3) {
    (void)value;
    (void)text3;
    // A report that arrives when no service is registered is dropped here.
    VowifiS2bService* self = mpInst_;
    if (self == nullptr) return;
    const int s = static_cast<int>(session);
    switch (id) {
        case 0:
            self->mtcS2bCbS2bOk(s);
            return;
        case 1:
            self->mtcS2bCbS2bFailed(s, static_cast<int>(code));
            return;
        case 2:
            // For this id the two texts are the RAND and AUTN of the network's challenge, both
            // Base64.
            self->mtcS2bCbAuthInd(s, text1, text2);
            return;
        case 3:
            self->mtcS2bCbSimAuthInd(s, text1);
            return;
        default:
            // Log readers match this text: "recevied" stays as spelled.
            VLOGW("MtcS2bService recevied unsupported callback Id: %u, ignore it!", id);
            return;
    }
}

// Completes an attach: remembers the ePDG address that worked, marks the request as attached and
// reports its addresses. A report for an id not in mRequests is logged and ignored.
void VowifiS2bService::mtcS2bCbS2bOk(int session) {
    std::lock_guard lock(mMux);
    VLOGD("Get the s2b attach success callback. sessionId: %d", session);
    mEpdgStore.erase(session);
    S2bRequest* r = findRequest(session);
    if (r == nullptr) {
        VLOGW("Ignore this s2b success callback since it can't match s2b request: %d", session);
        return;
    }
    if (r->mValid == 0) {
        VLOGW("s2bAttachSuccess, the S2bRequest sessionId: %d is invalid!", session);
        return;
    }
    mLastEpdgAddr = text(Mtc_S2bGetLastEpdgIp(session));
    VLOGD("Get the last success epdg address: %s", mLastEpdgAddr.c_str());
    r->mState = S2bRequest::STATE_ATTACHED;
    // r must not be used after this call, because notifyS2bAttachSuccess releases the request when
    // the session has no usable local address.
    notifyS2bAttachSuccess(*r, session);
}

// The stack reports both a failed attach and the end of a running tunnel here; the request's state
// and the code decide which event goes out. In both cases the request is released at the end,
// which also cancels a stop timer still running.
void VowifiS2bService::mtcS2bCbS2bFailed(int session, int code) {
    std::lock_guard lock(mMux);
    VLOGD("Get the s2b attach failed callback. sessionId: %d, stateCode: %d", session, code);
    if (code == kRetryAddr1 || code == kRetryAddr2) {
        // Read only when no list is in use, so a further retry code continues the rotation instead
        // of starting it over. It comes before the request lookup because the store is keyed by
        // session id and does not need the request.
        if (mEpdgIndex == -1) storeEpdgAddrs(session);
    } else {
        mEpdgStore.erase(session);
    }
    S2bRequest* r = findRequest(session);
    if (r == nullptr) {
        VLOGW("Ignore this s2b failed callback since it can't match s2b request: %d", session);
        return;
    }
    if (r->mState == S2bRequest::STATE_ATTACHED || code == kTunnelStopped) {
        cancelTimer(*r);
        notifyS2bResult(ATTACH_STOPPED, VowifiKeys::kAttachStopped, session, code);
    } else {
        notifyS2bResult(ATTACH_FAILED, VowifiKeys::kAttachFailed, session, code);
        if (code == kLocalAddrFailed) {
            mVolteLocalAddr.clear();
            VLOGD("Attach failed caused by internal address failure, clear local ip.");
        }
    }
    releaseS2bRequest(session);
}

// First half of the authentication exchange: turns the network's challenge into a nonce and sends
// it to the adapter. The second half is S2bCalcEapAKA, which hands the adapter's answer to the
// stack.
void VowifiS2bService::mtcS2bCbAuthInd(int session, const std::string& rand,
                                       const std::string& autn) {
    std::lock_guard lock(mMux);
    VLOGD("To get the auth response from SIM. sessionId: %d, rand: %s, auth: %s", session,
          rand.c_str(), autn.c_str());
    if (findRequest(session) == nullptr) {
        VLOGW("Ignore this s2b authInd callback since it can't match s2b request: %d", session);
        return;
    }
    const std::string nonce = getData(rand, autn);
    if (nonce.empty()) {
        VLOGE("Can not get challenge response from nonce null input.");
        // Without a nonce no answer could come back from the adapter, so the attach is failed at
        // once and the request released.
        notifyS2bResult(ATTACH_FAILED, VowifiKeys::kAttachFailed, session, kErrRefused);
        releaseS2bRequest(session);
        return;
    }
    mArgs.addArg(VowifiKeys::kSessionId, static_cast<int32_t>(session));
    mArgs.addArg(VowifiKeys::kSecAkanonce, nonce);
    sendEvent(ATTACH_AUTH_REQ, VowifiKeys::kAttachAuthReq);
}

void VowifiS2bService::mtcS2bCbSimAuthInd(int session, const std::string& rand) {
    VLOGD("Get the sim auth ind callback. sessionId: %d, rand: %s", session, rand.c_str());
}

// Decodes the SIM's answer, splits it into IK, CK, RES and AUTS and passes them to the stack. The
// session id is not looked up in mRequests; the stack's return code decides the result.
void VowifiS2bService::S2bCalcEapAKA(int session, std::string& answer) {
    std::lock_guard lock(mMux);
    VLOGI("Recv calculated EapAKA response sessionId: %d", session);
    AuthResult auth;
    auth.parseAuthResult(base64_decode(answer));
    VLOGD("Get the challenge response for the session: %d, tag: %d", session, auth.mTag);
    const int rc = Mtc_S2bAuthEnterAka(session, auth.mIk.c_str(), auth.mCk.c_str(),
                                       auth.mRes.c_str(), auth.mAuts.c_str());
    int result = 1;
    if (rc != 0) {
        VLOGW("S2bCalcEapAKA, handle request sessionId: %d failed", session);
        result = 0;
    }
    mLastResult = result;
    NotifyEventResult(5, result, -1, -1);
}

// ---- stop, state and the other commands ------------------------------------------------

void VowifiS2bService::S2bStop(int session, int handover, int isForce) {
    std::lock_guard lock(mMux);
    VLOGI("Stop attach for session: %d, handover: %d, isForce: %d", session, handover, isForce);
    // Ends as 1 for accepted, 0 when the stack refused a stop, or -1 for an unknown session; the
    // branches at the end turn it into events.
    int result = 1;
    int lastTried = session;
    bool atOnce = false;
    // Collects the matching ids first and looks each one up again before stopping it, so a request
    // erased during the loop invalidates neither the iteration nor a pointer.
    auto stopAll = [&](auto&& selected) {
        std::vector<int> sessions;
        for (const auto& [id, r] : mRequests)
            if (selected(*r)) sessions.push_back(id);
        for (int id : sessions) {
            S2bRequest* r = findRequest(id);
            if (r == nullptr) continue;
            lastTried = id;
            const int attaching = r->mState == S2bRequest::STATE_ATTACHING ? 1 : 0;
            // Set before the stack is called, so that a later S2bStart no longer picks this
            // request as a tunnel to share.
            r->mDeleted = 1;
            if (Mtc_S2bStop(id, handover, attaching) != 0) result = 0;
        }
    };
    // A forced stop ignores the session argument: it forgets the stored ePDG addresses, asks the
    // stack to stop every request and reports the end without waiting for confirmation.
    if (isForce != 0) {
        resetEpdgAddrs();
        stopAll([](const S2bRequest&) { return true; });
        atOnce = true;
    } else {
        S2bRequest* r = findRequest(session);
        if (r == nullptr) {
            VLOGW("Ignore this s2b stop since it can't match s2b request: %d", session);
            result = -1;
        } else if (r->mType == 1) {
            // A type 1 attach carries the others of its subscription. If subscription 1 has type 1
            // on session 7 and type 4 on session 8, stopping 7 stops both, while requests of other
            // subscriptions stay.
            const int subId = r->mSubId;
            VLOGD("S2bStop on normal attach will remove all s2b attaches of subId: %d!", subId);
            stopAll([subId](const S2bRequest& q) { return q.mSubId == subId; });
        } else if (r->mParentSessionId != -1) {
            VLOGD("S2bStop on attach type: %d of shared size: %zu, just remove and reply success!",
                  r->mType, mRequests.size());
            // The tunnel belongs to the parent session, so nothing is stopped in the stack. r is
            // invalid after this line.
            releaseS2bRequest(session);
            atOnce = true;
        } else {
            r->mDeleted = 1;
            if (Mtc_S2bStop(session, handover, r->mState == S2bRequest::STATE_ATTACHING ? 1 : 0) ==
                0) {
                // Looked up again instead of reusing r, which would dangle if the stop had already
                // led to the release of the request. The timer bounds the wait for the stack's
                // report and ends in NotifyTimeout.
                if (S2bRequest* again = findRequest(session)) {
                    TimerHandler* timers = mpCtrl != nullptr ? mpCtrl->GetTimerHander() : nullptr;
                    if (timers != nullptr)
                        again->mTimerKey = timers->addTimer(this, kStopWaitSec, session, -1);
                }
            } else {
                VLOGW("Execute the s2b stop action failed!");
                result = 0;
            }
        }
    }
    mLastResult = result;
    if (result == -1) {
        // Two events go out for an unknown session: the reply to the command, then ATTACH_STOPPED,
        // so the adapter can close a session it still believes to be open.
        NotifyEventResult(1, -1, session, -1);
        notifyS2bResult(ATTACH_STOPPED, VowifiKeys::kAttachStopped, session, kErrNoRequest);
    } else if (result == 0) {
        // The adapter learns from the reply too that the stop did not go through.
        NotifyEventResult(1, 0, lastTried, -1);
        notifyS2bResult(ATTACH_STOPPED, VowifiKeys::kAttachStopped, lastTried,
                        handover != 0 ? kStopRefusedHandover : kStopRefused);
        releaseS2bRequest(lastTried);
    } else if (atOnce) {
        // Here ATTACH_STOPPED itself serves as the answer, and no separate reply is sent.
        notifyS2bResult(ATTACH_STOPPED, VowifiKeys::kAttachStopped, session, kStoppedAtOnce);
    } else {
        // Says only that the stop was accepted. ATTACH_STOPPED follows later, from the stack's
        // report or from NotifyTimeout where a timer was set.
        NotifyEventResult(1, 1, session, -1);
    }
}

// The timer id is the session id. What expiry means depends on the parent: a request without one
// has waited too long for its stop to be confirmed, while a shared one has reached the moment to
// be reported as attached.
void VowifiS2bService::NotifyTimeout(int timerId, int evntId) {
    std::lock_guard lock(mMux);
    VLOGI("S2bService handle the timeout message, sessionId: %d, evntId: %d", timerId, evntId);
    S2bRequest* r = findRequest(timerId);
    if (r == nullptr) {
        VLOGW("Ignore s2b notify timeout as can't found the matched s2b request: %d", timerId);
        return;
    }
    // The timer has fired, so its key is forgotten first; otherwise releaseS2bRequest would try to
    // remove it.
    r->mTimerKey = -1;
    if (r->mParentSessionId == -1) {
        // With no confirmation from the stack, the IPsec state is deleted directly before the stop
        // is reported and the request dropped.
        Mtc_S2bDeleteIpsec(timerId, 0);
        notifyS2bResult(ATTACH_STOPPED, VowifiKeys::kAttachStopped, timerId, kErrStopUnconfirmed);
        releaseS2bRequest(timerId);
        return;
    }
    if (findRequest(r->mParentSessionId) == nullptr) {
        VLOGW("s2b notify timeout cannot find s2b request sessionId: %d, parentSessId: %d", timerId,
              r->mParentSessionId);
        return;
    }
    r->mState = S2bRequest::STATE_ATTACHED;
    // The stack knows only the parent session, so the addresses are queried there, while the event
    // carries the shared request's own id.
    notifyS2bAttachSuccess(*r, r->mParentSessionId);
}

// The state goes out in the kStateCode field of ATTACH_STATE, with -1 for an unknown session. An
// unknown session also gets a failure reply.
void VowifiS2bService::S2bGetState(int session) {
    std::lock_guard lock(mMux);
    VLOGI("S2B get state of session: %d", session);
    S2bRequest* r = findRequest(session);
    int state = -1;
    if (r == nullptr) {
        VLOGW("Ignore this s2b get state request since it can't match s2b request: %d", session);
        mLastResult = -1;
    } else {
        state = r->mState;
        mLastResult = 1;
    }
    notifyS2bResult(ATTACH_STATE, VowifiKeys::kAttachState, session, state);
    if (r == nullptr) NotifyEventResult(2, -1, session, -1);
}

void VowifiS2bService::S2bSwitchLogin(int session, int ipVer) {
    std::lock_guard lock(mMux);
    VLOGI("Switch the login IP version for the session: %d, ipVer: %d", session, ipVer);
    int result = -1;
    int type = -1;
    if (S2bRequest* r = findRequest(session)) {
        type = r->mType;
        // The argument is inverted for the stack: ipVer 1 is sent as 0 and other values as 1. The
        // stack's zero for success then becomes a result of 1.
        result = Mtc_S2bSwitchLogin(session, ipVer == 1 ? 0 : 1) == 0 ? 1 : 0;
    } else {
        VLOGW("Can not find the matched request for this session: %d", session);
    }
    mLastResult = result;
    NotifyEventResult(3, result, session, type);
}

// Deletes the IPsec state in the stack but leaves the request in mRequests, so the session can
// still be queried and stopped afterwards.
void VowifiS2bService::S2bDeleteTunelIpsec(int session) {
    std::lock_guard lock(mMux);
    VLOGI("Delete the tunel IPsec for the session: %d", session);
    int result = -1;
    int type = -1;
    if (S2bRequest* r = findRequest(session)) {
        type = r->mType;
        result = Mtc_S2bDeleteIpsec(session, 0) == 0 ? 1 : 0;
    } else {
        VLOGW("Can not find the matched request for this session: %d", session);
    }
    mLastResult = result;
    NotifyEventResult(4, result, session, type);
}

// ---- events ------------------------------------------------------------------------------

void VowifiS2bService::NotifyEventResult(int eventId, int result, int session, int type) {
    VLOGI("Notify the S2b Event result original EvntId: %d, result: %d", eventId, result);
    if (eventId < 0 || eventId > 5) return;
    // Success is passed over here except for stop and the authentication answer. A successful
    // start is announced by ATTACH_PROGRESSING instead, and a state query by ATTACH_STATE.
    if (result == 1 && eventId != 1 && eventId != 5) return;
    int code = 1;
    if (eventId == 0) code = kErrRefused;
    // For a stop the adapter gets 1 when it was accepted and 2 otherwise, so a refused stop and an
    // unknown session look the same in this reply.
    if (eventId == 1) code = result == 1 ? 1 : 2;
    mArgs.addArg(VowifiKeys::kSessionId, static_cast<int32_t>(session));
    mArgs.addArg(VowifiKeys::kStateCode, static_cast<int32_t>(code));
    mArgs.addArg(VowifiKeys::kSecS2bType, static_cast<int32_t>(type));
    sendEvent(eventId, kReplyNames[eventId]);
}

void VowifiS2bService::notifyS2bResult(int id, const char* name, int session, int code) {
    mArgs.addArg(VowifiKeys::kSessionId, static_cast<int32_t>(session));
    mArgs.addArg(VowifiKeys::kStateCode, static_cast<int32_t>(code));
    sendEvent(id, name);
}

// Tells the adapter the session id of a new request, own or shared, and with it the subscription
// and type; later events for the attach carry this id.
void VowifiS2bService::notifyS2bProgress(const S2bRequest& request) {
    mArgs.addArg(VowifiKeys::kSessionId, static_cast<int32_t>(request.mSessionId));
    mArgs.addArg(VowifiKeys::kSecSubId, static_cast<int32_t>(request.mSubId));
    mArgs.addArg(VowifiKeys::kSecS2bType, static_cast<int32_t>(request.mType));
    mArgs.addArg(VowifiKeys::kStateCode, static_cast<int32_t>(1));
    sendEvent(ATTACH_PROGRESSING, VowifiKeys::kAttachProgressing);
}

// Reports an attach with its addresses. The query id is the session the stack is asked about and
// equals the request's own id unless the request is shared. On false the request has been
// released, and the caller's reference to it is dead.
bool VowifiS2bService::notifyS2bAttachSuccess(S2bRequest& request, int query) {
    const int session = request.mSessionId;
    std::string local4 = text(Mtc_S2bGetVirtualIpv4Addr(query));
    if (!validIpv4(local4)) local4.clear();
    const char* v6 = nullptr;
    std::string local6;
    if (Mtc_S2bGetVirtualIpv6Addr(query, &v6) != 0)
        VLOGW("S2bGetVirtualIpv6Addr for sessId: %d failed!", query);
    else
        local6 = validIpv6(v6);
    // One address family is enough. With neither, the tunnel is of no use to the adapter, so the
    // success turns into ATTACH_FAILED.
    if (local4.empty() && local6.empty()) {
        VLOGW("s2bAttachFailed the local IP address is NULL!");
        notifyS2bResult(ATTACH_FAILED, VowifiKeys::kAttachFailed, session, kErrNoLocalAddr);
        releaseS2bRequest(session);
        return false;
    }
    std::string pcscf4, pcscf6;
    // The limit bounds the loop whatever count the stack returns. Unusable entries are skipped and
    // the rest joined with ";", so three entries with one unset give two addresses and a single
    // separator.
    const int count4 = std::min(Mtc_S2bGetPcscfIpv4LstCount(query), kMaxAddrs);
    for (int i = 0; i < count4; ++i) {
        const std::string a = text(Mtc_S2bGetPcscfIpv4AddrByIndex(query, i));
        if (!validIpv4(a)) continue;
        VLOGD("s2bAttachSuccess get p-cscf ipv4 address %d of %d [%s]!", i + 1, count4, a.c_str());
        pcscf4 += (pcscf4.empty() ? "" : ";") + a;
    }
    const int count6 = std::min(Mtc_S2bGetPcscfIpv6LstCount(query), kMaxAddrs);
    for (int i = 0; i < count6; ++i) {
        const char* p = nullptr;
        if (Mtc_S2bGetPcscfIpv6AddrByIndex(query, i, &p) != 0) continue;
        const std::string a = validIpv6(p);
        if (a.empty()) continue;
        VLOGD("s2bAttachSuccess get p-cscf ipv6 address %d of %d [%s]!", i + 1, count6, a.c_str());
        pcscf6 += (pcscf6.empty() ? "" : ";") + a;
    }
    std::string dns4 = text(Mtc_S2bGetDnsIpv4Addr(query));
    if (!validIpv4(dns4)) dns4.clear();
    const char* d6 = nullptr;
    const std::string dns6 = Mtc_S2bGetDnsIpv6Addr(query, &d6) == 0 ? validIpv6(d6) : "";
    // IPv4 is preferred when it is the only family, IPv6 when it is the only one. With both
    // present, the setting that updateSettings took from the operator profile decides.
    int prefIpv4 = 0;
    if (!local4.empty() && local6.empty()) prefIpv4 = 1;
    if (!local4.empty() && !local6.empty()) prefIpv4 = Mtc_S2bDbGetUsePcscfIpv4();
    mArgs.addArg(VowifiKeys::kSessionId, static_cast<int32_t>(session));
    mArgs.addArg(VowifiKeys::kSecApn, request.mApn.name);
    mArgs.addArg(VowifiKeys::kSecLocalIp4, local4);
    mArgs.addArg(VowifiKeys::kSecLocalIp6, local6);
    mArgs.addArg(VowifiKeys::kSecPcscfIp4, pcscf4);
    mArgs.addArg(VowifiKeys::kSecPcscfIp6, pcscf6);
    mArgs.addArg(VowifiKeys::kSecDnsIp4, dns4);
    mArgs.addArg(VowifiKeys::kSecDnsIp6, dns6);
    mArgs.addArg(VowifiKeys::kSecPrefIp4, static_cast<int32_t>(prefIpv4));
    mArgs.addArg(VowifiKeys::kSecS2bType, static_cast<int32_t>(request.mType));
    sendEvent(ATTACH_SUCCESSED, VowifiKeys::kAttachSuccessed);
    return true;
}

// Single way out for events: the text is built from mArgs under the S2b group name and handed to
// the controler, or dropped if there is none.
void VowifiS2bService::sendEvent(int eventId, const char* name) {
    std::string out = vowifiEventText(VowifiKeys::kMtcS2bGrp, eventId, name, mArgs, false);
    if (mpCtrl != nullptr) mpCtrl->SendToAdapter(out);
}

// mRequests keeps ownership. The pointer is good until the request is released, so it should be
// fetched again after calls that may do that.
S2bRequest* VowifiS2bService::findRequest(int session) {
    auto it = mRequests.find(session);
    return it == mRequests.end() ? nullptr : it->second.get();
}

// Cancels the timer before erasing, so that no expiry is left pending for an id that may be given
// out again. An unknown id is ignored, which makes a second release harmless.
void VowifiS2bService::releaseS2bRequest(int session) {
    auto it = mRequests.find(session);
    if (it == mRequests.end()) return;
    cancelTimer(*it->second);
    mRequests.erase(it);
}

// A negative key means no timer is running. The key is reset in either case, so calling this
// twice, as the stop path of mtcS2bCbS2bFailed does, removes the timer once.
void VowifiS2bService::cancelTimer(S2bRequest& request) {
    TimerHandler* timers = mpCtrl != nullptr ? mpCtrl->GetTimerHander() : nullptr;
    if (timers != nullptr && request.mTimerKey >= 0) timers->removeTimer(request.mTimerKey);
    request.mTimerKey = -1;
}

}  // namespace zelk_vowifi

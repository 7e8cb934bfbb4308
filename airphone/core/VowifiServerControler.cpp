/*
 * Owns the services, the stack's callback receivers, the timer and the loaded libraries, and
 * carries messages between them and the adapter. Start builds all of this and Stop takes it down
 * in an order that leaves no caller with a deleted object. HandlerMsg takes commands as JSON
 * texts, and Route logs each one with its credentials masked and passes it to the service its
 * group names. Answers and events go back through SendToAdapter, which needs a connection from
 * SetConnection.
 */
#include "VowifiServerControler.h"

#include <dlfcn.h>
#include <json/reader.h>

#include <array>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "AccountSettings.h"
#include "AsyncTask.h"
#include "TimerHandler.h"
#include "VowifiCallService.h"
#include "VowifiConnServer.h"
#include "VowifiJsonArgs.h"
#include "VowifiJsonHelper.h"
#include "VowifiKeys.h"
#include "VowifiLog.h"
#include "VowifiMtcCallCb.h"
#include "VowifiMtcConfCb.h"
#include "VowifiRegService.h"
#include "VowifiS2bService.h"
#include "VowifiSmsService.h"
#include "VowifiTonePlayer.h"
#include "VowifiUtService.h"

namespace zelk_vowifi {

namespace {

// Arguments whose values never reach the log: the account password and the SIM's
// authentication answers (they carry RES, CK and IK).
struct Credential {
    const char* group;
    int eventId;
    const char* arg;
};
// A command is matched by group, event and argument name together. A new command that carries a
// secret needs its own row here, and the array's size must grow with it.
constexpr std::array<Credential, 4> kCredentials{{
    {VowifiKeys::kMtcRegGrp, 2, "arg6"},   // account password
    {VowifiKeys::kMtcRegGrp, 99, "arg2"},  // the SIM's AKA answer
    {VowifiKeys::kMtcS2bGrp, 5, "arg2"},   // the SIM's EAP-AKA answer
    {VowifiKeys::kMtcUtGrp, 17, "arg2"},   // the SIM's GBA answer
}};

// The mask has one length for every value, so the log does not show how long the hidden text is.
constexpr const char* kMask = "******";

bool parseCommand(const std::string& text, Json::Value& root) {
    // The reader is built on the first call and then kept, which saves building it for each
    // command.
    static const std::unique_ptr<Json::CharReader> reader = [] {
        Json::CharReaderBuilder builder;
        return std::unique_ptr<Json::CharReader>(builder.newCharReader());
    }();
    std::string errors;
    // A text such as [1] is valid JSON but is refused here, because Route looks up members by name
    // and that needs an object.
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors) && root.isObject();
}

// The command as it may be logged: the text itself, or with credential values masked.
std::string loggableText(const Json::Value& root, const std::string& text, const std::string& group,
                         int eventId) {
    const Json::Value& args = root[VowifiKeys::kArgs];
    if (!args.isObject()) return text;
    Json::Value masked;
    for (const auto& c : kCredentials) {
        if (group != c.group || eventId != c.eventId || !args.isMember(c.arg)) continue;
        // The command is copied only when a row matches. Until then masked is null, which also
        // tells the code below that nothing had to be hidden.
        if (masked.isNull()) masked = root;
        // For event 2 of the registration group, arg6 becomes ****** in the copy, while the other
        // arguments and the command that is executed keep their values.
        masked[VowifiKeys::kArgs][c.arg] = kMask;
    }
    if (masked.isNull()) return text;
    std::string out = vowifiFastText(masked);
    // FastWriter ends its text with a newline, which the log record does not need.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Unregisters a receiver of the stack's callbacks, then deletes it.
template <class Receiver>
void destroyReceiver(Receiver*& receiver) {
    if (receiver == nullptr) return;
    receiver->DestoryCallback();
    delete receiver;
    // The parameter is a reference, so the controller's own member becomes null. Route's null
    // tests and a repeated Stop depend on that.
    receiver = nullptr;
}

}  // namespace

VowifiServerControler::VowifiServerControler() = default;

VowifiServerControler::~VowifiServerControler() {
    // A host that deletes a started controller gets it stopped first.
    if (mpTimer != nullptr || mpCallSrv != nullptr) Stop();
}

// The position here is also the index into mLibs, and the number that Stop logs: 0 is
// libavatar.so.
constexpr const char* kLibraries[VowifiServerControler::kLibraryCount] = {
    "libavatar.so", "libzmf.so", "libmme_jrtc.so", "liblemon.so"};

// Stop is the counterpart that frees these objects and clears their pointers, so it has to run
// before another Start.
void VowifiServerControler::Start() {
    VLOGI("Control start is beginning...");
    mpCallSrv = new VowifiCallService(this);
    mpRegSrv = new VowifiRegService(this);
    mpSmsSrv = new VowifiSmsService(this);
    mpS2bSrv = new VowifiS2bService(this);
    mpUtSrv = new VowifiUtService(this);
    mpCallCb = new VowifiMtcCallCb(this);
    mpConfCb = new VowifiMtcConfCb(this);
    mpTimer = new TimerHandler();
    // Made here, before any command or callback can ask for it, so that nobody finds it
    // half built.
    mpSettings = new AccountSettings();

    for (int i = 0; i < kLibraryCount; ++i) {
        // RTLD_NOW resolves the symbols at once, so a missing one is reported here and not at some
        // later call. A library that fails leaves its entry null and the start goes on.
        mLibs[i] = ::dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
        if (mLibs[i] == nullptr)
            VLOGE("Start, dlopen library %s failed error: %s, to be existing...", kLibraries[i],
                  ::dlerror());
    }
    VLOGI("Control load service libraries is done!");

    mpCallSrv->InitService();
    VLOGI("Control initial service configure is done!");

    mpTimer->startHandler();
    VLOGI("Control start timer service is done!");

    // Callbacks are set last, because the stack may call as soon as it knows a receiver, and by
    // then the services, timer and settings must exist.
    mpCallCb->SetCallback();
    mpConfCb->SetCallback();
    mpRegSrv->SetCallback();
    mpSmsSrv->SetCallback();
    mpS2bSrv->SetCallback();
    mpUtSrv->SetCallback();
    VLOGI("Control set callback is done!");
    VLOGI("Control start is done!");
}

void VowifiServerControler::Stop() {
    // Log readers match this text: "stoping" stays as spelled.
    VLOGI("Control is stoping...");
    // Nothing may reach a service once it is deleted: no timeout, no audio task, no
    // callback of the stack.
    if (mpTimer != nullptr) mpTimer->stopHandler();
    AsyncTask::JoinAll();
    destroyReceiver(mpCallCb);
    destroyReceiver(mpConfCb);
    destroyReceiver(mpRegSrv);
    destroyReceiver(mpSmsSrv);
    destroyReceiver(mpS2bSrv);
    destroyReceiver(mpUtSrv);
    // Start sets no callback on the call service, so a plain delete is enough.
    delete mpCallSrv;
    mpCallSrv = nullptr;
    // The timer was stopped at the top but is deleted only now, so GetTimerHander still returns a
    // valid object while the services are being destroyed.
    delete mpTimer;
    mpTimer = nullptr;
    // This is null unless GetTonePlayer was called, and deleting null does nothing.
    delete mpTonePlayer;
    mpTonePlayer = nullptr;
    delete mpSettings;
    mpSettings = nullptr;
    // The libraries go last, once nothing of theirs can be running.
    for (int i = 0; i < kLibraryCount; ++i) {
        if (mLibs[i] == nullptr) continue;
        VLOGD("Stop, dlclose library: %d %p...", i, mLibs[i]);
        ::dlclose(mLibs[i]);
        // Cleared so that a second Stop does not close the same handle again.
        mLibs[i] = nullptr;
    }
    VLOGI("Control stop is done!");
}

TimerHandler* VowifiServerControler::GetTimerHander() { return mpTimer; }

VowifiTonePlayer* VowifiServerControler::GetTonePlayer() {
    // Fetched on first use, unlike the objects that Start makes. The controller deletes it in Stop
    // all the same.
    if (mpTonePlayer == nullptr) mpTonePlayer = VowifiTonePlayer::GetInstance();
    return mpTonePlayer;
}

// Null after Stop, so callers have to test the result as SosConfig2Adapter does.
AccountSettings* VowifiServerControler::GetSettingsHnd() { return mpSettings; }

// The connection is borrowed: Stop does not delete it, and it must outlive its use here. With
// null, both SendToAdapter overloads return false.
void VowifiServerControler::SetConnection(VowifiConnServer* connection) { mpConn = connection; }

// Works through the waiting commands until GetNextCmd has no more. A command that fails to parse
// is skipped, and those after it still run.
void VowifiServerControler::HandlerMsg() {
    std::string text;
    while (GetNextCmd(text)) {
        Json::Value root;
        if (!parseCommand(text, root)) {
            // The text is never logged: it may hold credentials that cannot be masked.
            VLOGW("HandlerMsg: the Json input parse failed!");
            VLOGD("HandlerMsg: skipped %zu characters", text.size());
            continue;
        }
        Route(root, text);
    }
    ClearBuffer();
}

void VowifiServerControler::Route(const Json::Value& root, const std::string& text) {
    // Indexing a const value yields null for a missing member and adds nothing to root.
    const Json::Value& groupValue = root[VowifiKeys::kGroupId];
    const Json::Value& eventValue = root[VowifiKeys::kEventId];
    // JsonCpp converts null to 0, so a missing eventId passes as event 0, whereas a text such as
    // "5" does not convert and the command is refused.
    const bool typesOk = (groupValue.isNull() || groupValue.isString()) &&
                         eventValue.isConvertibleTo(Json::intValue);
    const std::string group = groupValue.isString() ? groupValue.asString() : std::string();
    // The type is tested again because asInt throws on a value it cannot convert, and this line is
    // outside the try block.
    const int eventId = eventValue.isConvertibleTo(Json::intValue) ? eventValue.asInt() : 0;
    // Logged before the types are judged, so that a refused command leaves a record too.
    VLOGI("--> Control to execute: %s", loggableText(root, text, group, eventId).c_str());
    // A copy, because the handlers take their arguments by non-const reference while root is
    // const. Missing arguments become null, which is allowed.
    Json::Value args = root.isMember(VowifiKeys::kArgs) ? root[VowifiKeys::kArgs] : Json::Value();
    if (!typesOk || !(args.isNull() || args.isObject())) {
        VLOGW("HandlerMsg: groupId=%s, eventId=%d has members of a wrong type, skip it!",
              group.c_str(), eventId);
        return;
    }
    // An exception from a handler, such as JsonCpp's on a wrong type, ends this command only; the
    // loop in HandlerMsg goes on with the next.
    try {
        auto noService = [&] {
            VLOGW("HandlerMsg: groupId=%s, eventId=%d has no service, skip it!", group.c_str(),
                  eventId);
        };
        if (group == VowifiKeys::kMtcCallGrp) {
            mpCallSrv != nullptr ? mpCallSrv->DispatchEvent(eventId, args) : noService();
        } else if (group == VowifiKeys::kMtcRegGrp) {
            mpRegSrv != nullptr ? mpRegSrv->DispatchEvent(eventId, args) : noService();
        } else if (group == VowifiKeys::kMtcSmsGrp) {
            mpSmsSrv != nullptr ? mpSmsSrv->DispatchEvent(eventId, args) : noService();
        } else if (group == VowifiKeys::kMtcS2bGrp) {
            mpS2bSrv != nullptr ? mpS2bSrv->DispatchEvent(eventId, args) : noService();
        } else if (group == VowifiKeys::kMtcUtGrp) {
            mpUtSrv != nullptr ? mpUtSrv->DispatchEvent(eventId, args) : noService();
        } else if (group == VowifiKeys::kMtcSysGrp) {
            // The system group has no service of its own; the controller answers it.
            DispatchEvent(eventId, args);
        } else {
            VLOGW("HandlerMsg: groupId=%s, eventId=%d is unknown!", group.c_str(), eventId);
        }
    } catch (const std::exception& e) {
        VLOGE("HandlerMsg: groupId=%s, eventId=%d failed: %s, skip it!", group.c_str(), eventId,
              e.what());
    }
}

// Event 1 is the only one handled. It needs both arg1 and arg2, and its answer is sent by
// SosConfig2Adapter.
void VowifiServerControler::DispatchEvent(int eventId, Json::Value& args) {
    if (eventId != 1) {
        VLOGW("ServiceCtrl eventId: %d is not supported, skip it!", eventId);
        return;
    }
    std::string mcc;
    std::string mnc;
    // Numbers convert to text as well, so 460 is read as "460", but a code with a leading zero has
    // to come as a text to keep it.
    if (args.empty() || !getJsonStrValue(args, "arg1", mcc) ||
        !getJsonStrValue(args, "arg2", mnc)) {
        VLOGW("ServiceCtrl arg list of eventId: %d is incorrect, skip it!", 1);
        return;
    }
    SosConfig2Adapter(mcc, mnc);
}

void VowifiServerControler::SosConfig2Adapter(std::string& mcc, std::string& mnc) {
    AccountSettings* settings = GetSettingsHnd();
    if (settings == nullptr) {
        VLOGW("SosConfig2Adapter cannot allocate account settings pointer!");
        return;
    }
    std::vector<bool> flags;
    std::vector<int> values;
    // The sizes are tested after the load has filled both lists and before flags[0] to flags[5]
    // and values[0] are read, since indexing past the end of a vector is undefined.
    if (!settings->loadSosConfig(mcc, mnc, flags, values) || flags.size() < 6 || values.empty()) {
        VLOGW("SosConfig2Adapter load sos config failed!");
        return;
    }
    // The call service needs the first flag itself, apart from the copy that goes to the adapter.
    if (mpCallSrv != nullptr) mpCallSrv->setSosWithLocation(flags[0]);
    VowifiJsonArgs args;
    // Indexing a vector<bool> gives a proxy object; the cast makes it a plain bool for the bool
    // overload.
    args.addArg(VowifiKeys::kSosWithLcl, static_cast<bool>(flags[0]));
    args.addArg(VowifiKeys::kSosAsNormal, static_cast<bool>(flags[1]));
    args.addArg(VowifiKeys::kSosRmS2b, static_cast<bool>(flags[2]));
    args.addArg(VowifiKeys::kConfUserInvon202, static_cast<bool>(flags[3]));
    args.addArg(VowifiKeys::kCsfbNoResp, static_cast<bool>(flags[4]));
    args.addArg(VowifiKeys::kCsfbNotifyUser, static_cast<bool>(flags[5]));
    args.addArg(VowifiKeys::kUtSupportBits, static_cast<int32_t>(values[0]));
    Json::Value event;
    // The answer carries the same group and event id as the command that asked for it.
    event[VowifiKeys::kGroupId] = VowifiKeys::kMtcSysGrp;
    event[VowifiKeys::kEventId] = 1;
    args.takeArgs(event[VowifiKeys::kArgs]);
    std::string text = vowifiStyledText(event);
    SendToAdapter(text);
    VLOGD("** the using software is version: %s!", VowifiKeys::kVersion);
}

bool VowifiServerControler::SendToAdapter(std::string& text) {
    if (mpConn == nullptr) {
        VLOGE("SendToAdapter: no connection, send failed!");
        return false;
    }
    // The record of the whole text, written as it stands: no formatting pass over it, and
    // put together in a buffer each sending thread keeps.
    static constexpr std::string_view kRecordHead = "<-- SendToAdapter: \n";
    thread_local std::string record;
    // assign reuses the buffer's memory, so a thread allocates again only for a record longer than
    // those before.
    record.assign(kRecordHead).append(text);
    __android_log_write(ANDROID_LOG_INFO, VOWIFI_TAG, record.c_str());
    return mpConn->Send(text);
}

bool VowifiServerControler::SendToAdapter(const char* text, unsigned length) {
    if (mpConn == nullptr) {
        VLOGE("SendToAdapter: no connection, send failed!");
        return false;
    }
    // The precision limits the output to length bytes, so text needs no terminating NUL, and a
    // null pointer is logged as an empty text.
    VLOGI("<-- SendToAdapter: size <%d>\n%.*s", static_cast<int>(length),
          text != nullptr ? static_cast<int>(length) : 0, text != nullptr ? text : "");
    return mpConn->Send(text, length);
}

}  // namespace zelk_vowifi

/*
 * Executes numbered call, conference and video commands on the media stack and answers with JSON
 * events. DispatchEvent checks the number, reads the arguments and calls one handler; the handler
 * calls the stack, stores the outcome in mLastResult and passes it to a Notify method, which fills
 * the shared mpArgs under mMux and sends the event through mpCtrl. The stack reports success as 0
 * in most calls while results here use 1, and takeStatus converts between the two. InitService
 * prepares the directories and starts the stack.
 */
#include "VowifiCallService.h"

#include <dirent.h>
#include <lemon/mtc.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <new>

#include "../core/VowifiLog.h"
#include "AccountSettings.h"
#include "TimerHandler.h"
#include "VideoLevel.h"
#include "VowifiJsonHelper.h"
#include "VowifiKeys.h"
#include "VowifiServerControler.h"

namespace zelk_vowifi {

namespace {

// Capturing, attaching and rotating the local render all take the device name from here, so the
// three refer to the same camera for the same flag. Any nonzero value means the front one.
const char* cameraName(int isFront) {
    return isFront != 0 ? VowifiCallService::kFrontCamera : VowifiCallService::kBackCamera;
}

// Turns a null from the stack into "", so that the result can be put into a std::string and a
// single empty() test covers both kinds of failure.
const char* text(const char* t) { return t != nullptr ? t : ""; }

// Success only when every stack status is 0: a sum could hide a failure behind a negative
// status.
bool allOk(std::initializer_list<int> statuses) {
    // The statuses 1 and -1 add up to 0 but fail here. An empty list would pass, since all_of
    // holds when there is nothing to test.
    return std::all_of(statuses.begin(), statuses.end(), [](int s) { return s == 0; });
}

// Reads the members of one command's "args"; `ok` stays true only while every member
// read was present with a usable type.
struct ArgReader {
    // Held by reference, so the reader must not outlive the JSON value of the command it reads.
    const Json::Value& args;
    bool ok = true;

    int32_t i(const char* key) {
        int32_t v = 0;
        // The getter stands left of && so that it runs even after an earlier failure, and ok can
        // turn false but not true again. If arg1 is missing and arg2 is fine, the second read
        // computes true && false and ok stays false. The value returned after a failed read must
        // not be used, which is why callers test ok before acting.
        ok = getJsonIntValue(args, key, v) && ok;
        return v;
    }
    uint32_t u(const char* key) {
        uint32_t v = 0;
        ok = getJsonUIntValue(args, key, v) && ok;
        return v;
    }
    double d(const char* key) {
        double v = 0;
        ok = getJsonDoubleValue(args, key, v) && ok;
        return v;
    }
    std::string s(const char* key) {
        std::string v;
        ok = getJsonStrValue(args, key, v) && ok;
        return v;
    }
    std::vector<std::string> list(const char* key) {
        std::vector<std::string> v;
        ok = getJsonStrListValue(args, key, v) && ok;
        return v;
    }
};

// The media statistics readers, by (video, conference).
using StatFn = int (*)(unsigned);
// Function pointers for one statistic. The tables below fill them by position, so the initializers
// must keep the order video conference, video session, audio conference, audio session.
struct StatReaders {
    StatFn videoConf, videoSess, audioConf, audioSess;
    // Mind the argument order: the conference flag comes first. pick(1, 0) gives audioConf and
    // pick(0, 1) gives videoSess.
    StatFn pick(int isConference, int isVideo) const {
        if (isVideo != 0) return isConference != 0 ? videoConf : videoSess;
        return isConference != 0 ? audioConf : audioSess;
    }
};
constexpr StatReaders kLostRatio{&Mtc_ConfVideoLostRatio, &Mtc_SessVideoLostRatio,
                                 &Mtc_ConfAudioLostRatio, &Mtc_SessAudioLostRatio};
// The stack has no audio jitter of a conference: the video one of the session is read.
constexpr StatReaders kJitter{&Mtc_ConfVideoJitter, &Mtc_SessVideoJitter, &Mtc_SessVideoJitter,
                              &Mtc_SessAudioJitter};
constexpr StatReaders kRtt{&Mtc_ConfVideoRtt, &Mtc_SessVideoRtt, &Mtc_ConfAudioRtt,
                           &Mtc_SessAudioRtt};

}  // namespace

// The DTMF table follows the usual telephone-event numbering: digits stand for themselves, * is
// 10, # is 11 and A to D are 12 to 15. ConvertDtmf searches it by name.
VowifiCallService::VowifiCallService(VowifiServerControler* controler)
    : VowifiService(VowifiService::Call),
      mpCtrl(controler),
      mDtmfCodes{{"0", 0},  {"1", 1},  {"2", 2},  {"3", 3}, {"4", 4},  {"5", 5},
                 {"6", 6},  {"7", 7},  {"8", 8},  {"9", 9}, {"*", 10}, {"#", 11},
                 {"A", 12}, {"B", 13}, {"C", 14}, {"D", 15}} {
    // The nothrow form gives null on failure instead of throwing. The constructor then returns
    // before the media framework starts, and DispatchEvent tests the pointer again before it uses
    // the task.
    mpAudioTask = new (std::nothrow) AsyncTask(this, &mTaskThread);
    mpArgs = new VowifiJsonArgs();
    if (mpAudioTask == nullptr) {
        VLOGE("VowifiCallService constructor alloc pointer NULL!");
        return;
    }
    // The media framework and the video devices live as long as the call service.
    Zmf_OnIntialize();
    camdrvInit("Ovrit", 0, 0);
    renderInit();
}

VowifiCallService::~VowifiCallService() {
    // Freed in the destructor's body, while the members still exist, because the task was given
    // the address of mTaskThread. Deleting a null pointer does nothing.
    delete mpAudioTask;
    delete mpArgs;
    Zmf_OnTerminate();
    camdrvTerm();
    renderTerm();
}

// ---- life -------------------------------------------------------------------------------

int VowifiCallService::mkFullDir(const std::string& path) {
    // Creates the path from the top down, as mkdir makes one level at a time. For "/a/b/c" the
    // loop handles "/a" and "/a/b", and the final return handles the whole path. The first level
    // that fails ends the walk with its nonzero result; an empty path counts as done.
    if (path.empty()) return 0;
    auto step = [&](const std::string& sub, size_t curr, size_t pos) {
        VLOGI("mkFullDir fullPath[%s], subPath[%s] curr[%d] pos[%d]", path.c_str(), sub.c_str(),
              static_cast<int>(curr), static_cast<int>(pos));
        // Opening the directory serves as the existence test, so a level that can be opened is
        // left as it is and the handle is closed again.
        if (DIR* d = ::opendir(sub.c_str())) {
            VLOGI("mkFullDir on subPath[%s] is existing", sub.c_str());
            ::closedir(d);
            return 0;
        }
        // Owner and group get full access and others may read and enter, less whatever the process
        // umask takes away.
        const int rc = ::mkdir(sub.c_str(), 0775);
        if (rc != 0)
            VLOGE("mkFullDir on subPath[%s] of the curr[%d] failed, error %s", sub.c_str(),
                  static_cast<int>(curr), std::strerror(errno));
        return rc;
    };
    size_t curr = 0;
    // The search starts at index 1 because the slash at index 0 of an absolute path would give an
    // empty first level, which mkdir cannot create.
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        if (const int rc = step(path.substr(0, pos), curr, pos); rc != 0) return rc;
        curr = pos;
    }
    return step(path, curr, path.size());
}

// Works through fixed steps: the data directory, the log directory, the module registration and
// last Mtc_CliInit with the profile path. A failure in an earlier step returns before Mtc_CliInit,
// so the stack then stays uninitialised. The method has no return value, so a caller cannot tell
// the outcomes apart.
void VowifiCallService::InitService() {
    VLOGI("VoWifi Service application created and first initializing...");
    Mtc_CliCfgSetImsbrdEnable(1);
    const std::string data = VowifiKeys::kDataDir;
    // EEXIST is accepted here and for the log directory below: mkdir reports it when the path is
    // already there although opendir could not open it.
    if (mkFullDir(data) != 0 && errno != EEXIST) return;
    const std::string logDir = data + "/log";
    if (DIR* d = ::opendir(logDir.c_str())) {
        ::closedir(d);
    } else if (::mkdir(logDir.c_str(), 0775) != 0 && errno != EEXIST) {
        VLOGE("VoWifi Service application create LOG PATH failed, error %s", std::strerror(errno));
        return;
    }
    Mtc_CliCfgSetLogDir(logDir.c_str());
    if (Mtc_ModCmcc_Register() != 0) {
        VLOGE("Mtc_ModCmcc_Register fail!");
        return;
    }
    const std::string profiles = data + "/profiles";
    if (Mtc_CliInit(profiles.c_str()) != 0) VLOGE("Mtc CLI initial fail!");
}

bool VowifiCallService::IsTargetFileOK() {
    const std::string file = std::string(VowifiKeys::kDataDir) + "/conf/" + "security_settings.xml";
    struct stat st {};
    // Judges the file by its size and does not parse it. It must have more than 50000 bytes, so a
    // missing file and one of exactly 50000 bytes both give false.
    return ::stat(file.c_str(), &st) == 0 && st.st_size > 50000;
}

unsigned VowifiCallService::GetCookie() {
    // The first call takes the current time in seconds and later calls return the same number, so
    // the calls and conferences of this service share one cookie. Zero marks the value as not yet
    // taken.
    if (mCookie == 0) {
        timeval now{};
        ::gettimeofday(&now, nullptr);
        mCookie = static_cast<uint32_t>(now.tv_sec);
    }
    return mCookie;
}

void VowifiCallService::startAudioStream() { VLOGD("Start the audio for input and output."); }

void VowifiCallService::stopAudioStream() { VLOGD("Stop the audio for input and output."); }

void VowifiCallService::NotifyTimeout(int timerId, int evntId) {
    VLOGD("Notify timeout on timerId: %d, evntId (tmrId): %d", timerId, evntId);
    // Timers started by the kEventTimeout command carry mTimerId; an expiry under another id
    // belongs to someone else and is ignored.
    if (timerId != mTimerId) return;
    // mpArgs is shared by all events, so the lock covers both adding the argument and sending.
    // Otherwise arguments from another thread could end up in this event.
    std::lock_guard lock(mMux);
    mpArgs->addArg(VowifiKeys::kTimeoutTmrId, static_cast<int32_t>(evntId));
    send(kEventTimeout);
}

// ---- command dispatch ---------------------------------------------------------------------

void VowifiCallService::DispatchEvent(int eventId, Json::Value& args) {
    // kEventFailed is refused as a command because sendResult uses that number to report failures.
    // kEventTimeout works in both directions: as a command it starts a timer, and as an event it
    // reports the expiry.
    if (eventId < 0 || eventId == kEventFailed || eventId > kEventTimeout) {
        VLOGW("CallService eventId=%d is not supported, skip it!", eventId);
        return;
    }
    auto malformed = [eventId] {
        VLOGW("CallService arguments list of eventId=%d is incorrected, skip it!", eventId);
    };
    // These four commands read no arguments, so their args may be missing or empty. The others
    // need a non-empty object. A malformed command is logged and dropped without an event, so its
    // sender gets no answer.
    const bool withoutArgs = eventId == 0 || eventId == 1 || eventId == 40 || eventId == 48;
    if (!withoutArgs && (!args.isObject() || args.empty())) return malformed();
    // Each case reads its arguments first and tests ok once before it calls a handler, so a
    // command with one bad argument has no partial effect.
    ArgReader a{args};
    switch (eventId) {
        case 0:
        case 1:
            VLOGD("%s the audio stream on its own task.", eventId == 0 ? "Start" : "Stop");
            if (mpAudioTask == nullptr) return;
            // One task object serves both starting and stopping, so the id has to be set before
            // Execute. A nonzero return from Execute counts as a failed start, which is logged but
            // not reported in an event.
            mpAudioTask->SetTaskId(eventId == 0 ? AsyncTask::START_AUDIO : AsyncTask::STOP_AUDIO);
            if (mpAudioTask->Execute()) VLOGE("Can not start the audio task %d!", eventId);
            return;
        case 2: {
            // clir gets no value from the arguments and goes out empty, which sessCall reads as 0
            // and so picks neither of its two configured options.
            std::string peer = a.s("arg1"), cookie = a.s("arg2"), clir;
            const int audio = a.i("arg3"), video = a.i("arg4"), ussd = a.i("arg5");
            const int emergency = a.i("arg6");
            if (!a.ok) return malformed();
            sessCall(peer, clir, cookie, audio, video, ussd, emergency);
            return;
        }
        case 3: {
            const double longitude = a.d("arg1"), latitude = a.d("arg2");
            if (!a.ok) return malformed();
            sessCallSetGeolocation(longitude, latitude);
            return;
        }
        case 4:
        case 5: {
            const unsigned session = a.u("arg1");
            const int value = a.i("arg2");
            if (!a.ok) return malformed();
            eventId == 4 ? sessSetMicMute(session, value) : sessTerm(session, value);
            return;
        }
        // Commands with the same argument types share one group: the arguments are read and
        // checked once, then eventId picks the handler. A command added to such a group needs its
        // case label and a matching if; with the label alone it would be accepted and do nothing.
        case 8:
        case 10:
        case 21:
        case 23: {
            const unsigned id = a.u("arg1");
            std::string dtmf = a.s("arg2");
            if (!a.ok) return malformed();
            if (eventId == 8) sessDtmfStart(id, dtmf);
            if (eventId == 10) sessDtmfSend(id, dtmf);
            if (eventId == 21) confDtmfStart(id, dtmf);
            if (eventId == 23) confDtmfSend(id, dtmf);
            return;
        }
        case 6:
        case 7:
        case 9:
        case 14:
        case 19:
        case 20:
        case 22:
        case 25:
        case 30:
        case 33: {
            // The id names a session or a conference, depending on the command.
            const unsigned id = a.u("arg1");
            if (!a.ok) return malformed();
            if (eventId == 6) sessHold(id);
            if (eventId == 7) sessResume(id);
            if (eventId == 9) sessDtmfStop(id);
            if (eventId == 14) sessRelease(id);
            if (eventId == 19) confHold(id);
            if (eventId == 20) confResume(id);
            if (eventId == 22) confDtmfStop(id);
            if (eventId == 25) confAcceptInvite(id);
            if (eventId == 30) confRelease(id);
            if (eventId == 33) sessGetCameraCapabilities(id);
            return;
        }
        case 11: {
            const unsigned session = a.u("arg1");
            std::string cookie = a.s("arg2");
            const int audio = a.i("arg3"), video = a.i("arg4");
            if (!a.ok) return malformed();
            sessAnswer(session, cookie, audio, video);
            return;
        }
        case 12:
        case 13:
        case 49:
        case 50: {
            const unsigned session = a.u("arg1");
            const int audio = a.i("arg2"), video = a.i("arg3");
            if (!a.ok) return malformed();
            if (eventId == 12) sessUpdate(session, audio, video);
            if (eventId == 13) sessUpdateResponse(session, audio, video);
            if (eventId == 49) sendSessionModifyRequest(session, audio, video);
            if (eventId == 50) sendSessionModifyResponse(session, audio, video);
            return;
        }
        case 15:
        case 31: {
            const unsigned id = a.u("arg1"), result = a.u("arg2");
            if (!a.ok) return malformed();
            eventId == 15 ? sessUpdateSRVCCResult(id, result) : confUpdateSRVCCResult(id, result);
            return;
        }
        case 16: {
            std::vector<std::string> numbers = a.list("arg1");
            std::string cookie = a.s("arg2");
            const int video = a.i("arg3");
            if (!a.ok) return malformed();
            confCall(numbers, cookie, video);
            return;
        }
        case 17: {
            const int video = a.i("arg1");
            if (!a.ok) return malformed();
            confInit(video);
            return;
        }
        case 18: {
            const unsigned conf = a.u("arg1");
            std::string cookie = a.s("arg2");
            if (!a.ok) return malformed();
            confSetup(conf, cookie);
            return;
        }
        case 24: {
            const unsigned conf = a.u("arg1");
            std::string number = a.s("arg2");
            // Read as a signed number because confAddMembers treats negative, zero and positive
            // session ids differently.
            const int session = a.i("arg3");
            if (!a.ok) return malformed();
            confAddMembers(conf, number, session);
            return;
        }
        case 26:
        case 28: {
            const unsigned conf = a.u("arg1");
            const int value = a.i("arg2");
            if (!a.ok) return malformed();
            eventId == 26 ? confTerm(conf, value) : confSetMute(conf, value);
            return;
        }
        case 27: {
            const unsigned conf = a.u("arg1");
            std::string number = a.s("arg2");
            if (!a.ok) return malformed();
            confKickMembers(conf, number);
            return;
        }
        case 29: {
            const unsigned conf = a.u("arg1");
            std::string file = a.s("arg2");
            const int start = a.i("arg3");
            if (!a.ok) return malformed();
            confSetLocalImageForTrans(conf, file, start);
            return;
        }
        case 32: {
            const int width = a.i("arg1"), height = a.i("arg2"), rate = a.i("arg3");
            if (!a.ok) return malformed();
            sessSetCameraCapabilities(width, height, rate);
            return;
        }
        case 34:
        case 41: {
            // The third argument is the front camera flag for 34 and the rotation angle for 41.
            const int conference = a.i("arg1"), call = a.i("arg2"), third = a.i("arg3");
            if (!a.ok) return malformed();
            eventId == 34 ? cameraAttach(conference, call, third)
                          : remoteRenderRotate(conference, call, third);
            return;
        }
        case 35:
        case 36:
        case 37:
        case 42:
        case 43:
        case 45: {
            // For 42 the pair is the front camera flag and the angle; for the other commands of
            // this group it is the conference flag and the call id.
            const int first = a.i("arg1"), second = a.i("arg2");
            if (!a.ok) return malformed();
            if (eventId == 35) cameraDetach(first, second);
            if (eventId == 36) videoStart(first, second);
            if (eventId == 37) videoStop(first, second);
            if (eventId == 42) localRenderRotate(first, second);
            if (eventId == 43) remoteRenderAdd(first, second);
            if (eventId == 45) remoteRenderRemove(first, second);
            return;
        }
        case 38: {
            const int front = a.i("arg1"), width = a.i("arg2"), height = a.i("arg3");
            const int rate = a.i("arg4");
            if (!a.ok) return malformed();
            captureStart(front, width, height, rate);
            return;
        }
        case 39:
        case 44:
        case 46:
        case 47:
        case 55: {
            // The meaning depends on the command: the front camera flag for 39, 44 and 46, the
            // video level for 47 and the router state for 55.
            const int value = a.i("arg1");
            if (!a.ok) return malformed();
            if (eventId == 39) captureStop(value);
            if (eventId == 44) localRenderAdd(value);
            if (eventId == 46) localRenderRemove(value);
            if (eventId == 47) setDefaultVideoLevel(value);
            if (eventId == 55) updateDataRouterState(value);
            return;
        }
        case 40:
            captureStopAll();
            return;
        case 48:
            getDefaultVideoLevel();
            return;
        case 51:
        case 52:
        case 53: {
            const unsigned call = a.u("arg1");
            const int conference = a.i("arg2"), video = a.i("arg3");
            if (!a.ok) return malformed();
            if (eventId == 51) getMediaLostRatio(call, conference, video);
            if (eventId == 52) getMediaJitter(call, conference, video);
            if (eventId == 53) getMediaRtt(call, conference, video);
            return;
        }
        case 54: {
            const unsigned session = a.u("arg1");
            std::string message = a.s("arg2");
            if (!a.ok) return malformed();
            sendUSSDMessage(session, message);
            return;
        }
        case kEventTimeout: {
            // arg1 is a number of the sender's choice that comes back in the expiry event, and
            // arg2 is the delay in seconds.
            const int evnt = a.i("arg1"), seconds = a.i("arg2");
            if (!a.ok) return malformed();
            VLOGD("Start the timer of event %d in %d seconds.", evnt, seconds);
            // Without a controller or a timer handler no timer starts, and the command ends
            // without an event.
            TimerHandler* timers = mpCtrl != nullptr ? mpCtrl->GetTimerHander() : nullptr;
            if (timers != nullptr) timers->addTimer(this, seconds, mTimerId, evnt);
            return;
        }
        default:
            return;
    }
}

int VowifiCallService::takeStatus(int status) {
    // A stack status of 0 becomes 1 and anything else becomes 0, so -1 and 5 both end as a
    // failure. Returning the stored value lets a handler nest this call inside its Notify call.
    mLastResult = status == 0 ? 1 : 0;
    return mLastResult;
}

// ---- calls --------------------------------------------------------------------------------

int VowifiCallService::sessCall(std::string& peerNumber, std::string& clir, std::string& cookie,
                                int needAudio, int needVideo, int ussd, int isEmergency) {
    // Like the other handlers, this one returns 0 whatever happens; the outcome is in mLastResult
    // and in the event.
    VLOGD(
        "Establishing call with video or audio. peerNumber:%s, clir:%s, cookie:%s, "
        "needAudio:%s, needVideo:%s, ussd:%s",
        peerNumber.c_str(), clir.c_str(), cookie.c_str(), std::to_string(needAudio).c_str(),
        std::to_string(needVideo).c_str(), std::to_string(ussd).c_str());
    // Preset to the failure values, so that an empty or unusable number is reported with kNoId and
    // result 0 without a stack call.
    unsigned id = kNoId;
    mLastResult = 0;
    if (peerNumber.empty()) {
        VLOGE("Can not start the call for the empty number.");
    } else {
        // An emergency number goes to the stack exactly as given. Other numbers are formatted
        // first, with the second parameter set for USSD, and an empty result ends the attempt.
        const std::string uri =
            isEmergency != 0 ? peerNumber
                             : text(Mtc_UriFormatX(peerNumber.c_str(), ussd != 0 ? 1 : 0, 1));
        if (uri.empty()) {
            VLOGE("Can not format the peerNumber: %s", peerNumber.c_str());
        } else {
            // strtol gives 0 for an empty or non-numeric text, which selects no option. "1" picks
            // mClirOption1, "2" picks mClirOption2, and other numbers fall back to 0.
            const long option = std::strtol(clir.c_str(), nullptr, 10);
            const int clirOption = option == 1 ? mClirOption1 : option == 2 ? mClirOption2 : 0;
            // The location flag needs both an emergency call and mSosWithLocation, so an ordinary
            // call does not carry it.
            const int withLocation = isEmergency != 0 && mSosWithLocation ? 1 : 0;
            id = Mtc_SessCall(uri.c_str(), GetCookie(), needAudio, needVideo, ussd, withLocation,
                              clirOption);
            VLOGD("Establish the session call, id: %d", static_cast<int>(id));
            // Mtc_SessCall returns an id and not a status, so kNoId is the sign of failure and
            // takeStatus would misread it. The -1 used here is reported in the same way as 0,
            // because the Notify methods test for 1.
            mLastResult = id != kNoId ? 1 : -1;
        }
    }
    // Sent on success as well, since the sender needs the new id to address this call in later
    // commands.
    NotifyEventResult(2, mLastResult, id);
    return 0;
}

int VowifiCallService::sessCallSetGeolocation(double longitude, double latitude) {
    VLOGD("Set the geolocation, longitude: %f, latitude: %f", longitude, latitude);
    // This form of NotifyEventResult stays silent on success, so the sender hears about the
    // command only if it fails. Many of the handlers below rely on it.
    NotifyEventResult(3, takeStatus(Mtc_CallDbSetGeoLoc(longitude, latitude)));
    return 0;
}

int VowifiCallService::sessSetMicMute(unsigned sessionId, int mute) {
    VLOGD("Set the microphone mute, sessionId: %u, mute: %d", sessionId, mute);
    NotifyEventResult(4, takeStatus(Mtc_SessSetMicMute(sessionId, mute)));
    return 0;
}

int VowifiCallService::sessTerm(unsigned sessionId, int reason) {
    VLOGD("Terminate the call, sessionId: %u, reason: %d", sessionId, reason);
    // Passing the session id selects the form that also reports success, so the sender learns
    // which call was terminated.
    NotifyEventResult(5, takeStatus(Mtc_SessTerm(sessionId, reason)), sessionId);
    return 0;
}

int VowifiCallService::sessHold(unsigned sessionId) {
    VLOGD("Hold the call, sessionId: %u", sessionId);
    NotifyEventResult(6, takeStatus(Mtc_SessHold(sessionId)));
    return 0;
}

int VowifiCallService::sessResume(unsigned sessionId) {
    VLOGD("Resume the call, sessionId: %u", sessionId);
    NotifyEventResult(7, takeStatus(Mtc_SessUnhold(sessionId)));
    return 0;
}

// Shared by the start and send commands of sessions and conferences. The caller's eventId is
// passed in so that the answer carries the number of the command that was given.
int VowifiCallService::sendDtmf(int eventId, unsigned id, std::string& dtmf, bool conference) {
    VLOGD("Send the DTMF %s to the %s: %u", dtmf.c_str(), conference ? "conference" : "call", id);
    const int code = ConvertDtmf(dtmf);
    mLastResult = 0;
    // A key that ConvertDtmf does not know gives -1; the stack is then left alone and mLastResult
    // keeps the 0 set just before.
    if (code != -1) takeStatus(conference ? Mtc_ConfDtmf(id, code) : Mtc_SessDtmf(id, code));
    NotifyDtmfResult(eventId, static_cast<int>(id), mLastResult);
    return 0;
}

int VowifiCallService::sessDtmfStart(unsigned sessionId, std::string& dtmf) {
    return sendDtmf(8, sessionId, dtmf, false);
}

int VowifiCallService::sessDtmfStop(unsigned sessionId) {
    VLOGD("Stop the DTMF of the call, sessionId: %u", sessionId);
    // Start and send both run the same single stack call in sendDtmf, so there is nothing to end
    // here and the result is a plain success.
    mLastResult = 1;
    NotifyDtmfResult(9, static_cast<int>(sessionId), mLastResult);
    return 0;
}

int VowifiCallService::sessDtmfSend(unsigned sessionId, std::string& dtmf) {
    return sendDtmf(10, sessionId, dtmf, false);
}

int VowifiCallService::sessAnswer(unsigned sessionId, std::string& cookie, int needAudio,
                                  int needVideo) {
    VLOGD("Answer the call, sessionId: %u, cookie: %s, needAudio: %d, needVideo: %d", sessionId,
          cookie.c_str(), needAudio, needVideo);
    // The number from GetCookie goes to the stack; the text cookie of the command is used for the
    // log line alone.
    NotifyEventResult(11, takeStatus(Mtc_SessAnswer(sessionId, GetCookie(), needAudio, needVideo)));
    return 0;
}

int VowifiCallService::sessUpdate(unsigned sessionId, int isAudio, int isVideo) {
    VLOGD("Update the call, sessionId: %u, isAudio: %d, isVideo: %d", sessionId, isAudio, isVideo);
    // Video is passed as 0 whatever isVideo says, so this command updates the audio part.
    // sendSessionModifyRequest makes the same stack call with the video flag included.
    NotifyEventResult(12, takeStatus(Mtc_SessUpdate(sessionId, isAudio, 0)));
    return 0;
}

int VowifiCallService::sessUpdateResponse(unsigned sessionId, int isAudio, int isVideo) {
    VLOGD("Answer the update of the call, sessionId: %u, isAudio: %d, isVideo: %d", sessionId,
          isAudio, isVideo);
    // As in sessUpdate, the answer carries 0 for video; sendSessionModifyResponse is the variant
    // that passes the flag on.
    NotifyEventResult(13, takeStatus(Mtc_SessUpdateRsp(sessionId, isAudio, 0)));
    return 0;
}

int VowifiCallService::sessRelease(unsigned sessionId) {
    VLOGD("Release the call after SRVCC, sessionId: %u", sessionId);
    NotifyEventResult(14, takeStatus(Mtc_SessSRVCCRelease(sessionId)));
    return 0;
}

int VowifiCallService::sessUpdateSRVCCResult(unsigned sessionId, unsigned result) {
    VLOGD("Update the SRVCC result of the call, sessionId: %u, result: %u", sessionId, result);
    NotifyEventResult(15, takeStatus(Mtc_SessSRVCCUpdate(sessionId, result)));
    return 0;
}

int VowifiCallService::sendSessionModifyRequest(unsigned sessionId, int isAudio, int isVideo) {
    VLOGD("Modify the call, sessionId: %u, isAudio: %d, isVideo: %d", sessionId, isAudio, isVideo);
    NotifyEventResult(49, takeStatus(Mtc_SessUpdate(sessionId, isAudio, isVideo)));
    return 0;
}

int VowifiCallService::sendSessionModifyResponse(unsigned sessionId, int isAudio, int isVideo) {
    VLOGD("Answer the modification of the call, sessionId: %u, isAudio: %d, isVideo: %d", sessionId,
          isAudio, isVideo);
    NotifyEventResult(50, takeStatus(Mtc_SessUpdateRsp(sessionId, isAudio, isVideo)));
    return 0;
}

int VowifiCallService::sendUSSDMessage(unsigned sessionId, std::string& message) {
    VLOGD("Send the USSD message, sessionId: %u, message: %s", sessionId, message.c_str());
    // The message travels within the existing session, so sessionId must name a call that is
    // already set up.
    NotifyEventResult(54, takeStatus(Mtc_SessInfo(sessionId, message.c_str())));
    return 0;
}

// ---- conferences ----------------------------------------------------------------------------

int VowifiCallService::confCall(std::vector<std::string>& numbers, std::string& cookie,
                                int isVideo) {
    std::string all;
    for (const auto& n : numbers) all += n + ",";
    VLOGD("Start the conference call with numbers: %s, cookie: %s, isVideo: %d", all.c_str(),
          cookie.c_str(), isVideo);
    unsigned conf = kNoId;
    // Preset to failure, so that each early return below reports it without setting it again.
    // Until Mtc_ConfCreate succeeds the event carries kNoId as the conference id.
    mLastResult = -1;
    if (numbers.empty()) {
        VLOGE("Can not start the conference call as the phone numbers is null or empty");
        NotifyEventResult(16, mLastResult, conf);
        return 0;
    }
    conf = Mtc_ConfCreate(isVideo);
    if (conf == kNoId) {
        VLOGE("Failed to init the conference call when start the conference.");
        NotifyEventResult(16, mLastResult, conf);
        return 0;
    }
    // The participants are gathered in a list first, so that one Mtc_ConfIvtUserLst call at the
    // end can invite them together.
    const unsigned list = Mtc_PartpLstCreate(mPartpLstType);
    if (list == kNoId) {
        VLOGE("Failed to init the conference call list when start the conference.");
        NotifyEventResult(16, mLastResult, conf);
        return 0;
    }
    // One bad number ends the whole command. If the second of three cannot be formatted, the third
    // is not looked at and nobody is invited, not even the first; the failure event names the
    // conference created above.
    for (const auto& number : numbers) {
        const std::string uri = text(Mtc_UriFormatX(number.c_str(), 0, 1));
        if (uri.empty()) {
            VLOGE("Can not format the phone number: %s.", number.c_str());
            NotifyEventResult(16, mLastResult, conf);
            return 0;
        }
        // An entry pairs the number as given with its formatted URI, and kNoId means that the list
        // did not take it.
        if (Mtc_PartpLstAddPartp(list, number.c_str(), uri.c_str()) == kNoId) {
            VLOGE("Failed to add peer to the conference call list when start the conference.");
            NotifyEventResult(16, mLastResult, conf);
            return 0;
        }
    }
    // The conference id goes out on success too, as the sender needs it to hold, mute or terminate
    // the conference.
    NotifyEventResult(16, takeStatus(Mtc_ConfIvtUserLst(conf, GetCookie(), list)), conf);
    return 0;
}

int VowifiCallService::confInit(int isVideo) {
    VLOGD("Init the conference call, isVideo: %d", isVideo);
    // Creates the conference without inviting anyone. The id in the event is what confSetup and
    // confAddMembers need afterwards.
    const unsigned conf = Mtc_ConfCreate(isVideo);
    mLastResult = conf != kNoId ? 1 : -1;
    NotifyEventResult(17, mLastResult, conf);
    return 0;
}

int VowifiCallService::confSetup(unsigned confId, std::string& cookie) {
    VLOGD("Set up the conference call, confId: %u, cookie: %s", confId, cookie.c_str());
    NotifyEventResult(18, takeStatus(Mtc_ConfSetup(confId, GetCookie())));
    return 0;
}

int VowifiCallService::confHold(unsigned confId) {
    VLOGD("Hold the conference call, confId: %u", confId);
    // Holding and resuming use the same stack call; the second argument is 1 to hold and 0 to
    // resume.
    NotifyEventResult(19, takeStatus(Mtc_ConfHold(confId, 1)));
    return 0;
}

int VowifiCallService::confResume(unsigned confId) {
    VLOGD("Resume the conference call, confId: %u", confId);
    NotifyEventResult(20, takeStatus(Mtc_ConfHold(confId, 0)));
    return 0;
}

int VowifiCallService::confDtmfStart(unsigned confId, std::string& dtmf) {
    return sendDtmf(21, confId, dtmf, true);
}

int VowifiCallService::confDtmfStop(unsigned confId) {
    VLOGD("Stop the DTMF of the conference call, confId: %u", confId);
    // Makes no stack call, for the same reason as sessDtmfStop, and reports success.
    mLastResult = 1;
    NotifyDtmfResult(22, static_cast<int>(confId), mLastResult);
    return 0;
}

int VowifiCallService::confDtmfSend(unsigned confId, std::string& dtmf) {
    return sendDtmf(23, confId, dtmf, true);
}

int VowifiCallService::confAddMembers(unsigned confId, std::string& number, int sessionId) {
    VLOGD("Add the members to the conference, confId: %u, number: %s, sessionId: %d", confId,
          number.c_str(), sessionId);
    // A number takes precedence over the session id. An empty number with session 5 invites that
    // session, with 0 it succeeds without doing anything, and with -1 it fails. The preset 0 is
    // what remains for the negative id and for a number that cannot be formatted.
    mLastResult = 0;
    if (!number.empty()) {
        const std::string uri = text(Mtc_UriFormatX(number.c_str(), 0, 1));
        if (uri.empty())
            VLOGE("Can not format the phone number: %s.", number.c_str());
        else
            takeStatus(Mtc_ConfIvtUser(confId, uri.c_str()));
    } else if (sessionId > 0) {
        // The branch admits positive ids only, so the conversion to unsigned keeps the value.
        takeStatus(Mtc_ConfIvtSess(confId, static_cast<unsigned>(sessionId)));
    } else if (sessionId == 0) {
        mLastResult = 1;
    } else {
        VLOGE(
            "Can not add the members to the conference of confId: %u as the phone numbers is "
            "null or empty",
            confId);
    }
    NotifyEventResult(24, mLastResult);
    return 0;
}

int VowifiCallService::confAcceptInvite(unsigned confId) {
    VLOGD("Accept the invitation to the conference, confId: %u", confId);
    NotifyEventResult(25, takeStatus(Mtc_ConfAcpt(confId, GetCookie())));
    return 0;
}

int VowifiCallService::confTerm(unsigned confId, int reason) {
    VLOGD("Terminate the conference call, confId: %u, reason: %d", confId, reason);
    NotifyEventResult(26, takeStatus(Mtc_ConfTerm(confId, reason)));
    return 0;
}

int VowifiCallService::confKickMembers(unsigned confId, std::string& number) {
    VLOGD("Kick off the member from the conference, confId: %u, number: %s", confId,
          number.c_str());
    // Stays 0, and so reports a failure, unless the number can be formatted and the stack accepts
    // the request.
    mLastResult = 0;
    if (number.empty()) {
        VLOGE(
            "Can not kick off the members from the conference call, confId: %u as the phone "
            "numbers to kick off is null.",
            confId);
    } else {
        // Formatted with the same parameters as in confAddMembers, so that adding and removing
        // name a member in the same way.
        const std::string uri = text(Mtc_UriFormatX(number.c_str(), 0, 1));
        if (uri.empty())
            VLOGE("Can not format the phone number: %s.", number.c_str());
        else
            takeStatus(Mtc_ConfKickUser(confId, uri.c_str()));
    }
    NotifyEventResult(27, mLastResult);
    return 0;
}

int VowifiCallService::confSetMute(unsigned confId, int mute) {
    VLOGD("Set the microphone mute of the conference, confId: %u, mute: %d", confId, mute);
    NotifyEventResult(28, takeStatus(Mtc_ConfSetMicMute(confId, mute)));
    return 0;
}

int VowifiCallService::confSetLocalImageForTrans(unsigned confId, std::string& imageFile,
                                                 int start) {
    VLOGD("Send the local image to the conference, confId: %u, file: %s, start: %d", confId,
          imageFile.c_str(), start);
    // The file name matters for starting; stopping ends the transfer by conference id alone.
    // DispatchEvent still requires the file argument in both cases.
    NotifyEventResult(
        29, takeStatus(start != 0 ? Mtc_ConfVideoStartSendImageFile(confId, imageFile.c_str())
                                  : Mtc_ConfVideoStopSendImageFile(confId)));
    return 0;
}

int VowifiCallService::confRelease(unsigned confId) {
    VLOGD("Release the conference after SRVCC, confId: %u", confId);
    NotifyEventResult(30, takeStatus(Mtc_ConfSRVCCRelease(confId)));
    return 0;
}

int VowifiCallService::confUpdateSRVCCResult(unsigned confId, unsigned result) {
    VLOGD("Update the SRVCC result of the conference, confId: %u, result: %u", confId, result);
    NotifyEventResult(31, takeStatus(Mtc_ConfSRVCCUpdate(confId, result)));
    return 0;
}

// ---- video ----------------------------------------------------------------------------------

int VowifiCallService::sessSetCameraCapabilities(int width, int height, int frameRate) {
    VLOGD("Set the camera capabilities, width: %d, height: %d, frameRate: %d", width, height,
          frameRate);
    const int size = Mtc_CallDbSetVideoResolution(width, height);
    const int rate = Mtc_CallDbSetVideoFramerate(frameRate);
    // Both values are set before either status is judged, so a refused resolution does not keep
    // the frame rate from changing. A failure event can therefore follow a partly applied setting.
    mLastResult = allOk({size, rate}) ? 1 : 0;
    NotifyEventResult(32, mLastResult);
    return 0;
}

int VowifiCallService::sessGetCameraCapabilities(unsigned sessionId) {
    VLOGD("Get the camera capabilities of the call, sessionId: %u", sessionId);
    unsigned width = 0, height = 0;
    std::string size;
    // Width and height are joined with a comma, so 640 and 480 give "640,480". If the stack call
    // fails, the text stays empty and is still part of the failure event.
    if (takeStatus(Mtc_SessGetVideoLocalSize(sessionId, &width, &height)) == 1) {
        size = std::to_string(width) + "," + std::to_string(height);
        VLOGD("Get the local video size: %s.", size.c_str());
    }
    NotifyEventResult(33, mLastResult, size);
    return 0;
}

int VowifiCallService::cameraAttach(int isConference, int callId, int isFront) {
    VLOGD("Attach the camera, isConference: %d, callId: %d, isFront: %d", isConference, callId,
          isFront);
    // The command carries a signed id while the stack takes an unsigned one; isConference decides
    // whether it is looked up among conferences or sessions.
    const auto id = static_cast<unsigned>(callId);
    const char* name = cameraName(isFront);
    NotifyEventResult(34, takeStatus(isConference != 0 ? Mtc_ConfCameraAttach(id, name)
                                                       : Mtc_SessCameraAttach(id, name)));
    return 0;
}

int VowifiCallService::cameraDetach(int isConference, int callId) {
    VLOGD("Detach the camera, isConference: %d, callId: %d", isConference, callId);
    const auto id = static_cast<unsigned>(callId);
    NotifyEventResult(
        35, takeStatus(isConference != 0 ? Mtc_ConfCameraDetach(id) : Mtc_SessCameraDetach(id)));
    return 0;
}

int VowifiCallService::videoStart(int isConference, int callId) {
    VLOGD("Start the video, isConference: %d, callId: %d", isConference, callId);
    const auto id = static_cast<unsigned>(callId);
    NotifyEventResult(
        36, takeStatus(isConference != 0 ? Mtc_ConfVideoStart(id) : Mtc_SessVideoStart(id)));
    return 0;
}

int VowifiCallService::videoStop(int isConference, int callId) {
    VLOGD("Stop the video, isConference: %d, callId: %d", isConference, callId);
    const auto id = static_cast<unsigned>(callId);
    NotifyEventResult(
        37, takeStatus(isConference != 0 ? Mtc_ConfVideoStop(id) : Mtc_SessVideoStop(id)));
    return 0;
}

int VowifiCallService::captureStart(int isFront, int width, int height, int frameRate) {
    VLOGD("Start the video capture, isFront: %d, width: %d, height: %d, frameRate: %d", isFront,
          width, height, frameRate);
    const unsigned handle =
        camdrvOpen(cameraName(isFront), isFront != 0 ? 0 : 1, 0, 0, width, height, frameRate);
    // A handle of 0 means that the camera did not open. It is not stored, so the handle
    // captureStop relies on is not overwritten by a failed start.
    if (handle != 0) (isFront != 0 ? mFrontCapture : mBackCapture) = handle;
    mLastResult = handle != 0 ? 1 : 0;
    NotifyEventResult(38, mLastResult);
    return 0;
}

int VowifiCallService::captureStop(int isFront) {
    VLOGD("Stop the video capture, isFront: %d", isFront);
    // A reference, so that clearing it below clears the member of the chosen camera and not a
    // copy.
    uint32_t& handle = isFront != 0 ? mFrontCapture : mBackCapture;
    // Stopping a camera that has no open handle is reported as a failure.
    if (handle == 0) {
        if (isFront != 0)
            VLOGE("Stop running video capture device front camera but handler is 0!");
        else
            VLOGE("Stop running video capture device back camera but handler is 0!");
        mLastResult = 0;
    } else {
        // The handle is cleared before the driver is asked to stop. Even if camdrvStop fails, a
        // repeated command then finds 0 and does not pass the same handle a second time.
        const unsigned running = handle;
        handle = 0;
        takeStatus(camdrvStop(running));
    }
    NotifyEventResult(39, mLastResult);
    return 0;
}

int VowifiCallService::captureStopAll() {
    VLOGD("Stop every video capture.");
    // A camera that was not running keeps status 0, so stopping when nothing is open succeeds,
    // unlike in captureStop. Both handles are cleared whatever the driver answers.
    int front = 0, back = 0;
    if (mFrontCapture != 0) front = camdrvStop(mFrontCapture);
    if (mBackCapture != 0) back = camdrvStop(mBackCapture);
    mFrontCapture = 0;
    mBackCapture = 0;
    mLastResult = allOk({front, back}) ? 1 : 0;
    NotifyEventResult(40, mLastResult);
    return 0;
}

int VowifiCallService::remoteRenderRotate(int isConference, int callId, int angle) {
    VLOGD("Rotate the remote render, isConference: %d, callId: %d, angle: %d", isConference, callId,
          angle);
    const auto id = static_cast<unsigned>(callId);
    // The remote render goes by the name the stack gives to the conference or session. An unknown
    // id that yields no name ends as a failure, without a call to renderRotate.
    const std::string name = text(isConference != 0 ? Mtc_ConfGetName(id) : Mtc_SessGetName(id));
    if (name.empty()) {
        VLOGE("Can not get the render name to rotate render for the call %d!", callId);
        mLastResult = 0;
    } else {
        takeStatus(renderRotate(name.c_str(), angle));
    }
    NotifyEventResult(41, mLastResult);
    return 0;
}

int VowifiCallService::localRenderRotate(int isFront, int angle) {
    VLOGD("Rotate the local render, isFront: %d, angle: %d", isFront, angle);
    // The local preview is addressed by the camera's name, so no call has to exist for this.
    NotifyEventResult(42, takeStatus(renderRotate(cameraName(isFront), angle)));
    return 0;
}

// Sends no event, and neither do the three render methods that follow, so a sender must not wait
// for an answer to commands 43 to 46.
int VowifiCallService::remoteRenderAdd(int isConference, int callId) {
    VLOGD("Add the remote render, isConference: %d, callId: %d: nothing to do.", isConference,
          callId);
    return 0;
}

int VowifiCallService::localRenderAdd(int isFront) {
    VLOGD("Add the local render, isFront: %d: nothing to do.", isFront);
    return 0;
}

int VowifiCallService::remoteRenderRemove(int isConference, int callId) {
    VLOGD("Remove the remote render, isConference: %d, callId: %d: nothing to do.", isConference,
          callId);
    return 0;
}

int VowifiCallService::localRenderRemove(int isFront) {
    VLOGD("Remove the local render, isFront: %d: nothing to do.", isFront);
    return 0;
}

int VowifiCallService::setDefaultVideoLevel(int level) {
    VLOGD("Set the default video level: %d", level);
    mLastResult = 0;
    // The account settings hold the upper limit for the level; without them the command fails
    // before any stack setting is touched.
    AccountSettings* settings = mpCtrl != nullptr ? mpCtrl->GetSettingsHnd() : nullptr;
    if (settings == nullptr) {
        VLOGW("Can not load the account configuration with NULL object!");
        NotifyEventResult(47, mLastResult);
        return 0;
    }
    int used = level;
    {
        // AccountSettings is itself the lock for its fields. The inner block releases it right
        // after the read, so it is not held during the stack calls below.
        std::lock_guard hold(*settings);
        // The requested level is capped by the account's: 5 with a limit of 3 uses 3, while 2
        // stays 2.
        used = std::min(level, static_cast<int>(settings->mVideoLevel));
    }
    // A named local keeps the table alive while q is in use, as the pointer may refer to an entry
    // inside it.
    const VideoLevel levels;
    const VideoQuality* q = levels.getVideoQuailty(used);
    // A level without an entry leaves the stack's settings as they were and is reported as a
    // failure.
    if (q == nullptr) {
        VLOGW("Can not find the video quality as the media level is: %d", used);
    } else {
        VLOGD("Set the video quality: %s", q->toString().c_str());
        const int size = Mtc_CallDbSetVideoResolution(q->width, q->height);
        const int rate = Mtc_CallDbSetVideoFramerate(q->frameRate);
        const int bits = Mtc_CallDbSetVideoBitrate(q->bitRate);
        const int ars = Mtc_CallDbSetVideoArsParm(q->BrHi, q->BrLo, q->FrHi, q->FrLo);
        // The four settings are applied one after another and judged together. A failed one does
        // not undo or stop the others, so a failure can leave a mix of old and new values.
        mLastResult = allOk({size, rate, bits, ars}) ? 1 : 0;
    }
    NotifyEventResult(47, mLastResult);
    return 0;
}

int VowifiCallService::getDefaultVideoLevel() {
    VLOGD("Get the default video level.");
    unsigned width = 0, height = 0;
    if (Mtc_CallDbGetVideoResolution(&width, &height) == 0) {
        VLOGW("Failed to get the video width and height");
        mLastResult = 0;
        NotifyEventResult(48, mLastResult);
        return 0;
    }
    const auto rate = static_cast<int>(Mtc_CallDbGetVideoFramerate());
    // The reverse of setDefaultVideoLevel: the resolution and frame rate now in the stack are
    // mapped back to a level, whichever way they were set.
    const int level =
        VideoLevel().getVideoLevel(static_cast<int>(width), static_cast<int>(height), rate);
    mLastResult = 1;
    NotifyVideoLevel(48, level);
    return 0;
}

// ---- statistics and the data router -----------------------------------------------------------

int VowifiCallService::getMediaLostRatio(unsigned callId, int isConference, int isVideo) {
    VLOGD("Get the lost ratio, callId: %u, isConference: %d, isVideo: %d", callId, isConference,
          isVideo);
    const int value = kLostRatio.pick(isConference, isVideo)(callId);
    // The reading itself is returned, with -1 as the failure mark, so takeStatus would be wrong
    // here: it would take a ratio of 12 for an error. Both 0 and 12 count as success.
    mLastResult = value != -1 ? 1 : 0;
    // The value is sent in either case, so a failure event still contains the -1 under the
    // statistic's key.
    NotifyEventResult(51, mLastResult, VowifiKeys::kRtcpLose, value);
    return 0;
}

int VowifiCallService::getMediaJitter(unsigned callId, int isConference, int isVideo) {
    VLOGD("Get the jitter, callId: %u, isConference: %d, isVideo: %d", callId, isConference,
          isVideo);
    const int value = kJitter.pick(isConference, isVideo)(callId);
    // As with the lost ratio, 0 is a valid reading and -1 alone means failure.
    mLastResult = value != -1 ? 1 : 0;
    NotifyEventResult(52, mLastResult, VowifiKeys::kRtcpJitter, value);
    return 0;
}

int VowifiCallService::getMediaRtt(unsigned callId, int isConference, int isVideo) {
    VLOGD("Get the round trip time, callId: %u, isConference: %d, isVideo: %d", callId,
          isConference, isVideo);
    const int value = kRtt.pick(isConference, isVideo)(callId);
    // The same rule holds for the round trip time: any value except -1, including 0, is passed on
    // as a success.
    mLastResult = value != -1 ? 1 : 0;
    NotifyEventResult(53, mLastResult, VowifiKeys::kRtcpRtt, value);
    return 0;
}

int VowifiCallService::updateDataRouterState(int state) {
    VLOGD("Update the data router state: %d", state);
    // State 0 announces the start of a VoLTE call, 1 that of a VoWiFi call and 2 the end of a
    // call. Another state leaves the router alone and is reported as a failure.
    switch (state) {
        case 0:
            takeStatus(Mtc_ImsbrdStartVoLTECall());
            break;
        case 1:
            takeStatus(Mtc_ImsbrdStartVowifiCall());
            break;
        case 2:
            takeStatus(Mtc_ImsbrdEndCall());
            break;
        default:
            VLOGE("Shouldn't be here, the state do not support to set to data router");
            mLastResult = 0;
            break;
    }
    NotifyEventResult(55, mLastResult);
    return 0;
}

int VowifiCallService::ConvertDtmf(std::string& dtmf) {
    if (dtmf.empty()) {
        VLOGW("ConvertDtmf dtmf char is empty!");
        return -1;
    }
    // Spaces are removed from a copy, so the caller's text stays as it was. " 5 " becomes "5" and
    // gives 5, and "#" gives 11. The whole text has to match one table name, so "12", a lower case
    // "a" and a text of spaces all give -1, which lies outside the codes 0 to 15.
    std::string key = dtmf;
    key.erase(std::remove(key.begin(), key.end(), ' '), key.end());
    for (const auto& [name, code] : mDtmfCodes)
        if (name == key) return code;
    VLOGW("ConvertDtmf dtmf char has no matched type!");
    return -1;
}

// ---- events ---------------------------------------------------------------------------------

void VowifiCallService::send(int eventId) {
    // The caller must hold mMux and have added its arguments to mpArgs; this method takes no lock
    // of its own.
    Json::Value event;
    event[VowifiKeys::kGroupId] = VowifiKeys::kMtcCallGrp;
    event[VowifiKeys::kEventId] = eventId;
    // Indexing creates the args member inside the event, and takeArgs fills it in place.
    mpArgs->takeArgs(event[VowifiKeys::kArgs]);
    std::string out = vowifiStyledText(event);
    // Without a controller the event is built and then dropped.
    if (mpCtrl != nullptr) mpCtrl->SendToAdapter(out);
}

void VowifiCallService::sendResult(int eventId, bool success) {
    // A success goes out under the command's own number. A failure goes out as kEventFailed with
    // the command's number as an argument: a failed sessHold arrives as kEventFailed naming
    // function 6. The caller holds mMux and has already added any extra arguments, which are sent
    // in both cases.
    if (success) {
        mpArgs->addArg(VowifiKeys::kReturnResult, VowifiKeys::kSuccessful);
        send(eventId);
        return;
    }
    mpArgs->addArg(VowifiKeys::kFailedFunction, static_cast<int32_t>(eventId));
    mpArgs->addArg(VowifiKeys::kReturnResult, VowifiKeys::kFailed);
    send(kEventFailed);
}

void VowifiCallService::NotifyEventResult(int eventId, int result) {
    // Any result other than 1 is a failure, so the 0 from takeStatus and the -1 of the calls that
    // return ids are treated alike.
    if (result == 1) {
        VLOGD("NotifyEventResult of eventId: %d, skip it for the success result", eventId);
        return;
    }
    std::lock_guard lock(mMux);
    sendResult(eventId, false);
}

void VowifiCallService::NotifyEventResult(int eventId, int result, unsigned id) {
    if (result != 1)
        VLOGD("NotifyEventResult of eventId: %d, modify eventId for failed case", eventId);
    std::lock_guard lock(mMux);
    // Added before the outcome is looked at, so a failure event names the call too, or carries
    // kNoId when none was created.
    mpArgs->addArg(VowifiKeys::kId, static_cast<uint32_t>(id));
    sendResult(eventId, result == 1);
}

void VowifiCallService::NotifyEventResult(int eventId, int result, std::string& videoWidthHeight) {
    if (result != 1)
        VLOGD("NotifyEventResult of eventId: %d, modify eventId for failed case", eventId);
    std::lock_guard lock(mMux);
    mpArgs->addArg(VowifiKeys::kVideoWidthHeight, videoWidthHeight);
    sendResult(eventId, result == 1);
}

void VowifiCallService::NotifyEventResult(int eventId, int result, const std::string& key,
                                          int value) {
    if (result != 1)
        VLOGD("NotifyEventResult of eventId: %d, modify eventId for failed case", eventId);
    std::lock_guard lock(mMux);
    // The caller chooses the argument's name, which lets the three statistics share this method.
    // The value stays signed so that -1 arrives unchanged.
    mpArgs->addArg(key, static_cast<int32_t>(value));
    sendResult(eventId, result == 1);
}

void VowifiCallService::NotifyDtmfResult(int eventId, int id, int result) {
    std::lock_guard lock(mMux);
    // Unlike sendResult, a failure keeps the command's own event number here and differs in the
    // result text alone, so a receiver has to read that text to tell the outcomes apart.
    mpArgs->addArg(VowifiKeys::kReturnResult,
                   result == 1 ? VowifiKeys::kSuccessful : VowifiKeys::kFailed);
    mpArgs->addArg(VowifiKeys::kId, static_cast<int32_t>(id));
    send(eventId);
}

void VowifiCallService::NotifyVideoLevel(int eventId, int level) {
    std::lock_guard lock(mMux);
    mpArgs->addArg(VowifiKeys::kVideoLevel, static_cast<int32_t>(level));
    // Used once a level has been worked out, hence the fixed success; getDefaultVideoLevel reports
    // its failures through NotifyEventResult.
    sendResult(eventId, true);
}

}  // namespace zelk_vowifi

// Calls and conferences (group "mtcCallGrp"): places, answers, holds, updates and ends
// voice and video calls, builds and manages conferences, sends DTMF and USSD, drives the
// capture devices and renderers, sets and reads the video quality, reads media statistics,
// tells the data router about call state and runs a one-shot timer for the adapter. Each
// command maps to one or a few stack calls and, as a rule, to one result event; what the
// stack reports later about the calls comes through VowifiMtcCallCb and VowifiMtcConfCb.
//
//   {"groupId":"mtcCallGrp","eventId":5,"args":{"arg1":3,"arg2":0}}   end session 3
//   Mtc_SessTerm(3, 0) = 0
//   {"groupId":"mtcCallGrp","eventId":5,"args":{"id":3,"return_result":"successful"}}
//
// A failing command answers event 56 with "failed_function" set to the command's id; a
// successful command of the plain form answers nothing.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "AsyncTask.h"
#include "VowifiExport.h"
#include "VowifiJsonArgs.h"
#include "VowifiService.h"

namespace zelk_vowifi {

class VowifiServerControler;

class VOWIFI_EXPORT VowifiCallService : public VowifiService {
  public:
    // The event that reports a failed command, and the event of an expired timer.
    static constexpr int kEventFailed = 56;
    static constexpr int kEventTimeout = 57;
    static constexpr unsigned kNoId = 0xFFFFFFFFu;
    static constexpr const char* kFrontCamera = "Camera 1, Facing front, Orientation 270";
    static constexpr const char* kBackCamera = "Camera 0, Facing back, Orientation 90";

    explicit VowifiCallService(VowifiServerControler* controler);
    ~VowifiCallService() override;

    // Prepares the stack's directories and starts the stack's client; failures are only
    // logged.
    void InitService();
    void DispatchEvent(int eventId, Json::Value& args);
    void NotifyTimeout(int timerId, int evntId) override;
    void startAudioStream() override;
    void stopAudioStream() override;

    // Whether emergency calls carry the location (the operator's call settings).
    void setSosWithLocation(bool withLocation) { mSosWithLocation = withLocation; }
    // Fixed at its first use: the seconds of the real-time clock then.
    unsigned GetCookie();
    // Whether the security settings file is in place and complete.
    static bool IsTargetFileOK();
    // Creates `path` and every missing parent; 0 on success, else the failing mkdir's result.
    static int mkFullDir(const std::string& path);

    // Commands: each reports its outcome through an event and returns 0.
    int sessCall(std::string& peerNumber, std::string& clir, std::string& cookie, int needAudio,
                 int needVideo, int ussd, int isEmergency);
    int sessCallSetGeolocation(double longitude, double latitude);
    int sessSetMicMute(unsigned sessionId, int mute);
    int sessTerm(unsigned sessionId, int reason);
    int sessHold(unsigned sessionId);
    int sessResume(unsigned sessionId);
    int sessDtmfStart(unsigned sessionId, std::string& dtmf);
    int sessDtmfStop(unsigned sessionId);
    int sessDtmfSend(unsigned sessionId, std::string& dtmf);
    int sessAnswer(unsigned sessionId, std::string& cookie, int needAudio, int needVideo);
    int sessUpdate(unsigned sessionId, int isAudio, int isVideo);
    int sessUpdateResponse(unsigned sessionId, int isAudio, int isVideo);
    int sessRelease(unsigned sessionId);
    int sessUpdateSRVCCResult(unsigned sessionId, unsigned result);
    int confCall(std::vector<std::string>& numbers, std::string& cookie, int isVideo);
    int confInit(int isVideo);
    int confSetup(unsigned confId, std::string& cookie);
    int confHold(unsigned confId);
    int confResume(unsigned confId);
    int confDtmfStart(unsigned confId, std::string& dtmf);
    int confDtmfStop(unsigned confId);
    int confDtmfSend(unsigned confId, std::string& dtmf);
    int confAddMembers(unsigned confId, std::string& number, int sessionId);
    int confAcceptInvite(unsigned confId);
    int confTerm(unsigned confId, int reason);
    int confKickMembers(unsigned confId, std::string& number);
    int confSetMute(unsigned confId, int mute);
    int confSetLocalImageForTrans(unsigned confId, std::string& imageFile, int start);
    int confRelease(unsigned confId);
    int confUpdateSRVCCResult(unsigned confId, unsigned result);
    int sessSetCameraCapabilities(int width, int height, int frameRate);
    int sessGetCameraCapabilities(unsigned sessionId);
    int cameraAttach(int isConference, int callId, int isFront);
    int cameraDetach(int isConference, int callId);
    int videoStart(int isConference, int callId);
    int videoStop(int isConference, int callId);
    int captureStart(int isFront, int width, int height, int frameRate);
    int captureStop(int isFront);
    int captureStopAll();
    int remoteRenderRotate(int isConference, int callId, int angle);
    int localRenderRotate(int isFront, int angle);
    // The renderers are added and removed by the media framework itself: these do nothing.
    int remoteRenderAdd(int isConference, int callId);
    int localRenderAdd(int isFront);
    int remoteRenderRemove(int isConference, int callId);
    int localRenderRemove(int isFront);
    int setDefaultVideoLevel(int level);
    int getDefaultVideoLevel();
    int sendSessionModifyRequest(unsigned sessionId, int isAudio, int isVideo);
    int sendSessionModifyResponse(unsigned sessionId, int isAudio, int isVideo);
    int getMediaLostRatio(unsigned callId, int isConference, int isVideo);
    int getMediaJitter(unsigned callId, int isConference, int isVideo);
    int getMediaRtt(unsigned callId, int isConference, int isVideo);
    int sendUSSDMessage(unsigned sessionId, std::string& message);
    int updateDataRouterState(int state);
    // The stack's code of a DTMF text (blanks ignored), -1 when there is none.
    int ConvertDtmf(std::string& dtmf);

    // Reporting: each builds one event of its form and sends it to the adapter.
    void NotifyEventResult(int eventId, int result);
    void NotifyEventResult(int eventId, int result, unsigned id);
    void NotifyEventResult(int eventId, int result, std::string& videoWidthHeight);
    void NotifyEventResult(int eventId, int result, const std::string& key, int value);
    void NotifyDtmfResult(int eventId, int id, int result);
    void NotifyVideoLevel(int eventId, int level);

    int lastResult() const { return mLastResult; }

  private:
    // The success form of a result event carries "return_result" "successful"; the failure
    // form is event 56 with "failed_function". With mMux held.
    void sendResult(int eventId, bool success);
    // With mMux held: sends the collected arguments as event `eventId`.
    void send(int eventId);
    int sendDtmf(int eventId, unsigned id, std::string& dtmf, bool conference);
    // The last result of a stack status: 1 for 0, else 0.
    int takeStatus(int status);

    const int32_t mPartpLstType = 2;
    const int32_t mClirOption1 = 128;
    const int32_t mClirOption2 = 256;
    const int32_t mTimerId = 10;
    VowifiServerControler* mpCtrl;
    AsyncTask* mpAudioTask = nullptr;
    VowifiJsonArgs* mpArgs = nullptr;
    int32_t mLastResult = 0;
    uint32_t mCookie = 0;
    uint32_t mFrontCapture = 0;
    uint32_t mBackCapture = 0;
    bool mSosWithLocation = true;
    std::vector<std::pair<std::string, int32_t>> mDtmfCodes;
    // Serialises building one event (the collector) between the command path and the
    // timer thread.
    std::mutex mMux;
};

}  // namespace zelk_vowifi

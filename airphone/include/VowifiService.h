// Base of every service of the library: its id, the virtual slots the timer handler and
// the audio tasks call, and the one mutex that serialises all audio tasks.
#pragma once

#include <pthread.h>

#include <mutex>
#include <string>

#include "VowifiExport.h"

namespace zelk_vowifi {

class VOWIFI_EXPORT VowifiService {
  public:
    enum enumSrvId { S2b = 0, Reg = 1, Call = 2, Sms = 3, Ut = 4 };

    explicit VowifiService(enumSrvId id);
    virtual ~VowifiService();
    VowifiService(const VowifiService&) = delete;
    VowifiService& operator=(const VowifiService&) = delete;

    virtual void NotifyTimeout(int timerId, int evntId);
    virtual void startAudioStream();
    virtual void stopAudioStream();

    // Body of an audio task thread: `task` is the AsyncTask as it was when started.
    static void* RunAsyncTask(void* task);
    // The SIM's authentication command data for a base64 nonce of RAND and AUTN.
    std::string getNonceData(std::string& nonce);
    // Base64 of 16, RAND, 16, AUTN (16 bytes each): the data of the SIM's AUTHENTICATE.
    static std::string simAuthData(const std::string& rand, const std::string& autn);

    enumSrvId GetSrvId() const { return mSrvId; }

    static std::mutex mSyncMux_;

  protected:
    enumSrvId mSrvId;
    pthread_t mTaskThread{};  // where a service's audio task keeps its thread
};

}  // namespace zelk_vowifi

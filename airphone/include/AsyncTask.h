// Audio start (task 0) or stop (task 1) of a service, run on a thread of its own.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "VowifiExport.h"

namespace zelk_vowifi {

class VowifiService;

class VOWIFI_EXPORT AsyncTask {
  public:
    enum { START_AUDIO = 0, STOP_AUDIO = 1 };

    AsyncTask(VowifiService* handler, pthread_t* threadId);
    void SetTaskId(int id);
    int GetTaskId();
    VowifiService* GetHandler();
    // Starts the task's thread; true when it could not be started.
    bool Execute();
    // Waits until every audio task thread has ended.
    static void JoinAll();

  private:
    pthread_t* mpThreadId;
    int32_t mTaskId = START_AUDIO;
    VowifiService* mpHandler;
};

}  // namespace zelk_vowifi

// One thread that delivers every timeout of the library's services.
#pragma once

#include <sys/time.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "VowifiExport.h"

namespace zelk_vowifi {

class VowifiService;

class VOWIFI_EXPORT TimerHandler {
  public:
    using Clock = std::chrono::steady_clock;
    struct TimerReq_T {
        int32_t timerId;
        int32_t evntId;
        Clock::time_point expiry;
        VowifiService* reporter;
    };
    // A timer due within this many milliseconds fires at once.
    static constexpr long kEarlyFireMs = 19;

    TimerHandler();
    ~TimerHandler();
    TimerHandler(const TimerHandler&) = delete;
    TimerHandler& operator=(const TimerHandler&) = delete;

    void startHandler();
    // Cancels every pending timer and ends the timer thread (waiting for a timeout being
    // delivered); no reporter is called afterwards.
    void stopHandler();
    int32_t addTimer(VowifiService* reporter, int32_t seconds, int32_t timerId, int32_t evntId);
    int removeTimer(int key);

    void setCond();
    void run();
    static void* startRun(void* self);
    // Milliseconds from now until `t` on the monotonic clock, 0 when it is past.
    static long getExpireTime(timeval& t);

  private:
    std::thread mThread;
    std::mutex mMux;
    std::condition_variable mCond;
    int32_t mLastKey = 0;
    int32_t mWaiters = 0;
    bool mStopping = false;
    std::map<int32_t, TimerReq_T> mTimers;                   // by key
    std::set<std::pair<Clock::time_point, int32_t>> mOrder;  // by expiry, then key
};

}  // namespace zelk_vowifi

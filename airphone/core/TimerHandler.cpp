/*
 * Runs a worker thread that tells reporters when their timers expire. addTimer stores a request by
 * key in mTimers and by expiry in mOrder, and run sleeps until the earliest is due, removes it and
 * calls its reporter. Both containers are guarded by mMux and must change together. Timers can be
 * added before startHandler, but none fires until it has run.
 */
#include "TimerHandler.h"

#include <climits>
#include <ctime>

#include "VowifiLog.h"
#include "VowifiService.h"

namespace zelk_vowifi {

TimerHandler::TimerHandler() = default;

TimerHandler::~TimerHandler() { stopHandler(); }

void TimerHandler::startHandler() {
    std::lock_guard lock(mMux);
    // A second start does nothing, and neither does one after stopHandler, because mStopping stays
    // set.
    if (mThread.joinable() || mStopping) return;
    mThread = std::thread([this] { startRun(this); });
}

void TimerHandler::stopHandler() {
    {
        // The lock ends with this block, before the join: the worker needs mMux to wake from its
        // wait and see mStopping.
        std::lock_guard lock(mMux);
        mStopping = true;
        mTimers.clear();
        mOrder.clear();
        mCond.notify_all();
    }
    if (!mThread.joinable()) return;
    // A thread cannot join itself, and this one may be running stopHandler from within
    // NotifyTimeout.
    if (mThread.get_id() == std::this_thread::get_id()) {
        mThread.detach();  // stopped from a timeout: the thread ends when it returns
    } else {
        mThread.join();
    }
}

int32_t TimerHandler::addTimer(VowifiService* reporter, int32_t seconds, int32_t timerId,
                               int32_t evntId) {
    if (reporter == nullptr) {
        VLOGE("TimerHandler - addTimer failed with empty reporter, timerId: %d", timerId);
        return -1;
    }
    VLOGD("TimerHandler - addTimer timerId: %d, timesec: %d, evntId: %d", timerId, seconds, evntId);
    std::lock_guard lock(mMux);
    const auto expiry = Clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0);
    // Keys count up and are never in use twice.
    int32_t key = mLastKey;
    do {
        // After the largest value, counting restarts at 1, so a key is never 0 or negative and
        // cannot be confused with the -1 for failure.
        key = key == INT32_MAX ? 1 : key + 1;
    } while (mTimers.contains(key));
    mLastKey = key;
    mTimers.emplace(key, TimerReq_T{timerId, evntId, expiry, reporter});
    // The key is part of the entry, so two timers with the same expiry remain distinct.
    mOrder.emplace(expiry, key);
    // The new timer may be due before the one the worker is waiting for, so it has to look again.
    setCond();
    VLOGD("TimerHandler - addTimer set signal done, serviceId: %d", key);
    return key;
}

// Returns 0 if the timer was still pending and 1 if it was not, which includes one that has fired.
// Exactly one caller gets 0 for a key, and run depends on that.
int TimerHandler::removeTimer(int key) {
    std::lock_guard lock(mMux);
    auto it = mTimers.find(key);
    if (it == mTimers.end()) {
        VLOGD("TimerHandler - cannot find timer of serviceId: %d", key);
        return 1;
    }
    mOrder.erase({it->second.expiry, key});
    mTimers.erase(it);
    VLOGD("TimerHandler - found and removed timer");
    VLOGD("TimerHandler - removeTimer done, serviceId: %d", key);
    return 0;
}

void TimerHandler::setCond() {
    if (mWaiters >= 1) mCond.notify_one();
}

void TimerHandler::run() {
    std::unique_lock lock(mMux);
    // Each wait is followed by a fresh look at the queue, so early wake-ups, new timers and
    // removed ones need no special handling.
    while (!mStopping) {
        if (mOrder.empty()) {
            ++mWaiters;
            VLOGD("TimerHandler -> waitCond on _isWaiting: %d", mWaiters);
            mCond.wait(lock);
            --mWaiters;
            VLOGD("TimerHandler <- waitCond and set _isWaiting: %d", mWaiters);
            continue;
        }
        const auto [expiry, key] = *mOrder.begin();
        const long remaining = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(expiry - Clock::now()).count());
        // A timer this close to its expiry counts as due and is not waited for again.
        if (remaining > kEarlyFireMs) {
            ++mWaiters;
            VLOGD("TimerHandler -> waitCond with timeout on msec: %ld, _isWaiting: %d", remaining,
                  mWaiters);
            mCond.wait_until(lock, expiry);
            --mWaiters;
            VLOGD("TimerHandler <- waitCond with timeout, set _isWaiting: %d", mWaiters);
            continue;
        }
        // Copied, because removeTimer erases the entry before the reporter is called.
        const TimerReq_T due = mTimers.at(key);
        // removeTimer takes mMux itself, and the callback may add or remove timers, so neither can
        // run under the lock. If another thread removes the timer in this gap, removeTimer returns
        // 1 and nothing is reported.
        lock.unlock();
        if (removeTimer(key) == 0) {
            VLOGD("TimerHandler - going to NOTIFY TIMEOUT, serviceId: %d", key);
            due.reporter->NotifyTimeout(due.timerId, due.evntId);
        }
        lock.lock();
    }
}

void* TimerHandler::startRun(void* self) {
    static_cast<TimerHandler*>(self)->run();
    return nullptr;
}

// Gives the milliseconds from now until t, which must be a time on the monotonic clock; a time
// already past gives 0.
long TimerHandler::getExpireTime(timeval& t) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long ms = (t.tv_sec - now.tv_sec) * 1000L + (t.tv_usec - now.tv_nsec / 1000) / 1000;
    return ms > 0 ? ms : 0;
}

}  // namespace zelk_vowifi

// A counting semaphore whose wait has a time-out, as the connectivity tests hand over
// between their callbacks and threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

struct timed_sem {
    std::mutex mutex;
    std::condition_variable cond;
    int count = 0;
    void reset() {
        std::lock_guard lock(mutex);
        count = 0;
    }
    void post() {
        std::lock_guard lock(mutex);
        ++count;
        cond.notify_one();
    }
    // true when taken within `ms` milliseconds.
    bool wait_ms(int ms) {
        std::unique_lock lock(mutex);
        if (!cond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return count > 0; }))
            return false;
        --count;
        return true;
    }
    void wait() {
        std::unique_lock lock(mutex);
        cond.wait(lock, [&] { return count > 0; });
        --count;
    }
};

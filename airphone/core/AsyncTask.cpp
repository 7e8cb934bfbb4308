#include "AsyncTask.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "VowifiLog.h"
#include "VowifiService.h"

namespace zelk_vowifi {

namespace {

// Audio task threads, so that they can be waited for before their services go away.
struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};
std::mutex g_tasksMux;
std::list<Running> g_tasks;

// Joins the threads that have ended; called with g_tasksMux held.
void reapEnded() {
    for (auto it = g_tasks.begin(); it != g_tasks.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = g_tasks.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

AsyncTask::AsyncTask(VowifiService* handler, pthread_t* threadId)
    : mpThreadId(threadId), mpHandler(handler) {}

void AsyncTask::SetTaskId(int id) { mTaskId = id; }

int AsyncTask::GetTaskId() { return mTaskId; }

VowifiService* AsyncTask::GetHandler() { return mpHandler; }

bool AsyncTask::Execute() {
    auto snapshot = std::make_shared<AsyncTask>(*this);  // the task id as it is now
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(g_tasksMux);
    reapEnded();
    try {
        std::thread t([snapshot, done] {
            VowifiService::RunAsyncTask(snapshot.get());
            done->store(true);
        });
        if (mpThreadId != nullptr) *mpThreadId = t.native_handle();
        g_tasks.push_back(Running{std::move(t), done});
    } catch (const std::system_error& e) {
        VLOGE("AsyncTask cannot start the thread of task %d: %s", mTaskId, e.what());
        return true;
    }
    return false;
}

void AsyncTask::JoinAll() {
    std::list<Running> all;
    {
        std::lock_guard lock(g_tasksMux);
        all.swap(g_tasks);
    }
    for (auto& r : all) r.thread.join();
}

}  // namespace zelk_vowifi

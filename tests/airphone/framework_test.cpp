// The service framework in-process: the timer thread against the monotonic clock, the
// serialised audio tasks, the authentication nonce and the tone player.
#include <gtest/gtest.h>
#include <media/ToneGenerator.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AsyncTask.h"
#include "TimerHandler.h"
#include "VowifiBase64.h"
#include "VowifiService.h"
#include "VowifiTonePlayer.h"

using namespace zelk_vowifi;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// A service that records its timeouts and audio tasks.
class Recorder : public VowifiService {
  public:
    Recorder() : VowifiService(VowifiService::Call) {}

    struct Fired {
        int timerId;
        int evntId;
        Clock::time_point at;
    };
    // Runs on the timer thread. The timeout is recorded first, so a test can see it even while the
    // call is being held below.
    void NotifyTimeout(int timerId, int evntId) override {
        std::unique_lock lock(mu);
        fired.push_back({timerId, evntId, Clock::now()});
        cv.notify_all();
        if (hold && timerId == holdId) {
            entered = true;
            cv.notify_all();
            // The wait releases mu, which lets the test take it to clear hold. Since finished is
            // set only afterwards, it tells whether a held call was allowed to run to its end.
            cv.wait(lock, [&] { return !hold; });
            finished = true;
        }
        if (rearm > 0 && timerId == 100) {
            --rearm;
            // mu is released before calling back into the timer handler, so the two never nest
            // their locks here. With rearm at 3, a timer started with event 0 leads to events 1, 2
            // and 3.
            lock.unlock();
            timers->addTimer(this, 0, 100, evntId + 1);
        }
    }
    void startAudioStream() override { audio("start"); }
    void stopAudioStream() override { audio("stop"); }

    void audio(const char* what) {
        // The incremented value includes this task, so two overlapping tasks would make one of
        // them see 2. mu is taken only after the sleep; taken earlier, it would serialise the
        // tasks itself and hide an overlap.
        const int now = ++active;
        maxActive = std::max(maxActive.load(), now);
        std::this_thread::sleep_for(5ms);  // work that would overlap if tasks ran together
        --active;
        std::lock_guard lock(mu);
        tasks.emplace_back(what);
        cv.notify_all();
    }

    // The predicate runs with mu held, so it may read the guarded fields directly but must not
    // lock mu. The result is false if the predicate still fails at the deadline.
    bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds deadline = 10s) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, deadline, done);
    }

    // Guards the two vectors and the flags shared with the timer thread. The counters active and
    // maxActive are atomic because audio() updates them without it.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Fired> fired;
    std::vector<std::string> tasks;
    std::atomic<int> active{0};
    std::atomic<int> maxActive{0};
    bool hold = false;
    int holdId = -1;
    bool entered = false;
    bool finished = false;
    int rearm = 0;
    // Not owned; the Timers fixture sets it, and it is needed only when rearm is above 0.
    TimerHandler* timers = nullptr;
};

long ms_between(Clock::time_point a, Clock::time_point b) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

class Timers : public ::testing::Test {
  protected:
    void SetUp() override {
        timers.startHandler();
        rec.timers = &timers;
    }
    // The thread has to stop here, before the members go: rec is declared after timers and is
    // destroyed first, so a later timeout would reach a dead reporter.
    void TearDown() override { timers.stopHandler(); }
    TimerHandler timers;
    Recorder rec;
};

// The timers are added in the order 2, 0, 1, so firing in the order of insertion would fail. Each
// event id is ten times its timer id, which shows that the pairs stay together.
TEST_F(Timers, FireInExpiryOrderOnTime) {
    const auto start = Clock::now();
    timers.addTimer(&rec, 2, 2, 20);
    timers.addTimer(&rec, 0, 0, 0);
    timers.addTimer(&rec, 1, 1, 10);
    ASSERT_TRUE(rec.wait_for([&] { return rec.fired.size() == 3; }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rec.fired[static_cast<size_t>(i)].timerId, i);
        EXPECT_EQ(rec.fired[static_cast<size_t>(i)].evntId, i * 10);
        // For timer 2 the accepted range runs from 2000 ms less the margin to just under 2300 ms.
        const long at = ms_between(start, rec.fired[static_cast<size_t>(i)].at);
        // Due within the early-fire margin of its expiry, never later than a little after.
        EXPECT_GE(at, i * 1000 - TimerHandler::kEarlyFireMs) << "timer " << i;
        EXPECT_LT(at, i * 1000 + 300) << "timer " << i;
    }
}

// The handler may already be waiting for the expiry 30 s away, so adding the shorter timer has to
// make it look at its queue again.
TEST_F(Timers, ShortTimerAddedBehindALongOneFiresFirst) {
    const int longKey = timers.addTimer(&rec, 30, 30, 0);
    const auto start = Clock::now();
    timers.addTimer(&rec, 1, 1, 0);
    ASSERT_TRUE(rec.wait_for([&] { return rec.fired.size() == 1; }));
    EXPECT_EQ(rec.fired[0].timerId, 1);
    EXPECT_GE(ms_between(start, rec.fired[0].at), 1000 - TimerHandler::kEarlyFireMs);
    EXPECT_LT(ms_between(start, rec.fired[0].at), 1300);
    EXPECT_EQ(timers.removeTimer(longKey), 0);  // still pending
}

// removeTimer returns 0 for a pending key and 1 for one it does not find, so removing the same key
// twice gives 0 and then 1.
TEST_F(Timers, KeysOfTheSameSecondDifferByOneAndRemovedTimersNeverFire) {
    const int a = timers.addTimer(&rec, 1, 7, 0);
    const int b = timers.addTimer(&rec, 1, 8, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(timers.removeTimer(a), 0);
    EXPECT_EQ(timers.removeTimer(a), 1);
    // This timer expires after the removed one would have. Once it has fired, two entries with ids
    // 8 and 9 prove that 7 was dropped and not merely late.
    timers.addTimer(&rec, 2, 9, 0);
    ASSERT_TRUE(rec.wait_for([&] { return rec.fired.size() == 2; }));
    EXPECT_EQ(rec.fired[0].timerId, 8);
    EXPECT_EQ(rec.fired[1].timerId, 9);
}

TEST_F(Timers, RefusesANullReporterAndUnknownKeys) {
    EXPECT_EQ(timers.addTimer(nullptr, 1, 1, 1), -1);
    EXPECT_EQ(timers.removeTimer(12345), 1);
}

// A handler that kept a non-recursive lock while delivering would hang here. The first timer and
// three re-arms give four timeouts.
TEST_F(Timers, AReporterMayAddTimersFromItsTimeout) {
    rec.rearm = 3;
    timers.addTimer(&rec, 0, 100, 0);
    ASSERT_TRUE(rec.wait_for([&] { return rec.fired.size() == 4; }));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rec.fired[static_cast<size_t>(i)].evntId, i);
}

TEST_F(Timers, StopWaitsForTheTimeoutBeingDeliveredAndCancelsTheRest) {
    rec.hold = true;
    rec.holdId = 1;
    timers.addTimer(&rec, 0, 1, 0);
    timers.addTimer(&rec, 1, 2, 0);
    // The stop must not start until the timeout is inside the service; otherwise there would be no
    // delivery for it to wait for.
    ASSERT_TRUE(rec.wait_for([&] { return rec.entered; }));
    std::atomic<bool> stopped{false};
    bool finishedWhenStopped = false;
    // stopHandler blocks while the delivery is held, so it runs on its own thread and this one
    // stays free to release the hold. The value of finished is captured right after it returns.
    std::thread stopper([&] {
        timers.stopHandler();
        std::lock_guard lock(rec.mu);
        finishedWhenStopped = rec.finished;
        stopped = true;
    });
    {
        // The flag changes under mu so that the waiting callback cannot miss the notification. The
        // block also frees mu before the join, because the stopper needs it.
        std::lock_guard lock(rec.mu);
        rec.hold = false;
        rec.cv.notify_all();
    }
    stopper.join();
    EXPECT_TRUE(finishedWhenStopped);
    std::lock_guard lock(rec.mu);
    ASSERT_EQ(rec.fired.size(), 1u);  // the second timer was cancelled
}

TEST(AsyncTasks, RunOneAtATimeWithTheTaskIdOfTheirStart) {
    Recorder rec;
    pthread_t tid{};
    AsyncTask task(&rec, &tid);
    // One task object is reused and its id changed straight after each start. A task that read the
    // id late could see its successor's, and the four starts and four stops would no longer
    // balance.
    for (int i = 0; i < 8; ++i) {
        task.SetTaskId(i % 2);
        ASSERT_FALSE(task.Execute());
    }
    task.SetTaskId(7);  // unknown: logged, nothing runs
    ASSERT_FALSE(task.Execute());
    // The tasks use rec, a local, so they have to be finished before the counts are read and
    // before rec goes out of scope.
    AsyncTask::JoinAll();
    EXPECT_EQ(rec.maxActive.load(), 1);
    std::lock_guard lock(rec.mu);
    EXPECT_EQ(std::count(rec.tasks.begin(), rec.tasks.end(), "start"), 4);
    EXPECT_EQ(std::count(rec.tasks.begin(), rec.tasks.end(), "stop"), 4);
}

TEST(Nonce, RandAndAutnBecomeTheSimCommandData) {
    Recorder rec;
    std::string raw;
    // The 32 bytes 0xA0 to 0xBF are distinct, so swapped or shifted halves would show.
    for (int i = 0; i < 32; ++i) raw += static_cast<char>(0xA0 + i);
    std::string nonce = base64_encode(raw.data(), static_cast<unsigned>(raw.size()));
    std::string data = rec.getNonceData(nonce);
    std::string decoded = base64_decode(data);
    // Each 16-byte half is preceded by a byte holding its length: 1 + 16 + 1 + 16 = 34, with the
    // second length at index 17.
    ASSERT_EQ(decoded.size(), 34u);
    EXPECT_EQ(decoded[0], 16);
    EXPECT_EQ(decoded.substr(1, 16), raw.substr(0, 16));
    EXPECT_EQ(decoded[17], 16);
    EXPECT_EQ(decoded.substr(18, 16), raw.substr(16, 16));

    std::string empty;
    EXPECT_EQ(rec.getNonceData(empty), "");
    // With 20 bytes the first half is complete but the second has only 4, and the result is empty
    // rather than truncated.
    std::string shortRaw = raw.substr(0, 20);
    std::string shortNonce = base64_encode(shortRaw.data(), 20);
    EXPECT_EQ(rec.getNonceData(shortNonce), "");
}

struct ToneName {
    std::string name;
    int type;
};
class ToneNames : public ::testing::TestWithParam<ToneName> {};

TEST_P(ToneNames, MapToTheirDtmfTone) {
    std::string name = GetParam().name;
    EXPECT_EQ(static_cast<int>(VowifiTonePlayer::GetInstance()->Name2Type(name)), GetParam().type);
}

// The name counts up to its first dot, so "Tone9.a.b" gives 9. Names that are not recognised,
// including the lower-case "tone5", give 0, the same value as "Tone0".
INSTANTIATE_TEST_SUITE_P(Cases, ToneNames,
                         ::testing::Values(ToneName{"Tone5.ogg", 5}, ToneName{"Tone0", 0},
                                           ToneName{"Tone9.a.b", 9}, ToneName{"ToneStar", 10},
                                           ToneName{"TonePound.wav", 11}, ToneName{"Ringtone", 0},
                                           ToneName{"tone5", 0}, ToneName{"", 0}));

TEST(TonePlayer, OneToneAtATimeOverTheGenerator) {
    VowifiTonePlayer* player = VowifiTonePlayer::GetInstance();
    ASSERT_EQ(player, VowifiTonePlayer::GetInstance());
    // The journal is shared by the process, so earlier entries are skipped by this count. It is
    // taken after GetInstance, which keeps the generator's construction out of the slice compared
    // below.
    const size_t before = android::ToneGenerator::journal().size();
    std::string five = "Tone5.ogg";
    ASSERT_TRUE(player->StartTone(five, 200));
    std::atomic<bool> second{false};
    // The second tone needs its own thread because StartTone blocks until the running tone is
    // stopped by the StopTone below.
    std::thread other([&] {
        player->StartTone(VowifiTonePlayer::tone_type::TONE_DTMF_7, 100);  // waits for the stop
        second = true;
    });
    ASSERT_TRUE(player->StopTone());
    // The join ensures that the second tone has started, so the next StopTone ends that one.
    other.join();
    ASSERT_TRUE(player->StopTone());
    ASSERT_TRUE(player->StartOnce(VowifiTonePlayer::tone_type::TONE_DTMF_S));
    ASSERT_TRUE(player->StopTone());  // stopping with nothing running leaves the lock usable
    ASSERT_TRUE(player->StartOnce(VowifiTonePlayer::tone_type::TONE_DTMF_P));
    auto j = android::ToneGenerator::journal();
    std::vector<std::string> got(j.begin() + static_cast<long>(before), j.end());
    // The second start comes after the first stop, which shows that it waited. StartOnce passes -1
    // as its duration.
    EXPECT_EQ(got, (std::vector<std::string>{"startTone(5, 200)", "stopTone()", "startTone(7, 100)",
                                             "stopTone()", "startTone(10, -1)", "stopTone()",
                                             "startTone(11, -1)"}));
    delete player;
    EXPECT_EQ(VowifiTonePlayer::mpPlayer_, nullptr);
    auto all = android::ToneGenerator::journal();
    // The whole journal is searched here: one generator served all the tones, and deleting the
    // player destroys it as the last entry.
    EXPECT_EQ(std::count(all.begin(), all.end(), "ToneGenerator(3, 100.0, false)"), 1);
    EXPECT_EQ(all.back(), "~ToneGenerator()");
}

}  // namespace

// The IMS stack stand-in inside the test's own process: its journal, its answers, and
// callbacks fired on the caller's thread until their hook is destroyed, which waits for the
// callback that is still running on the stack's thread.
#include <gtest/gtest.h>
#include <lemon/ims_control.h>
#include <lemon/mtc.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Tells the test that the callback is running. Both flags are atomic because the callback and the
// test use them from different threads.
std::atomic<bool> g_entered{false};
std::atomic<bool> g_left{false};

// Looks for the number with its leading space in a reply such as "ok 0 1 5". A plain search is
// enough while kinds have a single digit.
bool kind_active(int kind) {
    return ims::control("kinds").find(" " + std::to_string(kind)) != std::string::npos;
}

// Stays inside until the hook of its kind has been destroyed (the kind is no longer
// active), then leaves.
void slow_conf(unsigned, unsigned, unsigned, unsigned, unsigned, std::string&, int, int) {
    // Set before the loop, so the hook is destroyed only once the callback is certainly inside.
    g_entered = true;
    // Ends the loop after ten seconds if the kind stays active, so the test cannot spin here
    // forever.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (kind_active(MTC_CB_CONF) && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    // The last act of the callback: seeing it set means that the loop is over.
    g_left = true;
}

// Destroying has to deactivate the kind first and wait second. The callback leaves only once its
// kind is gone, so the opposite order would keep both sides waiting until the ten seconds are
// over.
TEST(ImsStandIn, DestroyReturnsOnlyAfterTheRunningCallbackHasEnded) {
    VowifiMtcCbRegister(MTC_CB_CONF, &slow_conf);
    Java_com_davuzed_lemon_callback_MtcConfCb_initCallback(nullptr, nullptr);
    std::string reply;
    // The firing needs a thread of its own because the control call returns only after the
    // callback, while this thread has to destroy the hook in the meantime.
    std::thread stack([&] { reply = ims::control("fire 1 3"); });
    while (!g_entered) std::this_thread::yield();
    Java_com_davuzed_lemon_callback_MtcConfCb_destroyCallback(nullptr, nullptr);
    // Checked before the join. Afterwards the flag would be set in any case and would say nothing
    // about whether destroying had waited.
    EXPECT_TRUE(g_left);
    // Also orders the access to reply, a plain string written by the other thread.
    stack.join();
    EXPECT_EQ(reply, "ok");
    EXPECT_EQ(ims::control("fire 1 3"), "error: kind not registered");
}

// Plain fields without a lock, as ims::fire runs the callback on the thread that also checks them.
struct Seen {
    unsigned id = 0, code1 = 0, code2 = 0;
    bool flag1 = false, flag2 = false;
    std::string text1, text2;
    int value = 0;
    std::thread::id thread;
    int calls = 0;
} g_seen;

// Registered through a cast to void*, so the compiler cannot check this parameter list against
// what the stack calls for kind 2. A mismatch would be undefined behaviour.
void cliCallback(unsigned id, unsigned code1, unsigned code2, bool flag1, bool flag2,
                 std::string& text1, std::string& text2, int value) {
    // Replaces the whole record but carries the count on: the old number of calls is read before
    // the assignment. The texts are copied, as the references need not outlive the call.
    g_seen = {id,
              code1,
              code2,
              flag1,
              flag2,
              text1,
              text2,
              value,
              std::this_thread::get_id(),
              g_seen.calls + 1};
}

TEST(ImsStandIn, RecordsCallsAndAnswersWhatTheTestSets) {
    // The journal belongs to the process and may still hold lines of the tests before.
    ims::clear_journal();
    EXPECT_EQ(Mtc_CliOpen("acc@ims"), 0);
    ims::set_answer("Mtc_CliLogin", "7");
    EXPECT_EQ(Mtc_CliLogin(256, "10.0.0.2", 5, 1), 7);
    // A null pointer and an empty string must stay distinguishable in the journal: null without
    // quotes, the other as "".
    EXPECT_EQ(Mtc_CliEnterAkaRsp(3, "aa", nullptr, "cc", ""), 0);
    EXPECT_EQ(ims::journal(), (std::vector<std::string>{
                                  R"(Mtc_CliOpen("acc@ims") = 0)",
                                  R"(Mtc_CliLogin(256, "10.0.0.2", 5, 1) = 7)",
                                  R"(Mtc_CliEnterAkaRsp(3, "aa", null, "cc", "") = 0)",
                              }));
}

TEST(ImsStandIn, FiresARegisteredKindOnTheCallersThreadUntilItsHookIsDestroyed) {
    // Takes the words already split and without the command name: the kind first, then the
    // callback's arguments.
    EXPECT_EQ(ims::fire({"2", "1"}), "error: kind not registered");
    VowifiMtcCbRegister(MTC_CB_CLI, reinterpret_cast<void*>(&cliCallback));
    Java_com_davuzed_lemon_callback_MtcCliCb_initCallback(nullptr, nullptr);
    // Eight words after the kind's number fill the parameters in order: id 6, codes 401 and 30,
    // "1" as true, "0" as false, two texts, the second of them empty, and -4.
    EXPECT_EQ(ims::fire({"2", "6", "401", "30", "1", "0", "realm", "", "-4"}), "ok");
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.id, 6u);
    EXPECT_EQ(g_seen.code1, 401u);
    EXPECT_EQ(g_seen.code2, 30u);
    EXPECT_TRUE(g_seen.flag1);
    EXPECT_FALSE(g_seen.flag2);
    EXPECT_EQ(g_seen.text1, "realm");
    EXPECT_EQ(g_seen.value, -4);
    EXPECT_EQ(g_seen.thread, std::this_thread::get_id());
    // Another kind's hook leaves it alone; its own stops it.
    Java_com_davuzed_lemon_callback_MtcImCb_destroyCallback(nullptr, nullptr);
    EXPECT_EQ(ims::fire({"2", "7"}), "ok");
    Java_com_davuzed_lemon_callback_MtcCliCb_destroyCallback(nullptr, nullptr);
    EXPECT_EQ(ims::fire({"2", "8"}), "error: kind not registered");
    // Only the firings with ids 6 and 7 arrived. The one refused after the hook was destroyed did
    // not reach the callback.
    EXPECT_EQ(g_seen.calls, 2);
    EXPECT_EQ(ims::fire({"9", "1"}), "error: no such kind");
}

// Bursts: every firing's number once, from the threads asked for, none on the caller's.
std::mutex g_burst_mu;
// How often each number arrived, so that both a gap and a repeat can be seen.
std::map<unsigned, int> g_burst_numbers;
std::set<std::thread::id> g_burst_threads;

void burstCallback(unsigned id, unsigned msgId, unsigned type, unsigned stateCode) {
    std::lock_guard lock(g_burst_mu);
    // A number counts only if the other arguments came through as sent. The state code is omitted
    // in these commands and has to arrive as 0.
    if (id == 7 && type == 2 && stateCode == 0) ++g_burst_numbers[msgId];
    g_burst_threads.insert(std::this_thread::get_id());
}

TEST(ImsStandIn, BurstsFireEveryNumberOnceFromTheStacksThreads) {
    VowifiMtcCbRegister(MTC_CB_IM, &burstCallback);
    Java_com_davuzed_lemon_callback_MtcImCb_initCallback(nullptr, nullptr);
    ims::clear_journal();
    // The words are rounds, threads, kind and arguments. Refused are zero rounds, 17 threads, the
    // unknown kind 9, a text that is no number once {n} is filled in, and five arguments for a
    // kind with four.
    for (const char* bad : {"burst 0 1 4 7", "burst 5 17 4 7", "burst 5 1 9 7",
                            "burst 5 1 4 7 x{n}", "burst 5 1 4 7 1 2 3 4"})
        EXPECT_EQ(ims::control(bad).rfind("error: ", 0), 0u) << bad;
    // A refused burst leaves no trace: no journal line and no callback.
    EXPECT_TRUE(ims::journal().empty());
    EXPECT_TRUE(g_burst_numbers.empty());

    // 50 rounds on 3 threads make 150 firings, numbered 0 to 149 in place of {n}. The journal gets
    // a single line for all of them, with {n} left as written.
    EXPECT_EQ(ims::control("burst 50 3 4 7 {n} 2"), "ok");
    EXPECT_EQ(ims::journal(),
              (std::vector<std::string>{R"(burst 50 x 3 callback 4("7", "{n}", "2"))"}));
    ASSERT_EQ(g_burst_numbers.size(), 150u);
    EXPECT_EQ(g_burst_numbers.begin()->first, 0u);
    EXPECT_EQ(g_burst_numbers.rbegin()->first, 149u);
    for (const auto& [number, times] : g_burst_numbers) EXPECT_EQ(times, 1) << number;
    EXPECT_EQ(g_burst_threads.size(), 3u);
    EXPECT_FALSE(g_burst_threads.contains(std::this_thread::get_id()));

    // Only the threads are forgotten. The numbers stay, so the second burst raises existing counts
    // from 1 to 2.
    g_burst_threads.clear();
    // The number is put into the text before it is parsed: 0 gives "00", read as 0, and 1 gives
    // "10".
    EXPECT_EQ(ims::control("burst 2 1 4 7 {n}0 2"), "ok");
    EXPECT_EQ(g_burst_numbers[0], 2);  // "00"
    EXPECT_EQ(g_burst_numbers[10], 2);
    // One thread was asked for, and even then the burst does not run on the caller's.
    EXPECT_EQ(g_burst_threads.size(), 1u);
    EXPECT_FALSE(g_burst_threads.contains(std::this_thread::get_id()));
    Java_com_davuzed_lemon_callback_MtcImCb_destroyCallback(nullptr, nullptr);
    EXPECT_EQ(ims::control("burst 2 1 4 7"), "error: kind not registered");
}

}  // namespace

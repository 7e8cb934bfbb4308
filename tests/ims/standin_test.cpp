// The IMS stack stand-in inside the test's own process: its journal, its answers, and
// callbacks fired on the caller's thread until their hook is destroyed, which waits for the
// callback that is still running on the stack's thread.
#include <gtest/gtest.h>
#include <lemon/ims_control.h>
#include <lemon/mtc.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> g_entered{false};
std::atomic<bool> g_left{false};

bool kind_active(int kind) {
    return ims::control("kinds").find(" " + std::to_string(kind)) != std::string::npos;
}

// Stays inside until the hook of its kind has been destroyed (the kind is no longer
// active), then leaves.
void slow_conf(unsigned, unsigned, unsigned, unsigned, unsigned, std::string&, int, int) {
    g_entered = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (kind_active(MTC_CB_CONF) && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    g_left = true;
}

TEST(ImsStandIn, DestroyReturnsOnlyAfterTheRunningCallbackHasEnded) {
    VowifiMtcCbRegister(MTC_CB_CONF, &slow_conf);
    Java_com_davuzed_lemon_callback_MtcConfCb_initCallback(nullptr, nullptr);
    std::string reply;
    std::thread stack([&] { reply = ims::control("fire 1 3"); });
    while (!g_entered) std::this_thread::yield();
    Java_com_davuzed_lemon_callback_MtcConfCb_destroyCallback(nullptr, nullptr);
    EXPECT_TRUE(g_left);
    stack.join();
    EXPECT_EQ(reply, "ok");
    EXPECT_EQ(ims::control("fire 1 3"), "error: kind not registered");
}

struct Seen {
    unsigned id = 0, code1 = 0, code2 = 0;
    bool flag1 = false, flag2 = false;
    std::string text1, text2;
    int value = 0;
    std::thread::id thread;
    int calls = 0;
} g_seen;

void cliCallback(unsigned id, unsigned code1, unsigned code2, bool flag1, bool flag2,
                 std::string& text1, std::string& text2, int value) {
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
    ims::clear_journal();
    EXPECT_EQ(Mtc_CliOpen("acc@ims"), 0);
    ims::set_answer("Mtc_CliLogin", "7");
    EXPECT_EQ(Mtc_CliLogin(256, "10.0.0.2", 5, 1), 7);
    EXPECT_EQ(Mtc_CliEnterAkaRsp(3, "aa", nullptr, "cc", ""), 0);
    EXPECT_EQ(ims::journal(), (std::vector<std::string>{
                                  R"(Mtc_CliOpen("acc@ims") = 0)",
                                  R"(Mtc_CliLogin(256, "10.0.0.2", 5, 1) = 7)",
                                  R"(Mtc_CliEnterAkaRsp(3, "aa", null, "cc", "") = 0)",
                              }));
}

TEST(ImsStandIn, FiresARegisteredKindOnTheCallersThreadUntilItsHookIsDestroyed) {
    EXPECT_EQ(ims::fire({"2", "1"}), "error: kind not registered");
    VowifiMtcCbRegister(MTC_CB_CLI, reinterpret_cast<void*>(&cliCallback));
    Java_com_davuzed_lemon_callback_MtcCliCb_initCallback(nullptr, nullptr);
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
    EXPECT_EQ(g_seen.calls, 2);
    EXPECT_EQ(ims::fire({"9", "1"}), "error: no such kind");
}

}  // namespace

// The IMS stack stand-in inside the test's own process: a destroyed hook waits for the
// callback that is still running on the stack's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <lemon/ims_control.h>
#include <lemon/mtc.h>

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
    while (kind_active(MTC_CB_CONF) && std::chrono::steady_clock::now() < end) std::this_thread::yield();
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

}  // namespace

// Connectivity stand-ins that never answer: each test of the real korvanel ends by itself
// at its own time-out and stores a failure, neither earlier nor much later.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "phone_app.hpp"
#include "standins.hpp"

using namespace korvanel_test;
using namespace std::chrono_literals;

namespace {

struct SilentCase {
    const char* what;
    std::function<void(Phone&)> lay_out;
    const char* entry;
    int case_id;
    std::string line;  // the time-out's log line
    int timeout_ms;    // the least time the test must have waited
};

std::ostream& operator<<(std::ostream& os, const SilentCase& c) { return os << c.what; }

class SilentStandIn : public ::testing::TestWithParam<SilentCase> {};

TEST_P(SilentStandIn, EndsTheTestAtItsTimeOut) {
    const SilentCase& c = GetParam();
    Phone p(240, 320);
    c.lay_out(p);
    p.run({phone::program("case_probe").string(), c.entry, std::to_string(c.case_id)});
    ASSERT_TRUE(p.app->wait_out_line("ready"));
    auto started = std::chrono::steady_clock::now();
    const std::chrono::milliseconds timeout(c.timeout_ms);
    ASSERT_TRUE(p.app->wait_line(c.line, timeout + 20s)) << c.line;
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, timeout);
    EXPECT_LT(waited, timeout + 10s);
    auto line = p.app->wait_out_line("result ", 20s);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "result 2 stored 2");
}

INSTANTIATE_TEST_SUITE_P(
    StandIns, SilentStandIn,
    ::testing::Values(
        // The adapter never reports its state: the scan cycle waits 3 s for it.
        SilentCase{"bluetooth_adapter", [](Phone& p) { add_bt(p.root, true, "silent\n"); },
                   "test_bt_start", 21, "wait for sem eng_bt_open timout", 3000},
        // No scan event and no access point: three scans, each waiting 4 s for its event.
        SilentCase{"wifi_supplicant", [](Phone& p) { add_wifi(p.root, "silent\n"); },
                   "test_wifi_start", 22, "scan done, num = 0", 12000},
        // No satellite report: the GPS test fails once 30 s passed since the open.
        SilentCase{"gps_module", [](Phone& p) { Gps gps(p.root); }, "test_gps_start", 23,
                   "mmitest GPS Test FAILED", 30000},
        // The HAL never completes its open: 15 s.
        SilentCase{"nfc_hal_at_open",
                   [](Phone& p) {
                       add_nfc(p.root, {"nfc", "firmware 1 0 1"}, "silent\n");
                   },
                   "test_nfc_start", 27, "open device timeout!", 15000},
        // No tag comes near the polling controller: 30 s.
        SilentCase{"nfc_without_a_tag",
                   [](Phone& p) {
                       add_nfc(p.root, {"nfc", "firmware 1 0 1"}, "");
                   },
                   "test_nfc_start", 27, "tag: timeout", 30000},
        // A controller without firmware never answers CORE_RESET on the driver node: 0.5 s.
        SilentCase{"nfc_driver_node", [](Phone& p) { add_nfc(p.root, {"nfc"}, ""); },
                   "test_nfc_start", 27, "no valid reset response", 500}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace

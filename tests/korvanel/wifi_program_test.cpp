// The Wi-Fi test and its pre-test in the real korvanel: the supplicant stand-in's scripted
// access points and failures, the result file and the calls it records.
#include <gtest/gtest.h>

#include <string>

#include "phone_app.hpp"
#include "standins.hpp"

using namespace korvanel_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct WifiCase {
    const char* what;
    std::string script;  // the stand-in's script
    std::string line;    // a log line the test writes
    size_t scans;        // the "SCAN" commands sent
    size_t listed;       // the access points read from the results
    int result;
};

std::ostream& operator<<(std::ostream& os, const WifiCase& c) { return os << c.what; }

std::string aps(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "ap 00:11:22:33:44:" + std::to_string(10 + i) + " 2412 -" + std::to_string(40 + i) +
             " [ESS] net" + std::to_string(i) + "\n";
    return s;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string calls(phone::Root& root) {
    return root.read_file("/data/misc/wifi/calls").value_or("");
}

class WifiTest : public ::testing::TestWithParam<WifiCase> {};

TEST_P(WifiTest, ScansForAccessPoints) {
    const WifiCase& c = GetParam();
    Phone p(240, 320);
    p.enable_cases({{3, 0}, {22, 1}});
    add_wifi(p.root, c.script);
    ASSERT_NO_FATAL_FAILURE(p.open_board_item(0));
    ASSERT_TRUE(p.app->wait_line(c.line, 30s)) << c.line;
    ASSERT_TRUE(p.shows_menu_with_highlight(0, 30s));
    EXPECT_EQ(p.leave_board_menu(0, 22), c.result);
    std::string made = calls(p.root);
    EXPECT_EQ(count(made, "IFNAME=wlan0 SCAN\n"), c.scans);
    EXPECT_EQ(p.app->count_lines("wifiGetScanResult: mac = "), c.listed);
    // Wi-Fi is closed after every test, the interface brought down first.
    EXPECT_TRUE(
        made.ends_with("ifc_down wlan0\nifc_close\nunload_driver\n"
                       "close_supplicant_connection\n"))
        << made;
}

INSTANTIATE_TEST_SUITE_P(
    Scans, WifiTest,
    ::testing::Values(
        WifiCase{"access_points_found", aps(3),
                 "mac = 00:11:22:33:44:11, name = net1, sig = -41, freq = 2412", 1, 3, 1},
        WifiCase{"only_twenty_are_kept", aps(25), "scan done, num = 20", 1, 20, 1},
        WifiCase{"results_without_their_header", "no_header\n" + aps(2), "scan done, num = -2", 3,
                 0, 2},
        WifiCase{"scan_refused", "scan_fail\n" + aps(2), "scan fail: FAIL", 3, 0, 2},
        WifiCase{"nothing_found", "", "scan done, num = 0", 3, 0, 2},
        WifiCase{"no_scan_event_reads_the_results_anyway", "silent\n" + aps(1),
                 "wait for scan results timeout", 1, 1, 1},
        WifiCase{"the_driver_does_not_load", "load_fail\n", "wifi_load_driver fail!", 0, 0, 2},
        WifiCase{"the_supplicant_never_connects", "connect_fail\n",
                 "wifi_connect_to_supplicant finally fail!", 0, 0, 2}),
    [](const auto& info) { return std::string(info.param.what); });

// "> Phone Auto Test" with the LCD and Wi-Fi cases: the scan runs in the background while
// the LCD test waits, the pre-test reads what it found and the run closes Wi-Fi.
class WifiPretest : public ::testing::TestWithParam<bool> {};

TEST_P(WifiPretest, PassesWhenTheBackgroundScanFoundAnAccessPoint) {
    const bool found = GetParam();
    Phone p(240, 320);
    p.enable_cases({{3, 0}, {22, 1}});
    add_wifi(p.root, found ? aps(1) : "");
    p.start();
    ASSERT_TRUE(p.shows_menu_with_highlight(0));
    p.press(KEY_DOWN);
    p.press(KEY_ENTER);        // "> Phone Auto Test"
    ASSERT_TRUE(p.prompt(1));  // the LCD test
    ASSERT_TRUE(p.app->wait_line("wifiScanThread: scan done", 30s));
    p.press(KEY_VOLUMEDOWN);
    ASSERT_TRUE(p.prompt(2));  // "Retest Fail" / "Back"
    EXPECT_TRUE(calls(p.root).ends_with("close_supplicant_connection\n"));
    p.press(KEY_POWER);
    ASSERT_TRUE(p.wait_file_size("/productinfo/wholephonetest.txt", 260));
    EXPECT_EQ(p.file("/productinfo/wholephonetest.txt")[22 * 4 + 3], found ? 1 : 2);
    EXPECT_EQ(p.app->count_lines("mmitest Do, id=22"), 0u);  // a pre-test case is not run
}

INSTANTIATE_TEST_SUITE_P(AccessPoints, WifiPretest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "found" : "none"; });

}  // namespace

// The GPS test and its pre-test in the real korvanel: the GPS module stand-in's
// satellite reports, the result file, the module's calls and the wake lock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "phone_app.hpp"
#include "standins.hpp"

using namespace korvanel_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct GpsCase {
    const char* what;
    std::string report;  // one satellite status report, SNR per satellite
    int key;             // pressed after the report was shown, or 0
    int result;
    int at_least_s;
};

std::ostream& operator<<(std::ostream& os, const GpsCase& c) { return os << c.what; }

class GpsTest : public ::testing::TestWithParam<GpsCase> {};

TEST_P(GpsTest, CatchesTheStarsOrFailsAfterThirtySeconds) {
    const GpsCase& c = GetParam();
    Phone p(240, 320);
    p.enable_cases({{3, 0}, {23, 1}});
    Gps gps(p.root);
    ASSERT_NO_FATAL_FAILURE(p.open_board_item(0));
    ASSERT_TRUE(p.app->wait_line("sGpsIntrfc->start() success"));
    auto opened = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.app->wait_line("mmitest GPS Testing"));  // the display counts from 0
    ASSERT_NO_FATAL_FAILURE(gps.report(c.report));
    ASSERT_TRUE(p.app->wait_line("gps callback: sPreTest"));
    if (c.key != 0) p.press(c.key);
    ASSERT_TRUE(p.shows_menu_with_highlight(0, 40s));
    EXPECT_GE(std::chrono::steady_clock::now() - opened, std::chrono::seconds(c.at_least_s));
    EXPECT_EQ(p.leave_board_menu(0, 23), c.result);
    EXPECT_EQ(gps.calls(), "init\nstart\nstop\n");
    EXPECT_EQ(p.root.read_file("/sys/power/wake_lock"), "gps_native_test\n");
}

INSTANTIATE_TEST_SUITE_P(Satellites, GpsTest,
                         ::testing::Values(GpsCase{"four_with_one_strong_pass", "20 22 35 18", 0, 1,
                                                   0},
                                           GpsCase{"three_never_pass", "40 40 40", 0, 2, 29},
                                           GpsCase{"the_fail_key", "20 22", KEY_POWER, 2, 0}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(GpsTest, WithoutTheModuleTheTestEndsWithoutAResult) {
    Phone p(240, 320);
    p.enable_cases({{3, 0}, {23, 1}});
    ASSERT_NO_FATAL_FAILURE(p.open_board_item(0));
    ASSERT_TRUE(p.app->wait_line("gps open failed ret = -1"));
    EXPECT_EQ(p.leave_board_menu(0, 23), 0);
}

// "> Phone Auto Test" with the LCD and GPS cases: the GPS opens in the background, the
// pre-test reads what it found while the LCD test ran.
class GpsPretest : public ::testing::TestWithParam<bool> {};

TEST_P(GpsPretest, PassesWhenASatelliteWasReportedDuringTheRun) {
    const bool reported = GetParam();
    Phone p(240, 320);
    p.enable_cases({{3, 0}, {23, 1}});
    Gps gps(p.root);
    p.start();
    ASSERT_TRUE(p.shows_menu_with_highlight(0));
    p.press(KEY_DOWN);
    p.press(KEY_ENTER);        // "> Phone Auto Test"
    ASSERT_TRUE(p.prompt(1));  // the LCD test
    ASSERT_TRUE(p.app->wait_line("sGpsIntrfc->start() success"));
    if (reported) {
        ASSERT_NO_FATAL_FAILURE(gps.report("12"));
        ASSERT_TRUE(p.app->wait_line("gps callback: sPreTest = 1"));
    }
    p.press(KEY_VOLUMEDOWN);
    ASSERT_TRUE(p.app->wait_line(reported ? "pretest:sPreTest = 1" : "pretest:sPreTest = 0"));
    ASSERT_TRUE(p.prompt(2));  // "Retest Fail" / "Back"
    p.press(KEY_POWER);
    ASSERT_TRUE(p.wait_file_size("/productinfo/wholephonetest.txt", 260));
    EXPECT_EQ(p.file("/productinfo/wholephonetest.txt")[23 * 4 + 3], reported ? 1 : 2);
    EXPECT_EQ(p.app->count_lines("mmitest Do, id=23"), 0u);  // a pre-test case is not run
    EXPECT_TRUE(phone::wait_until([&] { return gps.calls() == "init\nstart\nstop\n"; }));
}

INSTANTIATE_TEST_SUITE_P(Reports, GpsPretest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "reported" : "none"; });

}  // namespace

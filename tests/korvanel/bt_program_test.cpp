// The Bluetooth test in the real korvanel: the Bluetooth module stand-in's scripted devices
// and failures, the result file, the module's calls and the pairing files.
#include <gtest/gtest.h>

#include <string>

#include "phone_app.hpp"
#include "standins.hpp"

using namespace korvanel_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct BtCase {
    const char* what;
    bool module;
    std::string script;  // the stand-in's script
    std::string line;    // a log line the scan cycle writes
    std::string calls;   // the module's calls, in order
    int result;
};

std::ostream& operator<<(std::ostream& os, const BtCase& c) { return os << c.what; }

const std::string kLongName(300, 'N');

class BtTest : public ::testing::TestWithParam<BtCase> {};

TEST_P(BtTest, FindsOneDeviceOrFails) {
    const BtCase& c = GetParam();
    Phone p(240, 320);
    p.enable_cases({{3, 0}, {21, 1}});
    add_bt(p.root, c.module, c.script);
    fs::create_directories(p.root.host("/data/misc/bluedroid"));
    p.root.write_file("/data/misc/bluedroid/bt_config.xml", "<paired/>");
    ASSERT_NO_FATAL_FAILURE(p.open_board_item(0));
    auto line = p.app->wait_line(c.line, 30s);
    ASSERT_TRUE(line) << c.line;
    EXPECT_EQ(line->find(c.line + "N"), std::string::npos);  // a name ends in its entry
    ASSERT_TRUE(p.app->wait_line("mmitest test scan end", 30s));
    EXPECT_EQ(p.leave_board_menu(0, 21), c.result);
    EXPECT_EQ(p.root.read_file("/data/misc/bluetooth/calls").value_or(""), c.calls);
    EXPECT_EQ(p.root.read_file("/data/misc/bluedroid/bt_config.xml"), "<paired/>");
}

const std::string kFound =
    "init\nenable\nset_property 7 2\nstart_discovery\ncancel_discovery\n"
    "disable\ncleanup\n";

INSTANTIATE_TEST_SUITE_P(
    Scans, BtTest,
    ::testing::Values(BtCase{"the_first_device_stops_discovery", true,
                             "device 00:1a:2b:3c:4d:5e headset\ndevice 11:22:33:44:55:66 speaker\n",
                             "Insert the new bt mac : 00:1A:2B:3C:4D:5E name: headset", kFound, 1},
                      BtCase{"a_long_name_is_cut_to_the_entry", true,
                             "device 01:02:03:04:05:06 " + kLongName + "\n",
                             "name: " + kLongName.substr(0, 248), kFound, 1},
                      BtCase{"no_device_found", true, "", "Discovery state STOPPED",
                             "init\nenable\nset_property 7 2\nstart_discovery\ndisable\ncleanup\n",
                             2},
                      BtCase{"enable_refused", true, "enable 4\n",
                             "HAL REQUEST FAILED status : 4 (BT_STATUS_BUSY)",
                             "init\nenable\ncleanup\n", 2},
                      BtCase{"the_adapter_never_answers", true, "silent\n",
                             "wait for sem eng_bt_open timout", "init\nenable\ncleanup\n", 2},
                      BtCase{"no_module", false, "", "BT MMI:HAL failed to initialize", "", 2}),
    [](const auto& info) { return std::string(info.param.what); });

// "> Phone Auto Test" with the LCD and Bluetooth cases: the scan cycle runs in the
// background while the LCD test waits, and the pre-test reads what it found.
class BtPretest : public ::testing::TestWithParam<bool> {};

TEST_P(BtPretest, PassesWhenTheBackgroundScanFoundADevice) {
    const bool found = GetParam();
    Phone p(240, 320);
    p.enable_cases({{3, 0}, {21, 1}});
    add_bt(p.root, true, found ? "device 0a:0b:0c:0d:0e:0f watch\n" : "");
    p.start();
    ASSERT_TRUE(p.shows_menu_with_highlight(0));
    p.press(KEY_DOWN);
    p.press(KEY_ENTER);        // "> Phone Auto Test"
    ASSERT_TRUE(p.prompt(1));  // the LCD test
    ASSERT_TRUE(p.app->wait_line("mmitest test scan end", 30s));
    p.press(KEY_VOLUMEDOWN);
    ASSERT_TRUE(p.prompt(2));  // "Retest Fail" / "Back"
    p.press(KEY_POWER);
    ASSERT_TRUE(p.wait_file_size("/productinfo/wholephonetest.txt", 260));
    EXPECT_EQ(p.file("/productinfo/wholephonetest.txt")[21 * 4 + 3], found ? 1 : 2);
    EXPECT_EQ(p.app->count_lines("mmitest Do, id=21"), 0u);  // a pre-test case is not run
    EXPECT_EQ(p.app->count_lines("mmitest test scan begin"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Devices, BtPretest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "found" : "none"; });

}  // namespace

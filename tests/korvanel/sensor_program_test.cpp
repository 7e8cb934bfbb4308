// The sensor tests of the real korvanel: the sensors HAL module stand-in scripted
// through its event FIFO, light and proximity as named input devices, the result file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "phone_app.hpp"
#include "sensor_hub.hpp"

using namespace korvanel_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Drives the board menu's sensor tests through a whole run: cases are enabled in the phone's
// configuration, the item is opened, readings go in, and the result for the case id is read on
// leaving the menu. Motion, pressure and magnetic readings go in through the SensorHub FIFO, light
// and distance through two input devices. The tests wait for a log line, a prompt or an entry in
// the module's call log before they send, because readings or keys sent too early would prove
// nothing. Expected results are 1 for a pass, 2 for a failure and 0 when nothing was stored.
struct SensorCase {
    const char* what;
    int case_id;
    std::vector<std::string> events;
    int key;  // pressed once the events were read, or 0
    int result;
    int at_least_ms;  // the result comes no earlier
};

// Lets a failure message name the row; without it googletest would print the struct as raw bytes.
std::ostream& operator<<(std::ostream& os, const SensorCase& c) { return os << c.what; }

class MotionSensors : public ::testing::TestWithParam<SensorCase> {};

TEST_P(MotionSensors, PassOnTheirReadingsAndFailOtherwise) {
    const SensorCase& c = GetParam();
    Phone p(240, 320);
    p.enable_cases({{3, 0}, {c.case_id, 1}});
    SensorHub hub(p.root);
    ASSERT_NO_FATAL_FAILURE(p.open_board_item(0));
    // The clock starts only after the program has set a rate in the module, so start-up time does
    // not count towards at_least_ms.
    ASSERT_TRUE(phone::wait_until([&] { return hub.calls().find("delay") != std::string::npos; }));
    auto start = std::chrono::steady_clock::now();
    for (const auto& e : c.events) ASSERT_NO_FATAL_FAILURE(hub.send(e));
    // A key ends the test at once, so it is held back until a reading was logged and the prompt is
    // up. Otherwise the failure could come from the early key and not from the readings.
    if (c.key != 0) {
        ASSERT_TRUE(p.app->wait_line("value=<"));
        ASSERT_TRUE(p.prompt(1));
        p.press(c.key);
    }
    ASSERT_TRUE(p.shows_menu_with_highlight(0, 30s));
    // Guards the time-out rows, where a result before 18.5 s would mean the readings were wrongly
    // judged as final. For rows with 0 it holds trivially.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(c.at_least_ms));
    EXPECT_EQ(p.leave_board_menu(0, c.case_id), c.result);
    // The leading space and the line end make the number match as a whole last field, not as part
    // of a longer one.
    EXPECT_NE(hub.calls().find(" 50000000\n"), std::string::npos) << hub.calls();
}

// Rows work in pairs. Both gyroscope rows send the same two readings, and only the flush line "2
// 0" between them turns the time-out into a pass. For pressure, 1000 then 1001.5 passes, while 800
// then 850 changes too but lies out of range.
INSTANTIATE_TEST_SUITE_P(
    Readings, MotionSensors,
    ::testing::Values(
        SensorCase{"accelerometer_each_axis_along_gravity",
                   31,
                   {"1 1 9.81 0.2 0.1", "1 1 0.1 -9.7 0.3", "1 1 0.2 0.1 10.5"},
                   0,
                   1,
                   0},
        SensorCase{"accelerometer_in_milli_units",
                   31,
                   {"1 1 9810 0 0", "1 1 0 -9810 0", "1 1 0 0 9790"},
                   0,
                   1,
                   0},
        SensorCase{"accelerometer_out_of_range_times_out", 31, {"1 1 5 5 12"}, 0, 2, 18500},
        SensorCase{"gyroscope_with_a_flush", 34, {"2 4 1 1 1", "2 0", "2 4 5 -5 4.5"}, 0, 1, 0},
        SensorCase{
            "gyroscope_without_flush_never_passes", 34, {"2 4 1 1 1", "2 4 5 -5 4.5"}, 0, 2, 18500},
        SensorCase{"pressure_two_different_values", 36, {"4 6 1000", "4 6 1001.5"}, 0, 1, 0},
        SensorCase{"pressure_that_never_changes", 36, {"4 6 1000"}, KEY_POWER, 2, 0},
        SensorCase{"pressure_out_of_range", 36, {"4 6 800", "4 6 850"}, KEY_POWER, 2, 0}),
    [](const auto& info) { return std::string(info.param.what); });

// The magnetometer test opened, waiting in its prompt.
class Magnetometer : public ::testing::Test {
  protected:
    void SetUp() override {
        p.enable_cases({{3, 0}, {32, 1}});
        ASSERT_NO_FATAL_FAILURE(p.open_board_item(0));
        ASSERT_TRUE(p.prompt(1));
    }
    // Must stay above hub, whose initialiser binds p.root; members are destroyed in reverse, so
    // the FIFO is closed while the phone still exists.
    Phone p{240, 320};
    SensorHub hub{p.root};
};

// The clock starts after SetUp has already seen the prompt, so part of the five seconds may be
// gone; hence the bound of 4500 ms.
TEST_F(Magnetometer, FailsWithoutAKeyWhenNoEventCameWithinFiveSeconds) {
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.shows_menu_with_highlight(0, 15s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4500ms);
    EXPECT_EQ(p.leave_board_menu(0, 32), 2);
}

TEST_F(Magnetometer, PassesOnceAllThreeAnglesMovedByMoreThanTwenty) {
    ASSERT_NO_FATAL_FAILURE(hub.send("3 2 100 10 10"));
    ASSERT_TRUE(p.app->wait_line("discard the first time data"));
    ASSERT_TRUE(p.app->wait_line("mmi test msensor data"));
    ASSERT_NO_FATAL_FAILURE(hub.send("3 2 130 10 -15"));  // roll moves by 25 only
    // Waiting for this reading's own log line shows that it was processed, so the zero count below
    // is not just an unread event. Against 100 10 10 the angles moved by 30, 0 and 25; the next
    // event moves the middle one by 30.
    ASSERT_TRUE(p.app->wait_line("Roll:  -15.0"));
    EXPECT_EQ(p.app->count_lines("msensor test pass"), 0u);
    ASSERT_NO_FATAL_FAILURE(hub.send("3 2 130 40 -15"));
    ASSERT_TRUE(p.app->wait_line("mmitest msensor test pass"));
    EXPECT_EQ(p.leave_board_menu(0, 32), 1);
}

TEST(SensorHal, WithoutTheModuleTheTestSaysSoAndStoresNoResult) {
    Phone p(240, 320);
    p.enable_cases({{3, 0}, {31, 1}});
    SensorHub hub(p.root, false);
    ASSERT_NO_FATAL_FAILURE(p.open_board_item(0));
    ASSERT_TRUE(p.app->wait_line("mmitest hw_get_module() failed"));
    EXPECT_EQ(p.leave_board_menu(0, 31), 0);
}

struct LightCase {
    const char* what;
    bool named;  // the configuration names the light and proximity devices
    std::vector<std::pair<int, int>> events;  // {code, value} of the light or distance axis
    int key;
    int result;
};

class LightProximity : public ::testing::TestWithParam<LightCase> {};

TEST_P(LightProximity, PassesOnTwoProximityReportsAndTwoLuxChanges) {
    const LightCase& c = GetParam();
    Phone p(240, 320);
    p.enable_cases({{3, 0}, {35, 1}});
    // The sensor lines are appended to what enable_cases left in the file, since writing them
    // alone would drop the enabled cases. Their last fields must equal the names described for
    // event1 and event2 below.
    if (c.named) {
        std::string conf = p.root.read_file("/system/etc/PCBA.conf").value_or("");
        p.root.write_file("/system/etc/PCBA.conf",
                          conf + "sensor\tLux\tltr_als\nsensor\tPxy\tltr_ps\n");
    }
    SensorHub hub(p.root);
    phone::InputDevice light(p.root.dir(), "event1");
    light.describe("ltr_als", {{ABS_MISC, 0, 65535}});
    phone::InputDevice proximity(p.root.dir(), "event2");
    proximity.describe("ltr_ps", {{ABS_DISTANCE, 0, 1}});
    ASSERT_NO_FATAL_FAILURE(p.open_board_item(0));
    ASSERT_TRUE(p.prompt(1));
    // The test's thread has looked for its devices (the proximity one first).
    ASSERT_TRUE(p.app->wait_line(c.named ? "open '/dev/input/event1' OK" : "get lux sensor"));
    // The axis code picks the device, and the SYN_REPORT closes the packet, as evdev readers
    // expect.
    for (auto [code, value] : c.events) {
        auto& d = code == ABS_DISTANCE ? proximity : light;
        ASSERT_TRUE(d.send(EV_ABS, code, value));
        ASSERT_TRUE(d.send(EV_SYN, SYN_REPORT, 0));
    }
    if (c.key != 0) p.press(c.key);
    EXPECT_EQ(p.leave_board_menu(0, 35), c.result);
    EXPECT_NE(hub.calls().find("delay 4 1000000\n"), std::string::npos) << hub.calls();
}

// Both rows send identical events, so the different outcome comes from the configuration lines
// alone; the second row needs the power key to end and then counts as failed.
INSTANTIATE_TEST_SUITE_P(
    Devices, LightProximity,
    ::testing::Values(
        LightCase{"reports_and_changes",
                  true,
                  {{ABS_DISTANCE, 0}, {ABS_MISC, 10}, {ABS_DISTANCE, 5}, {ABS_MISC, 20}},
                  0,
                  1},
        LightCase{"not_named_ends_only_by_a_key",
                  false,
                  {{ABS_DISTANCE, 0}, {ABS_MISC, 10}, {ABS_DISTANCE, 5}, {ABS_MISC, 20}},
                  KEY_POWER,
                  2}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace

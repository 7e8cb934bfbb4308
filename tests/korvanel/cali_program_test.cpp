// The sensor calibrations of the program in a phone root: the exact commands written to
// the sensor hub, the values read back and the result stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phone_app.hpp"
#include "sensor_hub.hpp"

using namespace korvanel_test;
using namespace std::chrono_literals;

namespace {

// Runs calibration entries through case_probe inside a phone root and checks the text exchanged
// with the sensor hub. A CaliCase row gives the entry, the driver's answers, the keys and the
// expected outcome. The test sets up the configuration, the hub and the driver before starting the
// program, since case_probe parses the configuration before it prints "ready". It then sends one
// hub line, presses the keys, and compares the printed result and the commands the driver saw.
struct CaliCase {
    const char* what;
    const char* entry;
    // case_probe uses this to look up the stored result after the entry returns; it does not
    // choose the entry. Both proximity entries store under 54.
    int case_id;
    bool acc_named;  // the configuration names the "Acc" sensor
    // Maps a command, as its whole text, to the driver's reply. The reply "2" to "1 1 1" lets the
    // accelerometer go on to "3 1 1", while "1" ends it there.
    std::map<std::string, std::string> answers;
    std::vector<int> keys;  // pressed at each prompt
    std::vector<std::string> commands;
    // The entry's return value, then the value read back for case_id. They can differ: leaving the
    // manual proximity test with volume up returns 5 and stores 0.
    int result, stored;
};

// GoogleTest prints a failing row's parameter with this; without it the struct would show as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const CaliCase& c) { return os << c.what; }

class Calibration : public ::testing::TestWithParam<CaliCase> {};

TEST_P(Calibration, WritesTheStepsAndReadsTheirResults) {
    const CaliCase& c = GetParam();
    Phone p(240, 320);
    if (c.acc_named) {
        std::string conf = p.root.read_file("/system/etc/PCBA.conf").value_or("");
        // Appended so that the existing lines stay in force. The closing line end matters, since
        // the parser takes a sensor name without one as empty.
        p.root.write_file("/system/etc/PCBA.conf", conf + "sensor\tAcc\tAccelerometer Sensor\n");
    }
    SensorHub hub(p.root);
    CaliDriver driver(p.root, c.answers);
    p.run({phone::program("case_probe").string(), c.entry, std::to_string(c.case_id)});
    // An entry name missing from the probe's table makes it exit without this line, so a misspelt
    // row stops here.
    ASSERT_TRUE(p.app->wait_out_line("ready"));
    ASSERT_NO_FATAL_FAILURE(hub.send("1 1 0.5 0.2 9.8"));
    for (size_t i = 0; i < c.keys.size(); ++i) {
        ASSERT_TRUE(p.prompt(i + 1));
        p.press(c.keys[i]);
    }
    auto line = p.app->wait_out_line("result ", 30s);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "result " + std::to_string(c.result) + " stored " + std::to_string(c.stored));
    // Compares order and number as well, so a step sent twice or sent after a failure is caught
    // too.
    EXPECT_EQ(driver.seen(), c.commands);
}

// The automatic rows use the steps "0 n 1", "1 n 1" and "3 n 1", with n as 1, 4, 2 or 8 by entry.
// The third step follows the answer "2" to the second, and its own answer decides: "0" stores 1,
// "5" stores 2. The manual row begins with volume down and goes through the steps twice, first
// from "0 8 5" and then from "0 8 6"; the same answers serve both rounds because the map is keyed
// by text.
INSTANTIATE_TEST_SUITE_P(Steps, Calibration,
                         ::testing::Values(CaliCase{"accelerometer_succeeds",
                                                    "cali_asensor_start",
                                                    51,
                                                    true,
                                                    {{"1 1 1", "2"}, {"3 1 1", "0"}},
                                                    {},
                                                    {"0 1 1", "1 1 1", "3 1 1"},
                                                    1,
                                                    1},
                                           CaliCase{"data_not_ready_fails_without_the_last_step",
                                                    "cali_asensor_start",
                                                    51,
                                                    true,
                                                    {{"1 1 1", "1"}},
                                                    {},
                                                    {"0 1 1", "1 1 1"},
                                                    2,
                                                    2},
                                           CaliCase{"accelerometer_not_named_cannot_start",
                                                    "cali_asensor_start",
                                                    51,
                                                    false,
                                                    {},
                                                    {},
                                                    {"0 1 1"},
                                                    0,
                                                    0},
                                           CaliCase{"gyroscope_finish_reports_an_error",
                                                    "cali_gsensor_start",
                                                    52,
                                                    false,
                                                    {{"1 4 1", "2"}, {"3 4 1", "5"}},
                                                    {},
                                                    {"0 4 1", "1 4 1", "3 4 1"},
                                                    2,
                                                    2},
                                           CaliCase{"magnetometer_succeeds",
                                                    "cali_msensor_start",
                                                    53,
                                                    false,
                                                    {{"1 2 1", "2"}, {"3 2 1", "0"}},
                                                    {},
                                                    {"0 2 1", "1 2 1", "3 2 1"},
                                                    1,
                                                    1},
                                           CaliCase{"proximity_auto_succeeds",
                                                    "cali_auto_prosensor_start",
                                                    54,
                                                    false,
                                                    {{"1 8 1", "2"}, {"3 8 1", "0"}},
                                                    {},
                                                    {"0 8 1", "1 8 1", "3 8 1"},
                                                    1,
                                                    1},
                                           CaliCase{"proximity_manual_two_points",
                                                    "cali_manual_prosensor_start",
                                                    54,
                                                    false,
                                                    {{"1 8", "2"}, {"3 8", "0"}},
                                                    {KEY_VOLUMEDOWN, 107, 107},
                                                    {"0 8 5", "1 8", "3 8", "0 8 6", "1 8", "3 8"},
                                                    1,
                                                    1},
                                           CaliCase{
                                               "proximity_manual_volume_up_leaves_it_unfinished",
                                               "cali_manual_prosensor_start",
                                               54,
                                               false,
                                               {},
                                               {KEY_VOLUMEUP},
                                               {},
                                               5,
                                               0}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace

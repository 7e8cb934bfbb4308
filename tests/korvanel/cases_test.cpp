// Test entries run in the process, on a screen without a display: what they store and
// how they read the keys.
#include "cases/cases.h"

#include <gtest/gtest.h>

#include <string>

#include "config.h"
#include "model_support.hpp"
#include "result.h"
#include "ui/keys.h"
#include "ui/ui.h"

namespace {

using namespace model_test;

struct KeyRow {
    const char* word;
    int code;
};

std::ostream& operator<<(std::ostream& os, const KeyRow& k) { return os << k.word; }

class KeyTest : public ::testing::TestWithParam<KeyRow> {
  protected:
    void SetUp() override {
        clear_images();
        ui_clear_key_queue();
        g_ui = ui_compute_metrics(240, 320);
    }
    void TearDown() override { ui_clear_key_queue(); }
};

// Each key of the configuration's key list, beside the two keys that the menu and back
// keys stand for in menus and prompts: every one is seen by its own code.
TEST_P(KeyTest, EachConfiguredKeyIsSeenByItsOwnCode) {
    const KeyRow& k = GetParam();
    load_config(case_lines({{3, 1}}) + "key\tVolumeUp\t115\nkey\tVolumeDown\t114\nkey\t" + k.word +
                "\t" + std::to_string(k.code) + "\n");
    ASSERT_EQ(g_key_count, 3);
    for (int code : {k.code, 115, 114}) ui_queue_input_key(code);
    EXPECT_EQ(test_key_start(), RESULT_PASS);
    for (int i = 0; i < g_key_count; ++i) EXPECT_EQ(g_key_info[i].seen, 1) << g_key_info[i].name;
    EXPECT_EQ(get_case_result(3), RESULT_PASS);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTest,
    ::testing::Values(KeyRow{"Power", 116}, KeyRow{"VolumeDown", 114}, KeyRow{"VolumeUp", 115},
                      KeyRow{"Camera", 212}, KeyRow{"Menu", 139}, KeyRow{"Home", 102},
                      KeyRow{"Back", 158}, KeyRow{"Left", 105}, KeyRow{"Right", 106},
                      KeyRow{"Call", 169}, KeyRow{"Down", 108}, KeyRow{"One", 2}, KeyRow{"Two", 3},
                      KeyRow{"Three", 4}, KeyRow{"Four", 5}, KeyRow{"Five", 6}, KeyRow{"Six", 7},
                      KeyRow{"Seven", 8}, KeyRow{"Eight", 9}, KeyRow{"Nine", 10},
                      KeyRow{"Star", 522}, KeyRow{"Zero", 11}, KeyRow{"Pound", 523},
                      KeyRow{"Up", 103}, KeyRow{"Confirm", 352}),
    [](const auto& info) { return std::string(info.param.word); });

// The RTC test's window at the third change of second: more than two seconds, and no more
// than three once the polling step that saw the change is allowed for.
struct RtcWindow {
    const char* what;
    long long elapsed_us, step_us;
    bool in;
};

std::ostream& operator<<(std::ostream& os, const RtcWindow& w) { return os << w.what; }

class RtcWindowTest : public ::testing::TestWithParam<RtcWindow> {};

TEST_P(RtcWindowTest, AllowsThePollingStep) {
    const RtcWindow& w = GetParam();
    EXPECT_EQ(rtc_elapsed_in_window(w.elapsed_us, w.step_us), w.in);
}

INSTANTIATE_TEST_SUITE_P(
    Times, RtcWindowTest,
    ::testing::Values(RtcWindow{"two_seconds_is_too_fast", 2000000, 10000, false},
                      RtcWindow{"just_over_two", 2000001, 10000, true},
                      RtcWindow{"two_and_a_half", 2500000, 10000, true},
                      RtcWindow{"three_seen_one_step_late", 3000000, 10000, true},
                      RtcWindow{"a_long_step_seen_late", 3014000, 16000, true},
                      RtcWindow{"later_than_the_step", 3012000, 10000, false},
                      RtcWindow{"four_seconds", 4000000, 10000, false}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace

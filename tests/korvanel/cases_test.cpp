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

}  // namespace

// The touch, multi-touch, vibrator and backlight, LED and torch tests of the real
// korvanel: scripted touch events, sysfs files of the phone root, the result file.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <thread>
#include <vector>

#include "phone_app.hpp"

using namespace korvanel_test;
using namespace std::chrono_literals;

namespace {

// The values a sysfs file took, in order (consecutive repeats once), until `done`.
std::vector<std::string> sample(Phone& p, const std::string& path,
                                const std::function<bool()>& done) {
    std::vector<std::string> seen;
    // Bounds the wait if `done` never becomes true; the caller then gets the values seen so far
    // and its comparison fails.
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        auto v = p.root.read_file(path);
        // An empty read is skipped, since a file can be caught after it was truncated and before
        // the new value is written.
        if (v && !v->empty() && (seen.empty() || seen.back() != *v)) seen.push_back(*v);
        // A value held for less than about this long can be missed.
        std::this_thread::sleep_for(5ms);
    }
    return seen;
}

TEST(Hardware, VibratorAndBacklightStepDownTheLevelsThenRestoreThem) {
    Phone p(240, 320);
    p.enable_cases({{3, 0}, {4, 1}});
    p.root.write_file("/sys/class/backlight/zelk_backlight/max_brightness", "255\n");
    p.root.write_file("/sys/class/backlight/zelk_backlight/brightness", "0");
    p.root.write_file("/sys/class/leds/keyboard-backlight/max_brightness", "100\n");
    p.root.write_file("/sys/class/leds/keyboard-backlight/brightness", "0");
    p.root.write_file("/sys/class/timed_output/vibrator/enable", "0");
    ASSERT_NO_FATAL_FAILURE(p.open_board_item(0));
    // Both samplers stop at the key prompt, which is therefore also the end of the recorded
    // sequences.
    auto prompted = [&] { return p.app->count_lines("mmitest waite key") >= 1; };
    std::vector<std::string> lcd;
    std::thread key_sampler;
    std::vector<std::string> key;
    // The two brightness files have to be watched during the same run, so one is sampled on a
    // second thread. Its vector may be read only after the join.
    key_sampler = std::thread(
        [&] { key = sample(p, "/sys/class/leds/keyboard-backlight/brightness", prompted); });
    lcd = sample(p, "/sys/class/backlight/zelk_backlight/brightness", prompted);
    key_sampler.join();
    // Each level is half the one before, rounded down: 255, 127, 63, 31, 15. The screen then
    // returns to its maximum, while the keyboard light, stepping from 100 to 6, ends at 0.
    EXPECT_EQ(lcd, (std::vector<std::string>{"0", "255", "127", "63", "31", "15", "255"}));
    EXPECT_EQ(key, (std::vector<std::string>{"0", "100", "50", "25", "12", "6", "0"}));
    EXPECT_EQ(p.root.read_file("/sys/class/timed_output/vibrator/enable"), "2500");
    EXPECT_TRUE(p.app->wait_line("mmitest key_max=100, lcd_max=255"));
    p.press(KEY_VOLUMEDOWN);
    EXPECT_EQ(p.leave_board_menu(0, 4), 1);
    // The result is the fourth byte of a four-byte record. For case 4 that record has index 5 in
    // this file, so the byte is at 23.
    EXPECT_EQ(p.file("/productinfo/PCBAtest.txt")[5 * 4 + 3], 1);
}

TEST(Hardware, TheLedsBlinkBlueRedGreenAndEndDark) {
    Phone p(240, 320);
    p.enable_cases({{3, 0}, {44, 1}});
    const std::vector<std::string> leds = {"blue", "red", "green"};
    for (const auto& c : leds) p.root.write_file("/sys/class/leds/" + c + "/brightness", "0");
    ASSERT_NO_FATAL_FAILURE(p.open_board_item(0));
    std::vector<std::string> order;
    // A colour is noted when its LED reads 200 and it is not the one noted last, so repeated polls
    // of one blink count once. Waiting for a fourth entry shows that the cycle starts again with
    // blue.
    ASSERT_TRUE(phone::wait_until(
        [&] {
            for (const auto& c : leds) {
                if (p.root.read_file("/sys/class/leds/" + c + "/brightness") == "200" &&
                    (order.empty() || order.back() != c))
                    order.push_back(c);
            }
            return order.size() >= 4;
        },
        15s));
    EXPECT_EQ(order, (std::vector<std::string>{"blue", "red", "green", "blue"}));
    ASSERT_TRUE(p.prompt(1));
    p.press(KEY_POWER);
    EXPECT_EQ(p.leave_board_menu(0, 44), 2);
    // Checked after the menu was left, so the LEDs must be dark even though the test was ended by
    // a key.
    for (const auto& c : leds)
        EXPECT_EQ(p.root.read_file("/sys/class/leds/" + c + "/brightness"), "0") << c;
}

TEST(Hardware, TheTorchGoesOnAndOffThroughItsTestFile) {
    Phone p(240, 320);
    p.enable_cases({{3, 0}, {63, 1}});
    p.root.write_file("/sys/class/misc/zelk_flash/test", "");
    ASSERT_NO_FATAL_FAILURE(p.open_board_item(0));
    ASSERT_TRUE(phone::wait_until(
        [&] { return p.root.read_file("/sys/class/misc/zelk_flash/test") == "0x10\n"; }));
    // Starts only after the first value was seen, so the two waits together also check the order
    // of the writes.
    ASSERT_TRUE(phone::wait_until(
        [&] { return p.root.read_file("/sys/class/misc/zelk_flash/test") == "0x21\n"; }));
    ASSERT_TRUE(p.prompt(1));
    p.press(105);
    EXPECT_EQ(p.leave_board_menu(0, 63), 1);
    EXPECT_TRUE(p.app->wait_line("0 is off"));
}

// A touch screen "touchscreen" (the configuration's "Ts" name) of 5 device units per
// pixel on a 240 x 320 screen.
struct TouchScreen {
    phone::InputDevice device;
    // Without `ranges` the device has a name but no axes, and `type_b` then has no effect. With
    // it, the slot and tracking id axes are what sets a type B panel apart from a type A one.
    explicit TouchScreen(Phone& p, bool ranges = true, bool type_b = true)
        : device(p.root.dir(), "event1") {
        std::vector<std::array<int, 3>> axes;
        if (ranges) {
            // 240 * 5 = 1200 and 320 * 5 = 1600, matching the factor 5 in point().
            axes = {{ABS_MT_POSITION_X, 0, 1200}, {ABS_MT_POSITION_Y, 0, 1600}};
            if (type_b) {
                axes.push_back({ABS_MT_SLOT, 0, 9});
                axes.push_back({ABS_MT_TRACKING_ID, 0, 65535});
            }
        }
        device.describe("touchscreen", axes);
    }
    // Takes screen pixels and closes each point with a sync report. A failed ASSERT returns only
    // from this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    void point(int x, int y) {
        ASSERT_TRUE(device.send(EV_ABS, ABS_MT_POSITION_X, x * 5));
        ASSERT_TRUE(device.send(EV_ABS, ABS_MT_POSITION_Y, y * 5));
        ASSERT_TRUE(device.send(EV_SYN, SYN_REPORT, 0));
    }
};

struct TpCase {
    const char* what;
    bool ranges;
    std::vector<std::pair<int, int>> points;  // screen pixels
    int key;                                  // pressed after the points, or 0
    int result;
};

std::ostream& operator<<(std::ostream& os, const TpCase& c) { return os << c.what; }

// Along the grid of 48 x 29 pixel cells: down the left column, along the bottom row, up
// the right column and back along the top row.
std::vector<std::pair<int, int>> border() {
    std::vector<std::pair<int, int>> v;
    // The y values run from 14 to 14 + 290 = 304, one point in the middle of each of the 11 cells.
    // The x values used in this function are 24, 72, 120, 168 and 216, the middles of the five
    // columns.
    for (int i = 0; i < 11; ++i) v.push_back({24, 14 + 29 * i});
    for (int j = 1; j < 4; ++j) v.push_back({24 + 48 * j, 304});
    for (int i = 10; i >= 0; --i) v.push_back({216, 14 + 29 * i});
    for (int j = 3; j >= 1; --j) v.push_back({24 + 48 * j, 14});
    v.push_back({24, 14});  // the first point marked nothing: it had no previous one
    return v;
}

class TouchPanel : public ::testing::TestWithParam<TpCase> {};

TEST_P(TouchPanel, PassesOnlyWhenTheStrokesCoverTheBorder) {
    const TpCase& c = GetParam();
    Phone p(240, 320);
    p.enable_cases({{3, 0}, {1, 1}});
    TouchScreen touch(p, c.ranges);
    ASSERT_NO_FATAL_FAILURE(p.open_board_item(0));
    ASSERT_TRUE(p.prompt(1));
    if (c.ranges) {
        ASSERT_TRUE(p.app->wait_line("mmitest tp_width=1200, tp_height=1600"));
    }
    for (auto [x, y] : c.points) ASSERT_NO_FATAL_FAILURE(touch.point(x, y));
    // Waits until the program has logged the last point, so that the key, which comes from another
    // device, cannot overtake the strokes. Only the x value is matched.
    if (!c.points.empty() && c.key != 0) {
        ASSERT_TRUE(p.app->wait_line("current loction:(" + std::to_string(c.points.back().first)));
    }
    if (c.key != 0) p.press(c.key);
    EXPECT_EQ(p.leave_board_menu(0, 1), c.result);
}

// Cases with key 0 must end by themselves: the full border passes, and the device without ranges
// fails before any touch. Volume up leaves the result at 0, which is neither pass nor fail.
INSTANTIATE_TEST_SUITE_P(
    Strokes, TouchPanel,
    ::testing::Values(
        TpCase{"the whole border passes", true, border(), 0, 1},
        TpCase{"the four corners only",
               true,
               {{10, 10}, {230, 10}, {10, 310}, {230, 310}},
               KEY_POWER,
               2},
        TpCase{"volume up ends it without a result", true, {{10, 10}, {10, 60}}, KEY_VOLUMEUP, 0},
        TpCase{"a device without axis ranges fails", false, {}, 0, 2}),
    [](const auto& info) {
        std::string n = info.param.what;
        // GoogleTest accepts only letters, digits and underscores in these names, so the spaces
        // are replaced. The cast is needed because isalnum is undefined for negative char values.
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(TouchPanelGrid, FourCornersMarkColumnRectanglesOnly) {
    Phone p(240, 320);
    p.enable_cases({{3, 0}, {1, 1}});
    TouchScreen touch(p);
    ASSERT_NO_FATAL_FAILURE(p.open_board_item(0));
    ASSERT_TRUE(p.app->wait_line("mmitest tp_width="));
    for (auto [x, y] : {std::pair{10, 10}, {230, 10}, {10, 310}, {230, 310}})
        ASSERT_NO_FATAL_FAILURE(touch.point(x, y));
    // Four points give three marks, because the first has no previous point to form a stroke with.
    // (10, 310) marks the left column; (230, 10) and (230, 310) mark the right one.
    ASSERT_TRUE(p.app->wait_line("rect_cnt=3"));
    EXPECT_EQ(p.app->count_lines("rect_c1 drawed") + p.app->count_lines("rect_c2 drawed"), 0u);
    EXPECT_EQ(p.app->count_lines("rect_r1 drawed"), 1u);  // (10, 310); (10, 10) came first
    EXPECT_EQ(p.app->count_lines("rect_r2 drawed"), 2u);
}

struct PinchCase {
    const char* what;
    bool type_b;
    int final_distance;  // from 220 pixels apart
    int result;
};

std::ostream& operator<<(std::ostream& os, const PinchCase& c) { return os << c.what; }

class MultiTouch : public ::testing::TestWithParam<PinchCase> {};

// Two contacts 220 pixels apart on a row move to `final_distance`; the squares' half
// size is 16 pixels (320 / 20).
TEST_P(MultiTouch, APinchPassesByItsPanelTypesRule) {
    const PinchCase& c = GetParam();
    Phone p(240, 320);
    p.enable_cases({{3, 0}, {2, 1}});
    TouchScreen touch(p, true, c.type_b);
    ASSERT_NO_FATAL_FAILURE(p.open_board_item(0));
    // The ratio turns device units into pixels: 240 / 1200 and 320 / 1600 are both 0.2.
    ASSERT_TRUE(p.app->wait_line("mmitest: ratio_x = 0.200000  ratio_y = 0.200000"));
    // Sends both contacts as one frame. Type B names each contact by slot and tracking id; type A
    // sends bare positions, each closed by SYN_MT_REPORT. The closing SYN_REPORT is common to
    // both. The y value of 1000 is row 200 on the screen.
    auto frame = [&](int ax, int bx) {
        auto& d = touch.device;
        if (c.type_b) {
            ASSERT_TRUE(d.send(EV_ABS, ABS_MT_SLOT, 0));
            ASSERT_TRUE(d.send(EV_ABS, ABS_MT_TRACKING_ID, 1));
            ASSERT_TRUE(d.send(EV_ABS, ABS_MT_POSITION_X, ax * 5));
            ASSERT_TRUE(d.send(EV_ABS, ABS_MT_POSITION_Y, 1000));
            ASSERT_TRUE(d.send(EV_ABS, ABS_MT_SLOT, 1));
            ASSERT_TRUE(d.send(EV_ABS, ABS_MT_TRACKING_ID, 2));
            ASSERT_TRUE(d.send(EV_ABS, ABS_MT_POSITION_X, bx * 5));
            ASSERT_TRUE(d.send(EV_ABS, ABS_MT_POSITION_Y, 1000));
        } else {
            for (int x : {ax, bx}) {
                ASSERT_TRUE(d.send(EV_ABS, ABS_MT_POSITION_X, x * 5));
                ASSERT_TRUE(d.send(EV_ABS, ABS_MT_POSITION_Y, 1000));
                ASSERT_TRUE(d.send(EV_SYN, SYN_MT_REPORT, 0));
            }
        }
        ASSERT_TRUE(d.send(EV_SYN, SYN_REPORT, 0));
    };
    ASSERT_TRUE(p.prompt(1));
    // Taken after the prompt is on the screen, so that drawing it is not mistaken for one of the
    // two frames.
    int before = posts(p.root);
    ASSERT_NO_FATAL_FAILURE(frame(10, 230));
    int shrink = 220 - c.final_distance;
    // Both contacts move inwards. For a final distance of 130 the shrink is 90, giving x = 55 and
    // 185. With an odd shrink the second contact takes the extra pixel.
    ASSERT_NO_FATAL_FAILURE(frame(10 + shrink / 2, 230 - (shrink - shrink / 2)));
    // Each frame moves the squares on the screen; after both, the operator gives up.
    ASSERT_TRUE(phone::wait_until([&] { return posts(p.root) >= before + 2; }));
    // A pinch that is expected to pass must end the test without any key.
    if (c.result == 2) p.press(KEY_POWER);
    EXPECT_EQ(p.leave_board_menu(0, 2), c.result);
}

// The same pinch from 220 to 130 passes on type B and fails on type A, which shows that the rules
// differ. Type A passes at 100, below half of 220, and type B still fails at 200.
INSTANTIATE_TEST_SUITE_P(Pinches, MultiTouch,
                         ::testing::Values(PinchCase{"typeB_by_a_third", true, 130, 1},
                                           PinchCase{"typeA_needs_half", false, 130, 2},
                                           PinchCase{"typeA_by_half", false, 100, 1},
                                           PinchCase{"typeB_too_little", true, 200, 2}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace

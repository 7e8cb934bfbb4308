// Screen metrics, key mapping, the key queue and its time-out, prompts, relative motion
// and touch virtual keys.
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "config.h"
#include "phone/sandbox.hpp"
#include "ui/input.h"
#include "ui/keys.h"

namespace {

// Checks the input path from raw kernel events to prompt answers, along with the screen metrics.
// Key events enter a global queue through ui_handle_input_event, test threads add results with
// ui_push_result_key, and the waits and prompts take keys out. Relative motion and touch come
// earlier in that path: their handlers keep state between events and rewrite an event in place
// into a key event. The queue, pass_key_locked and g_ui are shared by the whole process, so the
// Queue fixture empties the queue around its tests.
input_event event(int type, int code, int value) {
    input_event ev{};
    ev.type = static_cast<__u16>(type);
    ev.code = static_cast<__u16>(code);
    ev.value = value;
    return ev;
}

struct MetricsCase {
    int w, h;
    int font, line, item, title, max_items, max_rows;
};

class Metrics : public ::testing::TestWithParam<MetricsCase> {};

TEST_P(Metrics, FollowTheScreenSize) {
    const MetricsCase& c = GetParam();
    ui_metrics m = ui_compute_metrics(c.w, c.h);
    EXPECT_EQ(m.font_size, c.font);
    EXPECT_EQ(m.line_height, c.line);
    EXPECT_EQ(m.item_height, c.item);
    EXPECT_EQ(m.title_height, c.title);
    EXPECT_EQ(m.max_items, c.max_items);
    EXPECT_EQ(m.max_rows, c.max_rows);
}

// For 480 x 854, f is 24 and the heights are 31, 52 and 79; (854 - 79) / 52 gives 14 items and 775
// / 31 gives 25 rows. The 10 x 10 screen makes f and the heights 0, and the counts must then be 0
// without a division by zero.
INSTANTIATE_TEST_SUITE_P(Screens, Metrics,
                         ::testing::Values(
                             // f = min / 20; 1.3f, 2.2f, 3.3f truncated; (h - title) / item, / line
                             MetricsCase{480, 854, 24, 31, 52, 79, 14, 25},
                             MetricsCase{720, 1280, 36, 46, 79, 118, 14, 25},
                             MetricsCase{320, 240, 12, 15, 26, 39, 7, 13},
                             MetricsCase{1080, 2340, 54, 70, 118, 178, 18, 30},
                             MetricsCase{240, 320, 12, 15, 26, 39, 10, 18},
                             MetricsCase{10, 10, 0, 0, 0, 0, 0, 0}));

struct KeyCase {
    int key;
    int action;
};

class KeyMapping : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyMapping, MapsKeysToMenuActions) {
    // Row keys are accepted only up to g_ui.max_items, so the metrics have to be set first: key 14
    // selects a row here and key 15 does nothing.
    g_ui = ui_compute_metrics(480, 854);  // 14 items per page
    EXPECT_EQ(device_handle_key(GetParam().key), GetParam().action);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyMapping,
                         ::testing::Values(KeyCase{1, 1}, KeyCase{14, 14}, KeyCase{15, NO_ACTION},
                                           KeyCase{0, NO_ACTION}, KeyCase{107, NEXT_PAGE},
                                           KeyCase{103, HIGHLIGHT_UP}, KeyCase{108, HIGHLIGHT_DOWN},
                                           KeyCase{28, SELECT_ITEM}, KeyCase{114, GO_BACK},
                                           KeyCase{116, GO_BACK}, KeyCase{106, GO_HOME},
                                           KeyCase{115, NO_ACTION}, KeyCase{110, NO_ACTION},
                                           KeyCase{139, NO_ACTION}));

class Queue : public ::testing::Test {
  protected:
    void SetUp() override {
        ui_clear_key_queue();
        // A lock left by an earlier test would make prompts skip the pass keys.
        pass_key_locked = 0;
    }
    void TearDown() override { ui_clear_key_queue(); }
};

// The replacement shows at the reading end: 139 arrives as 115 and 158 as 114, while 28 and 116
// pass unchanged and keep their places.
TEST_F(Queue, DeliversInOrderWithMenuAndBackReplaced) {
    for (int code : {28, 139, 158, 116}) ui_queue_input_key(code);
    EXPECT_EQ(ui_wait_key_for(1000), 28);
    EXPECT_EQ(ui_wait_key_for(1000), 115);
    EXPECT_EQ(ui_wait_key_for(1000), 114);
    EXPECT_EQ(ui_wait_key_for(1000), 116);
}

TEST_F(Queue, NoKeyWithinTheTimeGivesTheTimeOutCode) {
    EXPECT_EQ(ui_wait_key_for(30), KEY_TIMEOUT);
}

// Passes whether the key comes before or during the wait. A lost wake-up would show as KEY_TIMEOUT
// after ten seconds.
TEST_F(Queue, AKeyFromAnotherThreadWakesTheWait) {
    std::thread t([] { ui_queue_input_key(103); });
    EXPECT_EQ(ui_wait_key_for(10000), 103);
    t.join();
}

// The 44 keys beyond the limit are dropped without blocking the sender; as all codes are equal,
// the test does not say which ones are lost.
TEST_F(Queue, HoldsAtMost256Keys) {
    for (int i = 0; i < 300; ++i) ui_queue_input_key(2);
    EXPECT_EQ(ui_key_queue_count(), 256);
}

// Five results yield three keys, since some result values queue nothing; the last short wait
// proves that no further key follows.
TEST_F(Queue, ResultKeysOfTestThreads) {
    for (int r : {1, 2, 0, 3, 4}) ui_push_result_key(r);
    EXPECT_EQ(ui_wait_key_for(1000), 114);
    EXPECT_EQ(ui_wait_key_for(1000), 116);
    EXPECT_EQ(ui_wait_key_for(1000), 114);  // 158 ("back") is delivered as volume down
    EXPECT_EQ(ui_wait_key_for(30), KEY_TIMEOUT);
}

struct EventCase {
    int type, code, value;
    bool queued;
};

// Takes the emptied queue from Queue and adds the parameter, so a count of 1 can come only from
// the event under test.
class InputEvents : public Queue, public ::testing::WithParamInterface<EventCase> {};

TEST_P(InputEvents, OnlyPressesAndRepeatsBelow768AreQueued) {
    input_event ev = event(GetParam().type, GetParam().code, GetParam().value);
    ui_handle_input_event(&ev);
    EXPECT_EQ(ui_key_queue_count(), GetParam().queued ? 1 : 0);
}

// In evdev a key value of 1 is a press, 2 a repeat and 0 a release. Codes 767 and 768 sit on both
// sides of the limit, and the EV_ABS row shows that a value of 1 is not enough without the key
// type.
INSTANTIATE_TEST_SUITE_P(
    Events, InputEvents,
    ::testing::Values(EventCase{EV_KEY, 114, 1, true}, EventCase{EV_KEY, 114, 2, true},
                      EventCase{EV_KEY, 114, 0, false}, EventCase{EV_KEY, 767, 1, true},
                      EventCase{EV_KEY, 768, 1, false}, EventCase{EV_SYN, 0, 0, false},
                      EventCase{EV_ABS, 0x35, 1, false}));

TEST(RelativeMotion, MoreThanThreeUnitsBecomeOneKeyAndSmallMovesCancel) {
    // Gives the key code only when a relative event was turned into a key, so the plain EV_KEY
    // event fed below reports 0.
    auto feed = [](rel_state* s, int type, int code, int value) {
        input_event ev = event(type, code, value);
        ui_handle_rel(s, &ev);
        return type == EV_REL && ev.type == EV_KEY ? static_cast<int>(ev.code) : 0;
    };
    // One state runs through all the steps. 2 + 2 = 4 exceeds 3 and gives KEY_DOWN, the EV_SYN
    // between them leaving the sum alone. The sum then restarts at 0: 3 - 3 cancels, and -3 - 1 =
    // -4 gives KEY_UP.
    rel_state s;
    EXPECT_EQ(feed(&s, EV_REL, REL_Y, 2), 0);
    EXPECT_EQ(feed(&s, EV_SYN, 0, 0), 0);
    EXPECT_EQ(feed(&s, EV_REL, REL_Y, 2), KEY_DOWN);
    EXPECT_EQ(feed(&s, EV_REL, REL_Y, 3), 0);
    EXPECT_EQ(feed(&s, EV_REL, REL_Y, -3), 0);
    EXPECT_EQ(feed(&s, EV_REL, REL_Y, -3), 0);
    EXPECT_EQ(feed(&s, EV_REL, REL_Y, -1), KEY_UP);
    EXPECT_EQ(feed(&s, EV_REL, REL_Y, 3), 0);
    EXPECT_EQ(feed(&s, EV_KEY, 30, 1), 0);  // another type resets the sum
    // Without the reset by the key event the sum would be 3 + 3 = 6 and give a key.
    EXPECT_EQ(feed(&s, EV_REL, REL_Y, 3), 0);
}

struct PromptCase {
    const char* what;
    const char *pass, *next, *fail;
    int locked;
    std::vector<int> keys;
    int result;  // of ui_handle_button
    int key;     // of ui_wait_button
};

std::ostream& operator<<(std::ostream& os, const PromptCase& c) { return os << c.what; }

class Prompt : public Queue, public ::testing::WithParamInterface<PromptCase> {
  protected:
    // Sends the keys once the prompt has emptied the queue of the keys before it.
    int run(bool wait_button) {
        const PromptCase& c = GetParam();
        // Marks the queue as not yet emptied: the sender sees a count of 0 only after the prompt
        // has dropped this key. Keys sent earlier would be dropped with it and the prompt would
        // wait on.
        ui_queue_input_key(999);
        std::thread sender([&] {
            phone::wait_until([] { return ui_key_queue_count() == 0; });
            for (int k : c.keys) ui_queue_input_key(k);
        });
        // Set before the prompt starts, because the locked row expects its very first keys to be
        // skipped.
        pass_key_locked = c.locked;
        int r = wait_button ? ui_wait_button(c.pass, c.next, c.fail)
                            : ui_handle_button(c.pass, c.next, c.fail);
        // The sender uses c by reference, so it has to end before run returns.
        sender.join();
        // The prompt clears the lock on its way out, so a lock holds for one prompt only.
        EXPECT_EQ(pass_key_locked, 0);
        return r;
    }
};

TEST_P(Prompt, HandleButtonGivesTheResultOfTheFirstAcceptedKey) {
    EXPECT_EQ(run(false), GetParam().result);
}
TEST_P(Prompt, WaitButtonGivesTheAcceptedKey) { EXPECT_EQ(run(true), GetParam().key); }

// Keys 105 and 114 mean pass, 106 and 116 fail, 107 and 115 next. A key that is not accepted is
// skipped, not answered, so rows with several keys name the first accepted one. Key 105 needs a
// pass label, whereas 114 gives 1 even when that label is null; the lock stops both.
INSTANTIATE_TEST_SUITE_P(
    Keys, Prompt,
    ::testing::Values(
        PromptCase{"virtual pass", "PASS", nullptr, "FAIL", 0, {105}, 1, 105},
        PromptCase{"volume down", "PASS", nullptr, "FAIL", 0, {114}, 1, 114},
        PromptCase{"back key is volume down", "PASS", nullptr, "FAIL", 0, {158}, 1, 114},
        PromptCase{"virtual fail", "PASS", nullptr, "FAIL", 0, {106}, 2, 106},
        PromptCase{"power", "PASS", nullptr, "FAIL", 0, {116}, 2, 116},
        PromptCase{"next page", "PASS", "NEXT", "FAIL", 0, {107}, 4, 107},
        PromptCase{"volume up", nullptr, "Retest Fail", "Back", 0, {115}, 5, 115},
        PromptCase{"menu key is volume up", nullptr, "Retest Fail", "Back", 0, {139}, 5, 115},
        PromptCase{
            "next keys need a next label", "PASS", nullptr, "FAIL", 0, {115, 107, 116}, 2, 116},
        PromptCase{"pass keys need a pass label", nullptr, "N", "FAIL", 0, {105, 114}, 1, 114},
        PromptCase{"fail key needs a fail label", "PASS", nullptr, nullptr, 0, {106, 105}, 1, 105},
        PromptCase{
            "locked pass keys are skipped", "PASS", nullptr, "FAIL", 1, {105, 114, 106}, 2, 106},
        PromptCase{"other keys and time-outs are skipped",
                   "PASS",
                   nullptr,
                   "FAIL",
                   0,
                   {110, 28, 103, 2, 105},
                   1,
                   105}));

TEST_F(Queue, APromptKeepsTheAnswerThatATestThreadGaveBeforeIt) {
    ui_queue_input_key(116);  // a stray key pressed before the prompt: dropped
    ui_push_result_key(1);    // the worker already found the hardware working
    // The prompt empties the queue of input keys but keeps a thread's answer. Had 116 survived,
    // the result would be 2; had the answer been dropped too, the prompt would keep waiting.
    EXPECT_EQ(ui_handle_button("PASS", nullptr, "FAIL"), 1);
}

// The ranges are twice the 500 x 1000 screen used by feed_touch, so device coordinates halve
// exactly.
touch_state touch_device() {
    touch_state t;
    t.fd = 5;
    t.is_touch = true;
    t.min_x = 0;
    t.max_x = 1000;
    t.min_y = 0;
    t.max_y = 2000;
    return t;
}

bool feed_touch(touch_state* t, int type, int code, int value) {
    input_event ev = event(type, code, value);
    bool key = touch_handle_event(t, &ev, 500, 1000);
    if (key) {
        // A recognised touch is rewritten in place as a key event with the repeat value 2, which
        // ui_handle_input_event also accepts. Only code 139 is reported to the caller; another
        // virtual key counts as 0.
        EXPECT_EQ(ev.type, EV_KEY);
        EXPECT_EQ(ev.value, 2);
        return ev.code == 139;
    }
    return false;
}

// A type B touch: contact at (x, y) in device units, then released.
int tap(touch_state* t, int x, int y) {
    // Sums over all six events, so a key given twice, or already at the touch and again at the
    // release, would show as 2. A tracking id of -1 ends the contact.
    int keys = 0;
    keys += feed_touch(t, EV_ABS, ABS_MT_TRACKING_ID, 7);
    keys += feed_touch(t, EV_ABS, ABS_MT_POSITION_X, x);
    keys += feed_touch(t, EV_ABS, ABS_MT_POSITION_Y, y);
    keys += feed_touch(t, EV_SYN, SYN_REPORT, 0);
    keys += feed_touch(t, EV_ABS, ABS_MT_TRACKING_ID, -1);
    keys += feed_touch(t, EV_SYN, SYN_REPORT, 0);
    return keys;
}

TEST(Touch, AReleaseInsideAVirtualKeyGivesExactlyThatKey) {
    touch_state t = touch_device();
    // Menu key centred at (100, 900) screen pixels, 80 x 60; a comment group is skipped.
    ASSERT_EQ(
        parse_virtual_keys(&t, "0x02:1:2:3:4:5:0x01:139:100:900:80:60:0x01:158:400:900:80:60"), 2);
    // The skipped group takes no place in keys, so the first 0x01 group is at index 0.
    EXPECT_EQ(t.keys[0].code, 139);
    EXPECT_EQ(t.keys[1].centre_x, 400);
    // 220 * 500 / 1000 = 110 and 1820 * 1000 / 2000 = 910, which is 10 from the centre both ways,
    // inside the half sizes 40 and 30.
    EXPECT_EQ(tap(&t, 220, 1820), 1);  // (110, 910) on screen
    EXPECT_EQ(tap(&t, 600, 1000), 0);  // (300, 500): outside every key
    EXPECT_EQ(tap(&t, 120, 1800), 0);  // (60, 900): |dx| = 40 is not below half the width
}

TEST(Touch, AContactInAnotherSlotThanZeroGivesItsPositions) {
    touch_state t = touch_device();
    parse_virtual_keys(&t, "0x01:139:100:900:80:60");
    // tap sends no slot itself, so its events belong to the slot selected last.
    EXPECT_EQ(feed_touch(&t, EV_ABS, ABS_MT_SLOT, 1), 0);
    EXPECT_EQ(tap(&t, 220, 1820), 1);
    // A second contact begins in slot 3 after the first ended.
    EXPECT_EQ(feed_touch(&t, EV_ABS, ABS_MT_SLOT, 3), 0);
    EXPECT_EQ(tap(&t, 220, 1820), 1);
}

TEST(Touch, WhileAContactExistsOtherSlotsDoNotMoveIt) {
    touch_state t = touch_device();
    parse_virtual_keys(&t, "0x01:139:100:900:80:60");
    int keys = 0;
    keys += feed_touch(&t, EV_ABS, ABS_MT_SLOT, 0);
    keys += feed_touch(&t, EV_ABS, ABS_MT_TRACKING_ID, 7);
    keys += feed_touch(&t, EV_ABS, ABS_MT_POSITION_X, 220);
    keys += feed_touch(&t, EV_ABS, ABS_MT_POSITION_Y, 1820);
    keys += feed_touch(&t, EV_SYN, SYN_REPORT, 0);
    // Slot 1 reports a position far from the key; the contact of slot 0 stays put.
    keys += feed_touch(&t, EV_ABS, ABS_MT_SLOT, 1);
    // On screen this is (400, 100). If it moved the tracked contact, the release would fall
    // outside the key and the count would be 0.
    keys += feed_touch(&t, EV_ABS, ABS_MT_POSITION_X, 800);
    keys += feed_touch(&t, EV_ABS, ABS_MT_POSITION_Y, 200);
    keys += feed_touch(&t, EV_SYN, SYN_REPORT, 0);
    // Returns to slot 0 so that the tracking id of -1 ends the contact that began there.
    keys += feed_touch(&t, EV_ABS, ABS_MT_SLOT, 0);
    keys += feed_touch(&t, EV_ABS, ABS_MT_TRACKING_ID, -1);
    keys += feed_touch(&t, EV_SYN, SYN_REPORT, 0);
    EXPECT_EQ(keys, 1);
}

TEST(Touch, ADeviceWithoutPositionRangesIsNoTouchDevice) {
    // Left without ranges and without is_touch. With the ranges of touch_device the tap would land
    // at (100, 900), the very centre of the key, so the 0 comes from the missing setup and not
    // from a miss.
    touch_state t;
    t.fd = 5;
    parse_virtual_keys(&t, "0x01:139:100:900:80:60");
    EXPECT_EQ(tap(&t, 200, 1800), 0);
}

}  // namespace

// The real korvanel in the phone root, driven by input events and checked through the
// screen it shows, its result files, the recovery command and the reboot record.
#include <gtest/gtest.h>

#include <filesystem>

#include "phone_app.hpp"

using namespace korvanel_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs the program inside a phone root, feeds it key and touch events, and judges it by what comes
// out: pixels, log lines and files. A test builds a Phone, sets up any keys, properties or
// devices, then calls start, and it waits for a highlighted menu before the first press so that no
// event arrives too early. After that, each change of screen is awaited before the next key that
// depends on it. The result files are 260 bytes, with a four-byte record per case id and the
// overall result in the last byte.
TEST(Korvanel, RootMenuShowsAndKeysMoveTheHighlightAcrossPages) {
    Phone p(320, 240);  // 7 items per page: the root menu has two pages
    p.start();
    ASSERT_TRUE(p.shows_menu_with_highlight(0));
    EXPECT_TRUE(p.app->wait_line("ROOT_MENU: item_total = 10, page_total = 2"));
    p.press(KEY_UP);  // wraps to the last item, on page 2
    // The highlight number is the row on the current page, not the item: item 9 less the 7 items
    // of page 1 is row 2.
    ASSERT_TRUE(p.shows_menu_with_highlight(2));
    p.press(KEY_DOWN);  // wraps to the first item, page 1
    ASSERT_TRUE(p.shows_menu_with_highlight(0));
    // Seven presses lead from item 0 to item 7, which is again row 0. The highlight therefore
    // looks the same as before the presses, and only the log line below proves that the page
    // changed.
    for (int i = 0; i < 7; ++i) p.press(KEY_DOWN);
    ASSERT_TRUE(p.shows_menu_with_highlight(0));  // item 7 at the top of page 2
    EXPECT_TRUE(p.app->wait_line("HIGHLIGHT_DOWN item No = 7"));
    p.press(KEY_UP);
    ASSERT_TRUE(p.shows_menu_with_highlight(6));  // back to item 6, page 1
}

// A key that answers the LCD prompt and the result byte it must leave in the file: 1 for a pass, 2
// for a fail.
struct LcdCase {
    int key;
    int result;
};

class LcdTest : public ::testing::TestWithParam<LcdCase> {};

TEST_P(LcdTest, ShowsFiveColoursAndRecordsTheKeysResult) {
    Phone p(240, 320);
    p.start();
    ASSERT_TRUE(p.shows_menu_with_highlight(0));
    for (int i = 0; i < 3; ++i) p.press(KEY_DOWN);
    p.press(KEY_ENTER);  // "> Phone Single Test Item"
    ASSERT_TRUE(p.app->wait_line("PHONE_TEST_MENU: item_total = 2, page_total = 1"));
    ASSERT_TRUE(p.shows_menu_with_highlight(0));
    p.press(KEY_ENTER);  // "> Test Lcd"
    // The colours are awaited one after another, so a missing or misplaced colour fails here. The
    // casts to int make the message show numbers instead of characters.
    for (Pixel c : {Pixel{255, 255, 255}, Pixel{0, 0, 0}, Pixel{255, 0, 0}, Pixel{0, 255, 0},
                    Pixel{0, 0, 255}}) {
        ASSERT_TRUE(p.full_screen(c)) << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
    }
    // The argument counts the prompts of one run: 1 is the first, and the retest test below goes
    // on to 2 and 3.
    ASSERT_TRUE(p.prompt(1));
    // Two signs are needed: the title bar colour near the right edge shows that the last full
    // colour is gone, and the green pixels below the title show that there is content under the
    // bar.
    EXPECT_TRUE(p.wait_screen([&](const Screen& s) {
        return s.at(p.w - 2, 1) == kTitleBar && s.count_near(0, p.title(), p.w, p.h, kGreen) > 20;
    }));
    p.press(KEY_VOLUMEUP);  // no "next" label: no result
    p.press(GetParam().key);
    ASSERT_TRUE(p.shows_menu_with_highlight(0));  // back in the single test menu
    p.press(KEY_POWER);                           // leave it: the phone file is written
    ASSERT_TRUE(p.wait_file_size("/productinfo/wholephonetest.txt", 260));
    std::string f = p.file("/productinfo/wholephonetest.txt");
    // Built from a list of characters because the record contains zero bytes, at which a plain
    // string literal would end.
    EXPECT_EQ(f.substr(0, 4), std::string({0, 0, 1, static_cast<char>(GetParam().result)}));
    // The overall byte turns to 2 as soon as one case failed, but a pass is not enough for 1 while
    // another case has no result. A passed LCD test alone therefore gives 0.
    EXPECT_EQ(f[259], GetParam().result == 1 ? 0 : 2);  // the key test (case 3) was not run
}

// Each result is reached by two different keys: volume down and code 105 pass, power and code 106
// fail.
INSTANTIATE_TEST_SUITE_P(Keys, LcdTest,
                         ::testing::Values(LcdCase{KEY_VOLUMEDOWN, 1}, LcdCase{105, 1},
                                           LcdCase{KEY_POWER, 2}, LcdCase{106, 2}));

// Starts the key test from "> Board Single Test Item" (case 3 only).
void open_key_test(Phone& p) {
    p.start();
    ASSERT_TRUE(p.shows_menu_with_highlight(0));
    // Two steps down from item 0 reach item 2, the board single test menu.
    p.press(KEY_DOWN);
    p.press(KEY_DOWN);
    p.press(KEY_ENTER);
    ASSERT_TRUE(p.shows_menu_with_highlight(0));
    p.press(KEY_ENTER);
    // Both keys listed in red while not pressed.
    ASSERT_TRUE(p.wait_screen(
        [&](const Screen& s) { return s.count_near(0, p.title(), p.w, p.h, kRed) > 40; }));
}

TEST(Korvanel, KeyTestPassesWhenEveryConfiguredKeyCame) {
    Phone p(240, 320);
    // A failed ASSERT inside the helper returns from the helper only. The wrapper stops this test
    // as well, which would otherwise press keys on the wrong screen.
    ASSERT_NO_FATAL_FAILURE(open_key_test(p));
    ASSERT_TRUE(p.app->wait_line("PCBA_TEST_MENU: item_total = 1, page_total = 1"));
    p.press(KEY_POWER);
    p.press(KEY_VOLUMEUP);
    // The count starts at 0: power is logged with count=0, so volume up, the second key, carries
    // count=1.
    ASSERT_TRUE(p.app->wait_line("mmitest key = 115, count=1"));
    // No red left means that no key is still awaited. The minimum of green pixels keeps a blank
    // screen from passing as well.
    ASSERT_TRUE(p.wait_screen([&](const Screen& s) {
        return s.count_near(0, p.title(), p.w, p.h, kRed) == 0 &&
               s.count_near(0, p.title(), p.w, p.h, kGreen) > 40;
    }));
    ASSERT_TRUE(p.shows_menu_with_highlight(0));
    p.press(KEY_VOLUMEDOWN);  // back
    ASSERT_TRUE(p.wait_file_size("/productinfo/PCBAtest.txt", 260));
    std::string f = p.file("/productinfo/PCBAtest.txt");
    // The record of case 3 starts at 3 * 4 = 12. It holds 1 for the board file (0 in the phone
    // file), the case id, 1, and the result.
    EXPECT_EQ(f.substr(12, 4), std::string({1, 3, 1, 1}));
    EXPECT_EQ(f.substr(0, 4), std::string({1, 0, 0, 0}));  // case 0 is never a board case
    // The board menu has a single item here, so this one pass settles the overall result.
    EXPECT_EQ(f[259], 1);
}

TEST(Korvanel, KeyTestFailsWhenAConfiguredKeyNeverComes) {
    Phone p(240, 320);
    ASSERT_NO_FATAL_FAILURE(open_key_test(p));
    p.press(KEY_POWER);  // volume up never comes
    ASSERT_TRUE(p.app->wait_line("mmitest key = 116, count=0"));
    // The clock starts when the test sees the log line, slightly after the program began to wait.
    // The measured time can thus come out a little under 20 s, which is why the lower bound is
    // 19500 ms.
    auto pressed = std::chrono::steady_clock::now();
    // No second key was pressed, so this line marks the end of the wait. The 30 s limit lies above
    // the 24 s bound below, so a wait that is somewhat too long is caught by that bound.
    ASSERT_TRUE(p.app->wait_line("mmitest key = 110, count=1", 30s));
    // The wait for the next key gives up after 20 s, not before.
    auto waited = std::chrono::steady_clock::now() - pressed;
    EXPECT_GE(waited, 19500ms);
    EXPECT_LE(waited, 24s);
    ASSERT_TRUE(p.shows_menu_with_highlight(0));
    p.press(KEY_POWER);
    ASSERT_TRUE(p.wait_file_size("/productinfo/PCBAtest.txt", 260));
    std::string f = p.file("/productinfo/PCBAtest.txt");
    EXPECT_EQ(f.substr(12, 4), std::string({1, 3, 1, 2}));
    EXPECT_EQ(f[259], 2);
}

TEST(Korvanel, KeyTestSeesTheMenuAndBackKeysByTheirOwnCodes) {
    Phone p(240, 320);
    // One key per line: the word key, a name and a code, separated by tabs. The list is written
    // before open_key_test, which starts the program. Back is pressed before volume up below, so
    // the test also shows that the order of the list does not matter.
    p.set_keys("key\tMenu\t139\nkey\tVolumeUp\t115\nkey\tBack\t158\n");
    ASSERT_NO_FATAL_FAILURE(open_key_test(p));
    p.press(KEY_MENU);
    ASSERT_TRUE(p.app->wait_line("mmitest key = 139, count=0"));
    p.press(KEY_BACK);
    ASSERT_TRUE(p.app->wait_line("mmitest key = 158, count=1"));
    p.press(KEY_VOLUMEUP);
    ASSERT_TRUE(p.app->wait_line("mmitest key = 115, count=2"));
    ASSERT_TRUE(p.shows_menu_with_highlight(0));
    p.press(KEY_POWER);
    ASSERT_TRUE(p.wait_file_size("/productinfo/PCBAtest.txt", 260));
    EXPECT_EQ(p.file("/productinfo/PCBAtest.txt").substr(12, 4), std::string({1, 3, 1, 1}));
}

TEST(Korvanel, PhoneInformationShowsItsThreeItemsAndTheVersionScreen) {
    Phone p(240, 320);
    p.start();
    ASSERT_TRUE(p.shows_menu_with_highlight(0));
    for (int i = 0; i < 4; ++i) p.press(KEY_DOWN);
    ASSERT_TRUE(p.shows_menu_with_highlight(4));
    p.press(KEY_ENTER);
    ASSERT_TRUE(p.app->wait_line("PHONE_VERSION_MENU: item_total = 3, page_total = 1"));
    ASSERT_TRUE(p.shows_menu_with_highlight(0));
    p.press(KEY_DOWN);
    ASSERT_TRUE(p.shows_menu_with_highlight(1));
    p.press(KEY_ENTER);  // "> Version"
    ASSERT_TRUE(p.app->wait_line("enter function:> Version"));
    // The menus have a title bar too, so the screen counts as the version screen only when no row
    // is highlighted (-1) and there is enough white text below the title.
    ASSERT_TRUE(p.wait_screen([&](const Screen& s) {
        return s.at(p.w - 2, 1) == kTitleBar && p.highlighted_row(s) == -1 &&
               s.count_near(0, p.title(), p.w, p.h, {255, 255, 255}) > 40;
    }));
    ASSERT_TRUE(p.prompt(1));
    p.press(KEY_POWER);
    ASSERT_TRUE(p.shows_menu_with_highlight(1));  // back in the information menu
    p.press(KEY_POWER);
    // Each menu kept its highlight while a screen below it was open: item 1 there, item 4 here.
    ASSERT_TRUE(p.shows_menu_with_highlight(4));  // and in the root menu
}

// The key press after the first menu shows that later drawing reaches the framebuffer too, not
// just the first frame.
TEST(Korvanel, WithoutAnAdfDisplayTheMenuShowsOnTheFramebuffer) {
    Phone p(240, 320);
    p.use_framebuffer();
    p.start();
    ASSERT_TRUE(p.shows_menu_with_highlight(0));
    p.press(KEY_DOWN);
    ASSERT_TRUE(p.shows_menu_with_highlight(1));
}

// A touch screen whose X range (0-1199) and Y range (0-639) differ, on a 240 x 320
// screen, with a virtual key for "down" centred at (60, 300), 60 x 30 pixels.
class VirtualKeys : public ::testing::TestWithParam<int> {};

TEST_P(VirtualKeys, ATapOnTheKeyScaledByEachAxisOwnRangeGivesTheKey) {
    const int slot = GetParam();
    Phone p(240, 320);
    p.set_keys("key\tMenu\t139\nkey\tVolumeUp\t115\n");
    phone::InputDevice touch(p.root.dir(), "event1");
    // X has 1200 steps for 240 pixels, 5 per pixel, and Y has 640 steps for 320 pixels, 2 per
    // pixel. A mix-up of the two axes therefore moves the tap off the key.
    touch.describe("touchscreen", {{ABS_MT_POSITION_X, 0, 1199},
                                   {ABS_MT_POSITION_Y, 0, 639},
                                   {ABS_MT_SLOT, 0, 9},
                                   {ABS_MT_TRACKING_ID, 0, 65535}});
    // The file name ends in the name of the input device, which ties the keys to it. The fields
    // are type, key code, centre x and y, width and height, so the key covers x 30 to 90 and y 285
    // to 315.
    p.root.write_file("/sys/board_properties/virtualkeys.touchscreen",
                      "# down\n0x01:108:60:300:60:30\n");
    p.start();
    ASSERT_TRUE(p.shows_menu_with_highlight(0));
    // One contact from touch to lift: the slot is selected first because the events after it apply
    // to that slot, a tracking id of 1 opens the contact and -1 closes it. Each SYN_REPORT
    // completes a group of events.
    auto tap = [&](int x, int y) {
        ASSERT_TRUE(touch.send(EV_ABS, ABS_MT_SLOT, slot));
        ASSERT_TRUE(touch.send(EV_ABS, ABS_MT_TRACKING_ID, 1));
        ASSERT_TRUE(touch.send(EV_ABS, ABS_MT_POSITION_X, x));
        ASSERT_TRUE(touch.send(EV_ABS, ABS_MT_POSITION_Y, y));
        ASSERT_TRUE(touch.send(EV_SYN, SYN_REPORT, 0));
        ASSERT_TRUE(touch.send(EV_ABS, ABS_MT_TRACKING_ID, -1));
        ASSERT_TRUE(touch.send(EV_SYN, SYN_REPORT, 0));
    };
    // 300 / 5 = 60 and 600 / 2 = 300, the centre of the key. With the X range used for both axes,
    // y would be 600 * 320 / 1200 = 160 and the tap would miss.
    tap(300, 600);  // (60, 300) on the screen
    ASSERT_TRUE(p.shows_menu_with_highlight(1));
    tap(600, 300);  // (120, 150): no key there
    tap(300, 600);
    ASSERT_TRUE(p.shows_menu_with_highlight(2));
    // Three taps but two presses: neither the tap beside the key nor the lifting of a finger
    // counts as one.
    EXPECT_EQ(p.app->count_lines("press KEY_DOWN"), 2u);
}

// Slot 2 checks a contact that does not use the first slot.
INSTANTIATE_TEST_SUITE_P(Slots, VirtualKeys, ::testing::Values(0, 2),
                         [](const auto& info) { return "slot" + std::to_string(info.param); });

// Runs "> Phone Auto Test": the LCD test answered by `lcd_key`, the key test passed.
void run_phone_auto_test(Phone& p, int lcd_key) {
    p.start();
    ASSERT_TRUE(p.shows_menu_with_highlight(0));
    p.press(KEY_DOWN);
    p.press(KEY_ENTER);
    // Blue is the last of the five colours, so waiting for it alone covers the whole sequence.
    ASSERT_TRUE(p.full_screen({0, 0, 255}));
    ASSERT_TRUE(p.prompt(1));
    p.press(lcd_key);
    // The key test follows directly, with no menu between. Its red list must be on the screen
    // before power is pressed, or the press could still reach the LCD test.
    ASSERT_TRUE(p.wait_screen(
        [&](const Screen& s) { return s.count_near(0, p.title(), p.w, p.h, kRed) > 40; }));
    p.press(KEY_POWER);
    p.press(KEY_VOLUMEUP);
    ASSERT_TRUE(p.prompt(2));  // "Retest Fail" / "Back"
}

TEST(Korvanel, PhoneAutoRunWritesTheResultFileAndItsOverallByte) {
    Phone p(240, 320);
    run_phone_auto_test(p, KEY_VOLUMEDOWN);
    p.press(KEY_POWER);  // "Back"
    ASSERT_TRUE(p.wait_file_size("/productinfo/wholephonetest.txt", 260));
    std::string f = p.file("/productinfo/wholephonetest.txt");
    EXPECT_EQ(f.substr(0, 4), std::string({0, 0, 1, 1}));
    EXPECT_EQ(f.substr(12, 4), std::string({0, 3, 1, 1}));
    // Both phone cases have passed, so the overall byte is 1, unlike in LcdTest, where the key
    // test has no result.
    EXPECT_EQ(f[259], 1);
    EXPECT_TRUE(p.app->wait_line("mmitest select menu = <> Test Key> consume time ="));
}

TEST(Korvanel, RetestRerunsOnlyTheFailedCases) {
    Phone p(240, 320);
    run_phone_auto_test(p, KEY_POWER);  // the LCD test fails
    // Counted before the retest and compared at the end: an unchanged number proves that the key
    // test, which had passed, was not run again.
    size_t key_lines = p.app->count_lines("test_key_start: mmitest key =");
    p.press(107);  // "Retest Fail"
    ASSERT_TRUE(p.app->wait_line("mmitest retest fail cases!"));
    ASSERT_TRUE(p.full_screen({0, 0, 255}));
    ASSERT_TRUE(p.prompt(3));
    p.press(KEY_VOLUMEDOWN);
    ASSERT_TRUE(p.wait_file_size("/productinfo/wholephonetest.txt", 260));
    std::string f = p.file("/productinfo/wholephonetest.txt");
    // The result byte of case n is at 4 * n + 3: 3 for the LCD test, now passed, and 15 for the
    // key test, whose earlier pass is kept.
    EXPECT_EQ(f[3], 1);
    EXPECT_EQ(f[15], 1);
    EXPECT_EQ(f[259], 1);
    EXPECT_EQ(p.app->count_lines("test_key_start: mmitest key ="), key_lines);
}

// A root menu item, given by its distance from the top going up, and the line it must leave in the
// reboot record.
struct RootAction {
    int ups;  // from the first item, up wraps to the last
    std::string reboot;
};

class RootActions : public ::testing::TestWithParam<RootAction> {};

TEST_P(RootActions, AreRecorded) {
    Phone p(240, 320);
    p.start();
    ASSERT_TRUE(p.shows_menu_with_highlight(0));
    for (int i = 0; i < GetParam().ups; ++i) p.press(KEY_UP);
    // All ten items fit on one page at this size, so the row equals the item: one press gives 10 -
    // 1 = 9.
    ASSERT_TRUE(p.shows_menu_with_highlight(10 - GetParam().ups));
    p.press(KEY_ENTER);
    // The closing newline shows that the record is complete; a file that merely exists may still
    // be half written.
    ASSERT_TRUE(phone::wait_until([&] {
        auto log = p.root.read_file("/data/misc/reboot.log");
        return log && !log->empty() && log->back() == '\n';
    }));
    EXPECT_EQ(*p.root.read_file("/data/misc/reboot.log"), GetParam().reboot + "\n");
    // One press up is the factory reset, the one item here that leaves a command for recovery.
    if (GetParam().ups == 1) {
        EXPECT_EQ(p.root.read_file("/cache/recovery/command"),
                  "--wipe_data\n--locale=zh_CN\n--reason=wipe_data_via_recovery\n");
        // By the time the reboot is recorded, the command must stand under its final name with no
        // temporary file left behind.
        EXPECT_FALSE(fs::exists(p.root.host("/cache/recovery/command.tmp")));
    } else {
        EXPECT_FALSE(fs::exists(p.root.host("/cache/recovery/command")));
    }
}

INSTANTIATE_TEST_SUITE_P(Items, RootActions,
                         ::testing::Values(RootAction{1, "restart2 recovery"},
                                           RootAction{2, "poweroff"},
                                           RootAction{3, "restart2 normal"}));

TEST(Startup, WaitsForModemAliveArrivingInPieces) {
    Phone p(240, 320, "console=ttyS1 modem=shutdown\n");
    // The text ends in "&", so the modem helper runs in the background next to the program and
    // delivers its message in three pieces.
    p.start("modem-control --pieces 3 'Modem Alive' & ");
    ASSERT_TRUE(p.app->wait_line("show root menu"));
    auto lines = p.app->lines();
    auto at = [&](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](auto& l) { return l.find(text) != std::string::npos; });
    };
    ASSERT_NE(at("detect_modem_control: Modem Alive"), lines.end());
    // Both iterators point into the same copy of the log, so the smaller one is the earlier line:
    // the menu came after the modem's message.
    EXPECT_LT(at("detect_modem_control: Modem Alive"), at("show root menu"));
    EXPECT_TRUE(p.shows_menu_with_highlight(0));
}

TEST(Startup, WithoutTheModemDaemonTheWaitIsBounded) {
    Phone p(240, 320, "modem=shutdown");
    p.start();
    // Nothing sends the message here, so the program must give up by itself, log this line and
    // still show the menu.
    ASSERT_TRUE(p.app->wait_line("no \"Modem Alive\" within", 20s));
    EXPECT_TRUE(p.shows_menu_with_highlight(0));
}

TEST(Startup, WithTheModemOnThereIsNoWait) {
    Phone p(240, 320, "modem=normal androidboot.mode=normal");
    p.start();
    EXPECT_TRUE(p.shows_menu_with_highlight(0));
    // The success line and the timeout line both contain these words, so a count of 0 rules out
    // either end of a wait.
    EXPECT_EQ(p.app->count_lines("Modem Alive"), 0u);
}

// The encryption state and the directory the log must go to in that state.
struct LogCase {
    const char* crypto;
    const char* dir;
};

class LogThread : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogThread, StartsABoundedCaptureAndKeepsTheLastLog) {
    Phone p(240, 320);
    p.root.set_property("ro.crypto.state", GetParam().crypto);
    std::string dir = GetParam().dir;
    fs::create_directories(p.root.host(dir));
    // Stands for the log of an earlier run, which has to survive under the last_ name when the new
    // capture starts.
    p.root.write_file(dir + "/korvanel.log", "earlier run\n");
    p.start();
    ASSERT_TRUE(phone::wait_until([&] {
        auto args = p.root.read_file("/data/misc/logcat.args");
        return args && !args->empty() && args->back() == '\n';
    }));
    // With -r 4096 logcat rotates the file at 4096 KB, and -n 1 keeps one rotated file, so the
    // capture stays near 8 MB at most.
    EXPECT_EQ(*p.root.read_file("/data/misc/logcat.args"),
              "-v threadtime -f " + dir + "/korvanel.log -r 4096 -n 1\n");
    EXPECT_EQ(p.root.read_file(dir + "/last_korvanel.log"), "earlier run\n");
    // Polled, because the arguments may be recorded before the output is written. The exact match
    // also shows that nothing of the earlier run is left in the new file.
    EXPECT_TRUE(phone::wait_until([&] {
        return p.root.read_file(dir + "/korvanel.log") == "--------- beginning of main\n";
    }));
}

INSTANTIATE_TEST_SUITE_P(States, LogThread,
                         ::testing::Values(LogCase{"encrypted", "/cache/korvanel_log"},
                                           LogCase{"unencrypted", "/data/quib/korvanel_log"}));

}  // namespace

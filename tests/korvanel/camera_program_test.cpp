// The camera, flashlight and fingerprint tests of the real korvanel: the camera library
// stand-in's test pattern on the screen, the flash driver's files, the fingerprint
// library's scripted checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phone_app.hpp"

using namespace korvanel_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Drives the camera, flashlight and fingerprint entries against libraries and driver files placed
// in the phone root. The camera and flashlight tests go through the board menu and check the
// result stored there, while the fingerprint test calls its entry through case_probe. Links and
// files are put in place before the program is opened, and keys are pressed prompt by prompt.
// Afterwards the result is compared, along with the calls the library recorded or the value left
// in the flash file.
constexpr Pixel kBlue{0, 0, 255};

// The file name carries the property's value, so "standin" must change in both places. A second
// call on the same root would throw, as create_symlink refuses an existing link.
void add_camera(Phone& p) {
    p.root.set_property("ro.board.platform", "standin");
    fs::create_directories(p.root.host("/system/lib/hw"));
    fs::create_symlink(CAMERA_LIBRARY, p.root.host("/system/lib/hw/camera.standin.so"));
}

struct CameraCase {
    const char* what;
    int case_id;
    int flash_mode;  // case 8's value
    bool library;
    std::string init_result, frame_size;
    std::vector<int> keys;  // each pressed at the next prompt
    // Left as Pixel{} to skip the screen check, as in the rows that set a frame size or show no
    // preview.
    Pixel top, bottom;      // the preview's first and last rows, when shown
    std::string calls;
    int result;
};

std::ostream& operator<<(std::ostream& os, const CameraCase& c) { return os << c.what; }

class Camera : public ::testing::TestWithParam<CameraCase> {};

TEST_P(Camera, ShowsThePreviewAndStoresTheKeysResult) {
    const CameraCase& c = GetParam();
    Phone p(240, 320);
    p.enable_cases({{3, 0}, {c.case_id, 1}, {8, c.flash_mode}});
    if (c.library) add_camera(p);
    if (!c.init_result.empty()) p.root.write_file("/data/misc/camera/init_result", c.init_result);
    if (!c.frame_size.empty()) p.root.write_file("/data/misc/camera/frame_size", c.frame_size);
    p.root.write_file("/sys/class/misc/zelk_flash/test", "");
    ASSERT_NO_FATAL_FAILURE(p.open_board_item(0));
    int top = p.title();
    for (size_t i = 0; i < c.keys.size(); ++i) {
        ASSERT_TRUE(p.prompt(i + 1));
        if (i == 0 && c.top != Pixel{}) {
            // Polled, since a frame may reach the screen after the prompt does. The samples are
            // taken in the middle column, just below the title and just above the lower edge.
            EXPECT_TRUE(p.wait_screen([&](const Screen& s) {
                return s.at(p.w / 2, top + 2) == c.top && s.at(p.w / 2, p.h - 2) == c.bottom;
            }));
        }
        if (i == 0 && c.flash_mode == 2) {
            EXPECT_TRUE(phone::wait_until(
                [&] { return p.root.read_file("/sys/class/misc/zelk_flash/test") == "0x30\n"; }));
        }
        p.press(c.keys[i]);
    }
    // Without a prompt the test ends by itself, after showing why for a second.
    if (c.keys.empty()) {
        // There is no prompt to wait for, so this line shows that the failure was reached before
        // the menu is left.
        ASSERT_TRUE(p.app->wait_line("camera test fail"));
    }
    EXPECT_EQ(p.leave_board_menu(0, c.case_id), c.result);
    std::string f = p.file("/productinfo/PCBAtest.txt");
    // The index steps four bytes a case, so case 8 is read at 8 * 4 + 3 = 35. A back camera run
    // with case 8 enabled stores its result there as well: the steady flash row expects 1, the
    // other rows 0.
    EXPECT_EQ(f[8 * 4 + 3], c.case_id == 7 && c.flash_mode != 0 ? c.result : 0);
    EXPECT_EQ(p.root.read_file("/data/misc/camera/calls").value_or(""), c.calls);
}

const std::string kOneRun = "init 0 240 281 4\ndeinit\nclose\n";

// Keys 105 and volume down pass; power and volume up fail. In the capture row 107 restarts the
// preview, giving a second init and deinit under a single close, and volume down answers the next
// prompt. A start that fails has no deinit but still closes. The frame size rows give no colours:
// they check that such sizes leave the calls and the result unchanged.
INSTANTIATE_TEST_SUITE_P(
    Previews, Camera,
    ::testing::Values(
        CameraCase{"back_camera_passes", 7, 0, true, "", "", {105}, kRed, kBlue, kOneRun, 1},
        CameraCase{"front_camera_turns_the_other_way",
                   6,
                   0,
                   true,
                   "",
                   "",
                   {KEY_POWER},
                   kBlue,
                   kRed,
                   "init 1 240 281 4\ndeinit\nclose\n",
                   2},
        CameraCase{"capture_restarts_the_preview",
                   7,
                   0,
                   true,
                   "",
                   "",
                   {107, KEY_VOLUMEDOWN},
                   kRed,
                   kBlue,
                   "init 0 240 281 4\ndeinit\ninit 0 240 281 4\ndeinit\nclose\n",
                   1},
        CameraCase{"volume_up_fails", 7, 0, true, "", "", {KEY_VOLUMEUP}, kRed, kBlue, kOneRun, 2},
        CameraCase{"steady_flash_with_case_8", 7, 2, true, "", "", {105}, kRed, kBlue, kOneRun, 1},
        CameraCase{"a_missing_library_fails", 7, 0, false, "", "", {}, {}, {}, "", 2},
        CameraCase{"a_preview_that_fails_to_start",
                   7,
                   0,
                   true,
                   "3",
                   "",
                   {},
                   {},
                   {},
                   "init 0 240 281 4\nclose\n",
                   2},
        CameraCase{"frames_wider_than_the_screen_are_cut",
                   7,
                   0,
                   true,
                   "",
                   "100x600",
                   {105},
                   {},
                   {},
                   kOneRun,
                   1},
        CameraCase{"frames_larger_than_the_screen_are_dropped",
                   7,
                   0,
                   true,
                   "",
                   "2000x2000",
                   {105},
                   {},
                   {},
                   kOneRun,
                   1}),
    [](const auto& info) { return std::string(info.param.what); });

struct FlashCase {
    const char* what;
    bool zelk_flash;  // the flash driver's own file exists
    std::string on, off;
};

class Flashlight : public ::testing::TestWithParam<FlashCase> {};

TEST_P(Flashlight, BlinksThroughTheFlashFileOrItsFallBack) {
    const FlashCase& c = GetParam();
    Phone p(240, 320);
    p.enable_cases({{3, 0}, {47, 1}, {8, 1}});
    // Creating just one of the two files selects the path: without the driver's own file the
    // program falls back to flash_value.
    std::string file = c.zelk_flash ? "/sys/class/misc/zelk_flash/test"
                                    : "/sys/devices/virtual/flash_test/flash_test/flash_value";
    p.root.write_file(file, "");
    ASSERT_NO_FATAL_FAILURE(p.open_board_item(0));
    // The file starts empty, so neither this wait nor the next can be met by the set-up.
    ASSERT_TRUE(phone::wait_until([&] { return p.root.read_file(file) == c.on; }));
    ASSERT_TRUE(phone::wait_until([&] { return p.root.read_file(file) == c.off; }));
    ASSERT_TRUE(p.prompt(1));
    p.press(105);
    EXPECT_EQ(p.leave_board_menu(0, 47), 1);
    // The light must be left off, whichever half of the blink the key interrupted.
    EXPECT_EQ(p.root.read_file(file), c.off);
    EXPECT_TRUE(p.app->wait_line("flash thread end"));
}

INSTANTIATE_TEST_SUITE_P(Files, Flashlight,
                         ::testing::Values(FlashCase{"own_file", true, "0x30\n", "0x31\n"},
                                           FlashCase{"fall_back", false, "0x02\n", "0x00\n"}),
                         [](const auto& info) { return std::string(info.param.what); });

struct FingerCase {
    const char* what;
    bool library;
    // Script lines of a check's name and its outcome, such as "reset_test 3"; checks not named
    // here succeed.
    std::string results;
    std::vector<int> keys;
    std::string outcome;
    std::string calls;
};

std::ostream& operator<<(std::ostream& os, const FingerCase& c) { return os << c.what; }

class Fingerprint : public ::testing::TestWithParam<FingerCase> {};

TEST_P(Fingerprint, RunsTheFactoryChecksThenTheDetection) {
    const FingerCase& c = GetParam();
    Phone p(240, 320);
    if (c.library) fs::create_symlink(FACTORY_LIBRARY, p.root.host("/system/lib/libfactorylib.so"));
    p.root.write_file("/data/misc/fingerprint/results", c.results);
    p.run({phone::program("case_probe").string(), "test_fingersor_start", "41"});
    ASSERT_TRUE(p.app->wait_out_line("ready"));
    for (size_t i = 0; i < c.keys.size(); ++i) {
        ASSERT_TRUE(p.prompt(i + 1));
        p.press(c.keys[i]);
    }
    auto line = p.app->wait_out_line("result ", 20s);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, c.outcome);
    // A missing calls file reads as "", which is what the rows that make no library calls expect.
    EXPECT_EQ(p.root.read_file("/data/misc/fingerprint/calls").value_or(""), c.calls);
}

// A defect does not cut the checks short: with "reset_test 3" the two later ones still run, and
// the detection is left out.
const std::string kAllChecks =
    "factory_init\nspi_test\ninterrupt_test\nreset_test\ndeadpixel_test\nbubble_test\n";

// Volume down or 107 starts the checks and volume up declines. Another key is needed after good
// checks, and a third once a finger is found, hence three keys for a good finger, two for no
// finger and one for a defect. These three rows end with factory_deinit.
INSTANTIATE_TEST_SUITE_P(
    Checks, Fingerprint,
    ::testing::Values(
        FingerCase{"good_sensor_and_finger",
                   true,
                   "",
                   {KEY_VOLUMEDOWN, 107, 107},
                   "result 1 stored 1",
                   kAllChecks + "finger_detect\nfactory_deinit\n"},
        FingerCase{"a_defect_fails",
                   true,
                   "reset_test 3\n",
                   {107},
                   "result 2 stored 2",
                   kAllChecks + "factory_deinit\n"},
        FingerCase{"no_finger_fails",
                   true,
                   "finger_detect 1\n",
                   {107, 107},
                   "result 2 stored 2",
                   kAllChecks + "finger_detect\nfactory_deinit\n"},
        FingerCase{"not_started_stores_nothing", true, "", {KEY_VOLUMEUP}, "result 0 stored 0", ""},
        FingerCase{"no_library_stores_nothing", false, "", {107}, "result 0 stored 0", ""}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace

// The charger, eMMC, OTG, RTC and SD card tests in the real korvanel's test entries, from
// sysfs fixtures of the phone root: what each shows, stores and writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "phone_app.hpp"

using namespace korvanel_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

// The probe's whole outcome line for a pass; the charger test also compares with it to decide how
// many accepted pass keys to expect.
const std::string kPass = "result 1 stored 1";
const std::string kFail = "result 2 stored 2";

// A key pressed once a log line came.
struct Press {
    // Both this line and a waiting prompt must be there before the key is sent.
    std::string after;
    int key;
};

// Lays out `files`, runs `entry` and presses the keys; the probe's outcome line.
std::string run_entry(Phone& p, const Files& files, const char* entry, int case_id,
                      const std::vector<Press>& presses, phone::Options options = {},
                      phone::Duration deadline = 20s) {
    // The fixtures are written before the program starts, so its first reading already finds them.
    for (const auto& [path, content] : files) p.root.write_file(path, content);
    p.run({phone::program("case_probe").string(), entry, std::to_string(case_id)},
          std::move(options));
    // Failures come back as text instead of through ASSERT macros, which cannot be used in a
    // function that returns a value. The caller's comparison with the expected outcome then prints
    // the reason.
    if (!p.app->wait_out_line("ready")) return "not started";
    for (const Press& press : presses) {
        // The deadline holds for this wait and again for the result, not for the run as a whole,
        // so a run with two presses can last several times as long.
        if (!p.app->wait_line(press.after, deadline)) return "no line: " + press.after;
        // The prompts are counted from the start of the run and one is enough, so from the second
        // key on this returns at once.
        if (!p.prompt(1)) return "no prompt";
        if (!p.keys->key(press.key)) return "no key";
    }
    auto line = p.app->wait_out_line("result ", deadline);
    return line.value_or("no result");
}

// ---- charger ----

const std::string kPs = "/sys/class/power_supply/";

// The values are the raw text of the sysfs files. The stop file starts empty, which lets a case
// tell "never written" from a written 0 or 1. The external gauge's current is not among the files;
// the cases that need it add it or let the test's thread write it.
Files charger(const std::string& health, const char* usb, const char* ac, const char* volts,
              const std::string& current) {
    return {{kPs + "battery/health", health},
            {kPs + "usb/online", usb},
            {kPs + "ac/online", ac},
            {kPs + "battery/stop_charge", ""},
            {kPs + "battery/real_time_voltage", volts},
            {kPs + "battery/charger_voltage", "5012"},
            {kPs + "battery/real_time_current", current}};
}

struct ChargeCase {
    const char* what;
    Files files;
    std::vector<Press> presses;
    std::string line;
    std::string outcome;
    std::string stop_file;  // the stop file's content at the end
    bool follow = false;    // the fuel gauge's current follows the stop file
};

// GoogleTest prints the parameter of a failed test with this; without it the output would be a
// dump of the struct's bytes.
std::ostream& operator<<(std::ostream& os, const ChargeCase& c) { return os << c.what; }

class Charge : public ::testing::TestWithParam<ChargeCase> {};

// Runs one charger fixture to its verdict while a thread may play the fuel gauge, then checks the
// outcome, the log, the stop file and the handling of the pass key.
TEST_P(Charge, MeasuresTheChargeCurrent) {
    const ChargeCase& c = GetParam();
    Phone p(240, 320);
    // A battery that charges draws -100 mA from the gauge, -500 mA while charging is off.
    std::atomic<bool> following{c.follow};
    // The thread uses locals of this test by reference and must be joined before they go. No
    // ASSERT may therefore stand between here and the join: it would return early, and destroying
    // a joinable thread ends the process.
    std::thread gauge([&] {
        // A value that neither reading has, so the first round always writes the file.
        std::string last = "none";
        // Without `follow` the loop ends before its first round, and a current laid out by the
        // case, such as -20, stays as it is.
        while (following) {
            std::string stop = p.root.read_file(kPs + "battery/stop_charge").value_or("");
            // Compares the first character because the file also holds a terminating zero byte.
            // Switching the charge off moves the reading from -100 to -500, the difference of 400
            // that the following case expects in its log line.
            std::string current = stop.starts_with("1") ? "-500" : "-100";
            // Writes on a change alone, so the file is not rewritten every 10 ms while the program
            // may be reading it.
            if (current != last) p.root.write_file(kPs + "zelkfgu/fgu_current", current);
            last = current;
            std::this_thread::sleep_for(10ms);
        }
    });
    std::string outcome = run_entry(p, c.files, "test_charge_start", 16, c.presses);
    // The gauge has to run until the verdict is in, as the program reads the current while it
    // switches charging off and on.
    following = false;
    gauge.join();
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_TRUE(p.app->wait_line(c.line, 1s)) << c.line;
    // The comparison is with the optional itself, so a missing file fails even where empty content
    // is expected.
    EXPECT_EQ(p.root.read_file(kPs + "battery/stop_charge"), c.stop_file);
    // A pass logs the pass key exactly once, also where the case presses no key. A failure must
    // not log it, even when volume-down was pressed and refused.
    EXPECT_EQ(p.app->count_lines("keyVD solved"), c.outcome == kPass ? 1u : 0u);
}

// The explicit length keeps the zero byte, which is part of the file's content; built from the
// literal alone, the string would end after the "1".
const std::string kStopped("1\0", 2);

// The first two cases hold the limit from both sides: 200 passes and 199 fails. The cases with
// "ext charge ic" as the current are decided by the fuel gauge's readings instead.
INSTANTIATE_TEST_SUITE_P(
    Chargers, Charge,
    ::testing::Values(
        ChargeCase{"two_hundred_milliamperes_pass",
                   charger("Good", "1", "0", "3900", "200"),
                   {},
                   "mmitest current after=200, charge current=200",
                   kPass,
                   kStopped},
        ChargeCase{"one_hundred_and_ninety_nine_fail",
                   charger("Good", "1", "0", "3900", "199"),
                   {},
                   "charge_thread: Charging Current:199mA",
                   kFail,
                   kStopped},
        ChargeCase{"a_full_battery_says_so",
                   charger("Good", "1", "0", "4150", "120"),
                   {},
                   "charge_thread: Battery is Full!",
                   kFail,
                   kStopped},
        ChargeCase{"the_ac_charger",
                   charger("Good", "0", "1", "3900", "650"),
                   {},
                   "charge_thread: Charging Type:AC",
                   kPass,
                   kStopped},
        // Without a charger the test waits for one; the pass key is refused meanwhile.
        ChargeCase{"no_charger_cannot_pass_by_key",
                   charger("Overheat", "0", "0", "3900", "300"),
                   {{"Not in Charging!", KEY_VOLUMEDOWN}, {"Not in Charging!", KEY_POWER}},
                   "charge_thread: Not in Charging!",
                   kFail,
                   ""},
        // A charger whose current reads "discharging": no verdict of its own, the key decides.
        ChargeCase{"discharging_waits_for_the_key",
                   charger("Good", "1", "0", "3900", "discharging"),
                   {{"Not in Charging!", KEY_POWER}},
                   "mmitest extic_charge=discharging",
                   kFail,
                   std::string("0\0", 2)},
        ChargeCase{"an_external_charger_charging_the_battery",
                   [] {
                       // The gauge reads -20 from the start and the case passes on that reading,
                       // with no change of the current needed.
                       Files f = charger("Good", "1", "0", "3900", "ext charge ic");
                       f[kPs + "zelkfgu/fgu_current"] = "-20";
                       return f;
                   }(),
                   {},
                   "charge_thread: Battery Charging Current:-20 mA",
                   kPass,
                   kStopped},
        ChargeCase{"an_external_charger_whose_current_follows_charging",
                   charger("Good", "1", "0", "3900", "ext charge ic"),
                   {},
                   "mmitest cur_diff1=400,cur_diff2=400",
                   kPass,
                   kStopped,
                   true},
        ChargeCase{"an_external_charger_that_changes_nothing",
                   [] {
                       // The gauge stays at -100 whether charging is on or off, so both
                       // differences are 0 and the case fails.
                       Files f = charger("Good", "1", "0", "3900", "ext charge ic");
                       f[kPs + "zelkfgu/fgu_current"] = "-100";
                       return f;
                   }(),
                   {},
                   "mmitest cur_diff1=0,cur_diff2=0",
                   kFail,
                   kStopped}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- eMMC ----

struct EmmcCase {
    const char* what;
    Files files;
    std::string line;
    std::string outcome;
};

std::ostream& operator<<(std::ostream& os, const EmmcCase& c) { return os << c.what; }

class Emmc : public ::testing::TestWithParam<EmmcCase> {};

// No keys are pressed, so the verdict is the program's own.
TEST_P(Emmc, ShowsTheFlashCapacity) {
    const EmmcCase& c = GetParam();
    Phone p(240, 320);
    EXPECT_EQ(run_entry(p, c.files, "test_emmc_start", 45, {}), c.outcome);
    EXPECT_TRUE(p.app->wait_line(c.line, 1s)) << c.line;
}

// The NAND partitions hold 1048576 and 0x100000 bytes, one MB each in decimal and hex, which gives
// 2.00 MB; the eMMC size laid out beside them does not count. The eMMC size is in sectors of 512
// bytes: 15269888 * 512 = 7818182656 bytes, or 7.28 GB. A block device without its size file fails
// with another message than no device at all.
INSTANTIATE_TEST_SUITE_P(
    Flash, Emmc,
    ::testing::Values(EmmcCase{"nand_partitions_add_up",
                               {{"/sys/devices/virtual/mtd/mtd0/size", "1048576"},
                                {"/sys/devices/virtual/mtd/mtd1/size", "0x100000"},
                                {"/sys/block/mmcblk0/size", "15269888"}},
                               "test_emmc_start: The Capacity of FLASH: 2.00 MB",
                               kPass},
                      EmmcCase{"an_emmc_in_sectors",
                               {{"/sys/block/mmcblk0/size", "15269888"}},
                               "test_emmc_start: The Capacity of FLASH: 7.28 GB",
                               kPass},
                      EmmcCase{"an_emmc_without_its_size",
                               {{"/sys/block/mmcblk0/ro", "0"}},
                               "test_emmc_start: Test Fail!",
                               kFail},
                      EmmcCase{"no_flash", {}, "No FLASH on the Phone", kFail}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- OTG ----

struct OtgCase {
    const char* what;
    Files files;
    std::vector<Press> presses;
    std::string line;
    std::string outcome;
    // Whether the log must show a look at the disk. The device case has a disk laid out as well,
    // so there it proves that the role alone kept the program from looking.
    bool disk_checked;
};

std::ostream& operator<<(std::ostream& os, const OtgCase& c) { return os << c.what; }

class Otg : public ::testing::TestWithParam<OtgCase> {};

// Runs the OTG entry on one set of role files and checks the verdict, its log line and whether the
// disk was looked at.
TEST_P(Otg, FindsTheCableAndTheDisk) {
    const OtgCase& c = GetParam();
    Phone p(240, 320);
    // The directory has to exist before the program starts, because it is the working directory
    // given below.
    fs::create_directories(p.root.host("/data/work"));
    phone::Options options;
    options.chdir = "/data/work";  // the sysfs paths do not depend on it
    // The case without a cable gets its verdict after thirty seconds, so the default deadline of
    // 20 seconds would end in "no result".
    EXPECT_EQ(run_entry(p, c.files, "test_otg_start", 25, c.presses, options, 45s), c.outcome);
    EXPECT_TRUE(p.app->wait_line(c.line, 1s)) << c.line;
    // The number of these lines does not matter, just whether there is one.
    EXPECT_EQ(p.app->count_lines("OTG Udisk") > 0, c.disk_checked);
}

const std::string kUsb3 = "/sys/devices/soc/soc:ap-ahb/20500000.usb3/";
const std::string kRole = "/sys/class/dual_role_usb/zelk_dual_role_usb/";

// The cases lay out three different sets of role files. The disk's 4096000 sectors of 512 bytes
// make 2097152000 bytes, the 2000 MB of the first case. Where volume-down comes before the power
// key, the expected failure shows that the pass key was refused.
INSTANTIATE_TEST_SUITE_P(
    Cables, Otg,
    ::testing::Values(
        OtgCase{"a_host_with_a_disk",
                {{"/sys/bus/platform/drivers/dwc_otg/is_support_otg", "1\n"},
                 {"/sys/devices/20200000.usb/otg_status", "low\n"},
                 {"/sys/devices/20200000.usb/mode", "Mode = 0x1\n"},
                 {"/sys/block/sda/size", "4096000\n"}},
                {{"OTG Capacity:", KEY_VOLUMEDOWN}},
                "otg_thread: OTG Capacity: 2000 MB",
                kPass,
                true},
        OtgCase{"a_device_never_checks_the_disk",
                {{kRole + "device/bbat_typec_ctrl", "enable"},
                 {kRole + "data_role", "device"},
                 {"/sys/block/sda/size", "4096000\n"}},
                {{"OTG Device!", KEY_VOLUMEDOWN}, {"OTG Device!", KEY_POWER}},
                "otg_thread: OTG Device!",
                kFail,
                false},
        OtgCase{"a_usb3_device",
                {{kUsb3 + "host_enable", "enable"},
                 {kUsb3 + "otg_status", "high"},
                 {"/sys/class/android_usb/android0/state", "CONFIGURED"}},
                {{"OTG Device!", KEY_POWER}},
                "otg_thread: OTG Device!",
                kFail,
                false},
        OtgCase{"a_usb3_host_without_a_disk",
                {{kUsb3 + "host_enable", "enable"}, {kUsb3 + "otg_status", "low"}},
                {},
                "otg_thread: Does Not Test the Udisk!",
                kFail,
                true},
        OtgCase{"no_cable_in_thirty_seconds",
                {{kRole + "device/bbat_typec_ctrl", "enable"}, {kRole + "data_role", "none"}},
                {},
                "otg_thread: Please Insert OTG in 30s!, 1s",
                kFail,
                false},
        OtgCase{"not_supported_cannot_pass_by_key",
                {},
                {{"not support OTG", KEY_VOLUMEDOWN}, {"Does Not Support OTG!", KEY_POWER}},
                "otg_thread: Does Not Support OTG!",
                kFail,
                false}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- RTC ----

TEST(Rtc, ThreeChangesOfSecondInTwoToThreeSeconds) {
    // The first and the third change of second lie two full seconds apart, so a correct run cannot
    // be shorter. The span measured here also contains the program's start, which is why it has a
    // lower bound and no upper one.
    Phone p(240, 320);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_entry(p, {}, "test_rtc_start", 24, {}), kPass);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_TRUE(p.app->wait_line("time_use time is", 1s));
}

// A clock that jumps two seconds at every reading passes its three changes far too fast
// (Debian's libfaketime steps the program's clock).
TEST(Rtc, AClockThatJumpsFails) {
    Phone p(240, 320);
    phone::Options options;
    // The preloaded library moves the clock on by two seconds at a reading, while the monotonic
    // clock stays real. AddressSanitizer would refuse to start with another library loaded ahead
    // of it, so its check of the link order is switched off.
    options.env = {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                   "ASAN_OPTIONS=verify_asan_link_order=0", "FAKETIME=+0 i2.0",
                   "FAKETIME_DONT_FAKE_MONOTONIC=1", "FAKETIME_NO_CACHE=1"};
    EXPECT_EQ(run_entry(p, {}, "test_rtc_start", 24, {}, options), kFail);
    auto line = p.app->wait_line("time_use time is", 1s);
    // Ends the test here if the line never came, since the optional is dereferenced next.
    ASSERT_TRUE(line);
    // The logged time must not begin with 2, the whole seconds of a clock that runs properly.
    EXPECT_EQ(line->find("time_use time is 2"), std::string::npos) << *line;
}

// ---- SD card ----

struct SdCase {
    const char* what;
    bool card;
    // Matters only with a card present. The program mounts as vfat, so "ext4" stands for a card
    // whose mount fails.
    std::string fs;  // the file system on the card
    // Whether the capacity file exists; it is laid out independently of the card.
    bool size;
    // The storage variables decide where the test file goes, and the secondary storage comes
    // before the external one.
    std::vector<std::string> env;
    std::string line;
    std::string outcome;
    // The complete mount record, failed attempts included; empty when no mount was tried.
    std::string mounts;
    std::string written;  // where the test file is, or empty
};

std::ostream& operator<<(std::ostream& os, const SdCase& c) { return os << c.what; }

class Sdcard : public ::testing::TestWithParam<SdCase> {};

// The block expected in the test file: 512 bytes that count from 0 to 255 twice, so byte 255 is
// 255 and byte 256 is 0 again.
std::string test_pattern() {
    std::string s(512, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i % 256);
    return s;
}

// The block device is a plain file with a description attached that names its file system.
void add_card(phone::Root& root, const std::string& fs) {
    root.write_file("/dev/block/mmcblk1p1", "");
    phone::write_device_description(root.host("/dev/block/mmcblk1p1"), {"fs " + fs});
}

// Lays out the card, its capacity and the storage directories as the case says, then checks the
// verdict, the mounts and the file written.
TEST_P(Sdcard, MountsAndWritesTheCard) {
    const SdCase& c = GetParam();
    Phone p(240, 320);
    if (c.card) add_card(p.root, c.fs);
    // In sectors of 512 bytes this is 2097152 * 512 bytes, the 1024 MB that the first case
    // expects.
    if (c.size) p.root.write_file("/sys/block/mmcblk1/size", "0x200000\n");
    // Both directories always exist, whereas /storage/missing is never made; that is how the last
    // case gets its write error.
    fs::create_directories(p.root.host("/storage/sdcard0"));
    fs::create_directories(p.root.host("/storage/sdcard1"));
    phone::Options options;
    options.env = c.env;
    EXPECT_EQ(run_entry(p, {}, "test_sdcard_start", 14, {}, options), c.outcome);
    EXPECT_TRUE(p.app->wait_line(c.line, 1s)) << c.line;
    EXPECT_EQ(p.root.read_file("/data/misc/storage/mounts").value_or(""), c.mounts);
    // An empty path skips the check; it does not assert that no file was written.
    if (!c.written.empty()) {
        EXPECT_EQ(p.root.read_file(c.written), test_pattern());
    }
}

// The mount point stays /storage/sdcard0 whatever the environment says: the cases with another
// storage path or none at all expect this same line.
const std::string kMounted = "mount /dev/block/mmcblk1p1 /storage/sdcard0 vfat\n";

// A failed mount does not fail the test: the file then lands in the plain directory, and writing
// it is enough. A missing capacity or storage variable does fail, although the card was mounted.
INSTANTIATE_TEST_SUITE_P(
    Cards, Sdcard,
    ::testing::Values(SdCase{"a_good_card",
                             true,
                             "vfat",
                             true,
                             {"EXTERNAL_STORAGE=/storage/sdcard0"},
                             "test_sdcard_start: SD Capacity: 1024 MB",
                             kPass,
                             kMounted,
                             "/storage/sdcard0/test.txt"},
                      SdCase{"the_secondary_storage_first",
                             true,
                             "vfat",
                             true,
                             {"EXTERNAL_STORAGE=/storage/sdcard0",
                              "SECONDARY_STORAGE=/storage/sdcard1"},
                             "sdcard_testfile : /storage/sdcard1/test.txt",
                             kPass,
                             kMounted,
                             "/storage/sdcard1/test.txt"},
                      SdCase{"a_card_that_does_not_mount_still_passes",
                             true,
                             "ext4",
                             true,
                             {"EXTERNAL_STORAGE=/storage/sdcard0"},
                             "/dev/block/mmcblk1p1 mount failed",
                             kPass,
                             "mount /dev/block/mmcblk1p1 /storage/sdcard0 vfat failed\n",
                             "/storage/sdcard0/test.txt"},
                      SdCase{"no_card",
                             false,
                             "",
                             true,
                             {"EXTERNAL_STORAGE=/storage/sdcard0"},
                             "test_sdcard_start: SD Open Failed!",
                             kFail,
                             "",
                             ""},
                      SdCase{"no_capacity",
                             true,
                             "vfat",
                             false,
                             {"EXTERNAL_STORAGE=/storage/sdcard0"},
                             "Failed to Get SD Capacity!",
                             kFail,
                             kMounted,
                             ""},
                      SdCase{"no_storage_environment",
                             true,
                             "vfat",
                             true,
                             {},
                             "Can't find the external storage environment",
                             kFail,
                             kMounted,
                             ""},
                      SdCase{"storage_that_cannot_be_written",
                             true,
                             "vfat",
                             true,
                             {"EXTERNAL_STORAGE=/storage/missing"},
                             "test_sdcard_start: SD RW Failed!",
                             kFail,
                             kMounted,
                             ""}),
    [](const auto& info) { return std::string(info.param.what); });

// "> Phone Auto Test" with the LCD and SD card cases: the pre-test mounts the card through
// the shell and passes when the card's block device opens.
class SdcardPretest : public ::testing::TestWithParam<bool> {};

// Goes through the menus by keys as a user would and reads the verdict from the result file, since
// the pre-test has no probe entry here.
TEST_P(SdcardPretest, PassesWhenTheCardOpens) {
    const bool card = GetParam();
    Phone p(240, 320);
    // The other cases keep the values of the copied configuration, so the menu run still starts
    // with the LCD test.
    p.enable_cases({{3, 0}, {14, 1}});
    if (card) add_card(p.root, "vfat");
    // The shell finds this program under the name mount, and its log is compared at the end. The
    // link has to be there before the start.
    fs::create_symlink(phone::program("phone-tool"), p.root.host("/system/bin/mount"));
    p.start();
    // Keys sent before the menu is on the screen could be lost or land on another row.
    ASSERT_TRUE(p.shows_menu_with_highlight(0));
    p.press(KEY_DOWN);
    p.press(KEY_ENTER);        // "> Phone Auto Test"
    ASSERT_TRUE(p.prompt(1));  // the LCD test
    p.press(KEY_VOLUMEDOWN);
    // The prompts are counted over the whole run, so the second one is awaited as 2; waiting for 1
    // would return at once on the LCD test's prompt.
    ASSERT_TRUE(p.prompt(2));  // "Retest Fail" / "Back"
    p.press(KEY_POWER);
    // Waiting for the full 260 bytes keeps the index below in range: case 14 has its result at
    // byte 14 * 4 + 3 = 59.
    ASSERT_TRUE(p.wait_file_size("/productinfo/wholephonetest.txt", 260));
    EXPECT_EQ(p.file("/productinfo/wholephonetest.txt")[14 * 4 + 3], card ? 1 : 2);
    EXPECT_EQ(p.app->count_lines("mmitest Do, id=14"), 0u);  // a pre-test case is not run
    // The mount command runs with and without a card, so the log is the same in both runs and the
    // result byte alone tells them apart.
    EXPECT_EQ(p.file("/data/misc/tools.log"), "mount -t vfat /dev/block/mmcblk1p1 /sdcard\n");
}

INSTANTIATE_TEST_SUITE_P(Cards, SdcardPretest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "card" : "none"; });

}  // namespace

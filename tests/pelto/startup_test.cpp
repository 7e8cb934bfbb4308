// Start-up of the real pelto in the phone sandbox: boot modes from the kernel command
// line, the device record and modem channels, the one-time set-up across instances, the
// factory-mode file and the USB nodes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"

using namespace phone;
using namespace pelto_test;

namespace {

using Props = std::vector<std::pair<std::string, std::string>>;

void set_props(const Root& root, const Props& props) {
    for (auto& [k, v] : props) root.set_property(k, v);
}

// Channel properties for the modem types that the cases use.
void set_channel_props(const Root& root) {
    for (std::string rt : {"t", "w", "tl", "lf", "l", "gge", "wcn"}) {
        root.set_property("ro.modem." + rt + ".diag", "/dev/diag_" + rt);
        root.set_property("ro.modem." + rt + ".log", "/dev/log_" + rt);
        if (rt != "t") root.set_property("ro.modem." + rt + ".tty", "/dev/tty_" + rt);
    }
}

struct BootCase {
    const char* label;
    std::string cmdline;
    Props props;
    std::string runtype;    // -p
    std::string record;     // the logged device record, after "main: "
    std::string line = "";  // another line the instance logs
};
void PrintTo(const BootCase& c, std::ostream* os) { *os << c.label; }

std::string record(const std::string& rt, int type, int cali, int native, int engtest,
                   const std::string& diag, const std::string& at, const std::string& modem_at) {
    return "runtype " + rt + " type " + std::to_string(type) + " cali " + std::to_string(cali) +
           " native " + std::to_string(native) + " engtest " + std::to_string(engtest) + ": diag " +
           diag + " log  at " + at + "; modem diag /dev/diag_" + rt + " log /dev/log_" + rt +
           " at " + modem_at;
}

class BootModes : public ::testing::TestWithParam<BootCase> {};

TEST_P(BootModes, DeviceRecordAndChannels) {
    const auto& c = GetParam();
    Root root;
    prepare_root(root);
    set_channel_props(root);
    set_props(root, c.props);
    root.set_cmdline(c.cmdline);
    Process pelto(root, {program("pelto").string(), "-p", c.runtype});
    auto line = pelto.wait_line("main: runtype ");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->substr(line->find("main: ") + 6), c.record);
    if (!c.line.empty()) {
        EXPECT_TRUE(pelto.wait_line(c.line)) << c.line;
    }
}

const std::string kW31 = "/dev/tty_w31";

INSTANTIATE_TEST_SUITE_P(
    Cases, BootModes,
    ::testing::Values(
        BootCase{"Normal",
                 "console=ttyS1 androidboot.mode=normal",
                 {},
                 "w",
                 record("w", 1, 0, 0, 0, "/dev/vser", "/dev/ttyGS0", kW31),
                 "cmdparam.connect_type=1"},
        BootCase{"CalibrationWithW",
                 "calibration=5,0,16 console=ttyS1",
                 {{"persist.modem.w.enable", "1"}},
                 "t",
                 record("w", 1, 1, 0, 0, "/dev/vser", "/dev/ttyGS0", kW31),
                 "eng_pcclient: cp_type=w, connent_type(AP) =1, is_native=0, g_ap_cali_flag:0"},
        BootCase{"CalibrationValueZeroIsGge",
                 "calibration=5,0,16 ",
                 {},
                 "t",
                 record("gge", 1, 1, 0, 0, "/dev/vser", "/dev/ttyGS0", "/dev/tty_gge31")},
        BootCase{"CalibrationOverUart",
                 "calibration=5,0,0 x",
                 {},
                 "t",
                 record("gge", 0, 1, 0, 0, "/dev/ttyS1", "/dev/ttyGS0", "/dev/tty_gge31")},
        BootCase{"NativeCalibration",
                 "calibration=7,0,144 ",
                 {},
                 "t",
                 record("tl", 1, 1, 1, 0, "/dev/vser", "/dev/ttyGS0", "/dev/tty_tl31")},
        BootCase{"ThirdValueWithoutBlankIsNotSet",
                 "calibration=12,0,0",
                 {},
                 "t",
                 record("w", 1, 1, 0, 0, "/dev/vser", "/dev/ttyGS0", kW31)},
        BootCase{"RadioModemType",
                 "calibration=11,0,16 ",
                 {{"ro.radio.modemtype", "lf"}},
                 "t",
                 record("lf", 1, 1, 0, 0, "/dev/vser", "/dev/ttyGS0", "/dev/tty_lf31")},
        BootCase{"ModemConfig",
                 "calibration=16,0,16 ",
                 {{"persist.radio.modem.config", "TL_LF_TD_W_G,G"}},
                 "t",
                 record("l", 1, 1, 0, 0, "/dev/vser", "/dev/ttyGS0", "/dev/tty_l31")},
        BootCase{"SsdaMode",
                 "calibration=7,0,16 ",
                 {{"persist.radio.ssda.mode", "fdd-csfb"}},
                 "t",
                 record("lf", 1, 1, 0, 0, "/dev/vser", "/dev/ttyGS0", "/dev/tty_lf31")},
        BootCase{"ApOnlyCalibration",
                 "calibration=22,0,16 ",
                 {},
                 "t",
                 record("t", 1, 1, 0, 0, "/dev/vser", "/dev/ttyGS0", "not_find"),
                 "g_ap_cali_flag:1"},
        BootCase{"Connectivity",
                 "console=ttyS1",
                 {},
                 "wcn",
                 record("wcn", 1, 0, 0, 0, "/dev/vser", "/dev/ttyGS0", "/dev/tty_wcn")},
        BootCase{"AudioDspEmptiesPcChannels",
                 "console=ttyS1",
                 {},
                 "ag",
                 "runtype ag type 1 cali 0 native 0 engtest 0: diag  log  at ; modem diag not_find "
                 "log not_find at not_find"},
        BootCase{"EngtestAndAutotest",
                 "androidboot.mode=normal engtest autotest=1 ",
                 {},
                 "w",
                 record("w", 1, 0, 0, 1, "/dev/vser", "/dev/ttyGS0", kW31),
                 "eng_parse_cmdline: cmdvalue->normal_cali: 1"}),
    [](const auto& info) { return std::string(info.param.label); });

void store_engtestmode(const Root& root, int value) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(root.host("/productinfo/engtest.db").c_str(), &db), SQLITE_OK);
    const std::string sql =
        "CREATE TABLE str2int(id INTEGER PRIMARY KEY, groupid INTEGER, name VARCHAR(32), value "
        "INTEGER);"
        "INSERT INTO str2int VALUES(1, 0, 'engtestmode', " +
        std::to_string(value) + ");";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

TEST(OneTimeSetUp, RunsOnceAcrossTwoInstancesAndRotatesTheLog) {
    Root root;
    prepare_root(root);
    set_channel_props(root);
    root.write_file("/data/local/englog/eng.log", "previous run\n");
    Process first(root, {program("pelto").string(), "-p", "w"});
    Process second(root, {program("pelto").string(), "-p", "t"});
    ASSERT_TRUE(first.wait_line("eng_onetime_setup: "));
    ASSERT_TRUE(second.wait_line("eng_onetime_setup: "));
    const size_t ran =
        first.count_lines("running the set-up") + second.count_lines("running the set-up");
    const size_t skipped = first.count_lines("already done in this boot") +
                           second.count_lines("already done in this boot");
    EXPECT_EQ(ran, 1u);
    EXPECT_EQ(skipped, 1u);
    EXPECT_EQ(root.property("sys.onemodem.start.enable"), "1");
    // The set-up was complete before the second instance could see the property.
    EXPECT_EQ(root.read_file("/productinfo/factorymode.file"), std::string("1\0", 2));
    EXPECT_TRUE(root.read_file("/productinfo/engtest.db"));
    EXPECT_TRUE(wait_until(
        [&] { return root.read_file("/data/local/englog/last_eng.log") == "previous run\n"; }));
    EXPECT_TRUE(wait_until([&] { return root.read_file("/data/local/englog/eng.log") == ""; }));
}

TEST(OneTimeSetUp, SkippedWhenTheLockFileCannotBeMade) {
    Root root;
    root.set_property("sys.usb.config", "adb");
    root.write_file("/data/local/englog", "a file where the folder belongs");
    Process pelto(root, {program("pelto").string(), "-p", "w"});
    ASSERT_TRUE(pelto.wait_line("set-up skipped"));
    EXPECT_FALSE(root.property("sys.onemodem.start.enable"));
}

// A phone whose log folder is missing gets it from the set-up, which then runs.
TEST(OneTimeSetUp, MakesTheMissingLogFolderAndRuns) {
    Root root;
    root.set_property("sys.usb.config", "adb");
    ASSERT_FALSE(std::filesystem::exists(root.host("/data/local/englog")));
    Process pelto(root, {program("pelto").string(), "-p", "w"});
    ASSERT_TRUE(pelto.wait_line("eng_onetime_setup: set-up done"));
    EXPECT_EQ(root.property("sys.onemodem.start.enable"), "1");
    const auto perms = std::filesystem::status(root.host("/data/local/englog")).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::all);
    EXPECT_TRUE(wait_until([&] { return root.read_file("/data/local/englog/eng.log") == ""; }));
}

struct FactoryCase {
    const char* label;
    int engtestmode;  // -1: not stored
    std::string build_type;
    std::string diag;
    std::string file;
    std::string diag_after;
};
void PrintTo(const FactoryCase& c, std::ostream* os) { *os << c.label; }

class FactoryMode : public ::testing::TestWithParam<FactoryCase> {};

TEST_P(FactoryMode, FileAndDiagProperty) {
    const auto& c = GetParam();
    Root root;
    prepare_root(root);
    if (c.engtestmode >= 0) store_engtestmode(root, c.engtestmode);
    root.set_property("ro.build.type", c.build_type);
    root.set_property("persist.sys.modem.diag", c.diag);
    Process pelto(root, {program("pelto").string(), "-p", "w"});
    ASSERT_TRUE(pelto.wait_line("eng_onetime_setup: set-up done"));
    EXPECT_EQ(root.read_file("/productinfo/factorymode.file"), c.file);
    EXPECT_EQ(root.property("persist.sys.modem.diag"), c.diag_after);
}

INSTANTIATE_TEST_SUITE_P(Cases, FactoryMode,
                         ::testing::Values(FactoryCase{"AbsentIsFactoryMode", -1, "userdebug",
                                                       ",none", std::string("1\0", 2), ",gser"},
                                           FactoryCase{"OffOnUserdebug", 0, "userdebug", ",gser",
                                                       std::string("0\0", 2), ",none"},
                                           FactoryCase{"OffAlreadyNone", 0, "user", ",none",
                                                       std::string("0\0", 2), ",none"},
                                           FactoryCase{"OnAlreadyGser", 1, "user", ",gser",
                                                       std::string("1\0", 2), ",gser"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(FactoryMode, WaitForUsbConfigIsLoggedAndEndsWhenItIsSet) {
    Root root;
    prepare_root(root);
    store_engtestmode(root, 0);
    std::filesystem::remove(root.host("/dev/__properties__/sys.usb.config"));
    root.set_property("ro.build.type", "userdebug");
    root.set_property("persist.sys.modem.diag", ",gser");
    Process pelto(root, {program("pelto").string(), "-p", "w"});
    ASSERT_TRUE(pelto.wait_line("eng_check_factorymode: can not find sys.usb.config"));
    EXPECT_FALSE(root.property("sys.onemodem.start.enable"));
    root.set_property("sys.usb.config", "mtp,adb");
    ASSERT_TRUE(pelto.wait_line("eng_onetime_setup: set-up done"));
    EXPECT_EQ(root.property("persist.sys.modem.diag"), ",none");
    EXPECT_EQ(root.property("sys.onemodem.start.enable"), "1");
}

TEST(Usb, ApOnlyCalibrationSetsMaximumSpeedAndEnablesAndroidUsb) {
    Root root;
    prepare_root(root);
    root.set_cmdline("calibration=22,0,16 ");
    Process pelto(root, {program("pelto").string(), "-p", "t"});
    ASSERT_TRUE(pelto.wait_line("main: runtype"));
    EXPECT_EQ(root.read_file("/sys/devices/soc/soc:ap-ahb/20500000.usb3/maximum_speed"), "2");
    EXPECT_EQ(root.read_file("/sys/class/android_usb/android0/enable"), "1");
    // Calibration cuts charging and switches the backlight off.
    EXPECT_EQ(root.read_file("/sys/class/power_supply/battery/stop_charge"), std::string("1\0", 2));
    EXPECT_EQ(root.read_file("/sys/class/backlight/zelk_backlight/brightness"), "0");
}

TEST(Usb, ConfigfsGadgetGetsTheController) {
    Root root;
    prepare_root(root);
    root.write_file("/config/usb_gadget/g1/UDC", "");
    root.set_property("sys.usb.controller", "20500000.dwc3");
    root.set_cmdline("calibration=22,0,16 ");
    Process pelto(root, {program("pelto").string(), "-p", "t"});
    ASSERT_TRUE(pelto.wait_line("main: runtype"));
    EXPECT_EQ(root.read_file("/config/usb_gadget/g1/UDC"), "20500000.dwc3");
    EXPECT_EQ(root.read_file("/sys/class/android_usb/android0/enable"), "");
}

TEST(IqMode, FlagFileStartsPlimsa) {
    Root root;
    prepare_root(root);
    root.write_file("/productinfo/iqmode", "1");
    Process pelto(root, {program("pelto").string(), "-p", "w"});
    ASSERT_TRUE(pelto.wait_line("eng_pcclient: start eng_uevt_thread"));
    EXPECT_FALSE(root.read_file("/productinfo/iqmode"));
    EXPECT_EQ(root.property("init.svc.plimsa"), "running");
    EXPECT_EQ(root.read_file("/data/misc/init.log"), "start plimsa\n");
}

}  // namespace

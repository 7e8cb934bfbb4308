// The built-in AT commands in diagnostic frames through the real pelto: the exact answer
// frames, and the files, properties, stored values and tool calls each leaves behind.
#include <cutils/sockets.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

using namespace phone;
using namespace pelto_test;
namespace fs = std::filesystem;

namespace {

// The phone's tools that are not on this machine, recorded in /data/misc/tools.log.
void install_tools(const Root& root) {
    // Nine command names share the one phone-tool program. The log lines the cases expect begin
    // with the name the command was called by, such as "chown system system /dev/ttyS0".
    // create_symlink throws when the link already exists, so this runs once for each root.
    for (const char* tool : {"chown", "bccmd", "hciattach", "hciconfig", "hcitool", "delmory_cli",
                             "newfs_msdos", "rmmod", "insmod"})
        fs::create_symlink(program("phone-tool"), root.host("/system/bin") / tool);
    // sorvek gets a program of its own instead of phone-tool.
    fs::create_symlink(program("sorvek"), root.host("/system/bin/sorvek"));
}

// A missing log reads as "", so a case can compare with "" to show that no tool was called.
std::string tools_log(const Root& root) {
    return root.read_file("/data/misc/tools.log").value_or("");
}

// Sets a value in the key-value store the way the PC tool's earlier commands left it.
void sql(const Root& root, const std::string& statement) {
    // sqlite3_open creates a database that does not exist, and the statement would then fail for
    // want of its table. Callers therefore wait until engtest.db is there before they come here.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(root.host("/productinfo/engtest.db").c_str(), &db), SQLITE_OK);
    // EXPECT and not ASSERT, so that a failing statement is reported and the database is still
    // closed.
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// One command and what has to come back for it. The steps of a case run in order on the same
// phone, so a later step can read what an earlier one stored.
struct Step {
    Bytes text;    // without its terminator
    Bytes answer;  // the handler's answer text; sent between the 0xD5 and OK frames
    // True when pelto, besides answering the PC, also passes the request on to the modem.
    // run_steps then expects the whole request frame ahead of the marker.
    bool to_modem = false;
};

// Sends each AT text in a type 0x68 frame (terminated by CR) followed by a frame of the
// modem's as a marker: once the marker reaches the modem, every answer has been written.
void run_steps(const PeltoPhone& phone, const std::vector<Step>& steps) {
    // received() gives everything the modem has had so far, so the expected bytes start from that
    // record and grow with each step. This also lets a test call run_steps twice on one phone, as
    // the calibration test does.
    Bytes modem_want = phone.modem->received("diag");
    for (const Step& s : steps) {
        SCOPED_TRACE(s.text);
        // The CR is added here, which is why the texts in the tables have none.
        const Bytes req = frame(message(3, 0x68, 0, s.text + "\r"));
        phone.pc_write(req);
        const Bytes marker = frame(message(0xFFFF, 0x99, 0xFF, "end"));
        phone.pc_write(marker);
        // The order matters: a forwarded request reaches the modem before the marker written after
        // it. If a command with to_modem false were forwarded all the same, its bytes would stand
        // where the marker is expected and the comparison below would fail.
        modem_want += (s.to_modem ? req : Bytes()) + marker;
        // Waits for a length only; the contents are compared next, in hex because the frames are
        // binary. A timeout ends run_steps, since the later steps would count from a wrong
        // position.
        ASSERT_TRUE(phone.modem->wait_received("diag", modem_want.size()));
        EXPECT_EQ(hex(phone.modem->received("diag")), hex(modem_want));
        const Bytes pc = at_answer(s.answer);
        // Reads exactly the expected number of bytes. Surplus bytes from pelto would stay queued
        // and upset the comparison of the next step.
        EXPECT_EQ(phone.pc_diag.read(pc.size()), pc);
    }
}

// One row of the table. Only the label and the steps are required: an empty setup or check is
// skipped, and a row without modem scripts passes an empty list. The steps run between setup and
// check.
struct AtCase {
    const char* label;
    std::vector<Step> steps;
    // Called from within PeltoPhone's constructor, after the tools are linked and before any step
    // is sent. Nodes, files and properties that a command reads belong here.
    std::function<void(const Root&)> setup = {};
    // Called after the answers of all steps have been read. An effect that may come later than the
    // answer, such as a log line, has to be waited for with wait_line.
    std::function<void(const Root&, Process&)> check = {};
    // Pairs of a modem channel and its script. In a script line a tab parts the request from the
    // reply and a newline ends the line, so control characters inside either are spelled as
    // escapes: "at_euicc?\\r" in the source stands for the request with a real CR.
    std::vector<std::pair<std::string, std::string>> modem = {};
};
// GoogleTest finds this overload through the namespace of AtCase and prints the label for a
// failing row. Without it the row would be printed as raw bytes, because std::function has no
// printed form.
void PrintTo(const AtCase& c, std::ostream* os) { *os << c.label; }

// The fixture holds no state: every row builds its own phone and root, so no file, property or
// stored value passes from one row to another.
class AtCommands : public ::testing::TestWithParam<AtCase> {};

TEST_P(AtCommands, AnswersAndEffects) {
    const AtCase& c = GetParam();
    PeltoPhone phone(
        true,
        [&](const Root& root) {
            // The tools are linked before the row's own setup, so a setup already finds them in
            // place.
            install_tools(root);
            if (c.setup) c.setup(root);
        },
        {}, c.modem);
    ASSERT_TRUE(phone.ready);
    // A fatal failure inside run_steps leaves that function only, so the check below still runs
    // and reports the effects as well.
    run_steps(phone, c.steps);
    if (c.check) c.check(phone.root, *phone.pelto);
}

const std::string kBattery = "/sys/class/power_supply/battery/";
// Writes one battery node. The rows give the value with the newline that a sysfs node ends with,
// and the answers show it removed and, for voltages, scaled: real_time_voltage "4200\n" is
// answered as 4.2 and "3850\n" as 3.85, while voltage_now "4200000\n" also gives 4.2.
void battery(const Root& r, const std::string& node, const std::string& value) {
    r.write_file(kBattery + node, value);
}

// The audio DSP's log and PCM devices, whose drivers answer the log mode request with
// `log_result` and the PCM switch with 0.
void audio_devices(const Root& r, const std::string& log_result) {
    // pelto learns the device paths from these two properties, so they have to name the files
    // created below.
    r.set_property("ro.modem.ag.log", "/dev/audio/log");
    r.set_property("ro.modem.ag.pcm", "/dev/audio/pcm");
    r.write_file("/dev/audio/log", "");
    r.write_file("/dev/audio/pcm", "");
    // The file with a leading dot beside a device scripts its driver: the request number in hex,
    // then the result to return. A log_result of "-1" makes the log request fail while the PCM
    // request would still succeed.
    r.write_file("/dev/audio/.log", "request 40045800 " + log_result + "\n");
    r.write_file("/dev/audio/.pcm", "request 40045804 0\n");
}

// The label becomes the last part of the test's name, as in
// Table/AtCommands.AnswersAndEffects/SendKey. GoogleTest requires these names to be unique and
// made of letters, digits and underscores, and it stops the program otherwise.
INSTANTIATE_TEST_SUITE_P(
    Table, AtCommands,
    ::testing::Values(AtCase{"SendKey",
                             {{"AT+SENDKEY=115", "OK\r\n"}},
                             [](const Root& r) {
                                 // The node has to exist beforehand. The next row gets OK without
                                 // it, so the answer proves nothing about the key and only the
                                 // node's contents show that it was sent.
                                 r.write_file("/sys/devices/platform/zelk-keypad/emulate", "");
                             },
                             [](const Root& r, Process&) {
                                 EXPECT_EQ(r.read_file("/sys/devices/platform/zelk-keypad/emulate"),
                                           "115");
                             }},
                      AtCase{"SendKeyWithoutNodeStillOk", {{"AT+SENDKEY=115", "OK\r\n"}}},
                      AtCase{"SendKeyWithoutValue", {{"AT+SENDKEY", "ERROR\r\n"}}},
                      AtCase{"ChargeCurrent",
                             {{"AT+GETICH?", "450mA\r\nOK\r\n"}},
                             [](const Root& r) { battery(r, "real_time_current", "450\n"); }},
                      AtCase{"ChargeCurrentUnreadable", {{"AT+GETICH?", "ERROR\r\n"}}},
                      AtCase{"BatteryVoltage",
                             {{"AT+GETVBAT", "4.2\r\nOK\r\n"}},
                             [](const Root& r) { battery(r, "real_time_voltage", "4200\n"); }},
                      AtCase{"BatteryVoltageThreeDigits",
                             {{"AT+GETVBAT", "3.85\r\nOK\r\n"}},
                             [](const Root& r) { battery(r, "real_time_voltage", "3850\n"); }},
                      AtCase{"BatteryVoltageUnreadable", {{"AT+GETVBAT", "ERROR\r\n"}}},
                      AtCase{"StopCharging",
                             {{"AT+STOPCHG", "OK\r\n"}},
                             {},
                             [](const Root& r, Process&) {
                                 // The root already has this node, which is why the row after this
                                 // one removes it to get ERROR. The value is written without a
                                 // newline.
                                 EXPECT_EQ(r.read_file(kBattery + "stop_charge"), "1");
                             }},
                      AtCase{"StopChargingWithoutNode",
                             {{"AT+STOPCHG", "ERROR\r\n"}},
                             [](const Root& r) { fs::remove(r.host(kBattery + "stop_charge")); }},
                      AtCase{"MmiResultAbsent", {{"AT+TESTMMI", "2147483647\r\nERROR\r\n"}}},
                      AtCase{"BluetoothTestModeRunsItsLines",
                             {{"AT+BTTESTMODE", "OK\r\n"}},
                             {},
                             [](const Root& r, Process&) {
                                 // The whole log is compared, so the order counts as much as the
                                 // arguments: hciattach has to bring hci0 into being before
                                 // hciconfig can raise it, and hcitool needs it up. The numbers
                                 // after "hcitool cmd" are the command group, the command and its
                                 // parameter bytes.
                                 EXPECT_EQ(tools_log(r),
                                           "chown system system /dev/ttyS0\n"
                                           "bccmd -t bcsp -d /dev/ttyS0 psload -r /etc/ps.psr\n"
                                           "hciattach -s 921600 /dev/ttyS0 bcsp 921600\n"
                                           "hciconfig hci0 up\n"
                                           "hcitool cmd 0x03 0x0005 0x02 0x00 0x02\n"
                                           "hcitool cmd 0x03 0x001A 0x03\n"
                                           "hcitool cmd 0x06 0x0003\n");
                             }},
                      AtCase{"BluetoothAddress",
                             {{"AT+GETBTADDR", "00:11:22:33:44:55\r\nOK\r\n"}},
                             [](const Root& r) {
                                 r.write_file("/productinfo/btmac.txt", "00:11:22:33:44:55");
                             }},
                      AtCase{"BluetoothAddressFromTheRunTimeCopy",
                             {{"AT+GETBTADDR", "00:11:22:33:44:66\r\nOK\r\n"}},
                             [](const Root& r) {
                                 // Only the run-time copy exists here, and its last byte differs
                                 // from the address in the row above. With neither file, the next
                                 // row gets ERROR.
                                 r.write_file("/data/misc/bluedroid/btmac.txt",
                                              "00:11:22:33:44:66");
                             }},
                      AtCase{"BluetoothAddressNone", {{"AT+GETBTADDR", "ERROR\r\n"}}},
                      AtCase{"WifiAddress",
                             {{"AT+GETWIFIADDR", "00:aa:22:33:44:55\r\nOK\r\n"}},
                             [](const Root& r) {
                                 r.write_file("/productinfo/wifimac.txt", "00:aa:22:33:44:55");
                             }},
                      AtCase{"SetBluetoothAddressKeepsTheWifiOne",
                             {{"AT+SETBTADDR=\"aa:bb:cc:dd:ee:ff\"", "OK\r\n"},
                              {"AT+GETBTADDR", "aa:bb:cc:dd:ee:ff\r\nOK\r\n"}},
                             [](const Root& r) {
                                 // The other radio's address is stored beforehand, so that the
                                 // check can tell whether setting one address disturbs it.
                                 r.write_file("/productinfo/wifimac.txt", "00:aa:22:33:44:55");
                             },
                             [](const Root& r, Process&) {
                                 // The quotes belong to the command's syntax and are not stored,
                                 // nor is a newline added.
                                 EXPECT_EQ(r.read_file("/productinfo/btmac.txt"),
                                           "aa:bb:cc:dd:ee:ff");
                                 EXPECT_EQ(r.read_file("/productinfo/wifimac.txt"),
                                           "00:aa:22:33:44:55");
                             }},
                      AtCase{"SetWifiAddressKeepsTheBluetoothOne",
                             {{"AT+SETWIFIADDR=\"00:12:34:56:78:9a\"", "OK\r\n"}},
                             [](const Root& r) {
                                 // The mirror of the row above: here the Bluetooth address is the
                                 // one that has to survive.
                                 r.write_file("/productinfo/btmac.txt", "00:11:22:33:44:55");
                             },
                             [](const Root& r, Process&) {
                                 EXPECT_EQ(r.read_file("/productinfo/btmac.txt"),
                                           "00:11:22:33:44:55");
                                 EXPECT_EQ(r.read_file("/productinfo/wifimac.txt"),
                                           "00:12:34:56:78:9a");
                             }},
                      AtCase{"SetAddressWithoutQuotesAnswersNothing",
                             {{"AT+SETBTADDR=aa:bb:cc:dd:ee:ff", ""}},
                             {},
                             [](const Root& r, Process&) {
                                 // read_file gives an empty optional for a missing file, so this
                                 // shows that the unquoted address was not stored, besides being
                                 // left unanswered.
                                 EXPECT_FALSE(r.read_file("/productinfo/btmac.txt"));
                             }},
                      AtCase{"SerialNumberAbsent", {{"AT+GSNR", "NO VALUE\r\nOK\r\n"}}},
                      AtCase{"SerialNumberStoredAndRead",
                             {{"AT+GSNW=\"SN0123456789\"", "OK\r\n"},
                              {"AT+GSNR", "SN0123456789\r\nOK\r\n"}}},
                      AtCase{"SerialNumberCutTo63Characters",
                             {{"AT+GSNW=\"" + std::string(70, '7') + "\"", "OK\r\n"},
                              {"AT+GSNR", std::string(63, '7') + "\r\nOK\r\n"}}},
                      AtCase{"SerialNumberWithoutQuotes",
                             {{"AT+GSNW=SN1", ""}, {"AT+GSNR", "NO VALUE\r\nOK\r\n"}}},
                      AtCase{"SimCheckEuicc",
                             {{"AT+SIMCHK", "1\r\nOK\r\n"}},
                             {},
                             [](const Root& r, Process&) {
                                 // What pelto sent on the quessa0 channel, with a real CR at its
                                 // end. The scripted reply of 1 gives the answer 1, while the
                                 // ERROR reply in the next row gives 0 with OK and not a failure.
                                 EXPECT_EQ(r.read_file("/modem/quessa0.rx"), "at_euicc?\r");
                             },
                             {{"quessa0", "at_euicc?\\r\t1\\r\\nOK\\r\\n\n"}}},
                      AtCase{"SimCheckOther",
                             {{"AT+SIMCHK", "0\r\nOK\r\n"}},
                             {},
                             {},
                             {{"quessa0", "at_euicc?\\r\tERROR\\r\\n\n"}}},
                      AtCase{"FactoryModeDefault", {{"AT+FACTORYMODE?", "1\r\nOK\r\n"}}},
                      AtCase{"FactoryModeSetAndRead",
                             {{"AT+FACTORYMODE=0", "OK\r\n"}, {"AT+FACTORYMODE?", "0\r\nOK\r\n"}},
                             {},
                             [](const Root& r, Process&) {
                                 // The length is given because the file holds two bytes, the digit
                                 // and a NUL. Built from the literal alone, the string would stop
                                 // at the NUL and hold just "0".
                                 EXPECT_EQ(r.read_file("/productinfo/factorymode.file"),
                                           Bytes("0\0", 2));
                             }},
                      AtCase{
                          "FactoryModeOtherValue",
                          {{"AT+FACTORYMODE=2", "ERROR\r\n"}, {"AT+FACTORYMODE?", "1\r\nOK\r\n"}}},
                      AtCase{"DeepSleepAnsweredAndForwarded",
                             {{"AT+SYSSLEEP", "OK\r\n", true}},
                             {},
                             [](const Root&, Process& p) {
                                 // The message may be logged after the answer has gone out, so it
                                 // is waited for. The step's third field says that the request
                                 // also goes to the modem.
                                 EXPECT_TRUE(p.wait_line("please plug out usb within 60s"));
                             }},
                      AtCase{"ChargerTestMark",
                             {{"AT+CHARGERTEST=1", "OK\r\n"},
                              {"AT+CHARGERTEST=0", "OK\r\n"},
                              {"AT+CHARGERTEST=0", "ERROR\r\n"},
                              {"AT+CHARGERTEST=2", "ERROR\r\n"}},
                             {},
                             [](const Root& r, Process&) {
                                 // Traced through the steps: 1 creates the mark, the first 0
                                 // removes it, the second 0 finds nothing to remove and gets
                                 // ERROR, and 2 is refused as a value. No mark may be left at the
                                 // end.
                                 EXPECT_FALSE(fs::exists(r.host("/productinfo/chargertest.file")));
                             }},
                      AtCase{"ChargerTestMarkMode",
                             {{"AT+CHARGERTEST=1", "OK\r\n"}},
                             {},
                             [](const Root& r, Process&) {
                                 struct stat st {};
                                 ASSERT_EQ(
                                     ::stat(r.host("/productinfo/chargertest.file").c_str(), &st),
                                     0);
                                 // The mask drops the file type bits. The mode has to be exactly
                                 // 0666; a usual umask of 022 applied at creation would leave 0644
                                 // and fail here.
                                 EXPECT_EQ(st.st_mode & 0777, 0666u);
                                 // The mark is the file's existence; it has no contents.
                                 EXPECT_EQ(st.st_size, 0);
                             }},
                      AtCase{"CaliFrameAsksTheVersion",
                             {{"AT+QXBTWIFICALI:" + hex(frame(message(1, 0, 0, ""))),
                               "phone-user 12 x"}},
                             [](const Root& r) {
                                 // The command carries a complete frame written in hex, and the
                                 // answer is this property's value as it stands.
                                 r.set_property("ro.build.description", "phone-user 12 x");
                             }},
                      AtCase{"CaliFrameOfAnotherType",
                             {{"AT+QXBTWIFICALI:" + hex(frame(message(1, 5, 0, ""))), ""}},
                             [](const Root& r) {
                                 // Set here too, although nothing is to be answered. The silence
                                 // then comes from the 5 in the frame and not from a missing
                                 // description.
                                 r.set_property("ro.build.description", "phone-user 12 x");
                             }},
                      AtCase{"SelfTestWithoutTest", {{"AT+QXBTWIFICALI:DEVT,LCD", "PASS"}}},
                      AtCase{"SelfTestSdCard",
                             {{"AT+QXBTWIFICALI:DEVT,SD", "PASS"}},
                             [](const Root& r) { r.write_file("/dev/block/mmcblk0", ""); }},
                      AtCase{"SelfTestSdCardMissing", {{"AT+QXBTWIFICALI:DEVT,SD", "FAIL"}}},
                      AtCase{"SelfTestBlanksRemoved",
                             {{"AT+QXBTWIFICALI:DEVT, W I FI", "PASS"}},
                             [](const Root& r) { r.set_property("wifi.init", "INIT PASS"); }},
                      AtCase{"SelfTestGpsNotReady", {{"AT+QXBTWIFICALI:DEVT,GPS", "FAIL"}}},
                      AtCase{"SelfTestSim", {{"AT+QXBTWIFICALI:DEVT,SIM1", "FAIL"}}},
                      AtCase{"SelfTestMagneticSensorMissing",
                             {{"AT+QXBTWIFICALI:DEVT,MSENSOR", "FAIL"}}},
                      AtCase{"SelfTestAccelerometerMissing",
                             {{"AT+QXBTWIFICALI:DEVT,GSENSOR", ""}}},
                      AtCase{"SelfTestTouchPanel",
                             {{"AT+QXBTWIFICALI:DEVT,TP", "PASS"}},
                             [](const Root& r) {
                                 // An empty file is enough for PASS, so the test depends on the
                                 // node being there and not on what it holds.
                                 r.write_file(
                                     "/sys/devices/platform/tq5520-i2c.2/i2c-2/2-005c/calibrate",
                                     "");
                             }},
                      AtCase{"SelfTestUnknown",
                             {{"AT+QXBTWIFICALI:DEVT,NFC", "havenot this device test"}}},
                      AtCase{"BatteryTestVoltage",
                             {{"AT+BATTTEST=1,2", "+BATTTEST:1,4.2"}},
                             [](const Root& r) { battery(r, "voltage_now", "4200000\n"); }},
                      AtCase{"BatteryTestVoltageUnreadable",
                             {{"AT+BATTTEST=1,2", "+BATTTEST:1,2 NA"}}},
                      AtCase{"BatteryTestStatusWord",
                             {{"AT+BATTTEST=1,1", "+BATTTEST:1,0"}},
                             [](const Root& r) { battery(r, "status", "Charging\n"); }},
                      AtCase{"BatteryTestStatusNumber",
                             {{"AT+BATTTEST=1,1", "+BATTTEST:1,3"}},
                             [](const Root& r) { battery(r, "status", "3\n"); }},
                      AtCase{"BatteryTestStatusUnreadable", {{"AT+BATTTEST=1,1", ""}}},
                      AtCase{"BatteryTestOtherValues",
                             {{"AT+BATTTEST=2,1", "NA"}, {"AT+BATTTEST=1,3", "NA"}}},
                      AtCase{"Temperature",
                             {{"AT+TEMPTEST=1,0,2", "+TEMPTEST:1,285"},
                              {"AT+TEMPTEST=1,1,2", "+TEMPTEST:1,1210"}},
                             [](const Root& r) {
                                 // The second number of the command picks the node: 0 answers from
                                 // temp and 1 from temp_adc. Different values make a mix-up
                                 // visible, and the rows below show that 2 in that place gets no
                                 // answer.
                                 battery(r, "temp", "285\n");
                                 battery(r, "temp_adc", "1210\n");
                             }},
                      AtCase{"TemperatureUnreadable", {{"AT+TEMPTEST=1,0,2", "+CME Error:NG"}}},
                      AtCase{"TemperatureOtherValues",
                             {{"AT+TEMPTEST=2,0,2", ""}, {"AT+TEMPTEST=1,2,2", ""}}},
                      AtCase{"LogSwitchOutsideCalibration",
                             {{"AT+LOGCTL=WCN,1", "ERROR\r\n"}},
                             {},
                             [](const Root& r, Process&) { EXPECT_EQ(tools_log(r), ""); }},
                      AtCase{"LogSwitchBadForm",
                             {{"AT+LOGCTL=BT,1", "ERROR\r\n"}, {"AT+LOGCTL=WCN,2", "ERROR\r\n"}},
                             {},
                             [](const Root&, Process& p) {
                                 // One line for each refused form, BT as the subsystem and 2 as
                                 // the switch. The row before sends a well-formed command that is
                                 // refused because the phone is not in calibration. The text is
                                 // matched as pelto spells it.
                                 EXPECT_EQ(p.count_lines("ERROR: invalid cmmond"), 2u);
                             }},
                      AtCase{"ClockBeforeTheEpoch",
                             {{"AT+RTCCTEST=2,1969,12,31,23,59,59,3", "error timer < 0"}}},
                      // The sandbox may not set the host's clock: the refusal answers the
                      // normalised time.
                      AtCase{"ClockSettingRefused",
                             {{"AT+RTCCTEST=2,2021,03,04,05,06,07,0", "error,202103040506074"}}},
                      AtCase{"ClockFieldsMalformed", {{"AT+RTCCTEST=2,2021,3,4", ""}}},
                      AtCase{"IqPlaybackReboot",
                             {{"AT+QXWIQ=1", ""}},
                             {},
                             [](const Root& r, Process&) {
                                 // The reboot is requested by setting this property, so it can be
                                 // read back after the command. The values 1 and 2 ask for the
                                 // same reboot and differ in the mark file alone; 0 asks for a
                                 // plain one.
                                 EXPECT_EQ(r.property("sys.powerctl"), "reboot,iqmode");
                                 EXPECT_FALSE(fs::exists(r.host("/productinfo/iqmode")));
                             }},
                      AtCase{"IqPlaybackWithMark",
                             {{"AT+QXWIQ=2", ""}},
                             {},
                             [](const Root& r, Process&) {
                                 EXPECT_EQ(r.property("sys.powerctl"), "reboot,iqmode");
                                 struct stat st {};
                                 ASSERT_EQ(::stat(r.host("/productinfo/iqmode").c_str(), &st), 0);
                                 // All permission bits have to be set, which a umask applied at
                                 // creation would prevent.
                                 EXPECT_EQ(st.st_mode & 0777, 0777u);
                             }},
                      AtCase{"PlainReboot",
                             {{"AT+QXWIQ=0", ""}},
                             {},
                             [](const Root& r,
                                Process&) { EXPECT_EQ(r.property("sys.powerctl"), "reboot"); }},
                      AtCase{"IqPlaybackOtherValue",
                             {{"AT+QXWIQ=7", ""}},
                             {},
                             [](const Root& r, Process& p) {
                                 // Waiting for the message first makes sure the command has been
                                 // handled before the property is checked; otherwise its absence
                                 // would prove little.
                                 EXPECT_TRUE(p.wait_line("AT+QXWIQ=7 is invaild value"));
                                 EXPECT_FALSE(r.property("sys.powerctl"));
                             }},
                      AtCase{"PropertyRead",
                             {{"AT+PROP=0,[ro.product.model]", "\r\n[Z1]\r\n"}},
                             [](const Root& r) { r.set_property("ro.product.model", "Z1"); }},
                      AtCase{"PropertyNotSet", {{"AT+PROP=0,[persist.none]", "\r\nNOT FOUND\r\n"}}},
                      AtCase{"PropertySet",
                             {{"AT+PROP=1,[persist.sys.x][on]", "\r\n[persist.sys.x][on]\r\n"},
                              {"AT+PROP=0,[persist.sys.x]", "\r\n[on]\r\n"}},
                             {},
                             [](const Root& r, Process&) {
                                 EXPECT_EQ(r.property("persist.sys.x"), "on");
                             }},
                      AtCase{"PropertySetRefusesServiceControl",
                             {{"AT+PROP=1,[ctl.start][adbd]", "\r\nERROR\r\n"},
                              {"AT+PROP=1,[ctl.stop][adbd]", "\r\nERROR\r\n"},
                              {"AT+PROP=1,[sys.powerctl][shutdown]", "\r\nERROR\r\n"}},
                             {},
                             [](const Root& r, Process&) {
                                 // The ERROR answers alone would not show that nothing was set. On
                                 // Android, setting ctl.start or ctl.stop makes init start or stop
                                 // a service, and sys.powerctl makes it reboot or shut down. The
                                 // refusal concerns AT+PROP: AT+QXWIQ still sets sys.powerctl
                                 // itself.
                                 EXPECT_FALSE(r.property("ctl.start"));
                                 EXPECT_FALSE(r.property("ctl.stop"));
                                 EXPECT_FALSE(r.property("sys.powerctl"));
                             }},
                      AtCase{
                          "PropertyOtherForms",
                          {{"AT+PROP=2,[x]", ""},
                           {"AT+PROP=0,x", ""},
                           {"AT+PROP=1,[persist.y]", ""}},
                          {},
                          [](const Root& r, Process&) { EXPECT_FALSE(r.property("persist.y")); }},
                      AtCase{"UartSpeedOnUsb",
                             {{"AT+SETUARTSPEED=115200", ""}},
                             {},
                             [](const Root&, Process& p) {
                                 // The handler's answer is empty, so the failure shows in the log
                                 // alone. The calibration test at the end covers a serial port
                                 // whose speed can be set.
                                 EXPECT_TRUE(p.wait_line("set speed=115200 fail"));
                             }},
                      AtCase{"AudioLogSwitchForms",
                             {{"AT+QXAUDIOOP=?", "\r\n+QXAUDIOOP: (0,1,2),(0,1)\r\n\r\nOK\r\n"},
                              {"AT+QXAUDIOOP?", "\r\n+QXAUDIOOP: 0,0\r\n\r\nOK\r\n"},
                              {"AT+QXAUDIOOP=0,1", "\r\nERROR\r\n"},
                              {"AT+QXAUDIOOP=3", "\r\nERROR\r\n"}}},
                      AtCase{"AudioLogSwitchWithoutDevices",
                             {{"AT+QXAUDIOOP=1,1", "\r\nERROR\r\n"}},
                             [](const Root& r) {
                                 // The properties are set but this row creates neither device, so
                                 // the ERROR comes from the devices and not from missing names.
                                 r.set_property("ro.modem.ag.log", "/dev/audio_dsp_log");
                                 r.set_property("ro.modem.ag.pcm", "/dev/audio_dsp_pcm");
                             }},
                      AtCase{"AudioLogSwitchSetsItsDevices",
                             {{"AT+QXAUDIOOP=2,1", "\r\nOK\r\n"},
                              {"AT+QXAUDIOOP?", "\r\n+QXAUDIOOP: 2,1\r\n\r\nOK\r\n"},
                              {"AT+QXAUDIOOP=0", "\r\nOK\r\n"},
                              {"AT+QXAUDIOOP?", "\r\n+QXAUDIOOP: 0,0\r\n\r\nOK\r\n"}},
                             [](const Root& r) { audio_devices(r, "0"); },
                             [](const Root& r, Process&) {
                                 // The second column is the four-byte argument with its low byte
                                 // first, so 02000000 is the 2 of "2,1" and 00000000 the later 0.
                                 EXPECT_EQ(r.read_file("/data/misc/devices/log.requests"),
                                           "0x40045800 02000000\n0x40045800 00000000\n");
                                 // Only "2,1" switches the PCM device, with its second value of 1.
                                 // The later "0" adds no line here, though the query after it
                                 // answers 0,0.
                                 EXPECT_EQ(r.read_file("/data/misc/devices/pcm.requests"),
                                           "0x40045804 01000000\n");
                             }},
                      AtCase{"AudioLogSwitchRefusedByTheDriver",
                             {{"AT+QXAUDIOOP=1", "\r\nERROR\r\n"},
                              {"AT+QXAUDIOOP?", "\r\n+QXAUDIOOP: 0,0\r\n\r\nOK\r\n"}},
                             [](const Root& r) { audio_devices(r, "-1"); },
                             [](const Root& r, Process&) {
                                 // The request is recorded even though the driver refused it. The
                                 // query in the second step still answers 0,0, so a refused mode
                                 // is not remembered.
                                 EXPECT_EQ(r.read_file("/data/misc/devices/log.requests"),
                                           "0x40045800 01000000\n");
                                 // The log device is asked first, and its refusal ends the command
                                 // before the PCM device is touched.
                                 EXPECT_FALSE(r.read_file("/data/misc/devices/pcm.requests"));
                             }},
                      AtCase{"SdCardPresent",
                             {{"AT+QXCHKSD", "+QXCHKSD: 1\r\n"}},
                             [](const Root& r) { r.write_file("/dev/block/mmcblk1", ""); }},
                      AtCase{"SdCardAbsent", {{"AT+QXCHKSD", "+QXCHKSD: 0\r\n"}}},
                      AtCase{"EmmcSizeRoundedUp",
                             {{"AT+EMMCSIZE", "16G\r\n"}},
                             [](const Root&
                                    r) { r.write_file("/sys/block/mmcblk0/size", "32000000\n"); }},
                      AtCase{"EmmcSizeExact",
                             {{"AT+EMMCSIZE", "8G\r\n"}},
                             [](const Root&
                                    r) { r.write_file("/sys/block/mmcblk0/size", "16777216\n"); }},
                      AtCase{"EmmcAbsent", {{"AT+EMMCSIZE", "0\r\n"}}},
                      AtCase{"DdrSizeWithoutItsNode",
                             {{"AT+EMMCDDRSIZE", "zelk_dmc/property no exist \r\n"}}},
                      AtCase{"ConnectivityChip",
                             {{"AT+GETWCNCHIP?", "ERROR"}, {"AT+GETWCNCHIP", "ERROR"}}},
                      AtCase{"FactoryReset",
                             {{"AT+ETSCHECKRESET", "NO VALUE\r\nOK\r\n"},
                              {"AT+ETSRESET", "\r\nOK\r\n"},
                              {"AT+ETSCHECKRESET", "DONE\r\nOK\r\n"}},
                             [](const Root& r) { r.write_file("/cache/recovery/last_log", "old"); },
                             [](const Root& r, Process&) {
                                 // The log is compared whole, so formatting the sd partition is
                                 // the one tool call of the reset.
                                 EXPECT_EQ(tools_log(r),
                                           "newfs_msdos -F 32 -O android "
                                           "/dev/block/platform/zelk-sdhci.3/by-name/sd\n");
                                 EXPECT_EQ(r.read_file("/cache/recovery/command"), "--wipe_data");
                                 // The setup put an old log there so that its removal can be seen.
                                 EXPECT_FALSE(fs::exists(r.host("/cache/recovery/last_log")));
                                 // The restart is recorded and not carried out, which is why the
                                 // third step can still ask for the result and get DONE.
                                 EXPECT_EQ(r.read_file("/data/misc/reboot.log"),
                                           "restart2 recovery\n");
                             }},
                      AtCase{"FastSleepReboot",
                             {{"AT+RPOWERON", "OK\r\n"}},
                             {},
                             [](const Root& r, Process&) {
                                 // The word after restart2 is the reboot reason, here fastsleep
                                 // where the factory reset gives recovery.
                                 EXPECT_EQ(r.read_file("/data/misc/reboot.log"),
                                           "restart2 fastsleep\n");
                             }}),
    [](const auto& info) { return std::string(info.param.label); });

// The counterpart of the MmiResultAbsent row, which gets 2147483647, the largest int, together
// with ERROR when nothing is stored. It stands outside the table because the value has to be
// inserted while pelto is running.
TEST(AtCommandsStored, MmiResultFromTheStore) {
    PeltoPhone phone;
    ASSERT_TRUE(phone.ready);
    // pelto creates the store itself, and opening it too early would make an empty one.
    ASSERT_TRUE(wait_until([&] { return fs::exists(phone.root.host("/productinfo/engtest.db")); }));
    // The command looks up the name 'result' in group 0.
    sql(phone.root, "INSERT INTO str2int (groupid, name, value) VALUES (0, 'result', 42);");
    run_steps(phone, {{"AT+TESTMMI", "42\r\nOK\r\n"}});
}

// The answer depends on the clock, so run_steps with its fixed texts cannot be used. The frames
// are compared with the text blanked out, and the time is then checked against the clock before
// and after.
TEST(AtCommandsClock, ReadsTheLocalTime) {
    PeltoPhone phone;
    ASSERT_TRUE(phone.ready);
    const Bytes req = frame(message(3, 0x68, 0, "AT+RTCCTEST=1\r"));
    // Taken before the request is sent, as the lower bound for the answered time.
    const std::time_t before = std::time(nullptr);
    phone.pc_write(req);
    // The 17 characters "1," and the time: no byte of them needs escaping.
    const Bytes shape = at_answer(Bytes(17, 'x'));
    // The text has a fixed length: 2 characters for "1,", 14 digits of date and time and 1 for the
    // weekday. The answer is therefore as long as the shape, and its size is known in advance.
    const Bytes got = phone.pc_diag.read(shape.size());
    ASSERT_EQ(got.size(), shape.size());
    // Skips the whole 0xD5 frame and then the nine bytes that come before the text in the answer's
    // own frame.
    const size_t at = kD5.size() + 1 + 8;
    const std::string text = got.substr(at, 17);
    // Puts the x's back in place of the time, so that everything around it is compared at once.
    // This works as long as no other byte of the frames depends on the text.
    EXPECT_EQ(hex(got.substr(0, at) + Bytes(17, 'x') + got.substr(at + 17)), hex(shape));
    ASSERT_EQ(text.substr(0, 2), "1,");
    // Checked before the conversions below, since std::stoi throws when it finds no digit to
    // convert.
    ASSERT_EQ(text.find_first_not_of("0123456789", 2), std::string::npos) << text;
    // The sandbox runs in UTC.
    std::tm tm{};
    // With "1,202103040506074" the year is at 2, the month at 6, the day at 8, the hour at 10, the
    // minute at 12, the second at 14 and the weekday at 16. tm counts years from 1900 and months
    // from 0, so this gives tm_year 121 and tm_mon 2.
    tm.tm_year = std::stoi(text.substr(2, 4)) - 1900;
    tm.tm_mon = std::stoi(text.substr(6, 2)) - 1;
    tm.tm_mday = std::stoi(text.substr(8, 2));
    tm.tm_hour = std::stoi(text.substr(10, 2));
    tm.tm_min = std::stoi(text.substr(12, 2));
    tm.tm_sec = std::stoi(text.substr(14, 2));
    // timegm takes the fields as UTC, where mktime would apply the time zone of the machine
    // running the test.
    const std::time_t t = timegm(&tm);
    // One second of slack on either side covers readings that fall on different sides of a second
    // boundary.
    EXPECT_GE(t, before - 1);
    EXPECT_LE(t, std::time(nullptr) + 1);
    std::tm now{};
    gmtime_r(&t, &now);
    // The weekday is worked out again from the time and compared with the last digit, 0 for Sunday
    // to 6 for Saturday. For 4 March 2021 it is 4, a Thursday.
    EXPECT_EQ(text.substr(16), std::to_string(now.tm_wday));
}

// The modem log daemon's socket in the sandbox's own network: it answers each request
// with the next of `answers` and keeps what it got.
class LogDaemon {
  public:
    // The thread keeps a reference to pelto, so the process object has to outlive this one. It
    // starts in the constructor's body, when all members are ready for use.
    LogDaemon(Process& pelto, std::vector<std::string> answers) : answers_(std::move(answers)) {
        thread_ = std::thread([this, &pelto] {
            // Abstract socket names belong to a network namespace, so the thread has to join
            // pelto's before it creates the socket. If that fails, listening() stays false and the
            // test's wait reports it.
            if (!pelto.join_net()) return;
            const int l =
                socket_local_server("wembmodem", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
            // socket_local_server has already bound the name and started listening when it
            // returns. A client that connects from then on is queued, even if accept has not been
            // reached yet.
            listening_ = l >= 0;
            // Each answer serves one connection, so the list has to be as long as the number of
            // requests the test causes. With fewer requests the thread would stay in accept.
            for (const std::string& answer : answers_) {
                const int c = ::accept(l, nullptr, nullptr);
                if (c < 0) break;
                char buf[64];
                // One read is taken as one request. The longest used here, "DISABLE_LOG GNSS\n",
                // has 17 bytes and fits easily.
                const ssize_t n = ::read(c, buf, sizeof buf);
                {
                    // The request is kept before its answer is written, so a client that has its
                    // answer can rely on the request being in got(). The lock is released before
                    // the write.
                    std::lock_guard lock(mu_);
                    got_.emplace_back(buf, n > 0 ? static_cast<size_t>(n) : 0);
                }
                if (::write(c, answer.data(), answer.size()) < 0) break;
                ::close(c);
            }
            ::close(l);
            // Set after the listening socket is closed, so once done() is true no further client
            // can connect.
            done_ = true;
        });
    }
    // Waits for the thread, which ends when every answer has been given or a socket call fails.
    ~LogDaemon() { thread_.join(); }
    bool listening() const { return listening_; }
    bool done() const { return done_; }
    // Returns a copy made under the lock, so the caller can compare it while the thread runs on.
    std::vector<std::string> got() const {
        std::lock_guard lock(mu_);
        return got_;
    }

  private:
    std::vector<std::string> answers_;
    // Atomic because the test polls them from its own thread.
    std::atomic<bool> listening_{false}, done_{false};
    mutable std::mutex mu_;
    std::vector<std::string> got_;
    std::thread thread_;
};

// The three answers of the daemon cover a plain OK, an OK with more text after it and a refusal. A
// fourth request then finds no daemon at all.
TEST(AtCommandsCalibration, LogSwitchesGoToTheModemLogDaemon) {
    Options o;
    // Gives pelto a network of its own, where the daemon's socket name cannot clash with one on
    // the machine.
    o.isolated_net = true;
    PeltoPhone phone(
        true,
        [](const Root& root) {
            install_tools(root);
            // The calibration entry is what makes the command work: the
            // LogSwitchOutsideCalibration row sends the same AT+LOGCTL=WCN,1 without it and gets
            // ERROR.
            root.set_cmdline("calibration=11,0,16 ");
        },
        o);
    ASSERT_TRUE(phone.ready);
    {
        LogDaemon daemon(*phone.pelto, {"OK\n", "OK\nmore", "NO\n"});
        // pelto connects as soon as it handles the command, so the socket has to be listening
        // before the first step.
        ASSERT_TRUE(wait_until([&] { return daemon.listening(); }));
        // "OK\nmore" counts as success, so text after the first line does no harm, while "NO\n"
        // turns into ERROR. The subsystem may be written in lower case: gnss goes to the daemon as
        // GNSS.
        run_steps(phone, {{"AT+LOGCTL=WCN,1", "+LOGCTL:OK\r\n"},
                          {"AT+LOGCTL=gnss,0", "+LOGCTL:OK\r\n"},
                          {"AT+LOGCTL=WCN,0", "ERROR\r\n"}});
        ASSERT_TRUE(wait_until([&] { return daemon.done(); }));
        EXPECT_EQ(daemon.got(), (std::vector<std::string>{"ENABLE_LOG WCN\n", "DISABLE_LOG GNSS\n",
                                                          "DISABLE_LOG WCN\n"}));
    }
    // No daemon at all.
    run_steps(phone, {{"AT+LOGCTL=GNSS,1", "ERROR\r\n"}});
    // Of the four commands only the accepted WCN,1 leads to tool calls, first the power and then
    // the log switch. The GNSS commands and the refused WCN,0 add nothing.
    EXPECT_EQ(tools_log(phone.root), "delmory_cli wcn poweron\ndelmory_cli wcn at+armlog=1\n");
    // This line belongs to the "NO" answer and the next one to the command sent after the daemon
    // was gone.
    EXPECT_TRUE(phone.pelto->wait_line("err response from wembmodem"));
    EXPECT_TRUE(phone.pelto->wait_line("can't connect to wembmodem server"));
}

// The phone is put together by hand because the PC has to sit on the serial port named by the
// kernel command line. Everything pelto reads at its start is in place before the process is
// created.
TEST(AtCommandsCalibration, UartSpeedAnsweredFirstThenSet) {
    Root root;
    prepare_root(root);
    // The console entry names ttyS1, the port that pelto is expected to report below.
    root.set_cmdline("calibration=11,0,0 console=ttyS1");
    root.set_property("ro.modem.w.diag", "/dev/sdiag_w");
    root.set_property("ro.modem.w.log", "/dev/slog_w");
    Modem modem(root, {{"diag", "/dev/sdiag_w"}, {"log", "/dev/slog_w"}});
    Pty pc_diag;
    // The link makes the port's path lead to the pseudo-terminal, so pelto's serial port is the
    // one the test reads and writes.
    fs::create_symlink(pc_diag.path(), root.host("/dev/ttyS1"));
    Process pelto(root, {program("pelto").string(), "-p", "w"});
    // Nothing is written until pelto reports which port it uses for the PC.
    ASSERT_TRUE(pelto.wait_line("eng_vdiag_wthread: pc /dev/ttyS1"));
    pc_diag.write(frame(message(3, 0x68, 0, "AT+SETUARTSPEED=921600\r")));
    // Its own answer, and no OK frame after it.
    const Bytes want = kD5 + frame(message(0, 0x9C, 0, "\r\nOK\r\n"));
    EXPECT_EQ(hex(pc_diag.read(want.size())), hex(want));
    // Terminal settings belong to the device and not to a descriptor, so a second descriptor sees
    // the speed that pelto sets. O_NOCTTY keeps the device from becoming the test's controlling
    // terminal.
    const int fd = ::open(pc_diag.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The speed changes only after the answer has been sent, so that the PC can still read it at
    // the old one. Having the answer does not mean the new speed is set, hence the polling.
    EXPECT_TRUE(wait_until([&] {
        termios t{};
        return ::tcgetattr(fd, &t) == 0 && cfgetospeed(&t) == B921600;
    }));
    ::close(fd);
    // Read last, when the speed has been changed and the command is through. An OK frame after the
    // answer would show up here as a first byte.
    EXPECT_EQ(hex(pc_diag.read(1, Duration(300))), "");
}

}  // namespace

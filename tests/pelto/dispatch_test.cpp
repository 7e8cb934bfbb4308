// Frames of each command code through the real pelto: what the PC gets back and what the
// modem gets; the inline handlers and their outside tools; the plug-ins.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "diag/eng_diag_codes.h"
#include "harness.hpp"

using namespace phone;
using namespace pelto_test;
namespace fs = std::filesystem;

namespace {

// Sends frames from the PC side and compares, byte for byte, what returns to the PC and what
// reaches the modem, then looks at files, properties and log lines for side effects. A test has
// its own PeltoPhone, whose optional setup function furnishes the root directory with tools, nodes
// or plug-ins, and checks ready before writing. The table cases and the limit tests go through
// expect_answer_and_forward, whose trailing marker shows that the request has been dealt with.
// Tests of state kept between frames write their frames in turn and read the answers themselves.
void install_sorvek(const Root& root) {
    fs::create_symlink(program("sorvek"), root.host("/system/bin/sorvek"));
}

// The request is a bare message that the test frames itself, while pc holds finished frames, and
// an empty pc means that silence is expected. The two functions may be left out; calling an empty
// std::function throws, so the test asks before each call.
struct CodeCase {
    const char* label;
    Bytes request;  // the message; sent as a frame
    Bytes pc;       // frames back to the PC
    bool to_modem;  // the frame also reaches the modem, byte-exact
    std::function<void(const Root&)> setup = {};
    std::function<void(const Root&, Process&)> check = {};
};
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.label; }

// Sends the request and then a frame of the modem's as a marker: once the marker reaches
// the modem, every answer to the request has been written to the PC.
void expect_answer_and_forward(const PeltoPhone& phone, const Bytes& req, const Bytes& pc,
                               bool to_modem) {
    phone.pc_write(req);
    const Bytes marker = frame(message(0xFFFF, 0x99, 0xFF, "end"));
    phone.pc_write(marker);
    // A request the phone keeps must leave no trace at the modem, so the marker alone is expected;
    // a forwarded one must arrive before the marker.
    const Bytes modem_want = (to_modem ? req : Bytes()) + marker;
    // ASSERT in a helper returns from the helper only, so a caller goes on with its own checks
    // after a failure here.
    ASSERT_TRUE(phone.modem->wait_received("diag", modem_want.size()));
    EXPECT_EQ(hex(phone.modem->received("diag")), hex(modem_want));
    EXPECT_EQ(hex(phone.pc_diag.read(pc.size(), Duration(pc.empty() ? 200 : 10000))), hex(pc));
}

class Codes : public ::testing::TestWithParam<CodeCase> {};

// The tool link is installed before the case's own setup runs. The check comes last, once the
// answers have been compared; effects that may come later than the answer, such as a thread's log
// lines, need a wait of their own.
TEST_P(Codes, AnswerAndForward) {
    const auto& c = GetParam();
    PeltoPhone phone(true, [&](const Root& root) {
        install_sorvek(root);
        if (c.setup) c.setup(root);
    });
    ASSERT_TRUE(phone.ready);
    expect_answer_and_forward(phone, frame(c.request), c.pc, c.to_modem);
    if (c.check) c.check(phone.root, *phone.pelto);
}

// A calibration NV record with its CRC.
Bytes mac_record() {
    // The record is 106 bytes followed by its CRC. The cases send the same bytes with subtypes
    // 0x84 and 0x81: the phone answers the first and the second goes to the modem, so the subtype
    // decides and not the content.
    Bytes rec(106, '\0');
    rec[16] = 0x11;
    return rec + crc_arc(rec);
}

// A handled request of type 0x62 carries a 16-bit selector, a 16-bit length and the data; its
// answer starts with a 16-bit status, 0 for success, and a length. Selector 18 fills a fixed area:
// LTE has length 3 and 61 zero bytes to make 64. With selector 29, a length above the data
// present, such as 4 for three bytes, gives status 1 and leaves no requests.log.
INSTANTIATE_TEST_SUITE_P(
    Table, Codes,
    ::testing::Values(
        CodeCase{"VersionText", message(5, 0x00, 2, ""), frame(message(5, 0x00, 2, "phone-userdebug 12 abc")), false,
                 [](const Root& r) { r.set_property("ro.build.description", "phone-userdebug 12 abc"); }},
        CodeCase{"TypeZeroOtherIsModems", message(5, 0x00, 0, "xyz"), "", true},
        CodeCase{"ModemAssert", message(6, 0x05, 4, ""), "", true},
        CodeCase{"SubtypeSwappedReadPublicKey", message(7, 0x05, 35, ""), frame(message(7, 0x05, 35, Bytes(1, '\0'))), false, {},
                 [](const Root&, Process& p) { EXPECT_TRUE(p.wait_line("eng_diag_read_public_key: read public key failed")); }},
        CodeCase{"SubtypeSwappedSecureBoot", message(7, 0x05, 34, ""), frame(message(7, 0x05, 34, "\x01")), false, {},
                 [](const Root& r, Process&) { EXPECT_EQ(r.read_file("/data/misc/brannic/calls.log"), "secure_enable\n"); }},
        CodeCase{"Reboot", message(8, 0x0C, 8, ""), frame(message(8, 0x0C, 8, "OK")), false, {},
                 [](const Root& r, Process&) {
                     EXPECT_TRUE(wait_until([&] { return r.read_file("/data/misc/reboot.log") == "restart2 cftreboot\n"; }));
                 }},
        CodeCase{"PowerOff", message(9, 0x11, 14, ""), frame(message(9, 0x11, 14, "")), false, {},
                 [](const Root& r, Process&) { EXPECT_EQ(r.read_file("/data/misc/reboot.log"), "poweroff\n"); }},
        CodeCase{"DeepSleepGoesToTheModemTooUnchanged", message(0x7E7D7E, 0x11, 2, Bytes("\x7E\x7D", 2)), "", true, {},
                 [](const Root&, Process& p) {
                     // No answer goes to the PC here, so the log is the evidence that the phone
                     // acted as well as forwarding. The spelling has to match what pelto prints.
                     EXPECT_TRUE(p.wait_line("Create thread[thread_fastsleep] sucessfully!"));
                     EXPECT_TRUE(p.wait_line("##: please plug out usb within 60s..."));
                 }},
        CodeCase{"HeaderOnlyAnswer", message(11, 0x38, 28, "ignored"), frame(message(11, 0x38, 28, "")), false},
        CodeCase{"AutotestWithoutClient", message(11, 0x38, 3, "x"), frame(message(11, 0x38, 1, "")), false},
        CodeCase{"ModemModeText", message(12, 0x62, 0, le16(18) + le16(0)),
                 frame(message(12, 0x62, 0, le16(0) + le16(3) + "LTE" + Bytes(61, '\0'))), false,
                 [](const Root& r) { r.set_property("ro.product.modem.mode", "LTE"); }},
        CodeCase{"ModemModeUnset", message(12, 0x62, 0, le16(18) + le16(0)),
                 frame(message(12, 0x62, 0, le16(1) + le16(0) + Bytes(64, '\0'))), false},
        CodeCase{"ChargerOff", message(13, 0x62, 0, le16(16) + le16(4) + le32(0)),
                 frame(message(13, 0x62, 0, le16(0) + le16(0))), false, {},
                 [](const Root& r, Process&) {
                     // Switching the charger off, value 0 in the request, writes 1 to stop_charge.
                     // The explicit count of 2 keeps the zero byte that is expected in the file; a
                     // plain literal would end before it.
                     EXPECT_EQ(r.read_file("/sys/class/power_supply/battery/stop_charge"), Bytes("1\0", 2));
                 }},
        CodeCase{"ChargeCurrents", message(14, 0x62, 0, le16(17) + le16(0)),
                 frame(message(14, 0x62, 0, le16(0) + le16(8) + le32(16) + le32(static_cast<uint32_t>(-200)))), false,
                 [](const Root& r) {
                     // One reading is hexadecimal text and the other signed decimal: 0x10 comes
                     // back as 16 and -200 as its 32-bit two's complement. With both files missing
                     // the length stays 8, but the values are 0 and the status is 1.
                     r.write_file("/sys/class/power_supply/battery/real_time_current", "0x10\n");
                     r.write_file("/sys/class/power_supply/zelkfgu/fgu_current", "-200\n");
                 }},
        CodeCase{"ChargeCurrentsMissing", message(14, 0x62, 0, le16(17) + le16(0)),
                 frame(message(14, 0x62, 0, le16(1) + le16(8) + le32(0) + le32(0))), false},
        CodeCase{"MaximumCurrent", message(15, 0x62, 0, le16(34) + le16(4) + le32(1500)),
                 frame(message(15, 0x62, 0, le32(0))), false,
                 [](const Root& r) {
                     r.write_file("/sys/class/power_supply/battery/force_chg_cur", "");
                     r.write_file("/sys/class/power_supply/battery/force_input_cur", "");
                 },
                 [](const Root& r, Process&) {
                     // The value is written as decimal text with its terminator, four digits and a
                     // zero byte, and the same five bytes go to both nodes.
                     EXPECT_EQ(r.read_file("/sys/class/power_supply/battery/force_chg_cur"), Bytes("1500\0", 5));
                     EXPECT_EQ(r.read_file("/sys/class/power_supply/battery/force_input_cur"), Bytes("1500\0", 5));
                 }},
        CodeCase{"TrustedEnvironmentMessage", message(16, 0x62, 0, le16(29) + le16(3) + "\x01\x02\x03"),
                 frame(message(16, 0x62, 0, le16(0) + le16(4) + "tee!")), false,
                 [](const Root& r) { r.write_file("/data/misc/castrel/answer", "tee!"); },
                 [](const Root& r, Process&) { EXPECT_EQ(r.read_file("/data/misc/castrel/requests.log"), "010203\n"); }},
        CodeCase{"TrustedEnvironmentRequestLongerThanFrame", message(17, 0x62, 0, le16(29) + le16(100) + "\x01\x02"),
                 frame(message(17, 0x62, 0, le16(1) + le16(0))), false, {},
                 [](const Root& r, Process&) { EXPECT_FALSE(r.read_file("/data/misc/castrel/requests.log")); }},
        CodeCase{"TrustedEnvironmentRequestOneBytePastFrame", message(17, 0x62, 0, le16(29) + le16(4) + "\x01\x02\x03"),
                 frame(message(17, 0x62, 0, le16(1) + le16(0))), false, {},
                 [](const Root& r, Process&) { EXPECT_FALSE(r.read_file("/data/misc/castrel/requests.log")); }},
        CodeCase{"TrustedEnvironmentRequestFourBytesPastFrame", message(17, 0x62, 0, le16(29) + le16(7) + "\x01\x02\x03"),
                 frame(message(17, 0x62, 0, le16(1) + le16(0))), false, {},
                 [](const Root& r, Process&) { EXPECT_FALSE(r.read_file("/data/misc/castrel/requests.log")); }},
        CodeCase{"TrustedEnvironmentAnswerLongerThanArea", message(18, 0x62, 0, le16(29) + le16(1) + "\x01"),
                 frame(message(18, 0x62, 0, le16(1) + le16(0))), false,
                 [](const Root& r) {
                     r.write_file("/data/misc/castrel/answer", "x");
                     // The answer file has one byte but the length given here is 5000, so the
                     // refusal has to come from the length. The PC gets status 1 and length 0.
                     r.write_file("/data/misc/castrel/answer_len", "5000");
                 }},
        CodeCase{"OtherSelectorIsTheFuelGaugesAndUnanswered", message(19, 0x62, 0, le16(99)), "", false},
        CodeCase{"TimeSyncWithoutPair", message(20, 0x05, 17, ""), frame(message(20, 0x05, 17, le16(1) + le16(0))),
                 false},
        CodeCase{"ImeiCrcWrongGoesToModem", message(21, 0x5E, 0x84, Bytes(106, '\0') + "\x12\x34"), "", true},
        CodeCase{"ImeiAddressOnlyIsPhones", message(22, 0x5E, 0x84, mac_record()),
                 frame(message(22, 0x5E, 1, Bytes(106, '\0') + crc_arc(Bytes(106, '\0')))), false},
        CodeCase{"ImeiOnlyIsModems", message(24, 0x5E, 0x81, mac_record()), "", true},
        CodeCase{"AtTextNotInAnyTable", message(25, 0x68, 0, "AT+CGSN\r"), "", true},
        CodeCase{"BusMonitorOutOfRange", message(26, 0xFD, 5, ""), "", true},
        CodeCase{"WifiRegisterRead", message(27, 0x36, 14, Bytes("MAC\0\0\0\0\0", 8) + le32(0x100) + le32(2) + Bytes(4, 'p')),
                 frame((message(27, 0x36, 14, Bytes("MAC\0\0\0\0\0", 8) + le32(0x100) + le32(2) + Bytes(4, 'p')) +
                        le32(0xabcd) + le32(0x12345678))
                           .replace(4, 2, le16(36))),
                 false,
                 [](const Root& r) { r.write_file("/data/misc/sorvek/output", "reg: 0x0000abcd 0x12345678\n"); },
                 [](const Root& r, Process&) {
                     // The answer keeps the 28 bytes of the request message, its four p bytes
                     // included, and appends the two words read from the tool's output, so the
                     // length field at offset 4 becomes 28 + 8 = 36.
                     EXPECT_EQ(r.read_file("/data/misc/sorvek/calls.log"), "wlan0 get_reg MAC 0x100 2\n");
                 }},
        CodeCase{"WifiRegisterReadTooMany", message(28, 0x36, 14, Bytes("MAC\0\0\0\0\0", 8) + le32(0x100) + le32(0x40000000)),
                 frame(message(28, 0x36, 14, Bytes(20, '\0') + Bytes(1, '\0'))), false, {},
                 [](const Root& r, Process&) { EXPECT_FALSE(r.read_file("/data/misc/sorvek/calls.log")); }},
        CodeCase{"WifiRegisterWrite",
                 message(29, 0x36, 15, Bytes("PHY\0\0\0\0\0", 8) + le32(0x200) + le32(2) + le32(2) + Bytes("\x0A\xB1\xFF\x00", 4)),
                 frame(message(29, 0x36, 15, Bytes("PHY\0\0\0\0\0", 8) + le32(0x200) + le32(2) + le32(2) + "\x01")), false, {},
                 [](const Root& r, Process&) {
                     // After the address come the number of values and the bytes per value. Two
                     // values of two bytes make two calls, and the address moves by the width,
                     // from 0x200 to 0x202. The answer repeats the 20 bytes before the values and
                     // adds a result byte, 1 here.
                     EXPECT_EQ(r.read_file("/data/misc/sorvek/calls.log"),
                               "wlan0 set_reg PHY 0x200 0ab1\nwlan0 set_reg PHY 0x202 ff00\n");
                 }},
        CodeCase{"WifiRegisterWriteStopsAtFirstFailure",
                 message(30, 0x36, 15, Bytes("PHY\0\0\0\0\0", 8) + le32(0x200) + le32(3) + le32(1) + "\x01\x02\x03"),
                 frame(message(30, 0x36, 15, Bytes("PHY\0\0\0\0\0", 8) + le32(0x200) + le32(3) + le32(1) + Bytes(1, '\0'))),
                 false, [](const Root& r) { r.write_file("/data/misc/sorvek/status", "fail-set_reg"); },
                 [](const Root& r, Process&) {
                     // Three one-byte values are asked for, but the log ends at 0x201 and the
                     // result byte is 0. In the next case 1000 values of four bytes are claimed
                     // with two bytes present, and the tool is not called at all.
                     EXPECT_EQ(r.read_file("/data/misc/sorvek/calls.log"),
                               "wlan0 set_reg PHY 0x200 01\nwlan0 set_reg PHY 0x201 02\n");
                 }},
        CodeCase{"WifiRegisterWriteValuesBeyondFrame",
                 message(31, 0x36, 15, Bytes("PHY\0\0\0\0\0", 8) + le32(0x200) + le32(1000) + le32(4) + "\x01\x02"),
                 frame(message(31, 0x36, 15, Bytes("PHY\0\0\0\0\0", 8) + le32(0x200) + le32(1000) + le32(4) + Bytes(1, '\0'))),
                 false, {}, [](const Root& r, Process&) { EXPECT_FALSE(r.read_file("/data/misc/sorvek/calls.log")); }}),
    [](const auto& info) { return std::string(info.param.label); });

// The answer has to reach the PC before the switch ends the process with exit code 1. Both frames
// go out in one write, so the modem's frame would be lost if pelto ended before passing it on.
TEST(ConfigurationType, AnswersSetsThePropertyAndEnds) {
    PeltoPhone phone;
    ASSERT_TRUE(phone.ready);
    // A modem frame in the same read goes out before the phone acts on the switch.
    const Bytes before = frame(message(39, 0x99, 0, "first"));
    phone.pc_write(before + frame(message(40, 0x62, 0, le16(4) + le16(2) + le16(1))));
    // 14 bytes are an 8-byte header, two bytes each of status and length, and the two frame
    // delimiters.
    EXPECT_EQ(hex(phone.pc_diag.read(14)), hex(frame(message(40, 0x62, 0, le16(0) + le16(0)))));
    EXPECT_EQ(phone.pelto->wait_exit(), 1);
    EXPECT_EQ(phone.root.property("sys.cfg.type"), "1");
    EXPECT_TRUE(phone.modem->wait_received("diag", before.size()));
    EXPECT_EQ(phone.modem->received("diag"), before);
}

// Type 7 is refused with status 1 and no property is set, yet pelto ends with code 1 here too, so
// the exit code does not tell success from refusal.
TEST(ConfigurationType, WrongTypeIsStatusOne) {
    PeltoPhone phone;
    ASSERT_TRUE(phone.ready);
    phone.pc_write(frame(message(41, 0x62, 0, le16(4) + le16(2) + le16(7))));
    EXPECT_EQ(hex(phone.pc_diag.read(14)), hex(frame(message(41, 0x62, 0, le16(1) + le16(0)))));
    EXPECT_EQ(phone.pelto->wait_exit(), 1);
    EXPECT_FALSE(phone.root.property("sys.cfg.type"));
}

// The plug-in library is placed in the system directory, and reached in the vendor
// directory through a relative link.
void install_plugins(const Root& root) {
    fs::create_directories(root.host("/system/lib/pelto"));
    fs::copy_file(PLUGIN_PATH, root.host("/system/lib/pelto/libplug.so"));
    fs::create_directories(root.host("/vendor/lib/npidevice/impl"));
    // A file that dlopen cannot load must be logged and skipped, without stopping the load of
    // libplug.so beside it.
    root.write_file("/system/lib/pelto/notalib.so", "not an ELF file");
}

// googletest builds the fixture anew for each test, so a pending continuation does not carry over.
// ASSERT cannot be used in a constructor, so the tests check ready themselves.
class Plugins : public ::testing::Test {
  protected:
    PeltoPhone phone{true, install_plugins};
};

// The first four data bytes select the plug-in command: 0x12345678 is answered with subtype 0,
// while 0x1 has the same type and subtype in its request but is forwarded.
TEST_F(Plugins, DiagnosticCommandIsAnsweredByThePlugin) {
    ASSERT_TRUE(phone.ready);
    phone.pc_write(frame(message(50, 0x5D, 1, le32(0x12345678) + "\x7E!")));
    EXPECT_EQ(hex(phone.pc_diag.read(31)),
              hex(frame(message(50, 0x5D, 0, "plugin:" + le32(0x12345678) + "\x7E!"))));
    // Another data command is the modem's.
    const Bytes other = frame(message(51, 0x5D, 1, le32(0x1)));
    phone.pc_write(other);
    ASSERT_TRUE(phone.modem->wait_received("diag", other.size()));
    EXPECT_EQ(phone.modem->received("diag"), other);
    EXPECT_TRUE(phone.pelto->wait_line("data cmd is not matched!"));
    EXPECT_TRUE(phone.pelto->wait_line("notalib.so dlopen fail!"));
    EXPECT_TRUE(phone.pelto->wait_line("register_num:4"));
}

TEST_F(Plugins, AlsoToModemEntryAnswersAndForwards) {
    ASSERT_TRUE(phone.ready);
    const Bytes req = frame(message(52, 0x62, 0, le16(0x77) + le16(0)));
    phone.pc_write(req);
    EXPECT_EQ(hex(phone.pc_diag.read(14)), hex(frame(message(52, 0x62, 0, le16(0x77) + le16(1)))));
    ASSERT_TRUE(phone.modem->wait_received("diag", req.size()));
    EXPECT_EQ(phone.modem->received("diag"), req);
}

// The command is found in lower case and behind other text. An entry registered for AT text must
// not count as a match for frames of type 0, so the second frame still reaches the modem.
TEST_F(Plugins, AtCommandInAnyCaseAndTheAtOnlyEntryLeavesTypeZeroAlone) {
    ASSERT_TRUE(phone.ready);
    phone.pc_write(frame(message(53, 0x68, 0, "xx at+plugtest=1\r")));
    const Bytes want = at_answer("+PLUGTEST: ok\r\n");
    EXPECT_EQ(hex(phone.pc_diag.read(want.size())), hex(want));
    const Bytes type0 = frame(message(54, 0x00, 0, ""));
    phone.pc_write(type0);
    ASSERT_TRUE(phone.modem->wait_received("diag", type0.size()));
    EXPECT_EQ(phone.modem->received("diag"), type0);
}

// AT+PLUGSTEP leaves the plug-in waiting, and pelto hands it the next text even though hello holds
// no AT. This works once; reading the first answer before writing hello keeps the two steps apart.
TEST_F(Plugins, PendingAnswerContinuesWithTheNextFrame) {
    ASSERT_TRUE(phone.ready);
    phone.pc_write(frame(message(55, 0x68, 0, "AT+PLUGSTEP\r")));
    const Bytes first = at_answer("+PLUGSTEP: send data");
    EXPECT_EQ(hex(phone.pc_diag.read(first.size())), hex(first));
    phone.pc_write(frame(message(56, 0x68, 0, "hello\r")));
    const Bytes second = at_answer("+PLUGSTEP: got hello\r");
    EXPECT_EQ(hex(phone.pc_diag.read(second.size())), hex(second));
    // The continuation is used up: the same text now goes to the modem.
    const Bytes again = frame(message(57, 0x68, 0, "hello\r"));
    phone.pc_write(again);
    ASSERT_TRUE(phone.modem->wait_received("diag", again.size()));
    EXPECT_EQ(phone.modem->received("diag"), again);
}

// The continuation is given up at a frame with AT in it, even one that goes to the modem, so the
// hello after it is the modem's as well.
TEST_F(Plugins, FrameWithAtDropsTheContinuation) {
    ASSERT_TRUE(phone.ready);
    phone.pc_write(frame(message(58, 0x68, 0, "AT+PLUGSTEP\r")));
    const Bytes first = at_answer("+PLUGSTEP: send data");
    EXPECT_EQ(hex(phone.pc_diag.read(first.size())), hex(first));
    const Bytes other = frame(message(59, 0x68, 0, "AT+CGMR\r"));
    const Bytes plain = frame(message(60, 0x68, 0, "hello\r"));
    phone.pc_write(other);
    phone.pc_write(plain);
    ASSERT_TRUE(phone.modem->wait_received("diag", other.size() + plain.size()));
    EXPECT_EQ(phone.modem->received("diag"), other + plain);
}

// When the answer's text reports an error, its PENDING line is sent to the PC as it stands, and
// the next frame goes to the modem instead of back to the plug-in.
TEST_F(Plugins, ErrorTextKeepsItsPendingMarkAndSetsNoContinuation) {
    ASSERT_TRUE(phone.ready);
    phone.pc_write(frame(message(61, 0x68, 0, "AT+PLUGFAIL\r")));
    const Bytes want = at_answer("+PLUGFAIL: error\r\nPENDING\r\n");
    EXPECT_EQ(hex(phone.pc_diag.read(want.size())), hex(want));
    const Bytes plain = frame(message(62, 0x68, 0, "hello\r"));
    phone.pc_write(plain);
    ASSERT_TRUE(phone.modem->wait_received("diag", plain.size()));
    EXPECT_EQ(phone.modem->received("diag"), plain);
}

TEST(PluginLoader, RelativeLinkResolvesInThePluginDirectory) {
    PeltoPhone phone(true, [](const Root& root) {
        fs::create_directories(root.host("/vendor/lib/npidevice/impl"));
        fs::copy_file(PLUGIN_PATH, root.host("/vendor/lib/npidevice/impl/libvendor.so"));
        // The link text is relative and has to be joined to the directory that holds the link,
        // /vendor/lib/npidevice, not to pelto's working directory.
        fs::create_symlink("impl/libvendor.so", root.host("/vendor/lib/npidevice/libvendor.so"));
    });
    ASSERT_TRUE(phone.ready);
    phone.pc_write(frame(message(70, 0x5D, 1, le32(0x12345678))));
    const Bytes want = frame(message(70, 0x5D, 0, "plugin:" + le32(0x12345678)));
    EXPECT_EQ(hex(phone.pc_diag.read(want.size())), hex(want));
    EXPECT_TRUE(phone.pelto->wait_line("Open /system/lib/pelto error..."));
}

// The limits plug-in in the system directory.
void install_limits_plugin(const Root& root) {
    fs::create_directories(root.host("/system/lib/pelto"));
    fs::copy_file(LIMITS_PLUGIN_PATH, root.host("/system/lib/pelto/liblimits.so"));
}

// A request to the limits plug-in for an answer of `rlen` bytes (delimiters included), and
// that answer as the PC gets it.
Bytes sized_request(uint8_t subtype, uint16_t rlen) {
    // The command number follows the subtype, so subtype 31 asks for 0xA01F; the wanted size comes
    // after it as two bytes.
    return frame(message(80, 0x5D, subtype, le32(0xA000u + subtype) + le16(rlen)));
}
// The 10 bytes taken off are the header (8) and the delimiters (2), so an rlen of 12 leaves two z.
// Below 10 the unsigned subtraction would wrap to a huge count.
Bytes sized_answer(uint8_t subtype, uint16_t rlen) {
    return frame(message(80, 0x5D, subtype, Bytes(rlen - 10u, 'z')));
}

struct AnswerSizeCase {
    const char* label;
    uint16_t rlen;
    bool sent;  // else dropped, and the frame goes to the modem
};
void PrintTo(const AnswerSizeCase& c, std::ostream* os) { *os << c.label; }

class PluginAnswerSize : public ::testing::TestWithParam<AnswerSizeCase> {};

// An answer of 4096 bytes, 4086 of them z, reaches the PC. At 4097 the answer is dropped and the
// request goes to the modem as if no plug-in had claimed it.
TEST_P(PluginAnswerSize, UpToHalfTheAnswerBufferIsSent) {
    const auto& c = GetParam();
    PeltoPhone phone(true, install_limits_plugin);
    ASSERT_TRUE(phone.ready);
    expect_answer_and_forward(phone, sized_request(0, c.rlen),
                              c.sent ? sized_answer(0, c.rlen) : "", !c.sent);
    if (!c.sent) {
        EXPECT_TRUE(phone.pelto->wait_line("rlen is too small:" + std::to_string(c.rlen)));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PluginAnswerSize,
                         ::testing::Values(AnswerSizeCase{"HalfTheBuffer", 4096, true},
                                           AnswerSizeCase{"OneByteMore", 4097, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// Kept entries are numbered 0 to 31. The request for subtype 31 proves that the last one works,
// and the absence of a line for number 32 shows that the list is cut there.
TEST(PluginLoader, AnExtendedRegistrationKeepsAtMost32Entries) {
    PeltoPhone phone(true, install_limits_plugin);
    ASSERT_TRUE(phone.ready);
    // The plug-ins are loaded for the first frame.
    expect_answer_and_forward(phone, sized_request(31, 12), sized_answer(31, 12), false);
    ASSERT_TRUE(phone.pelto->wait_line("register_num:32"));
    EXPECT_EQ(phone.pelto->count_lines(":type:93 subtype:"), 32u);
    EXPECT_EQ(phone.pelto->count_lines("32:type:93"), 0u);
}

// Plug-in paths up to 254 characters: a file's own path, or the text of a link.
struct PathCase {
    const char* label;
    size_t name_len;  // of the file in the plug-in directory (or of the link's target)
    bool link;
    bool loads;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.label; }

class PluginPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(PluginPath, LoadsUpToTheMaximumLength) {
    const auto& c = GetParam();
    PeltoPhone phone(true, [&](const Root& root) {
        fs::create_directories(root.host("/system/lib/pelto"));
        if (!c.link) {
            const std::string path = "/system/lib/pelto/" + std::string(c.name_len, 'p');
            fs::copy_file(LIMITS_PLUGIN_PATH, root.host(path));
            return;
        }
        // The link's text is the target's path; a file stands at its first 254 characters,
        // so a text cut short would name it.
        const std::string dir = "/system/lib/plug/";
        const std::string target = dir + std::string(c.name_len, 'p');
        fs::create_directories(root.host(dir));
        // For a 254-character target the cut changes nothing and this is the target itself. For
        // 255 the file is one p short, so the link leads nowhere and an answer would give away a
        // truncated text.
        fs::copy_file(LIMITS_PLUGIN_PATH, root.host(target.substr(0, 254)));
        fs::create_symlink(target, root.host("/system/lib/pelto/liblink.so"));
    });
    ASSERT_TRUE(phone.ready);
    const std::string path_len = std::to_string((c.link ? 17 : 18) + c.name_len);
    // Ties the table's name lengths to the directory names, 18 and 17 characters long: 18 + 236
    // and 17 + 237 make 254, one more makes 255. Renaming a directory here means new lengths in
    // the table.
    ASSERT_EQ(path_len, c.loads ? "254" : "255");
    expect_answer_and_forward(phone, sized_request(0, 12), c.loads ? sized_answer(0, 12) : "",
                              !c.loads);
    if (c.link && !c.loads) {
        EXPECT_TRUE(phone.pelto->wait_line("link text longer than 254 characters, skipped"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PluginPath,
                         ::testing::Values(PathCase{"FileOfTheMaximumLength", 236, false, true},
                                           PathCase{"FileOneLonger", 237, false, false},
                                           PathCase{"LinkTextOfTheMaximumLength", 237, true, true},
                                           PathCase{"LinkTextOneLonger", 238, true, false}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace

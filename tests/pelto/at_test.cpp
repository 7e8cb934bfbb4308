// AT commands through the real pelto: the serial AT bridge between the PC's AT serial and
// the modem's AT channel, and AT text carried in diagnostic frames.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "harness.hpp"

using namespace phone;
using namespace pelto_test;
namespace fs = std::filesystem;

namespace {

Bytes random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n, '\0');
    for (auto& c : b) c = static_cast<char>(rng());
    return b;
}

TEST(AtBridge, ModemBytesReachThePcUnchanged) {
    PeltoPhone phone;
    ASSERT_TRUE(phone.ready);
    ASSERT_TRUE(phone.pelto->wait_line("eng_at_pcmodem: pc"));
    const Bytes data = random_bytes(1 << 20, 1);
    std::thread sender([&] { phone.modem->send("at", data); });
    const Bytes got = phone.pc_at.read(data.size(), Duration(60000));
    sender.join();
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

TEST(AtBridge, PcBytesReachTheModemUnchanged) {
    PeltoPhone phone;
    ASSERT_TRUE(phone.ready);
    ASSERT_TRUE(phone.pelto->wait_line("eng_at_pcmodem: pc"));
    // No byte that a plug-in would claim: plain data in 2048-byte lines.
    const Bytes data = random_bytes(1 << 20, 2);
    // The PC serial echoes what it gets (short lines are checked below); it is drained here.
    std::thread reader([&] { phone.pc_at.read(data.size(), Duration(5000)); });
    for (size_t at = 0; at < data.size(); at += 4096) phone.pc_at.write(data.substr(at, 4096));
    reader.join();
    ASSERT_TRUE(phone.modem->wait_received("at", data.size(), Duration(60000)));
    const Bytes got = phone.modem->received("at");
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

void install_plugins(const Root& root) {
    fs::create_directories(root.host("/system/lib/pelto"));
    fs::copy_file(PLUGIN_PATH, root.host("/system/lib/pelto/libplug.so"));
}

TEST(AtBridge, APlugInAnswersTheCommandItClaimsAndTheRestGoesToTheModem) {
    PeltoPhone phone(true, install_plugins);
    ASSERT_TRUE(phone.ready);
    ASSERT_TRUE(phone.pelto->wait_line("eng_at_pcmodem: pc"));
    phone.pc_at.write("AT+PLUGTEST=1\r");
    const Bytes want = "AT+PLUGTEST=1\r+PLUGTEST: ok\r\n";  // the echo, then the answer
    EXPECT_EQ(phone.pc_at.read(want.size()), want);
    // The built-in table is not consulted on the bridge.
    phone.pc_at.write("AT+QXWIFITEST=1\r");
    ASSERT_TRUE(phone.modem->wait_received("at", 16));
    EXPECT_EQ(phone.modem->received("at"), "AT+QXWIFITEST=1\r");
}

struct FrameCase {
    const char* label;
    Bytes text;    // the frame's data, its terminator included
    Bytes answer;  // empty: the modem's
    bool to_modem;
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.label; }
class AtInFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(AtInFrames, MatchedRowOrForwarded) {
    const auto& c = GetParam();
    PeltoPhone phone(true,
                     [](const Root& root) { root.set_property("ro.build.version.release", "12"); });
    ASSERT_TRUE(phone.ready);
    const Bytes req = frame(message(9, 0x68, 0, c.text));
    phone.pc_write(req);
    const Bytes marker = frame(message(0xFFFF, 0x99, 0xFF, "end"));
    phone.pc_write(marker);
    const Bytes modem_want = (c.to_modem ? req : Bytes()) + marker;
    ASSERT_TRUE(phone.modem->wait_received("diag", modem_want.size()));
    EXPECT_EQ(hex(phone.modem->received("diag")), hex(modem_want));
    const Bytes pc = c.answer.empty() ? Bytes() : kD5 + frame(message(0, 0x9C, 0, c.answer)) + kOk;
    EXPECT_EQ(hex(phone.pc_diag.read(pc.size(), Duration(pc.empty() ? 200 : 10000))), hex(pc));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AtInFrames,
    ::testing::Values(FrameCase{"AndroidVersion", "AT+GETANDROIDVER?\r", "12", false},
                      FrameCase{"AndroidVersionLowerCase", "at+getandroidver?\r", "12", false},
                      FrameCase{"AndroidVersionWithoutQuestionMark", "AT+GETANDROIDVER\r",
                                "ERROR\r\n", false},
                      FrameCase{"SerialNumberNotStored", "AT+GSNR\r", "NO VALUE\r\nOK\r\n", false},
                      FrameCase{"DeepSleepGoesToTheModemToo", "AT+SYSSLEEP\r", "OK\r\n", true},
                      FrameCase{"TempTestForTheModem", "AT+TEMPTEST=1,0,1\r", "", true},
                      FrameCase{"ChargeCurrentNeedsItsQuestionMark", "AT+GETICH\r", "", true},
                      FrameCase{"NotInTheTable", "AT+CGSN\r", "", true},
                      // The last character is the terminator, not part of the text.
                      FrameCase{"PrefixCutByTheTerminator", "AT+GSNR", "", true}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

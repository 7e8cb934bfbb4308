// The diagnostic and log relays of the real pelto between pseudo-terminals: the PC side
// held by the test, the modem side by the simulated modem.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

using namespace phone;
using namespace pelto_test;

namespace {

Bytes random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n, '\0');
    for (auto& c : b) c = static_cast<char>(rng());
    return b;
}

const Bytes kToModem1 = frame(message(1, 0x99, 1, Bytes("\x01\x7E\x7D\x02", 4)));
const Bytes kToModem2 = frame(message(0x7E7D, 0x4B, 2, "modem bound"));
// Type 0x38 subtype 28 is the phone's (answered with the header only).
const Bytes kPhoneMsg = message(0x11223344, 0x38, 28, "");
const Bytes kPhoneAnswer = frame(kPhoneMsg);

struct ForwardCase {
    const char* label;
    std::vector<Bytes> writes;  // each read by pelto apart from the next
    Bytes modem;                // what the modem receives
    Bytes pc;                   // what the PC receives
    // How much the modem holds after each write: a read is over once its bytes are out
    // (0: nothing to see; then the writes may also meet in one read, to the same effect).
    std::vector<size_t> after = {};
};
void PrintTo(const ForwardCase& c, std::ostream* os) { *os << c.label; }

class FramesToModem : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(FramesToModem, ArriveAsTheGatheringRulesSay) {
    const auto& c = GetParam();
    PeltoPhone phone;
    ASSERT_TRUE(phone.ready);
    for (size_t i = 0; i < c.writes.size(); ++i) {
        phone.pc_write(c.writes[i]);
        const size_t n = i < c.after.size() ? c.after[i] : 0;
        ASSERT_TRUE(phone.modem->wait_received("diag", n));
    }
    // A final marker frame: once it has arrived everything before it has too.
    const Bytes marker = frame(message(0xFFFF, 0x99, 0xFF, "end"));
    phone.pc_write(marker);
    ASSERT_TRUE(phone.modem->wait_received("diag", c.modem.size() + marker.size()));
    EXPECT_EQ(hex(phone.modem->received("diag")), hex(c.modem + marker));
    EXPECT_EQ(hex(phone.pc_diag.read(c.pc.size(), c.pc.empty() ? Duration(0) : Duration(10000))),
              hex(c.pc));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FramesToModem,
    ::testing::Values(
        ForwardCase{"OneFrame", {kToModem1}, kToModem1, ""},
        ForwardCase{"SplitReads",
                    {kToModem2.substr(0, 1), kToModem2.substr(1, 6), kToModem2.substr(7)},
                    kToModem2,
                    ""},
        ForwardCase{"TwoFramesInOneRead", {kToModem1 + kToModem2}, kToModem1 + kToModem2, ""},
        ForwardCase{"StrayByteDroppedTrailingByteKept",
                    {"s" + kToModem1 + "t"},
                    kToModem1 + "t",
                    "",
                    {kToModem1.size() + 1}},
        ForwardCase{"RawBytesWithoutFlag", {"dump\n"}, "dump\n", "", {5}},
        ForwardCase{"PhoneFrameBetweenModemFrames",
                    {kToModem1 + kPhoneAnswer + kToModem2},
                    kToModem1 + kToModem2,
                    kPhoneAnswer},
        ForwardCase{
            "FrameShorterThanItsHeader", {frame("\x01\x02\x03")}, frame("\x01\x02\x03"), ""},
        ForwardCase{"LengthFieldTooLarge",
                    {frame(message(5, 0x38, 28, "").replace(4, 1, "\xF0"))},
                    "",
                    frame(message(5, 0x38, 28, "").replace(4, 2, "\x08\x00", 2))}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(OversizedFrames, ModemFrameGoesOutRawUntilItsClosingFlag) {
    PeltoPhone phone;
    ASSERT_TRUE(phone.ready);
    const Bytes big = frame(message(9, 0x99, 3, Bytes(9992, 'x')));
    ASSERT_EQ(big.size(), 10002u);
    phone.pc_write(big.substr(0, 9000));
    ASSERT_TRUE(phone.pelto->wait_line("but buffer is full"));
    // The rest of the big frame and a phone frame in one read: raw mode ends at the flag.
    phone.pc_write(big.substr(9000) + kPhoneAnswer);
    EXPECT_EQ(hex(phone.pc_diag.read(kPhoneAnswer.size())), hex(kPhoneAnswer));
    ASSERT_TRUE(phone.modem->wait_received("diag", big.size()));
    EXPECT_EQ(phone.modem->received("diag"), big);
}

TEST(OversizedFrames, PhoneFrameKeepsGathering) {
    PeltoPhone phone;
    ASSERT_TRUE(phone.ready);
    const Bytes big = frame(message(10, 0x38, 1, Bytes(10000, 'y')));
    phone.pc_write(big.substr(0, 9000));
    ASSERT_TRUE(phone.pelto->wait_line("Buffer is full, so AP will not process the next package"));
    phone.pc_write(big.substr(9000));
    // Autotest has no handler in this build: an empty answer with the request's header.
    const Bytes answer = frame(message(10, 0x38, 1, ""));
    EXPECT_EQ(hex(phone.pc_diag.read(answer.size())), hex(answer));
    phone.pc_write(kToModem1);
    ASSERT_TRUE(phone.modem->wait_received("diag", kToModem1.size()));
    EXPECT_EQ(hex(phone.modem->received("diag")), hex(kToModem1));
}

// An audio library that reports no modes leaves the audio area empty; the relay runs on.
TEST(AudioModes, NoneStillRelaysFrames) {
    PeltoPhone phone(true,
                     [](const Root& root) { root.write_file("/system/etc/steffa/modenum", "0"); });
    ASSERT_TRUE(phone.ready);
    EXPECT_TRUE(phone.pelto->wait_line("eng_vdiag_wthread: 0 audio modes"));
    phone.pc_write(kToModem1);
    ASSERT_TRUE(phone.modem->wait_received("diag", kToModem1.size()));
    EXPECT_EQ(hex(phone.modem->received("diag")), hex(kToModem1));
    phone.pc_write(frame(kPhoneMsg));
    EXPECT_EQ(hex(phone.pc_diag.read(kPhoneAnswer.size())), hex(kPhoneAnswer));
}

// A PC channel that hands over a whole 8192-byte read at once (a pipe here): a read that
// fills the read buffer exactly is handled with what came, not held until the PC sends more.
TEST(FullRead, ExactlyOneReadBufferIsForwardedWithoutWaitingForMore) {
    Root root;
    prepare_root(root);
    root.set_cmdline("console=ttyS1");
    root.write_file("/sys/class/android_usb/android0/state", "CONFIGURED\n");
    root.set_property("ro.modem.w.diag", "/dev/sdiag_w");
    root.set_property("ro.modem.w.log", "/dev/slog_w");
    Modem modem(root, {{"diag", "/dev/sdiag_w"}, {"log", "/dev/slog_w"}});
    ASSERT_EQ(::mkfifo(root.host("/dev/pc_pipe").c_str(), 0666), 0);
    Pty pc_log;
    Process pelto(
        root, {program("pelto").string(), "-p", "w", "-d", "/dev/pc_pipe", "-l", pc_log.path()});
    const int pc = ::open(root.host("/dev/pc_pipe").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(pc, 0);
    ASSERT_TRUE(pelto.wait_line("eng_vdiag_wthread: pc"));
    const Bytes full = frame(message(1, 0x99, 1, Bytes(8192 - 10, 'f')));
    ASSERT_EQ(full.size(), 8192u);
    ASSERT_EQ(::write(pc, full.data(), full.size()), static_cast<ssize_t>(full.size()));
    EXPECT_TRUE(modem.wait_received("diag", full.size()));
    // What comes next still follows it.
    ASSERT_EQ(::write(pc, kToModem1.data(), kToModem1.size()),
              static_cast<ssize_t>(kToModem1.size()));
    ASSERT_TRUE(modem.wait_received("diag", full.size() + kToModem1.size()));
    EXPECT_EQ(hex(modem.received("diag")), hex(full + kToModem1));
    ::close(pc);
}

TEST(ModemToPc, DiagnosticStreamArrivesUnchanged) {
    PeltoPhone phone;
    ASSERT_TRUE(phone.ready);
    Bytes stream = kToModem1 + kToModem2;
    for (int i = 0; i < 30; ++i)
        stream += frame(message(static_cast<uint32_t>(i), 0x98, 0, random_bytes(7000, i)));
    // The modem writes while the PC reads: neither side's buffer holds it all.
    std::thread sender([&] { phone.modem->send("diag", stream); });
    const Bytes got = phone.pc_diag.read(stream.size());
    sender.join();
    ASSERT_EQ(got.size(), stream.size());
    EXPECT_TRUE(got == stream);
}

TEST(ModemToPc, AnswersDoNotSplitTheModemsFrames) {
    PeltoPhone phone;
    ASSERT_TRUE(phone.ready);
    // A modem frame whose first half is out while the PC asks the phone something.
    const Bytes modem_frame = frame(message(77, 0x98, 0, random_bytes(3000, 1)));
    phone.modem->send("diag", modem_frame.substr(0, 1500));
    ASSERT_TRUE(phone.pc_diag.read(1500).size() == 1500);
    phone.pc_write(kPhoneAnswer);
    phone.modem->send("diag", modem_frame.substr(1500));
    const Bytes got = phone.pc_diag.read(modem_frame.size() - 1500 + kPhoneAnswer.size());
    EXPECT_EQ(hex(got), hex(modem_frame.substr(1500) + kPhoneAnswer));
    // Whenever the dispatcher has its answer, it waits while the modem's frame is open: it
    // comes no sooner than the wait's bound (200 ms) when the frame stays open that long.
    phone.modem->send("diag", modem_frame.substr(0, 1500));
    ASSERT_TRUE(phone.pc_diag.read(1500).size() == 1500);
    const auto asked = std::chrono::steady_clock::now();
    phone.pc_write(kPhoneAnswer);
    EXPECT_EQ(hex(phone.pc_diag.read(kPhoneAnswer.size())), hex(kPhoneAnswer));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(190));
}

TEST(LogRelay, ModemLogReachesThePcLogChannel) {
    PeltoPhone phone;
    ASSERT_TRUE(phone.ready);
    const Bytes log = random_bytes(300000, 3);
    std::thread sender([&] { phone.modem->send("log", log); });
    const Bytes got = phone.pc_log.read(log.size());
    sender.join();
    ASSERT_EQ(got.size(), log.size());
    EXPECT_TRUE(got == log);
}

TEST(LogRelay, StartsWhenTheUsbLinkIsConfigured) {
    PeltoPhone phone(false);
    ASSERT_TRUE(phone.ready);
    ASSERT_TRUE(wait_until([&] { return send_uevent(phone.root, {"ACTION=change"}) > 0; }));
    phone.modem->send("log", "early log");
    send_uevent(phone.root, {"ACTION=change", "DEVPATH=/devices/virtual/android_usb/android0",
                             "SUBSYSTEM=android_usb", "USB_STATE=CONFIGURED"});
    ASSERT_TRUE(phone.pelto->wait_line(
        "eng_uevt_thread: event { 'change', '/devices/virtual/android_usb/android0', "
        "'android_usb', 'CONFIGURED' }"));
    EXPECT_TRUE(phone.pelto->wait_line("eng_uevt_thread: enable arm log"));
    EXPECT_EQ(phone.pc_log.read(9), "early log");
    send_uevent(phone.root, {"ACTION=change", "USB_STATE=DISCONNECTED"});
    EXPECT_TRUE(phone.pelto->wait_line("eng_uevt_thread: disable arm log"));
}

TEST(LogRelay, UeventLongerThan1024BytesIsSkipped) {
    PeltoPhone phone(false);
    ASSERT_TRUE(phone.ready);
    ASSERT_TRUE(wait_until([&] { return send_uevent(phone.root, {"ACTION=probe"}) > 0; }));
    ASSERT_TRUE(phone.pelto->wait_line("event { 'probe'"));
    send_uevent(phone.root, {"ACTION=change", "USB_STATE=CONFIGURED", "PAD=" + Bytes(1100, 'p')});
    send_uevent(phone.root, {"ACTION=after"});
    ASSERT_TRUE(phone.pelto->wait_line("event { 'after'"));
    EXPECT_EQ(phone.pelto->count_lines("enable arm log"), 0u);
}

// The audio DSP instance: three channels become records on the PC log channel.
TEST(AgdspRelay, RecordsAreByteExact) {
    Root root;
    prepare_root(root);
    root.write_file("/sys/class/android_usb/android0/state", "CONFIGURED");
    root.set_property("ro.modem.ag.log", "/dev/agdsp_log");
    root.set_property("ro.modem.ag.pcm", "/dev/agdsp_pcm");
    root.set_property("ro.modem.ag.mem", "/dev/agdsp_mem");
    Modem modem(root, {{"aglog", "/dev/agdsp_log"},
                       {"agpcm", "/dev/agdsp_pcm"},
                       {"agmem", "/dev/agdsp_mem", true}});
    Pty pc_log;
    Process pelto(root, {program("pelto").string(), "-p", "ag", "-l", pc_log.path()});
    ASSERT_TRUE(pelto.wait_line("eng_agdsp_log_thread: ag-dsp channels"));

    auto head = [](size_t n, uint32_t counter, int channel) {
        uint32_t sum = static_cast<uint32_t>(n) + 0x5A6A;
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        return Bytes("\x7E\x7E\x7E\x7E", 4) + le16(static_cast<uint16_t>(n + 16)) + le16(0) +
               "\x5A\x5A" + le16(static_cast<uint16_t>(~sum & 0xFFFF)) + le32(counter) +
               le16(static_cast<uint16_t>(n + 8)) + "\x9D" + static_cast<char>(0x40 + channel);
    };
    modem.send("aglog", "dsp log line");
    EXPECT_EQ(hex(pc_log.read(32)), hex(head(12, 0, 0) + "dsp log line"));
    modem.send("agpcm", Bytes("\x00\x01\x02\x03", 4));
    EXPECT_EQ(hex(pc_log.read(24)), hex(head(4, 1, 1) + Bytes("\x00\x01\x02\x03", 4)));
    // A memory dump: its data, then an empty read ends it.
    modem.send("agmem", "memory");
    EXPECT_EQ(hex(pc_log.read(26)), hex(head(6, 2, 2) + "memory"));
    EXPECT_TRUE(pelto.wait_line("eng_agdsp_log_thread: AG-DSP memory dump finished"));
    modem.send("aglog", "after");
    EXPECT_EQ(hex(pc_log.read(25)), hex(head(5, 3, 0) + "after"));
}

}  // namespace

namespace {

TEST(MemoryDump, CountedFromTheStartLineToTheClosingBlock) {
    PeltoPhone phone;
    ASSERT_TRUE(phone.ready);
    phone.pc_write("d\n");
    ASSERT_TRUE(phone.pelto->wait_line("eng_vdiag: start to dump memory"));
    const Bytes dump = random_bytes(5000, 9);
    std::thread sender([&] { phone.modem->send("log", dump); });
    EXPECT_EQ(phone.pc_log.read(dump.size()).size(), dump.size());
    sender.join();
    // The closing block: a, b and a XOR b, b being the modem's own count.
    const Bytes end = le32(0x11111111u) + le32(5000u) + le32(0x11111111u ^ 5000u);
    phone.modem->send("log", end);
    EXPECT_EQ(phone.pc_log.read(12), end);
    EXPECT_TRUE(phone.pelto->wait_line(
        "eng_dump_count: memory dump finished, modem length 5000, received 5000"));
}

// Calibration over the UART: the modem's output is kept in a log file on the external
// storage and only the frames that are not the modem's own logs go to the PC.
TEST(CalibrationLog, FileHoldsEverythingAndThePcGetsTheFilteredFrames) {
    Root root;
    prepare_root(root);
    root.set_cmdline("calibration=11,0,0 console=ttyS1");
    root.set_property("ro.modem.w.diag", "/dev/sdiag_w");
    root.set_property("ro.modem.w.log", "/dev/slog_w");
    std::filesystem::create_directories(root.host("/data/ext"));
    Modem modem(root, {{"diag", "/dev/sdiag_w"}, {"log", "/dev/slog_w"}});
    Pty pc_diag;
    std::filesystem::create_symlink(pc_diag.path(), root.host("/dev/ttyS1"));
    Options options;
    options.env = {"EXTERNAL_STORAGE=/data/ext"};
    Process pelto(root, {program("pelto").string(), "-p", "w"}, options);
    ASSERT_TRUE(pelto.wait_line("eng_vdiag_rthread: modem /dev/sdiag_w -> pc /dev/ttyS1"));
    const Bytes keep1 = frame(message(1, 0x20, 0, "calibration result"));
    const Bytes log98 = frame(message(2, 0x98, 0, "modem log"));
    const Bytes log9d = frame(message(3, 0x9D, 0, "modem log"));
    const Bytes keep2 = frame(message(0x7E, 0x21, 1, random_bytes(3000, 4)));
    const Bytes logf8 = frame(message(4, 0xF8, 0, ""));
    // A run of flags before a frame, and a frame split across two blocks.
    const Bytes first = Bytes("\x7E\x7E", 2) + keep1 + log98 + keep2.substr(0, 1000);
    const Bytes second = keep2.substr(1000) + log9d + logf8;
    modem.send("diag", first);
    EXPECT_EQ(hex(pc_diag.read(keep1.size())), hex(keep1));
    modem.send("diag", second);
    EXPECT_EQ(hex(pc_diag.read(keep2.size())), hex(keep2));
    EXPECT_EQ(root.property("sys.config.engcplog.enable"), "1");
    std::string log_file;
    for (auto& e : std::filesystem::directory_iterator(root.host("/data/ext/armlog")))
        log_file = "/data/ext/armlog/" + e.path().filename().string();
    ASSERT_NE(log_file.find("/cp0_20"), std::string::npos);
    EXPECT_TRUE(wait_until([&] { return root.read_file(log_file) == first + second; }));
}

}  // namespace

// The capture threads in the phone: kernel and Android log buffers, rotation of a real
// log, packet capture, Bluetooth snoop log, memory-leak reports, modem logs and the modem
// state monitor. Sources are FIFOs, the simulated modem and notification servers.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>

#include "harness.hpp"

namespace {

using namespace std::chrono_literals;
using wemb_test::Fifo;
using wemb_test::line;
using wemb_test::Modem;
using wemb_test::Phone;
namespace fs = std::filesystem;

// Runs the wemb daemon in a sandboxed phone and checks the files it writes from each capture
// source. A test prepares the configuration and the sources, starts the process, feeds data and
// then polls the files under the top log folder until they hold the expected text. Waiting for the
// step property, a log line or a drained FIFO keeps the feeding in step with the daemon. The
// phone's free space steers the daemon too: it sets the log size limit and can switch capture off
// and on.
const std::string kMisc = line({"misc", "misc", "on", "0", "5"});
const std::string kTimeLine = R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d )";
// The banner opens and closes with a line end, so a file has two line ends before its first
// captured line.
const std::string kBanner = R"(\n============  \d\d-\d\d-\d\d \d\d:\d\d:\d\d  ==============\n)";

// The top folder is looked up on each call, so callers that poll may ask before the daemon has
// made it; the name none then avoids reading an empty optional.
std::string folder(const Phone& p, std::string_view kind) {
    return "/data/wemb/" + p.top_folder().value_or("none") + "/" + std::string(kind);
}

// Waits until the current file of `kind` matches `pattern` whole.
bool wait_log(const Phone& p, std::string_view kind, std::string_view base,
              const std::string& pattern, phone::Duration deadline = 15s) {
    // The match is against the whole file, so a repeated line, a second banner or an unfinished
    // tail keeps the wait going until it fails at the deadline.
    const std::regex re(pattern);
    return phone::wait_until(
        [&] {
            auto text = p.file_in(folder(p, kind), "0-" + std::string(base) + "-");
            return text && std::regex_match(*text, re);
        },
        deadline);
}

TEST(KernelStream, LinesGetThePrefixAndAHalfLineWaitsForItsEnd) {
    Phone p("enable\n" + line({"stream", "kernel", "on", "0", "5"}) + kMisc);
    Fifo kmsg(p.root, "/kmsg");
    auto wemb = p.start();
    ASSERT_TRUE(p.root.wait_property("wemb.step", "1"));
    kmsg.write("<6>[1.0] first\n<6>[1.1] second\n<6>[1.2] half");
    // The FIFO must be empty before the rest is sent: only then has the daemon taken the half line
    // in an earlier read. Sent together, the two pieces could arrive as one and the joining would
    // go untested.
    ASSERT_TRUE(phone::wait_until([&] { return kmsg.pending() == 0; }));
    kmsg.write(" done\n");
    EXPECT_TRUE(wait_log(p, "kernel", "kernel",
                         kBanner + kTimeLine + R"(<6>\[1\.0\] first\n)" + kTimeLine +
                             R"(<6>\[1\.1\] second\n)" + kTimeLine + R"(<6>\[1\.2\] half done\n)"));
}

TEST(KernelStream, ReadOfOnlyLineEndsIsWrittenWhole) {
    Phone p("enable\n" + line({"stream", "kernel", "on", "0", "5"}) + kMisc);
    Fifo kmsg(p.root, "/kmsg");
    auto wemb = p.start();
    ASSERT_TRUE(p.root.wait_property("wemb.step", "1"));
    // Each of these one-byte lines gains a stamp of 19 characters (5 for the date, 12 for the
    // time, 2 spaces), so the output is twenty times the input: 5120 * 20 = 102400 bytes. A buffer
    // sized for ordinary lines would be too small.
    kmsg.write(std::string(5120, '\n'));
    const std::regex one(kTimeLine + "\n");
    ASSERT_TRUE(phone::wait_until(
        [&] {
            auto text = p.file_in(folder(p, "kernel"), "0-kernel-");
            return text && text->size() > 40 &&
                   std::count(text->begin(), text->end(), '\n') >= 5120 + 2;
        },
        15s));
    auto text = *p.file_in(folder(p, "kernel"), "0-kernel-");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(kBanner)));
    const std::string body = m.suffix();
    EXPECT_EQ(body.size(), 5120u * 20);
    EXPECT_TRUE(wemb->running());
}

TEST(AndroidStream, RecordsInThreadtimeFormAndABadRecordIsSkipped) {
    Phone p("enable\n" + line({"stream", "main", "on", "0", "5"}) +
            line({"stream", "events", "on", "0", "5"}) +
            line({"stream", "system", "on", "0", "5"}) + kMisc);
    p.root.write_file("/system/etc/event-log-tags", "# tags\n2722 battery_level (level|1)\n");
    p.root.write_file("/etc/localtime", "");  // the sandbox's zone: UTC
    Fifo main(p.root, "/dev/log/main", true);
    Fifo events(p.root, "/dev/log/events", true);
    auto wemb = p.start({"TZ=UTC"});
    ASSERT_TRUE(p.root.wait_property("wemb.step", "1"));
    // 2026-12-26 10:00:00 UTC
    main.write(wemb_test::log_record(wemb_test::text_payload(4, "Vold", "mounted"), 120, 121,
                                     1798279200, 5000000));
    std::string bad = wemb_test::log_record(wemb_test::text_payload(6, "X", "lost"), 1, 1, 0, 0);
    // The first byte belongs to the record's length, as the daemon's message about an expected 99
    // shows. The record now claims a length that its data does not have, and the good record after
    // it proves that reading goes on.
    bad[0] = 99;
    main.write(bad);
    // A line end in the text must give two output lines, each with the full header. The 999000000
    // nanoseconds print as .999.
    main.write(wemb_test::log_record(wemb_test::text_payload(6, "ActivityManager", "two\nlines"),
                                     300, 301, 1798279201, 999000000));
    // The length 9 is given because the payload holds zero bytes. The tag is little-endian: 0xa2 +
    // 0x0a * 256 = 162 + 2560 = 2722. The value 0x57 is 87.
    std::string event{"\xa2\x0a\x00\x00\x00\x57\x00\x00\x00", 9};  // tag 2722, int 87
    events.write(wemb_test::log_record(event, 1, 2, 1798279202, 0));
    EXPECT_TRUE(wait_log(p, "android", "main",
                         kBanner + "12-26 10:00:00.005   120   121 I Vold    : mounted\n"
                                   "12-26 10:00:01.999   300   301 E ActivityManager: two\n"
                                   "12-26 10:00:01.999   300   301 E ActivityManager: lines\n"));
    EXPECT_TRUE(wait_log(p, "android", "events",
                         kBanner + "12-26 10:00:02.000     1     2 I battery_level: 87\n"));
    EXPECT_TRUE(wemb->wait_line("wemb read: unexpected length. Expected 99, got"));
    // The system buffer has no device: it is switched off, its file holds the banner.
    EXPECT_TRUE(
        wemb->wait_line("Unable to open log device '/dev/log/system', close 'system' log."));
    EXPECT_TRUE(wait_log(p, "android", "system", kBanner));
    EXPECT_TRUE(wemb->running());
}

class KernelLog : public testing::Test {
  protected:
    // Free space at start that makes the internal size limit 5 KB, then plenty.
    void start_small_limit() {
        // The limit is worked out while space looks scarce, so its log line must be seen before
        // the space is raised again. 5200 KB is far below the 30 MB at which the daemon switches
        // capture off.
        p.set_free_kb(5200);
        wemb = p.start();
        ASSERT_TRUE(wemb->wait_line("set internal log size 5KB"));
        p.set_free_kb(4LL << 20);
        ASSERT_TRUE(p.root.wait_property("wemb.step", "1"));
    }
    // Kernel lines numbered from `first`, each 100 bytes with its line end.
    static std::string lines(int first, int count) {
        std::string out;
        for (int i = first; i < first + count; ++i) {
            std::string l = "<6>line " + std::to_string(i) + " ";
            out += l + std::string(99 - l.size(), 'x') + "\n";
        }
        return out;
    }
    // The numbers of the lines in a finished file, which must all be complete.
    static std::vector<int> numbers(const std::string& text) {
        std::vector<int> out;
        const std::regex re(kTimeLine + R"(<6>line (\d+) x+)");
        size_t start = 0;
        while (start < text.size()) {
            const size_t nl = text.find('\n', start);
            if (nl == std::string::npos) {
                out.push_back(-1);  // an unfinished line
                break;
            }
            const std::string l = text.substr(start, nl - start);
            std::smatch m;
            // Complete lines that do not match, such as those of the banner, are skipped. Only a
            // tail without a line end is recorded as -1, which no real line number equals.
            if (std::regex_match(l, m, re)) out.push_back(std::stoi(m[1]));
            start = nl + 1;
        }
        return out;
    }

    Phone p{"enable\n" + line({"stream", "kernel", "on", "0", "5"}) + kMisc};
    Fifo kmsg{p.root, "/kmsg"};
    std::unique_ptr<phone::Process> wemb;
};

TEST_F(KernelLog, RotationKeepsOneOlderFileWithinTheLimit) {
    start_small_limit();
    // Twelve batches of 20 lines make 240 * 119 = 28560 bytes of log, several times the 5120-byte
    // limit. Draining the FIFO after each batch keeps the daemon from taking them all in one large
    // read.
    for (int i = 0; i < 12; ++i) {
        kmsg.write(lines(i * 20, 20));
        ASSERT_TRUE(phone::wait_until([&] { return kmsg.pending() == 0; }));
    }
    ASSERT_TRUE(phone::wait_until([&] { return p.list(folder(p, "kernel")).size() == 2; }, 15s));
    ASSERT_TRUE(wemb->wait_line("wemb rotatelogs"));
    auto names = p.list(folder(p, "kernel"));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].starts_with("0-kernel-"));
    EXPECT_TRUE(names[1].starts_with("1-kernel-"));
    const auto size = fs::file_size(p.root.host(folder(p, "kernel") + "/" + names[1]));
    // A file is rotated only once it has reached the limit, and may pass it by less than 10240
    // bytes: the finished one has 5120 to 15359 bytes.
    EXPECT_GE(size, 5u * 1024);
    EXPECT_LT(size, 5u * 1024 + 10240);
}

TEST_F(KernelLog, KillDuringWritingLeavesFinishedFilesWhole) {
    start_small_limit();
    int next = 0;
    for (int i = 0; i < 8; ++i, next += 20) {
        kmsg.write(lines(next, 20));
        ASSERT_TRUE(phone::wait_until([&] { return kmsg.pending() == 0; }));
    }
    ASSERT_TRUE(wemb->wait_line("wemb rotatelogs"));
    kmsg.write(lines(next, 30));
    wemb->signal(SIGKILL);
    wemb->wait_exit();
    auto name = p.file_name_in(folder(p, "kernel"), "1-kernel-");
    ASSERT_TRUE(name);
    const auto got = numbers(*p.root.read_file(folder(p, "kernel") + "/" + *name));
    ASSERT_FALSE(got.empty());
    // The older file may start at any number, so only neighbours are compared. A line lost or
    // written twice breaks the step of one.
    for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], got[i - 1] + 1) << i;
    EXPECT_NE(got.back(), -1);
}

TEST_F(KernelLog, LowSpaceStopsWritingAndCaptureResumesInTheSameFile) {
    start_small_limit();
    // A limit large enough that no rotation comes in between.
    p.set_free_kb(4LL << 20);
    // The 20 lines of this test take 20 * 119 = 2380 bytes, below even the 5 KB limit, so they
    // belong in one file.
    kmsg.write(lines(0, 10));
    ASSERT_TRUE(phone::wait_until([&] { return kmsg.pending() == 0; }));
    p.set_free_kb(30 * 1024);
    ASSERT_TRUE(wemb->wait_line("internal available 30M is not enough, disable wemb", 12s));
    // The report must show state 0 and no stream thread before more is written, or a thread that
    // is still ending could read the new lines.
    ASSERT_TRUE(phone::wait_until([&] {
        return wemb_test::Control(p.root).report().starts_with(
            "state: 0\nbackend threads(stream snapshot notify bt tcp modem): 0 ");
    }));
    // Stopped: lines written now wait in the source.
    kmsg.write(lines(10, 10));
    EXPECT_FALSE(phone::wait_until([&] { return kmsg.pending() == 0; }, 4s));
    p.set_free_kb(4LL << 20);
    ASSERT_TRUE(wemb->wait_line("is enough, enable wemb", 12s));
    ASSERT_TRUE(phone::wait_until([&] { return kmsg.pending() == 0; }));
    // An empty FIFO means only that the bytes were read; they may reach the file later, so the
    // file is polled too.
    ASSERT_TRUE(phone::wait_until(
        [&] {
            auto name = p.file_name_in(folder(p, "kernel"), "0-kernel-");
            if (!name) return false;
            auto got = numbers(*p.root.read_file(folder(p, "kernel") + "/" + *name));
            return got.size() == 20;
        },
        15s));
    auto name = p.file_name_in(folder(p, "kernel"), "0-kernel-");
    auto got = numbers(*p.root.read_file(folder(p, "kernel") + "/" + *name));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], i);
}

class Auxiliary : public testing::Test {
  protected:
    // Switches capture off through the low-space check, which ends every capture thread.
    void run_out_of_space() {
        p.set_free_kb(30 * 1024);
        ASSERT_TRUE(wemb->wait_line("disable wemb", 12s));
    }
    Phone p{"enable\n" + line({"stream", "tcpdump", "on", "0", "5"}) +
            line({"stream", "bt", "on", "0", "5"}) + line({"stream", "kmemleak", "on", "0", "5"}) +
            line({"var", "kmemleak", "on"}) + kMisc};
    std::unique_ptr<phone::Process> wemb;
};

TEST_F(Auxiliary, PacketCaptureRunsAsArgumentsAndStopsWithCapture) {
    wemb = p.start();
    ASSERT_TRUE(phone::wait_until([&] { return p.tool_calls("tcp").size() == 1; }));
    const std::string top = *p.top_folder();
    // The recorded call joins its arguments with tabs, which shows how they were split: "-s 0" is
    // one argument with a space in it.
    const std::regex call("tcp\t-i\tany\t-p\t-s 0\t-w\t//data/wemb/" + top +
                          R"(/tcp/0-tcpdump-\d\d-\d\d-\d\d\.pcap)");
    EXPECT_TRUE(std::regex_match(p.tool_calls("tcp")[0], call)) << p.tool_calls("tcp")[0];
    EXPECT_TRUE(p.file_name_in(folder(p, "tcp"), "0-tcpdump-"));
    run_out_of_space();
    ASSERT_TRUE(phone::wait_until([&] { return p.tool_calls("tcp").size() == 2; }, 3s));
    EXPECT_EQ(p.tool_calls("tcp")[1], "signal 15");
}

TEST_F(Auxiliary, SnoopLogIsSwitchedInTheStackFileAndBack) {
    // The 2100-character comment puts Last=1 past the first 2 KB, so a rewrite through a small
    // fixed buffer would lose it. "false" and "true" differ in length, so the text behind the
    // switch has to move.
    const std::string conf =
        "# stack\nBtSnoopLogOutput=false\nTraceConf=true\n"
        "BtSnoopFileName=/sdcard/btsnoop_hci.log\n" +
        std::string(2100, '#') + "\nLast=1\n";
    p.root.write_file("/data/misc/bluedroid/bt_stack.conf", conf);
    wemb = p.start();
    ASSERT_TRUE(p.root.wait_property("wemb.step", "1"));
    const std::string on =
        "# stack\nBtSnoopLogOutput=true\nTraceConf=true\n"
        "BtSnoopFileName=/data/wemb/" +
        *p.top_folder() + "/bt/\n" + std::string(2100, '#') + "\nLast=1\n";
    ASSERT_TRUE(phone::wait_until(
        [&] { return p.root.read_file("/data/misc/bluedroid/bt_stack.conf") == on; }));
    run_out_of_space();
    // Only the switch goes back; the file name stays on the wemb folder.
    const std::string off =
        "# stack\nBtSnoopLogOutput=false\nTraceConf=true\n"
        "BtSnoopFileName=/data/wemb/" +
        *p.top_folder() + "/bt/\n" + std::string(2100, '#') + "\nLast=1\n";
    EXPECT_TRUE(phone::wait_until(
        [&] { return p.root.read_file("/data/misc/bluedroid/bt_stack.conf") == off; }, 3s));
}

TEST_F(Auxiliary, FirstLeakReportGoesToItsNumberedFile) {
    const std::string report = "unreferenced object 0xffffffc0 (size 64):\n  comm \"init\"\n";
    // The daemon's requests scan=off, clear and scan have 8 + 5 + 4 = 17 characters. In this plain
    // file they overwrite the 17 dots, and reading on from the same offset gives exactly the
    // report. A read from the start would return the requests as well.
    p.root.write_file("/sys/kernel/debug/kmemleak", std::string(17, '.') + report);
    wemb = p.start();
    ASSERT_TRUE(phone::wait_until(
        [&] { return p.root.read_file(folder(p, "kmemleak") + "/kmemleak_0") == report; }));
    // The requests went to the device in order.
    EXPECT_EQ(p.root.read_file("/sys/kernel/debug/kmemleak")->substr(0, 17), "scan=offclearscan");
}

class ModemLog : public testing::Test {
  protected:
    // The body runs after the members are built, so modem can already give its link. The tests
    // start the daemon later, when both properties are set.
    ModemLog() {
        p.root.set_property("persist.modem.w.enable", "1");
        p.root.set_property("ro.modem.w.diag", modem.link("diag_w"));
    }
    std::string cp0() const { return folder(p, "cp0"); }

    Phone p{"enable\n" + line({"stream", "cp0", "on", "0", "5"}) + kMisc};
    // The script line is a request with its line end escaped, a tab, and the answer. The Assert
    // test sees both sides: the request at the modem and the answer in the memory file.
    Modem modem{p.root, {"diag_w"}, {{"diag_w", "3\\n\tMEMORY-DUMP-OF-CP0\n"}}};
};

TEST_F(ModemLog, BytesArriveUnchangedAfterTheTimeStampRecord) {
    p.root.write_file("/sys/kernel/debug/power/zelk_timestamp",
                      std::string("\x10\x00\x00\x00\x20\x00\x00\x00\x30\x00\x00\x00", 12));
    auto wemb = p.start({"TZ=UTC"});
    ASSERT_TRUE(p.root.wait_property("wemb.step", "1"));
    ASSERT_TRUE(wemb->wait_line("connect_socket_server"));
    // The count is needed because of the zero bytes. A hex escape takes all the hex digits that
    // follow it, so \x01b is one byte and the whole string is 12. Handling the data as text would
    // cut or change it.
    const std::string bytes("\x00\x7e\x01binary\xff\r\n\x00", 12);
    modem.send("diag_w", bytes);
    // Four fixed bytes, then the 12 of the time stamp file unchanged: 16 in all. They stand
    // directly before the modem's data, with no banner.
    const std::string record("\x78\x56\x34\x12\x10\x00\x00\x00\x20\x00\x00\x00\x30\x00\x00\x00",
                             16);
    EXPECT_TRUE(
        phone::wait_until([&] { return p.file_in(cp0(), "0-cp0-") == record + bytes; }, 15s));
}

TEST_F(ModemLog, AllDisabledByTheirPropertiesEndsTheThread) {
    p.root.set_property("persist.modem.w.enable", "0");
    auto wemb = p.start();
    EXPECT_TRUE(wemb->wait_line("Init cp0 state is 'disable'."));
    EXPECT_TRUE(wemb->wait_line("modem_log_handler: modem all disabled!"));
}

TEST_F(ModemLog, AssertDumpsMemoryAndTheIpcState) {
    p.root.write_file("/d/dulp/smsg", "smsg state");
    p.root.write_file("/d/dulp/sbuf", "sbuf state");
    p.root.write_file("/d/dulp/sblock", "sblock state");
    auto wemb = p.start_with_servers();
    ASSERT_TRUE(wemb->wait_line("modem-control: korvud client connected"));
    p.notify("korvud", "W Modem Assert");
    ASSERT_TRUE(wemb->wait_line("Modem cp0 Assert!"));
    ASSERT_TRUE(wemb->wait_line("Dump cp0 memory completed.", 10s));
    EXPECT_EQ(modem.received("diag_w"), "3\n");
    EXPECT_EQ(p.file_in(cp0(), "cp0_memory_"), "MEMORY-DUMP-OF-CP0");
    EXPECT_TRUE(wemb->wait_line("Start to dump cp0 memory for plorn."));
    const std::string dulp = "/data/wemb/" + *p.top_folder() + "/misc/dulp";
    EXPECT_EQ(p.list(dulp).size(), 3u);
    EXPECT_EQ(p.file_in(dulp, std::string(p.list(dulp)[0].substr(0, 9))), "sblock state");
    EXPECT_TRUE(p.root.wait_property("persist.sys.zelk.wcnlog.result", "1"));
}

TEST_F(ModemLog, ResetClosesTheDeviceUntilTheModemIsAlive) {
    // With this property the same Assert notification leads to a reset instead of a dump; the
    // count at the end checks that the Assert branch was not taken as well.
    p.root.set_property("persist.sys.zelk.modemreset", "1");
    auto wemb = p.start_with_servers();
    ASSERT_TRUE(wemb->wait_line("modem-control: korvud client connected"));
    p.notify("korvud", "W Modem Assert");
    ASSERT_TRUE(wemb->wait_line("Modem cp0 Reset!"));
    EXPECT_TRUE(wemb->wait_line("handle_socket_modem: waiting for Modem Alive."));
    // The channel keeps what the modem sends meanwhile; the daemon reads it only once the
    // modem is alive again.
    modem.send("diag_w", "sent-while-reset");
    auto captured = [&] {
        auto t = p.file_in(cp0(), "0-cp0-");
        return t && t->find("sent-while-reset") != std::string::npos;
    };
    EXPECT_FALSE(phone::wait_until(captured, 6s));
    p.notify("korvud", "W Modem Alive");
    ASSERT_TRUE(wemb->wait_line("Modem cp0 Alive!"));
    EXPECT_TRUE(phone::wait_until(captured, 15s));
    EXPECT_EQ(wemb->count_lines("Assert!"), 0u);
}

TEST_F(ModemLog, ConnectivityExceptionWithoutItsSettingsDoesNothing) {
    auto wemb = p.start_with_servers();
    ASSERT_TRUE(wemb->wait_line("modem-control: dorv client connected"));
    ASSERT_TRUE(wemb->wait_line("modem-control: korvud client connected"));
    p.notify("dorv", "WCN-CP2-EXCEPTION");
    // The logged counts are those of the bare texts: WCN-CP2-EXCEPTION has 17 characters and TD
    // Modem Alive has 14.
    ASSERT_TRUE(wemb->wait_line("get 17 bytes WCN-CP2-EXCEPTION"));
    p.notify("korvud", "TD Modem Alive");  // names no configured modem: no flag either
    ASSERT_TRUE(wemb->wait_line("get 14 bytes TD Modem Alive"));
    EXPECT_FALSE(wemb->wait_line("Modem cp", 1s));
}

TEST_F(ModemLog, ClosedServerIsReconnectedByItsOwnName) {
    auto wemb = p.start_with_servers();
    ASSERT_TRUE(wemb->wait_line("bind server dorv success"));
    ASSERT_TRUE(wemb->wait_line("modem-control: dorv client connected"));
    p.notify("dorv", "!close");
    ASSERT_TRUE(wemb->wait_line("get 0 bytes, sleep 10s, reconnect socket."));
    // The daemon sleeps 10 seconds before it reconnects, so the deadline of 15 leaves 5 to spare.
    ASSERT_TRUE(
        phone::wait_until([&] { return wemb->count_lines("bind server dorv success") == 2; }, 15s));
    // Still one: losing one server must not disturb the connection to the other.
    EXPECT_EQ(wemb->count_lines("bind server korvud success"), 1u);
    EXPECT_TRUE(phone::wait_until(
        [&] { return wemb->count_lines("modem-control: dorv client connected") == 2; }));
}

}  // namespace

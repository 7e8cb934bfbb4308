// The control socket: every request code's reply record and effect, short and half-closed
// connections, many clients at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <thread>
#include <utility>

#include "harness.hpp"

namespace {

using namespace std::chrono_literals;
using wemb_test::Control;
using wemb_test::line;
using wemb_test::Modem;
using wemb_test::Phone;
using wemb_test::Record;
namespace fs = std::filesystem;

// Drives the daemon's control socket as a client: a request is a code and a text, and the tests
// check the reply records and what the request did to files, tools, threads or the process. This
// configuration is the common base, to which some tests add lines. Requests wait until the
// start-up has come far enough, which start sees to in the fixture. Replies to several codes
// repeat the text sent whatever the outcome, so those tests look at the effect instead.
const std::string kConfig = "enable\n" + line({"stream", "kernel", "on", "3", "5"}) +
                            line({"misc", "misc", "on", "0", "5"}) +
                            line({"snap", "getprop", "cmd", "3", "0", "echo props"}) +
                            line({"snap", "meminfo", "file", "3", "0", "/data/meminfo"}) +
                            line({"snap", "getprop2", "cmd", "3", "0", "echo second"});

class ControlSocket : public testing::Test {
  protected:
    void start(std::vector<std::string> env = {}) {
        wemb = p.start(std::move(env));
        ASSERT_TRUE(p.root.wait_property("wemb.step", "1"));
        // The last thread of the start has begun: the start-up is done.
        ASSERT_TRUE(wemb->wait_line("modem all disabled!"));
    }
    std::string misc() const { return "/data/wemb/" + p.top_folder().value_or("none") + "/misc"; }

    Phone p{kConfig};
    Control control{p.root};
    std::unique_ptr<phone::Process> wemb;
};

struct RequestCase {
    const char* label;
    int32_t code;
    const char* text;
    const char* reply;
    const char* log;  // a line the request logs, or nullptr
};
std::ostream& operator<<(std::ostream& o, const RequestCase& c) { return o << c.label; }

class Requests : public ControlSocket, public testing::WithParamInterface<RequestCase> {};

TEST_P(Requests, ReplyWithCodeTwelve) {
    const RequestCase& c = GetParam();
    start();
    // The whole vector is compared, so a second record would fail the test too.
    EXPECT_EQ(control.request(c.code, c.text), (std::vector<Record>{{12, c.reply}}));
    if (c.log != nullptr) {
        EXPECT_TRUE(wemb->wait_line(c.log));
    }
    EXPECT_TRUE(wemb->running());
}

// In these cases an empty text is answered with OK or FAIL, a non-empty one with the text itself.
// So -1 with abc returns abc although the log calls it a wrong command, and meminfo is echoed
// although this test does not create /data/meminfo: the echo says nothing about success.
INSTANTIATE_TEST_SUITE_P(
    Codes, Requests,
    testing::Values(RequestCase{"snap_by_name", 1, "", "OK", nullptr},
                    RequestCase{"snap_by_name_echoes", 1, "meminfo", "meminfo", nullptr},
                    RequestCase{"capture_all", 2, "", "OK", nullptr},
                    RequestCase{"three_never_succeeds", 3, "", "FAIL", nullptr},
                    RequestCase{"four_echoes_its_text", 4, "why", "why", nullptr},
                    RequestCase{"dump_on_internal_fails", 8, "", "FAIL", nullptr},
                    RequestCase{"flush", 10, "", "OK", nullptr},
                    RequestCase{"save_ring", 11, "", "OK", nullptr},
                    RequestCase{"reply_code_is_unknown", 12, "", "FAIL", "wrong cmd cmd: 12 ."},
                    RequestCase{"fourteen", 14, "", "FAIL", "wrong cmd cmd: 14 ."},
                    RequestCase{"negative", -1, "abc", "abc", "wrong cmd cmd: -1 abc."}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ControlSocket, SnapByNameTakesTheFirstMatchInListOrder) {
    p.root.write_file("/data/meminfo", "MemTotal: 1\n");
    start();
    // List order: getprop (the head), then getprop2, meminfo (later lines in reverse).
    ASSERT_EQ(control.request(1, ""), (std::vector<Record>{{12, "OK"}}));
    // An empty text takes the head of the list. The pattern covers the whole file, so the snapshot
    // is one header and the output of the command.
    EXPECT_TRUE(std::regex_match(*p.root.read_file(misc() + "/getprop.log"),
                                 std::regex(R"(\n============ getprop  [-\d: ]+  =+\nprops\n)")));
    ASSERT_EQ(control.request(1, "getprop2"), (std::vector<Record>{{12, "getprop2"}}));
    EXPECT_TRUE(p.root.read_file(misc() + "/getprop2.log")->ends_with("second\n"));
    // Part of the name is enough: mem finds meminfo.
    ASSERT_EQ(control.request(1, "mem"), (std::vector<Record>{{12, "mem"}}));
    EXPECT_TRUE(p.root.read_file(misc() + "/meminfo.log")->ends_with("=\nMemTotal: 1\n"));
    // getprop comes first in the list and getprop2 begins with its name, so a comparison over the
    // entry's length alone would have run the wrong command and left its output here.
    EXPECT_EQ(p.root.read_file(misc() + "/getprop.log")->find("second"), std::string::npos);
}

TEST_F(ControlSocket, StateReportShowsThreadsAndEntries) {
    start();
    const std::string expected =
        "state: 1\nbackend threads(stream snapshot notify bt tcp modem): 1 0 0 0 0 0\n"
        "current logpath,/data/wemb,\nconfig logpath,/data/wemb,\n"
        "internal storage,/data/wemb,\nexternal storage,/storage/sdcard0/wemb,\n"
        // The kernel source is missing here: the entry is off.
        "stream\tkernel\toff\t3\t5\nmisc\tmisc\ton\t0\t5\n"
        "snap\tgetprop\tcmd\t3\t0\techo props\nsnap\tgetprop2\tcmd\t3\t0\techo second\n"
        "snap\tmeminfo\tfile\t3\t0\t/data/meminfo\n";
    std::string got;
    // Polled because the daemon may turn the kernel entry off only some time after the start. got
    // keeps the last report for the failure message.
    EXPECT_TRUE(phone::wait_until([&] { return (got = control.report()) == expected; })) << got;
    // Any text: the reply is the report all the same.
    EXPECT_EQ(control.request(6, "ignored").at(0).text, expected);
}

TEST_F(ControlSocket, CaptureOffStopsThePacketCaptureAndFails) {
    p.root.write_file("/system/etc/wemb.conf",
                      kConfig + line({"stream", "tcpdump", "on", "0", "5"}));
    start();
    ASSERT_TRUE(phone::wait_until([&] { return p.tool_calls("tcp").size() == 1; }));
    // FAIL is the expected answer even though capture does stop, as the signal and state 0 below
    // show.
    EXPECT_EQ(control.request(5), (std::vector<Record>{{12, "FAIL"}}));
    EXPECT_TRUE(phone::wait_until([&] { return p.tool_calls("tcp").size() == 2; }, 1s));
    EXPECT_EQ(p.tool_calls("tcp").back(), "signal 15");
    EXPECT_TRUE(
        control.report().starts_with("state: 0\nbackend threads(stream snapshot notify "
                                     "bt tcp modem): 0 0 0 0 0 0\n"));
}

TEST_F(ControlSocket, SystemUpdateAnswersTwice) {
    start();
    // The last argument is the number of records to wait for: one under the request's own code 13,
    // then one under the usual 12.
    EXPECT_EQ(control.request(13, "", 2), (std::vector<Record>{{13, "All done. Successful.\n"},
                                                               {12, "All done. Successful.\n"}}));
}

TEST_F(ControlSocket, ShortOrHalfClosedRequests) {
    start();
    // A request is 4 bytes of code and 2048 of text, 2052 in all. With 2051 bytes the daemon is
    // one short when the stream ends, so it logs the failure and sends nothing back.
    EXPECT_EQ(control.send_raw(wemb_test::request_bytes(10, "").substr(0, 2051)), "");
    EXPECT_TRUE(wemb->wait_line("handle_request: recv data failed!"));
    EXPECT_EQ(control.send_raw(""), "");
    // A whole record followed by the end of the client's sending side is served.
    EXPECT_EQ(control.send_raw(wemb_test::request_bytes(10, "")).size(), 2052u);
    // A text without its end is cut at the record's last byte.
    const std::string full = wemb_test::request_bytes(4, std::string(2048, 'a'));
    const std::string reply = control.send_raw(full);
    ASSERT_EQ(reply.size(), 2052u);
    // Skips the 4-byte code. The last of the 2048 text bytes becomes the end mark, which leaves
    // 2047 letters.
    EXPECT_EQ(std::string(reply.c_str() + 4), std::string(2047, 'a'));
}

TEST_F(ControlSocket, ReloadAnswersThenRestarts) {
    start();
    // The reply must arrive although the process ends; exit code 0 and the property set to 1 mark
    // the end as a reload.
    EXPECT_EQ(control.request(0), (std::vector<Record>{{12, "OK"}}));
    EXPECT_EQ(wemb->wait_exit(), 0);
    EXPECT_EQ(p.root.property("wemb.reload"), "1");
}

TEST_F(ControlSocket, ClearLogsRemovesTheTreesOnlyAndRestarts) {
    p.root.write_file("/data/outside/keep", "keep");
    start();
    // The link sits inside the tree that is cleared but leads out of it. Removal has to delete the
    // link itself; following it would take the kept file along.
    fs::create_directory_symlink(p.root.host("/data/outside"), p.root.host("/data/wemb/link"));
    control.request(7);
    EXPECT_EQ(wemb->wait_exit(), 0);
    EXPECT_FALSE(fs::exists(p.root.host("/data/wemb")));
    EXPECT_EQ(p.root.read_file("/data/outside/keep"), "keep");
}

TEST_F(ControlSocket, SocketIsForOwnerAndGroupOnly) {
    start();
    // An answered request proves that the socket is in place before its mode is read.
    control.request(10);
    struct stat st {};
    ASSERT_EQ(::stat(p.root.host("/data/local/tmp/wemb/wemb_sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

struct ShotCase {
    const char* label;
    const char* text;  // "TOP" stands for the top log folder's path
    bool runs;
};
std::ostream& operator<<(std::ostream& o, const ShotCase& c) { return o << c.label; }

class Screenshots : public ControlSocket, public testing::WithParamInterface<ShotCase> {};

TEST_P(Screenshots, PathMustStayInTheLogTree) {
    start();
    fs::create_directories(p.root.host("/data/elsewhere"));
    // The target is written as the phone sees it, unlike the host path in the test that clears the
    // logs, so the link leads to the phone's own folder for the daemon.
    fs::create_directory_symlink("/data/elsewhere", p.root.host("/data/wemb/out"));
    std::string text = GetParam().text;
    if (auto at = text.find("TOP"); at != std::string::npos)
        text.replace(at, 3, "/data/wemb/" + *p.top_folder());
    const auto reply = control.request(9, text);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].code, 12);
    const auto calls = p.tool_calls("screencap");
    // A refused path still gets a reply with code 12; the proof of refusal is that the tool was
    // not called.
    if (!GetParam().runs) {
        EXPECT_TRUE(calls.empty());
        if (text.empty()) {
            EXPECT_EQ(reply[0].text, "FAIL");
        }
        return;
    }
    ASSERT_EQ(calls.size(), 1u);
    if (text.empty()) {
        EXPECT_EQ(reply[0].text, "OK");
        EXPECT_TRUE(
            std::regex_match(calls[0], std::regex("-p\t/data/wemb/" + *p.top_folder() +
                                                  R"(/misc/screenshot_\d\d-\d\d-\d\d\.jpg)")));
    } else {
        EXPECT_EQ(calls[0], "-p\t" + text);
    }
}

// parent_part starts with the right folder but resolves to /data/etc/x.png, so comparing the
// beginning of the path is not enough. link_out uses the link made in the test: its text stays in
// the tree while its target does not. semicolon and leading_dash are refused for their file names,
// though they stay in the folder.
INSTANTIATE_TEST_SUITE_P(Paths, Screenshots,
                         testing::Values(ShotCase{"default_name", "", true},
                                         ShotCase{"in_the_tree", "TOP/shot.png", true},
                                         ShotCase{"parent_part", "TOP/../../etc/x.png", false},
                                         ShotCase{"outside", "/data/local/shot.png", false},
                                         ShotCase{"semicolon", "TOP/a;reboot.png", false},
                                         ShotCase{"leading_dash", "TOP/-x.png", false},
                                         ShotCase{"link_out", "/data/wemb/out/x.png", false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(DumpLogs, ArchiveOfBothRootsOnExternalStorage) {
    Phone p(kConfig + line({"var", "logpath", "external"}));
    p.mount_card_on_restart();
    p.root.write_file("/data/wemb/old/internal.log", "internal");
    auto wemb = p.start();
    ASSERT_TRUE(p.root.wait_property("wemb.step", "2", 20s));
    Control control(p.root);
    for (const char* bad : {"a;b.tgz", "../x.tgz", "-x.tgz", ".hidden"}) {
        EXPECT_EQ(control.request(8, bad), (std::vector<Record>{{12, bad}}));
    }
    // The replies echo the bad names and cannot show a refusal; a card that holds nothing but wemb
    // does.
    EXPECT_EQ(p.list("/storage/sdcard0"), std::vector<std::string>{"wemb"});
    EXPECT_EQ(control.request(8, "dump-1.tgz"), (std::vector<Record>{{12, "dump-1.tgz"}}));
    const auto archive = p.root.host("/storage/sdcard0/dump-1.tgz");
    ASSERT_TRUE(fs::exists(archive));
    EXPECT_GT(fs::file_size(archive), 0u);
}

TEST(LowPowerRing, SavedOnRequestOldestFirst) {
    Phone p("low_power\n" + line({"stream", "cp0", "on", "0", "5"}) +
            line({"misc", "misc", "on", "0", "5"}));
    Modem modem(p.root, {"diag_w"});
    p.root.set_property("persist.modem.w.enable", "1");
    p.root.set_property("ro.modem.w.diag", modem.link("diag_w"));
    auto wemb = p.start();
    Control control(p.root);
    // The last of the six counts is the modem thread, the only one running here. Data is sent once
    // it exists.
    ASSERT_TRUE(phone::wait_until(
        [&] { return control.report().find("0 0 0 0 0 1") != std::string::npos; }));
    modem.send("diag_w", "first-");
    modem.send("diag_w", "second-");
    EXPECT_EQ(control.request(11), (std::vector<Record>{{12, "OK"}}));
    // Sent after the save was answered, yet expected in the same file behind the two earlier
    // parts: what arrives after saving is appended.
    modem.send("diag_w", "third");
    ASSERT_TRUE(phone::wait_until([&] { return !p.list("/data/log").empty(); }));
    EXPECT_TRUE(std::regex_match(p.list("/data/log")[0], std::regex(R"(cp0_\d\d-\d\d-\d\d\.log)")));
    EXPECT_TRUE(
        phone::wait_until([&] { return p.file_in("/data/log", "cp0_") == "first-second-third"; }));
}

TEST(ManyClients, EachGetsItsReplyAndNothingIsLeftBehind) {
    Phone p(kConfig);
    auto wemb = p.start();
    ASSERT_TRUE(p.root.wait_property("wemb.step", "1"));
    Control control(p.root);
    control.request(10);
    const auto pid = wemb_test::daemon_pid(p.root);
    ASSERT_TRUE(pid);
    // The baseline for the leak check, taken after one request so that whatever the first use of
    // the socket sets up is included.
    const size_t threads = wemb_test::thread_count(*pid);
    std::vector<std::thread> clients;
    std::atomic<int> ok{0};
    for (int i = 0; i < 100; ++i)
        clients.emplace_back([&, i] {
            const std::string text = "client " + std::to_string(i);
            // Even clients send code 10, odd ones code 1. Each text is unique, so a reply that
            // reaches the wrong client shows as a mismatch. The clients share one counter, which
            // is why it is atomic.
            if (control.request(i % 2 == 0 ? 10 : 1, text) == std::vector<Record>{{12, text}}) ++ok;
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(ok, 100);
    // The count taken before may still hold the first request's ending thread.
    EXPECT_TRUE(phone::wait_until([&] { return wemb_test::thread_count(*pid) <= threads; }));
    EXPECT_TRUE(phone::wait_until([&] { return wemb_test::child_count(*pid) == 0; }));
}

}  // namespace

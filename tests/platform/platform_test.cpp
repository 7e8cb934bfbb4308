// The platform layer seen from outside the phone: the sandbox's view of the root,
// properties shared between processes, local sockets, init's service control, the log
// and the reboot record.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "phone/sandbox.hpp"

using namespace phone;

namespace {

std::string probe() { return program("platform_probe").string(); }

std::string read_reply(int fd) {
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string host_file(const std::string& path) {
    std::ifstream f(path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// What a program in the sandbox must never change on the machine that runs the tests.
struct HostState {
    std::string core_pattern = host_file("/proc/sys/kernel/core_pattern");
    std::string modules = host_file("/proc/modules");
    std::string hostname = [] {
        char name[256] = {};
        gethostname(name, sizeof name - 1);
        return std::string(name);
    }();
    bool operator==(const HostState&) const = default;
};

}  // namespace

struct ChangeCase {
    const char* label;
    std::string what;
    std::string arg;
    std::string answer;
    std::string feature = {};  // host path present when the kernel has the feature
    std::string without = {};  // the answer of a kernel without it
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.label; }

class HostChanges : public ::testing::TestWithParam<ChangeCase> {};

// Run as root, as CI runs the suite: root inside must still be unable to reach the host.
TEST_P(HostChanges, RefusedInsideAndHostUnchanged) {
    if (geteuid() != 0) GTEST_SKIP() << "only root could change the host";
    const auto& c = GetParam();
    Root root;
    const HostState before;
    Process p(root, {probe(), "try", c.what, c.arg});
    ASSERT_EQ(p.wait_exit(), 0);
    // A kernel built without the feature refuses in its own way.
    const bool absent = !c.feature.empty() && !std::filesystem::exists(c.feature);
    EXPECT_EQ(p.out_lines(), std::vector<std::string>{absent ? c.without : c.answer});
    EXPECT_TRUE(HostState{} == before);
    if (c.what == "create") {
        EXPECT_FALSE(std::filesystem::exists(c.arg));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostChanges,
    ::testing::Values(ChangeCase{"ProcSysValue", "proc-sys", "", "refused EROFS"},
                      ChangeCase{"SysrqTrigger", "sysrq", "", "refused EROFS",
                                 "/proc/sysrq-trigger", "refused ENOENT"},
                      ChangeCase{"MountTmpfs", "mount", "", "refused EPERM"},
                      ChangeCase{"LoadModule", "module", "", "refused EPERM", "/proc/modules",
                                 "refused ENOSYS"},
                      ChangeCase{"HostName", "hostname", "changed-by-probe", "refused EPERM"},
                      ChangeCase{"Clock", "time", "", "refused EPERM"},
                      ChangeCase{"UnderUsr", "create", "/usr/lib/probe-" + std::to_string(getpid()),
                                 "refused EROFS"}),
    [](const auto& info) { return std::string(info.param.label); });

// /etc inside is the phone's own (/system/etc of the root): a write lands there, never in
// the host's /etc.
TEST(HostChanges, EtcIsThePhonesOwn) {
    Root root;
    const std::string name = "probe-" + std::to_string(getpid());
    Process p(root, {probe(), "try", "create", "/etc/" + name});
    ASSERT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(p.out_lines(), std::vector<std::string>{"allowed"});
    EXPECT_TRUE(root.read_file("/system/etc/" + name));
    EXPECT_FALSE(std::filesystem::exists("/etc/" + name));
}

TEST(Sandbox, ProgramSeesFixtureAndCmdlineAndWritesAreVisibleOutside) {
    Root root({FIXTURE_DIR});
    root.set_cmdline("androidboot.mode=cali console=ttyS1");
    Process sh(root,
               {"/bin/sh", "-c",
                "cat /productinfo/serial.txt; cat /proc/cmdline; echo written > /data/out.txt"});
    ASSERT_EQ(sh.wait_exit(), 0);
    auto out = sh.out_lines();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "SN0123456789");
    EXPECT_EQ(out[1], "androidboot.mode=cali console=ttyS1");
    EXPECT_EQ(root.read_file("/data/out.txt"), "written\n");
}

TEST(Sandbox, EndingTheProcessEndsWhatItStarted) {
    Root root;
    Process sh(root, {"/bin/sh", "-c", "sleep 300 & echo started; wait"});
    ASSERT_TRUE(sh.wait_out_line("started"));
    sh.kill();
    // Nothing of the sandbox is left that still holds the root's /data open.
    EXPECT_TRUE(wait_until([&] {
        Process ps(root, {"/bin/sh", "-c", "echo alone"});
        return ps.wait_exit() == 0;
    }));
    EXPECT_FALSE(sh.running());
}

TEST(Properties, SharedBetweenOutsideAndInside) {
    Root root;
    root.set_property("persist.sys.test", "outside");
    Process get(root, {"getprop", "persist.sys.test"});
    ASSERT_EQ(get.wait_exit(), 0);
    EXPECT_EQ(get.out_lines(), std::vector<std::string>{"outside"});

    Process set(root, {"setprop", "sys.usb.config", "diag,adb"});
    ASSERT_EQ(set.wait_exit(), 0);
    EXPECT_EQ(root.property("sys.usb.config"), "diag,adb");

    Process dflt(root, {"getprop", "no.such.property", "fallback"});
    ASSERT_EQ(dflt.wait_exit(), 0);
    EXPECT_EQ(dflt.out_lines(), std::vector<std::string>{"fallback"});
}

struct SetCase {
    const char* label;
    std::string key;
    std::string value;
    int status;
};
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.label; }

class PropertyLimits : public ::testing::TestWithParam<SetCase> {};

TEST_P(PropertyLimits, SetpropAcceptsOrRefuses) {
    Root root;
    root.set_property("ro.already", "first");
    const auto& c = GetParam();
    Process set(root, {"setprop", c.key, c.value});
    EXPECT_EQ(set.wait_exit(), c.status);
    if (c.status == 0) {
        EXPECT_EQ(root.property(c.key), c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PropertyLimits,
    ::testing::Values(SetCase{"LongestKey", std::string(31, 'k'), "v", 0},
                      SetCase{"KeyTooLong", std::string(32, 'k'), "v", 1},
                      SetCase{"LongestValue", "sys.value", std::string(91, 'v'), 0},
                      SetCase{"ValueTooLong", "sys.value", std::string(92, 'v'), 1},
                      SetCase{"ReadOnlyFirstSet", "ro.fresh", "x", 0},
                      SetCase{"ReadOnlySetAgain", "ro.already", "second", 1},
                      SetCase{"DotDot", "../escape", "x", 1}, SetCase{"Slash", "a/b", "x", 1}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Properties, ConcurrentWritersNeverTearAValue) {
    Root root;
    const std::set<std::string> values{std::string(91, 'a'), std::string(91, 'b'),
                                       std::string(91, 'c'), std::string(91, 'd')};
    std::vector<std::unique_ptr<Process>> writers;
    for (auto& v : values)
        writers.push_back(std::make_unique<Process>(
            root, std::vector<std::string>{probe(), "hammer", "sys.shared", v, "400"}));
    size_t reads = 0;
    bool torn = false;
    bool all_done = false;
    while (!all_done) {
        all_done = true;
        for (auto& w : writers) all_done = all_done && !w->running();
        if (auto v = root.property("sys.shared")) {
            ++reads;
            if (!values.contains(*v)) torn = true;
        }
    }
    for (auto& w : writers) EXPECT_EQ(w->wait_exit(), 0);
    EXPECT_FALSE(torn);
    EXPECT_GT(reads, 0u);
    EXPECT_TRUE(values.contains(root.property("sys.shared").value_or("")));
}

TEST(Init, StartAndStopRecordTheServiceAndSetItsState) {
    Root root;
    Process start(root, {"start", "plimsa", "dorv"});
    ASSERT_EQ(start.wait_exit(), 0);
    EXPECT_EQ(root.property("init.svc.plimsa"), "running");
    EXPECT_EQ(root.property("init.svc.dorv"), "running");
    Process stop(root, {"stop", "dorv"});
    ASSERT_EQ(stop.wait_exit(), 0);
    EXPECT_EQ(root.property("init.svc.dorv"), "stopped");
    Process ctl(root, {"setprop", "ctl.start", "wembmodem"});
    ASSERT_EQ(ctl.wait_exit(), 0);
    EXPECT_EQ(root.property("init.svc.wembmodem"), "running");
    EXPECT_EQ(root.read_file("/data/misc/init.log"),
              "start plimsa\nstart dorv\nstop dorv\nstart wembmodem\n");
}

TEST(Log, OneLinePerRecordWithPriorityLetterAndTag) {
    Root root;
    struct Case {
        int prio;
        const char* letter;
    };
    for (Case c :
         {Case{2, "V"}, Case{3, "D"}, Case{4, "I"}, Case{5, "W"}, Case{6, "E"}, Case{7, "F"}}) {
        Process p(root, {probe(), "log", std::to_string(c.prio), "PELTO", "main: started\n"});
        ASSERT_EQ(p.wait_exit(), 0);
        EXPECT_EQ(p.lines(),
                  std::vector<std::string>{std::string(c.letter) + "/PELTO: main: started"});
    }
    Process multi(root, {probe(), "buflog", "3", "5", "WEMB", "first\nsecond"});
    ASSERT_EQ(multi.wait_exit(), 0);
    EXPECT_EQ(multi.lines(), (std::vector<std::string>{"W/WEMB: first", "W/WEMB: second"}));
}

TEST(Log, RecordsFormattedAsTheCLibraryFormatsThem) {
    Root root;
    Process p(root, {probe(), "logformats"});
    ASSERT_EQ(p.wait_exit(), 0);
    std::vector<std::string> expected;
    for (const std::string& line : p.out_lines()) expected.push_back("D/FMT: " + line);
    ASSERT_GE(expected.size(), 11u);
    EXPECT_EQ(p.lines(), expected);
}

// A record of many lines, one longer than the formatting buffer, and empty lines: each
// line gets its prefix, in order, and nothing is lost or repeated.
TEST(Log, LongRecordsKeepEveryLineInOrder) {
    Root root;
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        const std::string line = i == 17      ? std::string(3000, 'x')
                                 : i % 9 == 4 ? ""
                                              : "line " + std::to_string(i);
        text += line + "\n";
        expected.push_back("I/KORVANEL: " + line);
    }
    Process p(root, {probe(), "log", "4", "KORVANEL", text});
    ASSERT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(p.lines(), expected);
}

TEST(Reboot, RecordedNeverCarriedOut) {
    Root root;
    Process a(root, {probe(), "reboot", "restart2", "recovery"});
    ASSERT_EQ(a.wait_exit(), 0);
    Process b(root, {probe(), "reboot", "poweroff"});
    ASSERT_EQ(b.wait_exit(), 0);
    EXPECT_EQ(root.read_file("/data/misc/reboot.log"), "restart2 recovery\npoweroff\n");
}

struct SocketCase {
    const char* label;
    int ns;
    std::string name;       // as the program names it
    std::string host_path;  // where the test finds it; empty: abstract
};

void PrintTo(const SocketCase& c, std::ostream* os) { *os << c.label; }

class LocalSockets : public ::testing::TestWithParam<SocketCase> {};

TEST_P(LocalSockets, ServerInsideAcceptsClientOutside) {
    Root root;
    const auto& c = GetParam();
    Process server(root, {probe(), "serve", std::to_string(c.ns), c.name});
    ASSERT_TRUE(server.wait_out_line("listening"));
    int fd = -1;
    if (c.host_path.empty()) {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, c.name.data(), c.name.size());
        ASSERT_EQ(
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr),
                      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + c.name.size())),
            0);
    } else {
        fd = root.connect(c.host_path);
    }
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "ping", 4), 4);
    EXPECT_EQ(read_reply(fd), "echo:ping");
    ::close(fd);
    EXPECT_EQ(server.wait_exit(), 0);
}

TEST_P(LocalSockets, ClientInsideReachesServerInside) {
    Root root;
    const auto& c = GetParam();
    Process server(root, {probe(), "serve", std::to_string(c.ns), c.name});
    ASSERT_TRUE(server.wait_out_line("listening"));
    Process client(root, {probe(), "connect", std::to_string(c.ns), c.name, "hello"});
    ASSERT_EQ(client.wait_exit(), 0);
    EXPECT_EQ(client.out_lines(), std::vector<std::string>{"echo:hello"});
}

INSTANTIATE_TEST_SUITE_P(
    Namespaces, LocalSockets,
    ::testing::Values(SocketCase{"reserved", 1, "probe_reserved", "/dev/socket/probe_reserved"},
                      SocketCase{"filesystem", 2, "/data/probe_fs", "/data/probe_fs"},
                      SocketCase{"abstract", 0, "probe_abstract_" + std::to_string(getpid()), ""}),
    [](const auto& info) { return std::string(info.param.label); });

struct AtCase {
    const char* label;
    int sim;
    std::string command;
    std::string answer;  // as the probe prints it
    std::string record;  // the modem's record of the command
};
void PrintTo(const AtCase& c, std::ostream* os) { *os << c.label; }

class AtLibrary : public ::testing::TestWithParam<AtCase> {};

// The modem answers each SIM's commands on its own channel and records them with the SIM.
TEST_P(AtLibrary, AnswersFromTheModemAndRecordsTheCommandWithItsSim) {
    const auto& c = GetParam();
    Root root;
    SimulatedModem modem(root, {"--quessa", root.host("/dev").string()},
                         {{"quessa0",
                           "AT+CGSN\\r\t\\r\\n861234\\r\\n\\r\\nOK\\r\\n\n"
                           "AT+BAD\\r\t+CME ERROR: 10\\r\\nlate\\r\\n\n"},
                          {"quessa1", "at+armlog=1\\r\tOK\\r\\n\n"}});
    Process p(root, {program("quessa_probe").string(), std::to_string(c.sim), c.command});
    ASSERT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(p.out_lines(), std::vector<std::string>{c.answer});
    EXPECT_EQ(modem.at_record(), std::vector<std::string>{c.record});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AtLibrary,
    ::testing::Values(AtCase{"CarriageReturnAdded", 0, "AT+CGSN",
                             "\\r\\n861234\\r\\n\\r\\nOK\\r\\n", "0\tAT+CGSN"},
                      AtCase{"SecondSim", 1, "at+armlog=1\r", "OK\\r\\n", "1\tat+armlog=1"},
                      AtCase{"ErrorLineEndsTheAnswer", 0, "AT+BAD", "+CME ERROR: 10\\r\\n",
                             "0\tAT+BAD"},
                      AtCase{"OtherSimsChannel", 1, "AT+CGSN", "", "1\tAT+CGSN"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(AtLibraryWithoutModem, AnswersEmptyTextAtOnce) {
    Root root;
    Process p(root, {program("quessa_probe").string(), "0", "AT"});
    ASSERT_EQ(p.wait_exit(1s), 0);
    EXPECT_EQ(p.out_lines(), std::vector<std::string>{""});
}

// The AT ttys of the factory test program: a command and its separate "\r" make one record
// line, on the SIM the channel carries; channel 0 is not an AT command channel.
TEST(AtTtys, CommandsRecordedWithTheChannelsSim) {
    Root root;
    SimulatedModem modem(root, {"--at-ttys", root.host("/dev/stty_lte").string()});
    Process sh(root, {"/bin/sh", "-c",
                      "printf 'AT+CIMI' > /dev/stty_lte4; printf '\\r' > /dev/stty_lte4;"
                      "printf 'AT+CPIN?\\r' > /dev/stty_lte1; printf 'x\\r' > /dev/stty_lte0"});
    ASSERT_EQ(sh.wait_exit(), 0);
    EXPECT_TRUE(wait_until([&] { return modem.at_record().size() >= 2; }));
    const auto record = modem.at_record();
    EXPECT_EQ(std::set<std::string>(record.begin(), record.end()),
              (std::set<std::string>{"1\tAT+CIMI", "0\tAT+CPIN?"}));
}

// The engineering commands through the real hasquind: AT commands on the simulated modem,
// properties, files, whitelisted shell commands, sockets and the memory tester's stop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "harness.hpp"

using namespace hq;

namespace {

// Distinct from the empty body and from "1", which other requests give when nothing was done.
const std::string kRefused = "{\"msg\":\"this command is not permitted\"}";

std::string body(Phone& phone, const std::string& url) { return body_of(phone.request(get(url))); }

// Every byte but letters and digits escaped.
std::string encoded(const std::string& text) {
    std::string out;
    // The unsigned type matters: a negative char would be undefined for isalnum and would print as
    // more than two hex digits. With it, hex holds the percent sign, two digits and the ending
    // null, so ';' becomes %3B.
    for (const unsigned char ch : text) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", ch);
        out += std::isalnum(ch) ? std::string(1, static_cast<char>(ch)) : std::string(hex);
    }
    return out;
}

struct AtCase {
    const char* label;
    std::string url;
    std::string body;
    // What the modem must have received: the SIM number, a tab and the command. An empty list
    // means that nothing may reach it.
    std::vector<std::string> record;
    std::string pcmlog;  // persist.sys.zelk.pcmlog afterwards ("-": unset)
};
void PrintTo(const AtCase& c, std::ostream* os) { *os << c.label; }

class AtCommands : public ::testing::TestWithParam<AtCase> {};

TEST_P(AtCommands, SentOnTheRequestsSimWithTheAnswerAsBody) {
    PhoneOptions o;
    // Each script line holds a command, a tab and the modem's answer, with \r and \n spelled out.
    // The closing \r in the first entry keeps it apart from the command that goes on with ",LONG".
    // The last line gives ERROR to commands that no other line names. The runs of 1500 and 1030
    // characters are both longer than the 1023 the server returns.
    o.quessa0_script =
        "AT+QXDSP=65535,0,0,4096\\r\tOK\\r\\n\n"
        "AT+QXDSP=65535,0,0,0\\r\tOK\\r\\n\n"
        "AT+LONG\\r\t" +
        std::string(1500, 'x') +
        "\\r\\nOK\\r\\n\n"
        "AT+QXDSP=65535,0,0,4096,LONG\\r\t" +
        std::string(1030, 'y') +
        "\\r\\nOK\\r\\n\n"
        "\\r\tERROR\\r\\n\n";
    Phone phone(o);
    ASSERT_TRUE(phone.wait_serving());
    const auto& c = GetParam();
    EXPECT_EQ(body(phone, c.url), c.body);
    EXPECT_EQ(phone.modem->at_record(), c.record);
    // Read after the answer has come back. The "-" stands for an unset property, so that unset and
    // empty stay different.
    EXPECT_EQ(phone.root.property("persist.sys.zelk.pcmlog").value_or("-"), c.pcmlog);
}

// The plus sign is sent as %2B because a bare one is decoded as a blank. Without a sim parameter
// the command goes to SIM 0. In the LONG case the OK follows 1030 characters and is lost in the
// cut to 1023, so the property stays unset although the modem did answer OK. Case decides for the
// status commands: getLOGstatus goes to the modem, while getlogstatus gives an empty body and
// sends nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, AtCommands,
    ::testing::Values(
        AtCase{"PcmLogOn",
               "/?cmd=AT%2BQXDSP=65535,0,0,4096",
               "OK\r\n",
               {"0\tAT+QXDSP=65535,0,0,4096"},
               "running"},
        AtCase{"PcmLogOff",
               "/?cmd=AT%2BQXDSP=65535,0,0,0",
               "OK\r\n",
               {"0\tAT+QXDSP=65535,0,0,0"},
               "stopped"},
        AtCase{"NoOkNoPcmLog",
               "/?cmd=AT%2BQXDSP=65535,0,0,4096&sim=1",
               "OK\r\n",
               {"1\tAT+QXDSP=65535,0,0,4096"},
               "running"},
        AtCase{"AnswerCutTo1023", "/?cmd=AT%2BLONG", std::string(1023, 'x'), {"0\tAT+LONG"}, "-"},
        AtCase{"OkBeyondTheCutIsNotSeen",
               "/?cmd=AT%2BQXDSP=65535,0,0,4096,LONG",
               std::string(1023, 'y'),
               {"0\tAT+QXDSP=65535,0,0,4096,LONG"},
               "-"},
        AtCase{"LogInTheNameGoesToTheModem",
               "/?cmd=AT%2BQXLOGLEVEL%3F",
               "ERROR\r\n",
               {"0\tAT+QXLOGLEVEL?"},
               "-"},
        AtCase{"NamedCommandWithLog", "/?cmd=getLOGstatus", "ERROR\r\n", {"0\tgetLOGstatus"}, "-"},
        AtCase{"StatusWithoutLogIsEmpty", "/?cmd=getlogstatus", "", {}, "-"},
        AtCase{"EmptyCommand", "/?cmd=", "{\"msg\":\"please input cmd param\"}", {}, "-"},
        AtCase{"NulRefused", "/?cmd=AT%00%2BCFUN=0", kRefused, {}, "-"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Properties, GetSetAndRefusedKeys) {
    Phone phone;
    phone.root.set_property("persist.sys.eng", "on");
    ASSERT_TRUE(phone.wait_serving());
    EXPECT_EQ(body(phone, "/?cmd=property_get&key=persist.sys.eng"), "on");
    EXPECT_EQ(body(phone, "/?cmd=property_get&key=no.such.key"), "");
    // The plus in the value is decoded as a blank, so the stored text is "a b".
    EXPECT_EQ(body(phone, "/?cmd=property_set&key=persist.sys.new&value=a+b"), "1");
    EXPECT_EQ(phone.root.property("persist.sys.new"), "a b");
    // Refused keys still answer "1" (the pages rely on it) and reach nothing.
    EXPECT_EQ(body(phone, "/?cmd=property_set&key=ctl.start&value=adbd"), "1");
    // Decoded, the key is ../cmdline, a path that leads out of a folder of properties. The check
    // of /cmdline below shows that it was not followed.
    EXPECT_EQ(body(phone, "/?cmd=property_set&key=..%2Fcmdline&value=x"), "1");
    // A null byte in the key refuses the whole request, so here the answer is the refusal and not
    // "1".
    EXPECT_EQ(body(phone, "/?cmd=property_set&key=ro.x%00y&value=x"), kRefused);
    EXPECT_EQ(body(phone, "/?cmd=property_get&key=..%2F..%2Fcmdline"), "");
    // On Android, setting ctl.start asks init to start a service, which would then show up as an
    // init.svc property.
    EXPECT_FALSE(phone.root.property("init.svc.adbd"));
    EXPECT_FALSE(phone.root.read_file("/data/misc/init.log"));
    EXPECT_EQ(phone.root.read_file("/cmdline"), "console=ttyS1 androidboot.hardware=phone\n");
}

TEST(Files, ReadLineByLineOnlyRegularFiles) {
    Phone phone;
    phone.root.write_file("/data/a.txt", "one\ntwo\n");
    phone.root.write_file("/data/b.txt", "no newline");
    phone.root.write_file("/data/long.txt", std::string(2000, 'l') + "\n");
    // Opening a FIFO for reading blocks while nobody has it open for writing, so this file also
    // shows that the server does not hang on one.
    ASSERT_EQ(::mkfifo(phone.root.host("/data/fifo").c_str(), 0644), 0);
    ASSERT_TRUE(phone.wait_serving());
    // The text is split at its newlines and a newline is put after every piece, including the
    // empty piece behind a final newline. That is why this body ends in two newlines and the next
    // one in a single one.
    EXPECT_EQ(body(phone, "/?cmd=readfile&file=/data/a.txt"), "one\ntwo\n\n");
    EXPECT_EQ(body(phone, "/?cmd=readfile&file=/data/b.txt"), "no newline\n");
    // A line is cut after 1023 characters and the rest follows as a piece of its own: 2000 = 1023
    // + 977.
    EXPECT_EQ(body(phone, "/?cmd=readfile&file=/data/long.txt"),
              std::string(1023, 'l') + "\n" + std::string(977, 'l') + "\n\n");
    EXPECT_EQ(body(phone, "/?cmd=readfile&file=/data/missing"), "");
    EXPECT_EQ(body(phone, "/?cmd=readfile&file=/data/fifo"), "");
    EXPECT_EQ(body(phone, "/?cmd=readfile&file=/data"), "");
}

struct ShellCase {
    const char* label;
    std::string cmd;  // shell, shellr or shellw
    std::string command;
};
void PrintTo(const ShellCase& c, std::ostream* os) { *os << c.label; }

class Injections : public ::testing::TestWithParam<ShellCase> {};

// Each attempt is answered "not permitted" and runs nothing.
TEST_P(Injections, RefusedAndNothingCreated) {
    Phone phone;
    ASSERT_TRUE(phone.wait_serving());
    const auto& c = GetParam();
    // The command is escaped in full, so an ampersand or newline in it stays part of the one
    // parameter and does not split the query.
    EXPECT_EQ(body(phone, "/?cmd=" + c.cmd + "&shellcommand=" + encoded(c.command)), kRefused);
    EXPECT_FALSE(std::filesystem::exists(phone.root.host("/data/pwned")));
    // The log must be empty: not even the permitted first half of a joined command may have run.
    EXPECT_EQ(phone.tools_log(), "");
}

// The cases fall into groups: shell operators added to a permitted command, a permitted text that
// is not the start of the command or does not end at a word's end, a path entry with other words
// around it, and a tester command sent through shellw. The null case passes its length, 33,
// because the string would otherwise end at the null byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, Injections,
    ::testing::Values(
        ShellCase{"Semicolon", "shell", "wembctl query; touch /data/pwned"},
        ShellCase{"SemicolonNoBlank", "shell", "wembctl query;touch /data/pwned"},
        ShellCase{"CommandSubstitution", "shell", "wembctl query $(touch /data/pwned)"},
        ShellCase{"Backquote", "shell", "wembctl query `touch /data/pwned`"},
        ShellCase{"Pipe", "shell", "wembctl query | touch /data/pwned"},
        ShellCase{"And", "shellr", "wembctl query && touch /data/pwned"},
        ShellCase{"Newline", "shell", "wembctl query\ntouch /data/pwned"},
        ShellCase{"Redirect", "shell", "wembctl query > /data/pwned"},
        ShellCase{"Assignment", "shell", "setprop persist.sys.zelk.modemreset a=b"},
        ShellCase{"Nul", "shell", std::string("wembctl query\0; touch /data/pwned", 33)},
        ShellCase{"DotDot", "shell", "ls /data/mlog ../../data"},
        ShellCase{"EntryAsSuffix", "shell", "touch /data/pwned wembctl query"},
        ShellCase{"EntryInsideAWord", "shell", "xwembctl query"},
        ShellCase{"EntryRunOn", "shell", "wembctl queryx"},
        ShellCase{"PathEntryWithWords", "shell", "/productinfo/recoveryflag.txt extra"},
        ShellCase{"PathEntryAfterAWord", "shell", "cat /productinfo/recoveryflag.txt"},
        ShellCase{"TesterForShellw", "shellw", "stopmemtester"},
        ShellCase{"TesterWithSemicolon", "shell", "memtester 1M;touch /data/pwned"},
        ShellCase{"NotListed", "shell", "touch /data/pwned"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Shell, WhitelistedCommandsRun) {
    Phone phone;
    phone.root.write_file("/data/misc/tools/wembctl", "wemb: running\n");
    // Two of the three lines contain the word searched for, hence the count of 2 from the pipeline
    // below.
    phone.root.write_file("/data/misc/tools/zyr-ps", "a Preallocated\nb\nc Preallocated\n");
    phone.root.set_property("persist.sys.cpdump", "2");
    ASSERT_TRUE(phone.wait_serving());
    EXPECT_EQ(body(phone, "/?cmd=shell&shellcommand=wembctl+query"), "wemb: running\n");
    // The same tool printed text for the query above, yet shellw answers with an empty body.
    EXPECT_EQ(body(phone, "/?cmd=shellw&shellcommand=wembctl+enable"), "");
    EXPECT_EQ(body(phone, "/?cmd=shell&shellcommand=setprop+persist.sys.zelk.modemreset+1"), "");
    EXPECT_EQ(phone.root.property("persist.sys.zelk.modemreset"), "1");
    EXPECT_EQ(body(phone, "/?cmd=shellr&shellcommand=getprop+persist.sys.cpdump"), "2\n");
    EXPECT_EQ(body(phone, "/?cmd=shell&shellcommand=cat+/proc/cmdline"),
              "console=ttyS1 androidboot.hardware=phone\n");
    EXPECT_EQ(body(phone, "/?cmd=shell&shellcommand=dorv_cli+eng"), "");
    EXPECT_EQ(
        body(phone, "/?cmd=shell&shellcommand=zyr-ps+%7C+grep+Preallocated+%7C+busybox+wc+-l"),
        "2\n");
    EXPECT_EQ(body(phone, "/?cmd=shell&shellcommand=memtester+1M+1"), "");
    // The two sides of the pipeline start in either order.
    std::multiset<std::string> asked;
    std::istringstream log(phone.tools_log());
    for (std::string line; std::getline(log, line);) asked.insert(line);
    EXPECT_EQ(asked,
              (std::multiset<std::string>{"wembctl query", "wembctl enable", "delmory_cli eng",
                                          "zyr-ps", "busybox wc -l", "memtester 1M 1"}));
}

// stopmemtester lists the running testers and ends each with its own process id.
// The server holds SIGCHLD back outside its wait; a command must not inherit that.
TEST(Shell, CommandsStartWithNoSignalBlocked) {
    Phone phone;
    ASSERT_TRUE(phone.wait_serving());
    // The status file is that of cat itself, since /proc/self is whichever process reads it. Were
    // SIGCHLD, number 17, still blocked, the mask would read 0000000000010000.
    const std::string status =
        body(phone, "/?cmd=shell&shellcommand=cat+/proc/cmdline+/proc/self/status");
    EXPECT_NE(status.find("\nSigBlk:\t0000000000000000\n"), std::string::npos) << status;
}

TEST(Shell, StopMemtesterEndsTheRunningTester) {
    Phone phone;
    std::filesystem::remove(phone.root.host("/system/bin/memtester"));
    // The link gives a process that runs under the name memtester and does nothing for as long as
    // it is told, so the stop command has something to find.
    std::filesystem::create_symlink("/usr/bin/sleep", phone.root.host("/system/bin/memtester"));
    // The script returns at once and leaves the tester in the background. Its output goes to
    // /dev/null so that it keeps no hold on the output of the command that started it.
    phone.root.write_file("/system/bin/delmory",
                          "#!/bin/sh\n/system/bin/memtester 60 >/dev/null 2>&1 &\n");
    std::filesystem::permissions(phone.root.host("/system/bin/delmory"),
                                 std::filesystem::perms::owner_all);
    ASSERT_TRUE(phone.wait_serving());
    EXPECT_EQ(body(phone, "/?cmd=shellw&shellcommand=dorv+-G"), "");
    // The first call both lists the tester and ends it, so its listing still contains the name.
    const std::string listing = body(phone, "/?cmd=shell&shellcommand=stopmemtester");
    EXPECT_NE(listing.find(" memtester\n"), std::string::npos) << listing;
    // A process may take a moment to disappear after being told to end, so the command is repeated
    // until it has nothing left to list.
    EXPECT_TRUE(phone::wait_until(
        [&] { return body(phone, "/?cmd=shell&shellcommand=stopmemtester") == ""; }));
}

struct SocketCase {
    const char* label;
    std::string name;
    std::string command;
    // The messages the peer sends. One empty string makes it close without an answer; an empty
    // list makes it stay silent.
    std::vector<std::string> reply;
    std::string body;
};
void PrintTo(const SocketCase& c, std::ostream* os) { *os << c.label; }

class Sockets : public ::testing::TestWithParam<SocketCase> {};

TEST_P(Sockets, CommandWithItsNulAndTheAnswerByTheReply) {
    Phone phone;
    ASSERT_TRUE(phone.wait_serving());
    const auto& c = GetParam();
    // The peer is set up before the request, so that the server finds it when it connects.
    SocketPeer peer(*phone.server, c.name, c.reply);
    EXPECT_EQ(body(phone, "/?cmd=socket&socketname=" + c.name + "&socketcmd=" + encoded(c.command)),
              c.body);
    // The peer must get the command's ending null byte as well. This is checked in the failing
    // cases too, so a "fail" there does not mean that the command was not sent.
    EXPECT_EQ(peer.received(), c.command + std::string(1, '\0'));
}

// The verdict depends on the command for bqb_server: switching on wants ENABLED, switching off
// wants DISABLED, and the status query gives open for BQB and close for NONE. For eng_server any
// text counts as ok, and silence or a close as fail. GNSS_LCS_SERVER fails even though its peer
// sends "ok".
INSTANTIATE_TEST_SUITE_P(
    Cases, Sockets,
    ::testing::Values(
        SocketCase{"EnableOk", "bqb_server", "AT+QXBQBTEST=1", {"+QXBQBTEST: ENABLED"}, "ok"},
        SocketCase{"EnableFailed", "bqb_server", "AT+QXBQBTEST=1", {"ERROR"}, "fail"},
        SocketCase{"DisableOk", "bqb_server", "AT+QXBQBTEST=0", {"DISABLED"}, "ok"},
        SocketCase{"DisableFailed", "bqb_server", "AT+QXBQBTEST=0", {"ENABLED"}, "fail"},
        SocketCase{"StatusOpen", "bqb_server", "AT+QXBQBTEST=?", {"+QXBQBTEST OK: BQB"}, "open"},
        SocketCase{"StatusClose", "bqb_server", "AT+QXBQBTEST=?", {"+QXBQBTEST OK: NONE"}, "close"},
        SocketCase{"OtherCommand", "eng_server", "hello", {"whatever"}, "ok"},
        SocketCase{"PeerClosesWithoutAnswer", "eng_server", "hello", {""}, "fail"},
        SocketCase{"PeerNeverAnswers", "eng_server", "hello", {}, "fail"},
        SocketCase{"LocationServerIsNotRead", "GNSS_LCS_SERVER", "start", {"ok"}, "fail"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Sockets, NoPeerFails) {
    // No peer is created here, so the connection itself has to fail, and the request must still be
    // answered.
    Phone phone;
    ASSERT_TRUE(phone.wait_serving());
    EXPECT_EQ(body(phone, "/?cmd=socket&socketname=nobody&socketcmd=x"), "fail");
}

TEST(Sockets, DumpStatusFollowsTheModemDump) {
    Phone phone;
    ASSERT_TRUE(phone.wait_serving());
    // Two messages come for one command. The property checked at the end must be 2 once both the
    // start and the end have been reported.
    SocketPeer peer(*phone.server, "modem_dump", {"CP_DUMP_START", "CP_DUMP_END"});
    EXPECT_EQ(body(phone, "/?cmd=socket&socketname=modem_dump&socketcmd=dumpstatus"), "ok");
    // The length of 11 covers the ten letters and the null byte, which a string built from the
    // literal alone would drop.
    EXPECT_EQ(peer.received(), std::string("dumpstatus\0", 11));
    EXPECT_EQ(phone.root.property("persist.sys.cpdump"), "2");
}

}  // namespace

// The IMS stack stand-in seen from a test: its journal, the answers a test sets, the
// models the library reads back and callbacks fired on the stack's thread or the caller's.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "phone/sandbox.hpp"

using namespace phone;

namespace {

// Prefix of the hook functions as the journal writes them: the name, then both arguments as null,
// for example kHook + "MtcCliCb_initCallback(null, null)".
const std::string kHook = "Java_com_davuzed_lemon_callback_";

// A final newline adds no empty entry, and empty text gives an empty vector, so line counts and
// comparisons from the end hold for files that end in a newline.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The probe running in a phone root, with a connection to the stack's control socket.
class Stack {
  public:
    // The setup file has to be in place before the probe starts, because its answers already apply
    // to the calls made during start-up. A probe that does not get ready leaves fd_ at -1, so each
    // test asserts connected() before it sends anything.
    explicit Stack(const std::string& setup = "", std::vector<std::string> extra = {}) {
        if (!setup.empty()) root_.write_file("/data/misc/ims/setup", setup);
        std::vector<std::string> argv{program("ims_probe").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        probe_ = std::make_unique<Process>(root_, argv);
        if (!probe_->wait_out_line("ready")) return;
        // Connecting is retried until it succeeds or wait_until gives up. The outcome is not
        // checked here: a failed attempt leaves fd_ negative, which connected() reports.
        wait_until([&] { return (fd_ = root_.connect_reserved("lemon_ctl")) >= 0; });
        timeval tv{10, 0};
        // Bounds each read in send() to ten seconds, so a stack that does not answer turns into a
        // "(no reply)" mismatch and not a hanging test.
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Stack() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool connected() const { return fd_ >= 0; }
    Process& probe() { return *probe_; }
    const Root& root() const { return root_; }

    // Sends one command and returns its reply line.
    std::string send(const std::string& command) {
        std::string out = command + "\n";
        // A short write counts as a failure too, since half a command has no newline to end it.
        // The text returned makes the comparison in the test fail with a readable value.
        if (::write(fd_, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
            return "(write failed)";
        std::string reply;
        char c;
        // Reading one byte at a time stops exactly at the newline, so nothing of a later reply is
        // swallowed and no buffer has to live between calls.
        while (::read(fd_, &c, 1) == 1) {
            if (c == '\n') return reply;
            reply += c;
        }
        // Reached on end of file, an error or the timeout. Whatever arrived before that is kept in
        // front of the marker.
        return reply + "(no reply)";
    }

    // Reads the file afresh on each call, so lines written since the last command are seen. A
    // missing file counts as an empty journal.
    std::vector<std::string> journal() const {
        return split_lines(root_.read_file("/data/misc/ims/journal.log").value_or(""));
    }
    // Compares whole lines and ignores position and number. Where order matters, a test compares
    // journal() itself.
    bool journal_has(const std::string& line) const {
        for (auto& l : journal())
            if (l == line) return true;
        return false;
    }

  private:
    // Declared before probe_ and so destroyed after it: the phone root outlives the process object
    // that was started in it.
    Root root_;
    std::unique_ptr<Process> probe_;
    int fd_ = -1;
};

}  // namespace

TEST(ImsStack, LibrariesOpenByNameAndRegistrationIsJournalledInOrder) {
    Stack stack;
    ASSERT_TRUE(stack.connected());
    for (const char* lib : {"libavatar.so", "libzmf.so", "libmme_jrtc.so", "liblemon.so"})
        EXPECT_TRUE(stack.probe().wait_out_line(std::string("dlopen ") + lib + " ok", 1s)) << lib;
    // The start-up in full: the open, eight registrations and seven hook initialisations. Kind 5
    // is registered along with kind 0 ahead of the call hook, and kinds 6 and 7 both come before
    // their two hooks.
    const std::vector<std::string> expected{
        "Mtc_CliOpen(\"probe\") = 0",
        "VowifiMtcCbRegister(0, fn) = 0",
        "VowifiMtcCbRegister(5, fn) = 0",
        kHook + "MtcCallCb_initCallback(null, null)",
        "VowifiMtcCbRegister(1, fn) = 0",
        kHook + "MtcConfCb_initCallback(null, null)",
        "VowifiMtcCbRegister(2, fn) = 0",
        kHook + "MtcCliCb_initCallback(null, null)",
        "VowifiMtcCbRegister(3, fn) = 0",
        kHook + "MtcS2bCb_initCallback(null, null)",
        "VowifiMtcCbRegister(4, fn) = 0",
        kHook + "MtcImCb_initCallback(null, null)",
        "VowifiMtcCbRegister(6, fn) = 0",
        "VowifiMtcCbRegister(7, fn) = 0",
        kHook + "MtcSupsCb_initCallback(null, null)",
        kHook + "MtcGbaCb_initCallback(null, null)",
    };
    // Comparing the complete journal catches an extra call or a changed order as well as a missing
    // line.
    EXPECT_EQ(stack.journal(), expected);
    // The reply is in numeric order, not in the order of registration, where 5 came second.
    EXPECT_EQ(stack.send("kinds"), "ok 0 1 2 3 4 5 6 7");
}

// The setup file's 7 serves the call the probe makes while starting. Later calls are provoked by
// firing kind 2 with id 99, upon which the probe opens a client under the name given as the first
// text.
TEST(ImsStack, AnswersFromTheSetupFileAndTheSocketInTurnThenTheDefault) {
    Stack stack("answer Mtc_CliOpen 7\n");
    ASSERT_TRUE(stack.connected());
    EXPECT_TRUE(stack.probe().wait_out_line("Mtc_CliOpen=7", 1s));
    EXPECT_EQ(stack.send("answer Mtc_CliOpen 1 0x2"), "ok");
    // Two answers serve three calls: the first gets 1, the second 0x2, and the third 2 again,
    // because the last answer stays in force.
    for (const char* result : {"open=1", "open=2", "open=2"}) {
        EXPECT_EQ(stack.send("fire 2 99 0 0 false false \"a \\\"b\\\"\""), "ok");
        EXPECT_TRUE(stack.probe().wait_out_line(result, 1s)) << result;
    }
    // A function name without values drops the answers set for it, so the next call returns the
    // default 0.
    EXPECT_EQ(stack.send("answer Mtc_CliOpen"), "ok");
    EXPECT_EQ(stack.send("fire 2 99 0 0 false false plain"), "ok");
    // The callback's line precedes that of the call made inside it. The second text and the number
    // were left out of the command and are journalled as "" and 0.
    const std::vector<std::string> tail{"Mtc_CliOpen(\"a \\\"b\\\"\") = 2",
                                        "callback 2(99, 0, 0, false, false, \"plain\", \"\", 0)",
                                        "Mtc_CliOpen(\"plain\") = 0"};
    auto journal = stack.journal();
    // Must be fatal: end() - 3 on a shorter vector would be undefined.
    ASSERT_GE(journal.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(journal.end() - 3, journal.end()), tail);
    EXPECT_TRUE(stack.journal_has("Mtc_CliOpen(\"probe\") = 7"));
}

TEST(ImsStack, AnswersFileAndTabSeparatedCommands) {
    Stack stack;
    ASSERT_TRUE(stack.connected());
    // Written while the probe is already running, so the answer has to be picked up after start-up
    // for the call below to return 3.
    stack.root().write_file("/data/misc/ims/answers/Mtc_CliDrive", "3\n");
    // TAB-separated words are taken as they are: no quotes needed for blanks.
    EXPECT_EQ(stack.send("fire\t2\t99\t0\t0\t0\t0\ta \"b\""), "ok");
    EXPECT_TRUE(stack.journal_has("Mtc_CliOpen(\"a \\\"b\\\"\") = 0"));
    // Three tabs in a row enclose two empty words, which become the two texts, and 9 lands in the
    // number behind them. That number is what the probe passes to Mtc_CliDrive.
    EXPECT_EQ(stack.send("fire\t2\t0\t0\t0\t0\t0\t\t\t9"), "ok");
    EXPECT_TRUE(stack.journal_has("Mtc_CliDrive(9) = 3"));
    // An answer set through the socket comes before the file.
    EXPECT_EQ(stack.send("answer Mtc_CliDrive -2"), "ok");
    // The same callback with blanks as separators, where an empty text has to be written as a pair
    // of quotes.
    EXPECT_EQ(stack.send("fire 2 0 0 0 0 0 \"\" \"\" 9"), "ok");
    EXPECT_TRUE(stack.journal_has("Mtc_CliDrive(9) = -2"));
}

// One callback per case: the models it sets up, how it is fired, and what the probe's
// entry point read back from the stack.
struct FireCase {
    // Also becomes the last part of the test's name, so it has to be unique and made of letters
    // and digits.
    const char* label;
    // Commands sent in this order before the firing. Each has to be answered with a reply that
    // starts with "ok".
    std::vector<std::string> setup;
    // With "fire" the callback runs on the thread ims-stack, with "fire-here" on ims-control, the
    // thread that serves the socket. The expected report names the thread.
    std::string fire;
    std::string seen;     // the probe's report
    std::string journal;  // a line the calls inside the callback left, or empty
};
// Found by the test library through the argument's type. Without it a failing case would be
// printed as raw bytes.
void PrintTo(const FireCase& c, std::ostream* os) { *os << c.label; }

class Callbacks : public ::testing::TestWithParam<FireCase> {};

TEST_P(Callbacks, FiredCallbackReadsTheModelsBack) {
    const FireCase& c = GetParam();
    Stack stack;
    ASSERT_TRUE(stack.connected());
    // Only the first two characters are compared because some replies carry numbers after them, as
    // "ok 1 1" for a rule.
    for (auto& command : c.setup) ASSERT_EQ(stack.send(command).substr(0, 2), "ok") << command;
    // The reply comes once the callback has returned.
    EXPECT_EQ(stack.send(c.fire), "ok");
    // A timeout becomes an empty string, so it fails as an ordinary mismatch against the expected
    // report.
    EXPECT_EQ(stack.probe().wait_out_line("cb ", 2s).value_or(""), c.seen);
    if (!c.journal.empty()) {
        EXPECT_TRUE(stack.journal_has(c.journal)) << c.journal;
    }
}

// Fields left out of a model matter too: session 6 does not exist, so its peer query returns 1
// with empty texts, and tunnel 3 sets no ipv4 yet reports 10.10.0.2. In SupsReadsRules conditions
// are numbered in turn: 3 without a text is the first, 1:audio the second, so value 2 is "audio",
// and the rule without conditions shows as 2[].
INSTANTIATE_TEST_SUITE_P(
    Kinds, Callbacks,
    ::testing::Values(
        FireCase{"CallOnStackThread",
                 {"session 5 peer=sip:+1555@ims video=1"},
                 "fire 0 0 5",
                 "cb 0 thread=ims-stack id=0 peer=0:sip:+1555@ims user=+1555 video=1",
                 "Mtc_SessGetPeerId(5, &\"\", &\"sip:+1555@ims\") = 0"},
        FireCase{"UnknownCallHere",
                 {},
                 "fire-here 0 0 6",
                 "cb 0 thread=ims-control id=0 peer=1: user= video=0",
                 "Mtc_SessGetPeerId(6, &\"\", &\"\") = 1"},
        FireCase{"ConfHere",
                 {},
                 "fire-here 1 5 4 0 0 0 sip:+1@ims",
                 "cb 1 thread=ims-control id=5 conf=4 uri=sip:+1@ims",
                 "callback 1(5, 4, 0, 0, 0, \"sip:+1@ims\", 0, 0)"},
        FireCase{"RegDrivesTheStack",
                 {},
                 "fire 2 0 0 0 false false \"\" \"\" 7",
                 "cb 2 thread=ims-stack id=0 drive=0",
                 "Mtc_CliDrive(7) = 0"},
        FireCase{
            "S2bTunnel",
            {"tunnel 3 ipv6=fd00::2 pcscf4=10.0.0.1,10.0.0.2"},
            "fire 3 0 3",
            "cb 3 thread=ims-stack id=0 ipv4=10.10.0.2 ipv6=0:fd00::2 pcscf4=10.0.0.1,10.0.0.2",
            "Mtc_S2bGetVirtualIpv6Addr(3, &\"fd00::2\") = 0"},
        FireCase{"UnknownTunnelHere",
                 {"tunnel * ipv4=10.9.9.9 pcscf4="},
                 "fire-here 3 0 1",
                 "cb 3 thread=ims-control id=0 ipv4=(null) ipv6=1: pcscf4=",
                 ""},
        FireCase{"SmsMessage",
                 {"message 9 content=\"hi there\" sender=tel:+1 ref=42 time=1700000000000 "
                  "callid=abc host=h"},
                 "fire 4 0 9 1",
                 "cb 4 thread=ims-stack id=0 type=1 content=hi there sender=tel:+1 ref=42 "
                 "time=1700000000000 "
                 "callid=0:abc@h",
                 "Mtc_ImPMsgGetDateTime(9) = 1700000000000"},
        FireCase{"Media",
                 {},
                 "fire 5 27 \"{\\\"Render\\\": \\\"r1\\\"}\"",
                 "cb 5 thread=ims-stack id=27 json={\"Render\": \"r1\"}",
                 ""},
        FireCase{"SupsReadsRules",
                 {"rule icb cond=3 cond=1:audio", "rule icb"},
                 "fire 6 0",
                 "cb 6 thread=ims-stack id=0 icb=1[3:,1:audio];2[]",
                 "Mtc_SupSrvIcbCondGetValue(2) = \"audio\""},
        FireCase{"Gba",
                 {},
                 "fire-here 7 2 5 0 0 RES IK",
                 "cb 7 thread=ims-control id=2 gba=0",
                 "Mtc_GbaAuthEnterSecCtx(5, \"RES\", \"IK\", \"\", \"\") = 0"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ImsStack, InProcessControlFiresOnTheCallersThread) {
    // The session comes from the setup file because the two control commands run inside the probe
    // before it reports ready, when this test has no socket yet.
    Stack stack("session 8 peer=tel:+49 offer=1\n",
                {"--control", "fire-here 0 0 8", "--control", "fire 0 0 8"});
    ASSERT_TRUE(stack.connected());
    const auto out = stack.probe().out_lines();
    // Drops the final line and takes the four before it. Each command gives two, the callback's
    // report and then the reply, since the reply waits for the callback to return.
    const std::vector<std::string> fired(out.end() - 5, out.end() - 1);
    EXPECT_EQ(fired,
              (std::vector<std::string>{
                  "cb 0 thread=ims_probe id=0 peer=0:tel:+49 user=+49 video=0", "reply: ok",
                  "cb 0 thread=ims-stack id=0 peer=0:tel:+49 user=+49 video=0", "reply: ok"}));
}

TEST(ImsStack, FireIsRefusedForBadInputAndAfterTheHookIsDestroyed) {
    Stack stack;
    ASSERT_TRUE(stack.connected());
    EXPECT_EQ(stack.send("fire 8"), "error: no such kind");
    // Arguments are counted from the one after the kind, so "zero" is argument 1.
    EXPECT_EQ(stack.send("fire 0 zero"), "error: argument 1 is not a number: zero");
    // Kind 4 takes four arguments and this command gives five.
    EXPECT_EQ(stack.send("fire 4 1 2 3 4 5"), "error: too many arguments for kind 4");
    EXPECT_EQ(stack.send("answer"), "error: answer needs a function name");
    EXPECT_EQ(stack.send("frobnicate"), "error: unknown command: frobnicate");
    // A callback that destroys every hook itself does not wait for its own end.
    EXPECT_EQ(stack.send("fire 2 100"), "ok");
    EXPECT_TRUE(stack.probe().wait_out_line("cb 2 thread=ims-stack id=100 destroyed", 1s));
    // With no active kind left the list is empty and only "ok" remains. Kind 0 is then refused as
    // not registered, which is a different answer from that for the unknown kind 8.
    EXPECT_EQ(stack.send("kinds"), "ok");
    EXPECT_EQ(stack.send("fire 0 0 5"), "error: kind not registered");
    EXPECT_TRUE(stack.journal_has(kHook + "MtcGbaCb_destroyCallback(null, null)"));
}

TEST(ImsStack, RuleSetChangedByTheLibraryIsShownToTheTest) {
    Stack stack;
    ASSERT_TRUE(stack.connected());
    // Creates rule 1 with condition 1. Firing kind 6 with id 1 then makes the probe add a rule
    // with a condition of its own.
    EXPECT_EQ(stack.send("rule ocb cond=9 target=tel:+1"), "ok 1 1");
    EXPECT_EQ(stack.send("fire 6 1"), "ok");
    EXPECT_TRUE(stack.probe().wait_out_line("added=2/2/0", 1s));
    // Conditions are shown as number:condition:value. Numbers run on across rules, so the second
    // rule's only condition is 2:1:"video" and not 1:1:"video".
    EXPECT_EQ(stack.send("show ocb"),
              "ok rule=1 allow=1 target=\"tel:+1\" xml=\"\" conds=1:9:\"\" | "
              "rule=2 allow=0 target=\"\" xml=\"\" conds=2:1:\"video\"");
    // A test's answer wins over the model and leaves it unchanged.
    EXPECT_EQ(stack.send("answer Mtc_SupSrvOcbAddRule 0xFFFFFFFF"), "ok");
    EXPECT_EQ(stack.send("fire 6 1"), "ok");
    // Journalled as an unsigned number here, whereas the -2 answered for Mtc_CliDrive keeps its
    // sign.
    EXPECT_TRUE(stack.journal_has("Mtc_SupSrvOcbAddRule() = 4294967295"));
    EXPECT_EQ(stack.send("rules ocb clear"), "ok");
    EXPECT_EQ(stack.send("show ocb"), "ok");
}

TEST(ToneGenerator, CallsAreJournalled) {
    Stack stack("", {"--tone"});
    ASSERT_TRUE(stack.connected());
    // Read without waiting, since the constructor of Stack has already waited for "ready". The
    // last line shows that the generator was destroyed by then, and the volume is written with one
    // decimal.
    EXPECT_EQ(stack.root().read_file("/data/misc/media/tone.log"),
              "ToneGenerator(3, 100.0, false)\nstartTone(10, 200)\nstopTone()\n~ToneGenerator()\n");
}

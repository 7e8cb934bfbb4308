// The modem start-up, the SIM and call tests and the information screens of the real
// korvanel, on the simulated modem's AT ttys: the exact bytes each channel received, the
// result files, the address files and the colours of the screen's text rows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>

#include "phone_app.hpp"

using namespace korvanel_test;
using namespace std::chrono_literals;

namespace {

// Answers of a modem whose every command gets "OK", with some answered otherwise.
std::string modem_script(const std::map<std::string, std::string>& answers) {
    std::string s;
    for (const auto& [command, answer] : answers) s += command + "\\r\t" + answer + "\n";
    // The entry of a bare "\r" fits the end of every command and gives the plain "OK". It
    // therefore comes after the entries for particular commands.
    return s + "\\r\t\\r\\nOK\\r\\n\n";
}

// The three calibration answers differ in length (2, 1 and 3 lines) and in their pattern of
// passes, so a screen or a log line shows which list it came from. The version text ends in "BOOK"
// to put an "OK" inside a line.
const std::map<std::string, std::string> kSim1Answers = {
    {"AT+CGMR", "\\r\\nMODEM_V7_BOOK\\r\\nOK\\r\\n"},
    {"AT+CGSN", "\\r\\n861234567890123\\r\\nOK\\r\\n"},
    {"AT+SGMR=1,0,3,0",
     "\\r\\nBIT0:GSM850 calibrated Pass\\r\\nBIT1:GSM900 Not calibrated\\r\\nOK\\r\\n"},
    {"AT+SGMR=1,0,3,1", "\\r\\nBIT0:BAND1 Pass\\r\\nOK\\r\\n"},
    {"AT+SGMR=1,0,3,3",
     "\\r\\nBIT0:LTE B3 Pass\\r\\nBIT1:LTE B7 Not Pass\\r\\nBIT2:LTE B20 Pass\\r\\nOK\\r\\n"},
    {"AT+EUICC?", "\\r\\n+EUICC: 0\\r\\nOK\\r\\n"},
};
// This IMEI ends in 31 and the first SIM's in 23, so the log line alone tells which channel was
// read last.
const std::map<std::string, std::string> kSim2Answers = {
    {"AT+CGSN", "\\r\\n861234567890131\\r\\nOK\\r\\n"},
    {"AT+EUICC?", "\\r\\n+EUICC: 0\\r\\nOK\\r\\n"},
};

// A phone of one modem kind ("l": the LTE names, "w") with `sims` SIMs (none: the property
// unset) and the simulated modem's five AT ttys, each channel with its answer script.
struct ModemPhone {
    // Declared before the simulated modem, which is built on this phone's root: members are
    // destroyed in reverse order, so the modem goes first.
    Phone p{240, 320};
    std::string base;
    std::unique_ptr<phone::SimulatedModem> modem;

    ModemPhone(bool lte, const std::string& sims,
               const std::map<int, std::map<std::string, std::string>>& answers,
               const std::map<int, bool>& silent = {})
        : base(lte ? "stty_lte" : "stty_w") {
        // The properties are set here, before a test starts the program with start() or through
        // open_board_item. A test can still add properties and files between construction and that
        // start.
        if (lte) p.root.set_property("persist.modem.l.enable", "1");
        if (!sims.empty()) p.root.set_property(lte ? "ro.modem.l.count" : "ro.modem.w.count", sims);
        std::vector<std::pair<std::string, std::string>> scripts;
        // Channel 1 serves the first SIM, 2 the call test and 4 the second SIM. A channel missing
        // from `answers` still says "OK" to everything, while one listed in `silent` gets no
        // script at all. Only the key in `silent` counts, not its bool.
        for (int n : {1, 2, 4}) {
            if (silent.contains(n)) continue;
            auto it = answers.find(n);
            scripts.emplace_back(
                base + std::to_string(n),
                modem_script(it != answers.end() ? it->second
                                                 : std::map<std::string, std::string>{}));
        }
        modem = std::make_unique<phone::SimulatedModem>(
            p.root, std::vector<std::string>{"--at-ttys", p.root.host("/dev/" + base).string()},
            scripts);
    }
    // Presses a key once the next prompt of the run waits for it.
    size_t prompts = 0;
    // Prompts are numbered over the whole run, so each call waits for one more than the last. A
    // prompt that a test handles without this method is not counted here, so the two ways should
    // not be mixed in one run.
    void answer(int key) {
        ASSERT_TRUE(p.prompt(++prompts));
        p.press(key);
    }
    // What channel n received.
    std::string rx(int n) {
        // A file that does not exist reads as "", the same as a channel that received nothing.
        return p.root.read_file("/modem/" + base + std::to_string(n) + ".rx").value_or("");
    }
    bool wait_rx(int n, const std::string& bytes, phone::Duration deadline = 20s) {
        return phone::wait_until([&] { return rx(n) == bytes; }, deadline);
    }
};

// The start-up sequences by modem kind and SIM count.
struct StartupCase {
    const char* what;
    bool lte;
    std::string sims;
    std::string sim1, sim2;  // the bytes channels 1 and 4 receive
    const char* done_line;   // the log line of the last command
};

std::ostream& operator<<(std::ostream& os, const StartupCase& c) { return os << c.what; }

// Both modem kinds send these two queries after the version query. A third one, "AT+SGMR=1,0,3,3",
// follows only on the LTE kind.
const std::string kCali = "AT+SGMR=1,0,3,0\rAT+SGMR=1,0,3,1\r";

class ModemStartup : public ::testing::TestWithParam<StartupCase> {};

TEST_P(ModemStartup, SendsTheKindsCommandsInOrderOnEachSimChannel) {
    const StartupCase& c = GetParam();
    ModemPhone m(c.lte, c.sims, {{1, kSim1Answers}, {4, kSim2Answers}});
    m.p.start();
    ASSERT_TRUE(m.p.app->wait_line(c.done_line, 20s));
    // The received bytes are compared once, without polling, so the sequence must be over by then.
    // The IMEI line is not enough for the "w" kind, which still sends "AT+SFUN=2" after it.
    ASSERT_TRUE(m.p.app->wait_line("modem information read, ready=1", 20s));
    EXPECT_EQ(m.rx(1), c.sim1);
    EXPECT_EQ(m.rx(4), c.sim2);
    EXPECT_EQ(m.rx(2), "");  // the call test's channel is left alone
    // "OK" inside an answer line does not end the answer.
    EXPECT_TRUE(m.p.app->wait_line("get modem version[13]: MODEM_V7_BOOK"));
    // The two lines have 27 and 26 characters and are joined without a separator, which makes 53.
    // The "BIT" at the end of the logged text is not part of that count.
    EXPECT_TRUE(m.p.app->wait_line(
        "get cali info[53]: BIT0:GSM850 calibrated PassBIT1:GSM900 Not calibratedBIT"));
    // The feedback channels are opened and kept drained.
    EXPECT_TRUE(m.p.app->wait_line("tel_autofeedback_port[3] =/dev/" + m.base + "3"));
    EXPECT_EQ(m.p.app->count_lines("open readback channel"), 0u);
}

// Two SIMs add "AT+SMMSWAP=0" after the first "AT" and a sequence on channel 4, which stays silent
// with one SIM. The "w" kind leaves out the third calibration query and ends each channel with
// "AT+SFUN=2". With two SIMs the awaited line names the second IMEI in full, since a bare "get
// imei[15]" would already match the first one.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ModemStartup,
    ::testing::Values(
        StartupCase{"lte_one_sim", true, "1",
                    "AT\rAT+CGMR\r" + kCali + "AT+SGMR=1,0,3,3\rAT+CGSN\r", "", "get imei[15]"},
        StartupCase{"lte_two_sims", true, "2",
                    "AT\rAT+SMMSWAP=0\rAT+CGMR\r" + kCali + "AT+SGMR=1,0,3,3\rAT+CGSN\r",
                    "AT+CGSN\r", "get imei[15]: 861234567890131"},
        StartupCase{"w_one_sim", false, "1", "AT\rAT+CGMR\r" + kCali + "AT+CGSN\rAT+SFUN=2\r", "",
                    "get imei[15]"},
        StartupCase{"w_two_sims", false, "2",
                    "AT\rAT+SMMSWAP=0\rAT+CGMR\r" + kCali + "AT+CGSN\rAT+SFUN=2\r",
                    "AT+CGSN\rAT+SFUN=2\r", "get imei[15]: 861234567890131"}),
    [](const auto& info) { return std::string(info.param.what); });

// A failing command ends the sequence there; a failing "AT+SFUN=2" does not.
struct StopCase {
    const char* what;
    bool lte;
    // 1 changes an answer of the first SIM; another value changes the second SIM's.
    int channel;
    std::string command, answer;
    std::string sim1, sim2;
    int ready;
};

std::ostream& operator<<(std::ostream& os, const StopCase& c) { return os << c.what; }

class StartupStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(StartupStops, WhereTheFailingCommandSays) {
    const StopCase& c = GetParam();
    // Copies, so that replacing one answer leaves the shared tables as they are for the other
    // tests.
    auto sim1 = kSim1Answers, sim2 = kSim2Answers;
    (c.channel == 1 ? sim1 : sim2)[c.command] = c.answer;
    // There are two SIMs in every case, so an empty channel 4 shows that a failure on channel 1
    // also keeps the second SIM's commands from being sent.
    ModemPhone m(c.lte, "2", {{1, sim1}, {4, sim2}});
    m.p.start();
    // The line is logged after a failed sequence as well, with ready=0, so it marks the end of the
    // sending in both outcomes.
    ASSERT_TRUE(
        m.p.app->wait_line("modem information read, ready=" + std::to_string(c.ready), 40s));
    EXPECT_EQ(m.rx(1), c.sim1);
    EXPECT_EQ(m.rx(4), c.sim2);
}

// The failing command is itself the last one received: after the error to "AT+SGMR=1,0,3,1"
// neither the third list nor the IMEI is asked for. In the last case the first SIM's "AT+SFUN=2"
// fails, yet channel 4 gets both of its commands and ready is 1.
INSTANTIATE_TEST_SUITE_P(
    Answers, StartupStops,
    ::testing::Values(StopCase{"error_after_the_second_calibration_text", true, 1,
                               "AT+SGMR=1,0,3,1", "\\r\\nERROR\\r\\n",
                               "AT\rAT+SMMSWAP=0\rAT+CGMR\r" + kCali, "", 0},
                      StopCase{"a_cme_error_ends_it_too", true, 1, "AT+CGMR",
                               "\\r\\n+CME ERROR: 100\\r\\n", "AT\rAT+SMMSWAP=0\rAT+CGMR\r", "", 0},
                      StopCase{"the_second_imei", true, 4, "AT+CGSN", "\\r\\nERROR\\r\\n",
                               "AT\rAT+SMMSWAP=0\rAT+CGMR\r" + kCali + "AT+SGMR=1,0,3,3\rAT+CGSN\r",
                               "AT+CGSN\r", 0},
                      StopCase{"a_failing_sim_power_on_goes_on", false, 1, "AT+SFUN=2",
                               "\\r\\nERROR\\r\\n",
                               "AT\rAT+SMMSWAP=0\rAT+CGMR\r" + kCali + "AT+CGSN\rAT+SFUN=2\r",
                               "AT+CGSN\rAT+SFUN=2\r", 1}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ModemStartup, AModemThatNeverAnswersEndsTheFirstExchangeAtItsTimeOut) {
    ModemPhone m(true, "1", {}, {{1, true}});
    // Taken before the program starts, so the measured time holds its start as well as the
    // time-out. The upper bound is wide for that reason.
    auto started = std::chrono::steady_clock::now();
    m.p.start();
    ASSERT_TRUE(m.p.app->wait_line("mmitest select time out", 20s));
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 4900ms);
    EXPECT_LE(waited, 12s);
    // A single "AT": by the time-out it was neither repeated nor followed by the next command.
    EXPECT_EQ(m.rx(1), "AT\r");
}

// Opens row `row` of the single test list of the board after enabling `cases`.
void open_board_case(ModemPhone& m, const std::map<int, int>& cases, int row = 0) {
    // The case table has to be written first, because open_board_item starts the program.
    m.p.enable_cases(cases);
    // A fatal assertion only leaves the function it stands in. This wrapper makes the caller stop
    // too, and the tests wrap their own calls of such helpers for the same reason.
    ASSERT_NO_FATAL_FAILURE(m.p.open_board_item(row));
}

struct SimCase {
    const char* what;
    std::string sim1_answer, sim2_answer;  // empty: that channel never answers the check
    int result;
    std::vector<std::string> rows;  // the colours of rows 4 to 7
};

std::ostream& operator<<(std::ostream& os, const SimCase& c) { return os << c.what; }

class SimTest : public ::testing::TestWithParam<SimCase> {};

TEST_P(SimTest, ChecksEverySimAndRecordsTheResult) {
    const SimCase& c = GetParam();
    auto sim1 = kSim1Answers, sim2 = kSim2Answers;
    // The entry is set even when the answer is empty. Without an entry the script's last line
    // would answer "OK".
    sim1["AT+EUICC?"] = c.sim1_answer;
    sim2["AT+EUICC?"] = c.sim2_answer;  // empty: no answer at all
    ModemPhone m(false, "2", {{1, sim1}, {4, sim2}});
    // With case 3 at 0 and case 15 at 1 the SIM test is row 0 of the list, the row opened by
    // default. leave_board_menu then reads the result of id 15.
    ASSERT_NO_FATAL_FAILURE(open_board_case(m, {{3, 0}, {15, 1}}));
    Rows rows{m.p};
    // All four rows must match in the same screen, so a half-drawn one is passed over. The 20
    // seconds also cover the case in which an exchange has to time out.
    ASSERT_TRUE(m.p.wait_screen(
        [&](const Screen& s) {
            return rows.colour(s, 4) == c.rows[0] && rows.colour(s, 5) == c.rows[1] &&
                   rows.colour(s, 6) == c.rows[2] && rows.colour(s, 7) == c.rows[3];
        },
        20s));
    EXPECT_EQ(m.p.leave_board_menu(0, 15), c.result);
    // "AT+EUICC?\r" is 10 bytes long. Only the end is compared, because the start-up commands
    // stand before it on the same channel.
    EXPECT_EQ(m.rx(1).substr(m.rx(1).size() - 10), "AT+EUICC?\r");
    EXPECT_EQ(m.rx(4).substr(m.rx(4).size() - 10), "AT+EUICC?\r");
}

// Rows: 4 "SIM Testing Result:", 5 the verdict, 6 and 7 the label (white) and its word.
INSTANTIATE_TEST_SUITE_P(States, SimTest,
                         ::testing::Values(SimCase{"both_ready",
                                                   "\\r\\n+EUICC: 0,1\\r\\nOK\\r\\n",
                                                   "\\r\\n+EUICC: 0\\r\\nOK\\r\\n",
                                                   1,
                                                   {"white", "green", "whitegreen", "whitegreen"}},
                                           SimCase{"the_second_is_absent",
                                                   "\\r\\n+EUICC: 0\\r\\nOK\\r\\n",
                                                   "\\r\\n+EUICC: 1\\r\\nOK\\r\\n",
                                                   2,
                                                   {"white", "red", "whitegreen", "whitered"}},
                                           SimCase{"an_error_answer",
                                                   "\\r\\n+CME ERROR: 10\\r\\n",
                                                   "\\r\\n+EUICC: 0\\r\\nOK\\r\\n",
                                                   2,
                                                   {"white", "red", "whitered", "whitegreen"}},
                                           SimCase{"the_second_never_answers",
                                                   "\\r\\n+EUICC: 0\\r\\nOK\\r\\n",
                                                   "",
                                                   2,
                                                   {"white", "red", "whitegreen", "whitered"}}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(SimCard, WithoutSimChannelsItPasses) {
    // With a count of 3 no SIM channel is used: channel 1 does not even get the "AT" of the
    // start-up, and the case still ends with result 1.
    ModemPhone m(false, "3", {});
    ASSERT_NO_FATAL_FAILURE(open_board_case(m, {{3, 0}, {15, 1}}));
    ASSERT_TRUE(m.p.app->wait_line("mmitest keyVD solved"));  // the pushed pass
    EXPECT_EQ(m.p.leave_board_menu(0, 15), 1);
    EXPECT_EQ(m.rx(1), "");
    EXPECT_TRUE(m.p.app->wait_line("mmitest get ro.modem.w.count = 3"));
}

TEST(SimCard, OnTheLteKindItWaitsForTheModemAndRecordsNothing) {
    auto sim1 = kSim1Answers;
    // The error to the version query ends the sequence, so ready stays 0 and the SIM test has a
    // modem to wait for.
    sim1["AT+CGMR"] = "\\r\\nERROR\\r\\n";  // the start-up never completes
    ModemPhone m(true, "1", {{1, sim1}});
    ASSERT_NO_FATAL_FAILURE(open_board_case(m, {{3, 0}, {15, 1}}));
    Rows rows{m.p};
    // No highlighted row means that the menu is gone. White in row 2 with nothing in row 3 is a
    // single line of text without a verdict.
    ASSERT_TRUE(m.p.wait_screen([&](const Screen& s) {
        return m.p.highlighted_row(s) == -1 && rows.colour(s, 2) == "white" &&
               rows.colour(s, 3) == "none";
    }));
    // 0 is neither the pass (1) nor the fail (2) of the other SIM tests: leaving the waiting
    // screen writes no result.
    EXPECT_EQ(m.p.leave_board_menu(0, 15), 0);
    ASSERT_TRUE(m.p.app->wait_line("modem information read, ready=0"));
    EXPECT_EQ(m.rx(1), "AT\rAT+CGMR\r");  // no SIM check was sent
}

// "> Phone Auto Test" with only the SIM case: its pre-test runs in the report.
class SimPretest : public ::testing::TestWithParam<bool> {};

TEST_P(SimPretest, ChecksEverySimWithoutDrawing) {
    auto sim2 = kSim2Answers;
    if (!GetParam()) sim2["AT+EUICC?"] = "\\r\\n+EUICC: 2\\r\\nOK\\r\\n";
    ModemPhone m(true, "2", {{1, kSim1Answers}, {4, sim2}});
    m.p.enable_cases({{0, 0}, {3, 0}, {15, 1}});
    m.p.start();
    // The second IMEI is the last answer of the LTE start-up with two SIMs. The keys wait for it
    // because the SIM check on this kind needs a modem that has been read.
    ASSERT_TRUE(m.p.app->wait_line("get imei[15]: 861234567890131", 20s));
    ASSERT_TRUE(m.p.shows_menu_with_highlight(0));
    m.p.press(KEY_DOWN);
    m.p.press(KEY_ENTER);  // "> Phone Auto Test"
    ASSERT_TRUE(
        m.p.app->wait_line("mmitest get sim2, state=" + std::string(GetParam() ? "0" : "2"), 20s));
    ASSERT_TRUE(m.p.prompt(1));  // "Retest Fail" / "Back"
    m.p.press(KEY_POWER);
    // The size is awaited so that the file is complete before a byte of it is read: 260 bytes are
    // 65 entries of four.
    ASSERT_TRUE(m.p.wait_file_size("/productinfo/wholephonetest.txt", 260));
    // Each case has four bytes and the result is the last of them: for case 15 that is byte 15 * 4
    // + 3 = 63.
    EXPECT_EQ(m.p.file("/productinfo/wholephonetest.txt")[15 * 4 + 3], GetParam() ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(Sims, SimPretest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ready" : "second_absent"; });

// The call test on channel 2.
struct TelCase {
    const char* what;
    // This is the test mode property, not the modem kind: the phone is of the "w" kind in every
    // case.
    bool lte_only;
    std::map<std::string, std::string> answers;
    std::string sent;  // what channel 2 received
    int result;
};

std::ostream& operator<<(std::ostream& os, const TelCase& c) { return os << c.what; }

class TelTest : public ::testing::TestWithParam<TelCase> {};

TEST_P(TelTest, BringsTheStackUpRegistersAndCalls) {
    const TelCase& c = GetParam();
    ModemPhone m(false, "1", {{1, kSim1Answers}, {2, c.answers}});
    // Set before open_board_case, which starts the program.
    if (c.lte_only) m.p.root.set_property("persist.radio.ssda.testmode", "3");
    ASSERT_NO_FATAL_FAILURE(open_board_case(m, {{3, 0}, {26, 1}}));
    // Only a call that was placed brings up a prompt, and the volume-down key then passes it. When
    // the stack fails there is no key to press, so the test looks for the message instead.
    if (c.result == 1) {
        ASSERT_TRUE(m.p.prompt(1, 20s));
        m.p.press(KEY_VOLUMEDOWN);
    } else {
        ASSERT_TRUE(m.p.wait_screen(  // "Open Stack Failed, Please Wait!"
            [&](const Screen& s) {
                // More than 40 red pixels below the title, with no menu row highlighted, count as
                // the message. The threshold keeps a few stray pixels from matching.
                return m.p.highlighted_row(s) == -1 &&
                       s.count_near(0, m.p.title(), m.p.w, m.p.h, kRed) > 40;
            },
            20s));
    }
    EXPECT_EQ(m.p.leave_board_menu(0, 26), c.result);
    // Read after the case was left, so that the closing "ATH" and "AT" are included.
    EXPECT_EQ(m.rx(2), c.sent);
}

// The bring-up in the normal mode. The LTE-only mode differs in the arguments of "AT+QXTESTMODEM"
// alone.
const std::string kStack = "AT+SFUN=2\rAT+SFUN=5\rAT+QXTESTMODEM=15,10\rAT+SFUN=4\r";

// Registration states 1 and 5 both lead to a call, and the mode chooses the number. When the last
// bring-up command fails, the sequence stops before "AT+CREG?", so channel 2 received exactly
// kStack.
INSTANTIATE_TEST_SUITE_P(
    Calls, TelTest,
    ::testing::Values(
        TelCase{"registered_calls_the_emergency_number",
                false,
                {{"AT+CREG?", "\\r\\n+CREG: 2,1,\"00C3\",\"0000001A\"\\r\\nOK\\r\\n"}},
                kStack + "AT+CREG?\rATD112@1,#;\rAT+SSAM=1\rATH\rAT\r",
                1},
        TelCase{"lte_only_calls_the_service_number",
                true,
                {{"AT+CREG?", "\\r\\n+CREG: 2,5\\r\\nOK\\r\\n"}},
                "AT+SFUN=2\rAT+SFUN=5\rAT+QXTESTMODEM=21,254\rAT+SFUN=4\rAT+CREG?\rATD10086;\r"
                "AT+SSAM=1\rATH\rAT\r",
                1},
        TelCase{
            "the_stack_does_not_come_up", false, {{"AT+SFUN=4", "\\r\\nERROR\\r\\n"}}, kStack, 2}),
    [](const auto& info) { return std::string(info.param.what); });

// The information menu's three screens, opened once the start-up has read the modem.
void open_info_item(ModemPhone& m, int row) {
    // The screens show what the start-up read, so the IMEI line is awaited before a key is
    // pressed. For each menu the highlight is awaited as well, so that no key reaches the menu
    // before it is shown.
    m.p.start();
    ASSERT_TRUE(m.p.app->wait_line("get imei[15]", 20s));
    ASSERT_TRUE(m.p.shows_menu_with_highlight(0));
    for (int i = 0; i < 4; ++i) m.p.press(KEY_DOWN);
    m.p.press(KEY_ENTER);  // "> Phone Information"
    // This line proves that the information menu was entered, so the highlight checked next
    // belongs to it and not to the main menu.
    ASSERT_TRUE(m.p.app->wait_line("PHONE_VERSION_MENU: item_total = 3"));
    ASSERT_TRUE(m.p.shows_menu_with_highlight(0));
    for (int i = 0; i < row; ++i) m.p.press(KEY_DOWN);
    ASSERT_TRUE(m.p.shows_menu_with_highlight(row));
    m.p.press(KEY_ENTER);
}

// The colours of text rows from..to of the shown screen, once they are `want`.
bool rows_become(ModemPhone& m, int from, const std::vector<std::string>& want) {
    Rows rows{m.p};
    // Polls until every row matches in one screen and returns false at the time-out. A "none" at
    // the end of `want` also checks that the list stops there.
    return m.p.wait_screen([&](const Screen& s) {
        for (size_t i = 0; i < want.size(); ++i)
            if (rows.colour(s, from + static_cast<int>(i)) != want[i]) return false;
        return true;
    });
}

TEST(CaliInfo, ShowsEachCalibrationListOnItsOwnPages) {
    ModemPhone m(true, "1", {{1, kSim1Answers}});
    ASSERT_NO_FATAL_FAILURE(open_info_item(m, 0));
    // The counts stand in page order, not in query order: 2 lines of the first query, 3 of the
    // third ("AT+SGMR=1,0,3,3") and 1 of the second. The pages below follow the same order.
    ASSERT_TRUE(m.p.app->wait_line("gsm_num = 2,3,1"));
    // "Not calibrated" is red, and so is "Not Pass" on the next page although it contains the word
    // "Pass".
    ASSERT_TRUE(rows_become(m, 2, {"green", "red", "none"}));  // the first text
    ASSERT_NO_FATAL_FAILURE(m.answer(KEY_VOLUMEUP));           // not a paging key: the page stays
    ASSERT_TRUE(m.p.app->wait_line("the key is unexpected!"));
    ASSERT_NO_FATAL_FAILURE(m.answer(KEY_VOLUMEDOWN));
    ASSERT_TRUE(rows_become(m, 2, {"green", "red", "green", "none"}));  // the third
    ASSERT_NO_FATAL_FAILURE(m.answer(KEY_VOLUMEDOWN));
    ASSERT_TRUE(rows_become(m, 2, {"green", "none"}));  // the second
    ASSERT_NO_FATAL_FAILURE(m.answer(KEY_VOLUMEDOWN));
    ASSERT_TRUE(m.p.app->wait_line("turn to the first page"));
    ASSERT_TRUE(rows_become(m, 2, {"green", "red", "none"}));
    ASSERT_NO_FATAL_FAILURE(m.answer(KEY_POWER));
    ASSERT_TRUE(m.p.shows_menu_with_highlight(0));
}

TEST(CaliInfo, TheLteOnlyModeShowsOnlyTheThirdList) {
    ModemPhone m(true, "1", {{1, kSim1Answers}});
    m.p.root.set_property("persist.radio.ssda.testmode", "3");
    ASSERT_NO_FATAL_FAILURE(open_info_item(m, 0));
    // The first and second lists count as empty although the modem answered all three queries.
    ASSERT_TRUE(m.p.app->wait_line("gsm_num = 0,3,0"));
    ASSERT_TRUE(rows_become(m, 2, {"green", "red", "green", "none"}));
    ASSERT_NO_FATAL_FAILURE(m.answer(KEY_VOLUMEDOWN));
    // With a single page the next one is the same page again, so the screen does not change and
    // only the log shows that the key was handled.
    ASSERT_TRUE(m.p.app->wait_line("turn to the first page"));
}

TEST(Version, ShowsTheModemVersionUnderTheSystemsOwn) {
    ModemPhone m(true, "1", {{1, kSim1Answers}});
    m.p.root.set_property("ro.product.model", "QX7");
    ASSERT_NO_FATAL_FAILURE(open_info_item(m, 1));
    ASSERT_TRUE(rows_become(m, 2, {"white", "white", "white"}));
    ASSERT_NO_FATAL_FAILURE(m.answer(KEY_VOLUMEDOWN));  // a pass key does not leave
    // The second prompt comes only if the screen stayed open after the volume key, so this call
    // also checks the line before it.
    ASSERT_NO_FATAL_FAILURE(m.answer(KEY_POWER));
    ASSERT_TRUE(m.p.shows_menu_with_highlight(1));
}

// A phase-check record: the magic in file order, SN1, the station names and bits.
std::string phase_record(bool qx15, const std::string& sn, int stations, int named, int flag,
                         uint32_t test_sign, uint32_t item) {
    // The fields in numbers: the short record has the magic at 0, two serials of 24 bytes from 4,
    // the station count at 52, 15 names of 10 bytes from 56 and two 2-byte bit sets that end at
    // 256. The long one has serials of 64 bytes, the count at 132, 20 names of 15 bytes from 136
    // and two 4-byte sets that end at 492.
    const size_t size = qx15 ? 492 : 256, sn_width = qx15 ? 64 : 24, names = qx15 ? 136 : 56,
                 width = qx15 ? 15 : 10, flag_at = qx15 ? 449 : 219, sign_at = qx15 ? 484 : 252,
                 item_at = qx15 ? 488 : 254, bits = qx15 ? 4 : 2;
    // Zeros everywhere first, so names not given are empty and a short serial is terminated by the
    // bytes behind it.
    std::string r(size, '\0');
    r.replace(0, 4, qx15 ? "51XQ" : "90XQ");
    // A serial of more than its field's width runs on into the second serial's field.
    r.replace(4, std::min(sn.size(), 2 * sn_width), sn.substr(0, 2 * sn_width));
    const size_t num_at = 4 + 2 * sn_width;
    // Lowest byte first, as for the bit sets below. `stations` is the count the record claims and
    // may exceed `named`, the names it really holds.
    for (int i = 0; i < 4; ++i) r[num_at + i] = static_cast<char>((stations >> (8 * i)) & 0xff);
    for (int i = 0; i < named; ++i) {
        // Every name fills its whole field: no NUL ends it inside the record.
        std::string name = "STATION" + std::to_string(i) + std::string(width, 'X');
        r.replace(names + i * width, width, name.substr(0, width));
    }
    r[flag_at] = static_cast<char>(flag);
    // Bit n belongs to station n: 0x0202 puts 0x02 into both bytes and so marks stations 1 and 9.
    for (size_t i = 0; i < bits; ++i) {
        r[sign_at + i] = static_cast<char>((test_sign >> (8 * i)) & 0xff);
        r[item_at + i] = static_cast<char>((item >> (8 * i)) & 0xff);
    }
    return r;
}

struct InfoCase {
    const char* what;
    std::string record;
    // Nine fixed rows come first, so stations 0 to 8 fill the other nine of the 18. With 15
    // stations the second page starts at station 9.
    std::vector<std::string> page1;  // rows 2 to 19 of the 240 x 320 screen
    std::vector<std::string> page2;  // rows 2 on of the second page (empty: one page)
};

std::ostream& operator<<(std::ostream& os, const InfoCase& c) { return os << c.what; }

class PhoneInfo : public ::testing::TestWithParam<InfoCase> {};

TEST_P(PhoneInfo, ShowsTheSerialAddressesAndStations) {
    const InfoCase& c = GetParam();
    ModemPhone m(true, "1", {{1, kSim1Answers}});
    // The record is read from this directory under the name "miscdata", so the property and the
    // file below must agree.
    m.p.root.set_property("ro.product.partitionpath", "/dev/block/by-name/");
    m.p.root.write_file("/dev/block/by-name/miscdata", c.record);
    // The second line is there to show that it is not copied.
    m.p.root.write_file("/productinfo/btmac.txt", "40:45:da:00:11:22\nsecond line\n");
    // The factory address is all zeros while a usable one is already kept under /data. The two
    // differ, so the check below can tell that the kept one was not overwritten.
    m.p.root.write_file("/productinfo/wifimac.txt", "00:00:00:00:00:00\n");
    m.p.root.write_file("/data/misc/wifi/wifimac.txt", "40:45:da:00:11:23");
    ASSERT_NO_FATAL_FAILURE(open_info_item(m, 2));
    ASSERT_TRUE(rows_become(m, 2, c.page1)) << c.what;
    if (!c.page2.empty()) {
        ASSERT_NO_FATAL_FAILURE(m.answer(KEY_VOLUMEDOWN));
        ASSERT_TRUE(m.p.app->wait_line("turn to the next page"));
        ASSERT_TRUE(rows_become(m, 2, c.page2));
    }
    // The factory address of Bluetooth is copied (its first line), the Wi-Fi copy kept.
    EXPECT_EQ(m.p.file("/data/misc/bluedroid/btmac.txt"), "40:45:da:00:11:22");
    EXPECT_EQ(m.p.file("/data/misc/wifi/wifimac.txt"), "40:45:da:00:11:23");
    struct stat st {};
    ASSERT_EQ(stat(m.p.root.host("/data/misc/bluedroid").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0111, 0u);  // the directory can be searched
    ASSERT_EQ(stat(m.p.root.host("/data/misc/bluedroid/btmac.txt").c_str(), &st), 0);
    // The comparison is exact, so a mode narrowed by the umask would fail it.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    ASSERT_NO_FATAL_FAILURE(m.answer(KEY_POWER));
    ASSERT_TRUE(m.p.shows_menu_with_highlight(2));
}

// Lines: SN:, serial, IMEI:, IMEI, BT Mac:, address, WIFI Mac:, address, Phasecheck Result:,
// the stations, UID: and its empty value; 18 rows a page.
const std::vector<std::string> kHead = {"white", "green", "white", "green", "white",
                                        "green", "white", "green", "white"};

// Joins the nine fixed rows with those that differ by record. Index i is screen row i + 2: the
// serial is index 1, the Wi-Fi address index 7.
std::vector<std::string> head_then(const std::vector<std::string>& rest,
                                   const std::string& serial = "green") {
    auto rows = kHead;
    rows[1] = serial;
    rows.insert(rows.end(), rest.begin(), rest.end());
    return rows;
}

// With flag 1, a bit in test_sign makes the station white, one in item makes it red, and neither
// makes it green. So 0x0004 and 0x0202 give station 2 white and 1 and 9 red, and in the long
// record bit 19 gives white and bit 18 red. With flag 0 and item 0x0002 the early stations turn
// round: 1 is green, 0 and 2 are red. Without a station or a known magic one red line takes their
// place.
INSTANTIATE_TEST_SUITE_P(
    Records, PhoneInfo,
    ::testing::Values(
        // 17 stations named in a 256-byte record: 15 lines. Flag 1: a set result bit fails.
        InfoCase{"qx09_flag_set",
                 phase_record(false, std::string(48, '7'), 17, 15, 1, 0x0004, 0x0202),
                 head_then({"green", "red", "white", "green", "green", "green", "green", "green",
                            "green"}),
                 {"red", "green", "green", "green", "green", "green", "white", "none"}},
        // Flag 0: stations 0 to 7 pass with their bit set; 8 and on still fail with it.
        InfoCase{"qx09_flag_clear",
                 phase_record(false, "SN0001", 3, 3, 0, 0x0000, 0x0002),
                 head_then({"red", "green", "red", "white", "none"}),
                 {}},
        InfoCase{"qx15_twenty_stations",
                 phase_record(true, "SERIAL15", 25, 20, 1, 0x80000, 0x40000),
                 head_then({"green", "green", "green", "green", "green", "green", "green", "green",
                            "green"}),
                 {"green", "green", "green", "green", "green", "green", "green", "green", "green",
                  "red", "white", "white", "none"}},
        InfoCase{"no_station",
                 phase_record(false, "SN0001", 0, 0, 0, 0, 0),
                 head_then({"red", "white", "none"}),
                 {}},
        InfoCase{"another_magic",
                 "XXXX" + std::string(252, 'A'),
                 head_then({"red", "white", "none"}, "red"),
                 {}},
        InfoCase{"an_invalid_serial",
                 phase_record(false, "\x80SN", 1, 1, 0, 1, 0),
                 head_then({"white", "white", "none"}, "red"),
                 {}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(PhoneInfo, WithoutAddressFilesRandomAddressesAreMadeAndKept) {
    ModemPhone m(true, "1", {{1, kSim1Answers}});
    ASSERT_NO_FATAL_FAILURE(open_info_item(m, 2));
    // Made once for Bluetooth and once for Wi-Fi, hence the count of 2 further down.
    ASSERT_TRUE(m.p.app->wait_line("generate seed:"));
    // There is no record here, so the serial and the station line are red, while both made
    // addresses are green.
    ASSERT_TRUE(rows_become(m, 2, head_then({"red", "white", "none"}, "red")));
    std::string bt = m.p.file("/data/misc/bluedroid/btmac.txt");
    std::string wifi = m.p.file("/data/misc/wifi/wifimac.txt");
    // Six pairs of digits and five colons are 17 characters, so the file has no line end.
    EXPECT_EQ(bt.size(), 17u);
    EXPECT_EQ(bt.substr(0, 9), "00:0a:f5:");
    EXPECT_EQ(wifi.substr(0, 9), "00:0a:f5:");
    ASSERT_NO_FATAL_FAILURE(m.answer(KEY_POWER));
    ASSERT_TRUE(m.p.shows_menu_with_highlight(2));
    // Shown again: the addresses kept are shown, none is made.
    m.p.press(KEY_ENTER);
    // The second visit looks just like the first. Only the second log line of the record check
    // proves that the screen was built again before the seeds are counted.
    ASSERT_TRUE(
        phone::wait_until([&] { return m.p.app->count_lines("checkPhaseValue: magic") >= 2; }));
    ASSERT_TRUE(rows_become(m, 2, head_then({"red", "white", "none"}, "red")));
    EXPECT_EQ(m.p.app->count_lines("generate seed:"), 2u);
    EXPECT_EQ(m.p.file("/data/misc/bluedroid/btmac.txt"), bt);
    EXPECT_EQ(m.p.file("/data/misc/wifi/wifimac.txt"), wifi);
}

TEST(PhoneInfo, AWifiAddressWithTheGroupBitSetIsShownInvalid) {
    ModemPhone m(true, "1", {{1, kSim1Answers}});
    // The group bit is the lowest bit of the first byte, and 0x01 has it set.
    m.p.root.write_file("/productinfo/wifimac.txt", "01:22:33:44:55:66\n");
    ASSERT_NO_FATAL_FAILURE(open_info_item(m, 2));
    auto rows = head_then({"red", "white", "none"}, "red");
    // Index 7 is the Wi-Fi address. Its colour is all that changes: the file is still copied to
    // /data as it is.
    rows[7] = "red";
    ASSERT_TRUE(rows_become(m, 2, rows));
    EXPECT_EQ(m.p.file("/data/misc/wifi/wifimac.txt"), "01:22:33:44:55:66");
}

}  // namespace

// The AT exchange, the answer line reader and the token helpers over a socket pair that
// stands for a modem channel: the test writes the modem's bytes and reads the phone's.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "modem.h"

namespace {

using namespace std::chrono_literals;

// A fresh stream socket pair for each test. The socket buffers what the test writes to the modem
// end, so an answer can be queued before the command is sent and one thread plays both sides.
struct Channel {
    int phone = -1, modem = -1;
    Channel() {
        int fds[2];
        // EXPECT rather than ASSERT, since gtest's fatal assertions cannot be used in a
        // constructor.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        phone = fds[0];
        modem = fds[1];
    }
    ~Channel() {
        // Forget before close: the reader keeps unread text for each channel, and the system soon
        // hands the same descriptor number out again, so the next Channel could otherwise start
        // with this one's leftover bytes.
        at_reader_forget(phone);
        close(phone);
        close(modem);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    void answer(const std::string& bytes) const {
        ASSERT_EQ(write(modem, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the phone wrote so far.
    std::string received() const {
        std::string out;
        char buf[4096];
        ssize_t n;
        // MSG_DONTWAIT makes recv fail once the socket is empty, which ends the loop instead of
        // blocking. The bytes are consumed, so a second call returns only what came since the
        // first.
        while ((n = recv(modem, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
    // One exchange: the stored answer text, or "-1".
    std::string ask(const char* command, size_t out_size = 512, int timeout = 1) const {
        // One byte more than the size passed on, so that a terminator put right behind out_size
        // stored bytes would still lie inside the string.
        std::string out(out_size + 1, '\0');
        int n = modem_send_at(phone, command, out.data(), out_size, timeout);
        return n < 0 ? "-1" : out.substr(0, static_cast<size_t>(n));
    }
};

struct ExchangeCase {
    const char* what;
    std::string answer;  // the modem's bytes
    std::string result;  // the stored text, or "-1"
};

std::ostream& operator<<(std::ostream& os, const ExchangeCase& c) { return os << c.what; }

class Exchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(Exchange, EndsAtTheFinalResultLine) {
    const ExchangeCase& c = GetParam();
    Channel ch;
    ch.answer(c.answer);
    EXPECT_EQ(ch.ask("AT+CGMR"), c.result);
    EXPECT_EQ(ch.received(), "AT+CGMR\r");
}

// Each of "\r", "\n" and "\r\n" ends a line, and only a whole line counts as the result: the "OK"
// inside "BOOK" stays text. The last case has no final line, so it runs until the one-second
// time-out.
INSTANTIATE_TEST_SUITE_P(
    Answers, Exchange,
    ::testing::Values(
        ExchangeCase{"one_line_then_ok", "\r\n+CGMR: V1\r\n\r\nOK\r\n", "+CGMR: V1"},
        ExchangeCase{"lines_joined_without_separator", "L1\rL2\nL3\r\nOK\r", "L1L2L3"},
        ExchangeCase{"ok_inside_a_line_is_text", "BOOK\r\nTOKEN OK?\r\nOK\r\n", "BOOKTOKEN OK?"},
        ExchangeCase{"error_inside_a_line_is_text", "NO ERRORS\r\nOK\r\n", "NO ERRORS"},
        ExchangeCase{"error", "\r\nERROR\r\n", "-1"},
        ExchangeCase{"cme_error_after_a_plus_prefix", "\r\n+CME ERROR: 10\r\n", "-1"},
        ExchangeCase{"cms_error", "+CMS ERROR: 500\r\n", "-1"},
        ExchangeCase{"ok_with_trailing_blanks", "X\r\nOK  \r\n", "X"},
        ExchangeCase{"answer_stops_before_its_final_line", "PART\r\nNO END", "-1"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Exchange, AnAnswerFillingTheBufferIsKeptAndOneByteMoreRefused) {
    Channel ch;
    // 300 + 212 = 512 bytes fill the default buffer exactly, as line ends are not stored. With 213
    // the text is 513 bytes and the exchange fails.
    ch.answer(std::string(300, 'a') + "\r\n" + std::string(212, 'b') + "\r\nOK\r\n");
    EXPECT_EQ(ch.ask("AT+X"), std::string(300, 'a') + std::string(212, 'b'));
    ch.answer(std::string(300, 'a') + "\r\n" + std::string(213, 'b') + "\r\nOK\r\n");
    EXPECT_EQ(ch.ask("AT+X"), "-1");
    // The refused answer was read to its end: the next exchange gets its own.
    ch.answer("NEXT\r\nOK\r\n");
    EXPECT_EQ(ch.ask("AT+Y"), "NEXT");
}

TEST(Exchange, NoAnswerEndsAtTheTimeOutAndLeavesTheChannelUsable) {
    Channel ch;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ch.ask("AT", 512, 1), "-1");
    auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound lies 50 ms under the one-second time-out to allow for timing differences.
    EXPECT_GE(waited, 950ms);
    EXPECT_LT(waited, 3s);
    ch.answer("OK\r\n");
    // An empty string is success without text, as distinct from "-1".
    EXPECT_EQ(ch.ask("AT"), "");
    EXPECT_EQ(ch.received(), "AT\rAT\r");
}

TEST(Exchange, WithoutOutputBufferOnlyTheResultCounts) {
    Channel ch;
    ch.answer("TEXT\r\nOK\r\n");
    EXPECT_EQ(modem_send_at(ch.phone, "AT", nullptr, 0, 1), 0);
    EXPECT_EQ(modem_send_at(ch.phone, nullptr, nullptr, 0, 1), -1);
    EXPECT_EQ(tel_send_at(ch.phone, nullptr, nullptr, 0, 1), -1);
}

TEST(LineReader, EachChannelKeepsItsOwnUnreadText) {
    Channel a, b;
    a.answer("A1\r\nA2-part");
    b.answer("B1\r\nB2\r\n");
    EXPECT_STREQ(at_read_line(a.phone), "A1");
    EXPECT_STREQ(at_read_line(b.phone), "B1");
    // The unfinished "A2-part" has to survive the read on the other channel to be joined with
    // these bytes.
    a.answer("-rest\n");
    EXPECT_STREQ(at_read_line(a.phone), "A2-part-rest");
    EXPECT_STREQ(at_read_line(b.phone), "B2");
}

TEST(LineReader, ThePromptIsALineAndAFullBufferWithoutLineEndIsDropped) {
    Channel ch;
    ch.answer("\r\n> ");
    // "> " has no line end and is still returned at once. The "\r\n" before it yields no empty
    // line.
    EXPECT_STREQ(at_read_line(ch.phone), "> ");
    ch.answer(std::string(kLineBufferSize, 'z'));
    ch.answer("AFTER\r\n");
    EXPECT_STREQ(at_read_line(ch.phone), "AFTER");
    shutdown(ch.modem, SHUT_WR);
    EXPECT_EQ(at_read_line(ch.phone), nullptr);  // end of the stream
}

TEST(Tokens, AQuotedTokenKeepsItsCommaAndTheCursorPassesTheNextOne) {
    // Trace: past the colon come 0, then A,B without its quotes and with the blank before the
    // comma skipped, then 7. The failed "x" is consumed too, which leaves the cursor null.
    char text[] = "+COPS: 0, \"A,B\" ,7,x";
    char* cursor = text;
    ASSERT_EQ(at_skip_to_colon(&cursor), 0);
    int v = -1;
    ASSERT_EQ(at_next_int(&cursor, &v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_STREQ(at_next_token(&cursor), "A,B");
    ASSERT_EQ(at_next_int(&cursor, &v), 0);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(at_next_int(&cursor, &v), -1);  // "x" holds no digits
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(at_next_token(&cursor), nullptr);
    char plain[] = "no colon";
    cursor = plain;
    EXPECT_EQ(at_skip_to_colon(&cursor), -1);
    EXPECT_EQ(cursor, nullptr);
}

struct StateCase {
    const char* text;
    int creg;
    int euicc;
};

class States : public ::testing::TestWithParam<StateCase> {};

TEST_P(States, AreReadFromTheirAnswers) {
    // Two copies, because both functions take a writable pointer and the second must see the text
    // whole.
    std::string a = GetParam().text, b = GetParam().text;
    EXPECT_EQ(creg_registered(a.data()), GetParam().creg) << GetParam().text;
    EXPECT_EQ(euicc_state(b.data()), GetParam().euicc) << GetParam().text;
}

// For "+CREG: 2,5" the second number decides, and a missing one counts as not registered. For
// "+EUICC: 0,1" the first number is the state, and -1 means that none was read.
INSTANTIATE_TEST_SUITE_P(
    Answers, States,
    ::testing::Values(StateCase{"+CREG: 2,1,\"00C3\",\"1A\"", 1, -1},
                      StateCase{"+CREG: 2,5", 1, -1}, StateCase{"+CREG: 2,8", 1, -1},
                      StateCase{"+CREG: 2,2", 0, -1}, StateCase{"+CREG: 0,1", 0, -1},  // mode not 2
                      StateCase{"+CREG: 2", 0, -1}, StateCase{"+EUICC: 0,1", 0, 0},
                      StateCase{"+EUICC: 1", 0, 1}, StateCase{"+EUICC: ", 0, -1},
                      StateCase{"", 0, -1}));

}  // namespace

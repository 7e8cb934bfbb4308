// The adapter link seen by the adapter: the real library in its host process on the
// phone, commands written to its socket and events read back from it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adapter.hpp"
#include "faults/faults.hpp"

using namespace airphone_test;
using phone::Process;
using phone::Root;

namespace {

// The host logs this text in front of a command it runs. The tests wait for the whole log line and
// compare the texts behind the marker, so a command has to show up in the log byte for byte as it
// was written.
constexpr const char* kExecute = "--> Control to execute: ";
// `extra` goes in right behind the number and has to bring its own comma: command(2,
// R"(,"args":{})") gives {"groupId":"tstGrp","eventId":2,"args":{}}.
std::string command(int eventId, const std::string& extra = "") {
    return R"({"groupId":"tstGrp","eventId":)" + std::to_string(eventId) + extra + "}";
}

// Waits until the host has executed `text`, the last command written.
bool executed(Process& host, const std::string& text) {
    // wait_line gives an empty optional when the line does not come in time, which turns into
    // false here and fails the caller's ASSERT.
    return host.wait_line(std::string(kExecute) + text).has_value();
}

// One cutting case. Each entry of `writes` goes out in a socket write of its own, and `executed`
// lists the texts the host has to run, in order. The closing command is not listed, because the
// test adds it itself.
struct WriteCase {
    const char* label;
    std::vector<std::string> writes;
    std::vector<std::string> executed;
};
// gtest finds this overload by argument-dependent lookup and prints the label instead of the bytes
// of the struct.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.label; }

class CommandCutting : public ::testing::TestWithParam<WriteCase> {};

// Works with a closing command as a fence. Commands travel on one stream, so once the last one is
// in the log, whatever the host made of the earlier writes is there too, and the full list can be
// compared without a delay.
TEST_P(CommandCutting, HostExecutesExactlyTheObjectsWritten) {
    const auto& c = GetParam();
    Root root;
    Process host(root, host_argv());
    Adapter adapter(root);
    ASSERT_TRUE(adapter.connected());
    for (auto& w : c.writes) ASSERT_TRUE(adapter.write(w));
    const std::string end = command(999);
    ASSERT_TRUE(adapter.write(end));
    ASSERT_TRUE(executed(host, end));
    // Comparing the whole list, fence included, catches a command that is missing, doubled, out of
    // order or cut in the wrong place.
    auto want = c.executed;
    want.push_back(end);
    EXPECT_EQ(after_marker(host.lines(), kExecute), want);
}

// The shorter command is flat and 32 bytes long. The other holds a nested object and has 52, so a
// cut at the first closing brace would break it.
const std::string kA = command(1);
const std::string kB = command(2, R"(,"args":{"arg1":"x"})");

// The last argument turns each label into the test's name, so labels have to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandCutting,
    ::testing::Values(WriteCase{"BackToBack", {kA + kB + kA}, {kA, kB, kA}},
                      WriteCase{"ByteByByte",
                                [] {
                                    std::vector<std::string> w;
                                    // emplace_back(1, ch) builds a string of one character, so the
                                    // two commands go out as 84 writes of a single byte.
                                    for (char ch : kA + kB) w.emplace_back(1, ch);
                                    return w;
                                }(),
                                {kA, kB}},
                      WriteCase{"LeadingNewlines", {"\n\n" + kA + "\n", "\r\n" + kB}, {kA, kB}},
                      WriteCase{"NestedObjects",
                                {command(3, R"(,"args":{"arg1":{"x":{"y":1}}})")},
                                {command(3, R"(,"args":{"arg1":{"x":{"y":1}}})")}}),
    [](const auto& info) { return std::string(info.param.label); });

// One host serves a new adapter for each split point. Text left over from one link would end up in
// front of the next adapter's first command and spoil the list compared at the end.
TEST(CommandCutting, EverySplitPointOfTwoCommandsOverReconnectingAdapters) {
    Root root;
    Process host(root, host_argv());
    const std::string both = kA + kB;
    // The bounds keep both halves non-empty. With 32 + 52 = 84 bytes, `at` runs from 1 to 83,
    // which makes 83 adapters.
    for (size_t at = 1; at < both.size(); ++at) {
        Adapter adapter(root);
        ASSERT_TRUE(adapter.connected());
        // The number differs for each split, 1001 to 1083, so a log line from an earlier round
        // cannot satisfy this round's wait.
        const std::string mark = command(static_cast<int>(1000 + at));
        ASSERT_TRUE(adapter.write(both.substr(0, at)));
        // The mark shares a write with the second half, so the host also has to go on cutting
        // behind a command that it completed from two reads.
        ASSERT_TRUE(adapter.write(both.substr(at) + mark));
        ASSERT_TRUE(executed(host, mark)) << "split at " << at;
    }
    // Each adapter's commands were executed once each and in order.
    std::vector<std::string> want;
    for (size_t at = 1; at < both.size(); ++at) {
        want.push_back(kA);
        want.push_back(kB);
        want.push_back(command(static_cast<int>(1000 + at)));
    }
    EXPECT_EQ(after_marker(host.lines(), kExecute), want);
}

// Counting braces alone, the depth runs 1, 2, then 1 at the brace inside the string and 0 at the
// next one. That ends the object one brace early, so the piece does not parse, and a single
// closing brace is left in front of the good command.
TEST(CommandCutting, BraceInsideAStringSkipsTheBrokenTextAndGoesOn) {
    Root root;
    Process host(root, host_argv());
    Adapter adapter(root);
    ASSERT_TRUE(
        adapter.write(R"({"groupId":"tstGrp","eventId":5,"args":{"arg1":"se}cret"}})" + kA));
    // The good command stands behind the broken text, so the failure has been logged by the time
    // this line is seen, and the counts below are final.
    ASSERT_TRUE(executed(host, kA));
    EXPECT_EQ(host.count_lines("HandlerMsg: the Json input parse failed!"), 1u);
    // The text that did not parse is never logged.
    EXPECT_EQ(host.count_lines("se}"), 0u);
    // Both sides of the brace inside the string are looked for, so logging either piece of the
    // broken text would fail the test.
    EXPECT_EQ(host.count_lines("cret"), 0u);
}

TEST(CommandCutting, TextBehindANulByteNeverComesBackBehindALongerRead) {
    Root root;
    Process host(root, host_argv());
    Adapter adapter(root);
    // The read holds a command, a NUL and then a hidden command the NUL ends the text
    // before; the next, longer read lands over the start of what the first one left.
    const std::string first = command(1);
    // The filler sets the distance. The first command takes bytes 0 to 31, the NUL is byte 32, the
    // filler covers 33 to 92 and the hidden command begins at 93.
    const std::string hidden = std::string(60, 'q') + command(666);
    ASSERT_TRUE(adapter.write(first + std::string(1, '\0') + hidden));
    ASSERT_TRUE(executed(host, first));
    const std::string second = command(2, R"(,"args":{"arg1":")" + std::string(20, 'x') + "\"}");
    // These two checks guard the layout the test needs. The second command is 71 bytes long: more
    // than 33, so it covers the NUL, and less than 93, so it stops inside the filler. Stale bytes
    // behind it would then lead straight to the hidden command if a read were not ended at its own
    // length.
    ASSERT_GT(second.size(), first.size() + 1);
    ASSERT_LT(second.size(), first.size() + 1 + 60);
    ASSERT_TRUE(adapter.write(second));
    ASSERT_TRUE(executed(host, second));
    const std::string end = command(999);
    ASSERT_TRUE(adapter.write(end));
    ASSERT_TRUE(executed(host, end));
    // Command 666 is missing from the expected list, so running it at any point before the fence
    // fails here.
    EXPECT_EQ(after_marker(host.lines(), kExecute), (std::vector<std::string>{first, second, end}));
}

// Builds an object of exactly `len` bytes by padding its argument. The fixed parts take 48 and 3
// bytes, so 639 needs 588 padding characters. `len` must be at least 51, as the subtraction is
// unsigned.
std::string object_of(size_t len) {
    const std::string head = R"({"groupId":"tstGrp","eventId":7,"args":{"arg1":")";
    const std::string tail = "\"}}";
    return head + std::string(len - head.size() - tail.size(), 'p') + tail;
}

// This is the accepted side of the limit. The next test takes an object one byte longer and
// expects the link to be closed.
TEST(CommandLimit, WholeObjectOf639IsExecuted) {
    Root root;
    Process host(root, host_argv());
    Adapter adapter(root);
    const std::string big = object_of(639);
    ASSERT_TRUE(adapter.write(big));
    EXPECT_TRUE(executed(host, big));
}

TEST(CommandLimit, OverlongObjectClosesTheLinkAndTheNextAdapterStartsClean) {
    Root root;
    Process host(root, host_argv());
    {
        Adapter first(root);
        // Braces open but never close within the buffers; then more text until the
        // receive buffer is full too.
        ASSERT_TRUE(first.write(object_of(640)));
        // These braces only open, so no object can end in them and nothing lets the host empty its
        // buffers.
        ASSERT_TRUE(first.write(std::string(700, '{')));
        ASSERT_TRUE(first.wait_closed());
    }
    // The second adapter connects only after the host has logged that it gave up the first link,
    // so the two sessions do not overlap.
    ASSERT_TRUE(host.wait_line("Failed to read from socket, closing it..."));
    Adapter second(root);
    ASSERT_TRUE(second.write(kA));
    ASSERT_TRUE(executed(host, kA));
    // The only command in the log is the second adapter's: neither the overlong object nor a rest
    // of it was run.
    EXPECT_EQ(after_marker(host.lines(), kExecute), std::vector<std::string>{kA});
}

// A command the host has to refuse, with a piece of the log line that has to appear exactly once
// for it.
struct BadType {
    const char* label;
    std::string text;
    const char* log;
};
void PrintTo(const BadType& c, std::ostream* os) { *os << c.label; }

class WrongTypes : public ::testing::TestWithParam<BadType> {};

// The bad text and a good command share one write. Running the good one shows that the refusal
// dropped just the bad object and kept the bytes behind it.
TEST_P(WrongTypes, LoggedDroppedAndTheHostGoesOn) {
    const auto& c = GetParam();
    Root root;
    Process host(root, host_argv());
    Adapter adapter(root);
    ASSERT_TRUE(adapter.write(c.text + kA));
    ASSERT_TRUE(executed(host, kA));
    EXPECT_EQ(host.count_lines(c.log), 1u);
    EXPECT_TRUE(host.running());
}

// The first three cases fail on the type of a member the message itself needs. The next two get as
// far as the service, which refuses the argument list. A missing eventId counts as 0, which is why
// that case expects a complaint about event 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongTypes,
    ::testing::Values(
        BadType{"GroupIsNumber", R"({"groupId":5,"eventId":1})", "has members of a wrong type"},
        BadType{"EventIsText", R"({"groupId":"mtcSysGrp","eventId":"1"})",
                "has members of a wrong type"},
        BadType{"ArgsIsArray", R"({"groupId":"mtcSysGrp","eventId":1,"args":[1]})",
                "has members of a wrong type"},
        BadType{"ArgIsObject",
                R"({"groupId":"mtcSysGrp","eventId":1,"args":{"arg1":{},"arg2":"01"}})",
                "ServiceCtrl arg list of eventId: 1 is incorrect, skip it!"},
        BadType{"ArgsMissing", R"({"groupId":"mtcSysGrp","eventId":1})",
                "ServiceCtrl arg list of eventId: 1 is incorrect, skip it!"},
        BadType{"EventMissingIsZero", R"({"groupId":"mtcSysGrp"})",
                "ServiceCtrl eventId: 0 is not supported, skip it!"},
        BadType{"UnknownGroup", R"({"groupId":"mtcFooGrp","eventId":4})",
                "HandlerMsg: groupId=mtcFooGrp, eventId=4 is unknown!"}),
    [](const auto& info) { return std::string(info.param.label); });

// Makes `count` distinct events with ids from `first` upwards, each padded by `pad` characters to
// set its size. With a one-digit id an event is 60 + pad bytes long, so events(3, 100) gives three
// texts of 160 bytes.
std::vector<std::string> events(size_t count, size_t pad, int first = 0) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(R"({"groupId":"mtcCallGrp","eventId":)" +
                      std::to_string(first + static_cast<int>(i)) + R"(,"args":{"phone_num":")" +
                      std::string(pad, 'n') + "\"}}");
    return out;
}

// Events follow each other on the socket with nothing in between, so the expected stream is the
// plain concatenation.
std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (auto& t : texts) all += t;
    return all;
}

TEST(Events, WrittenBackToBackInPushOrder) {
    Root root;
    Process host(root, host_argv());
    Adapter adapter(root);
    ASSERT_TRUE(adapter.connected());
    const auto sent = events(50, 30);
    ASSERT_TRUE(host_send(root, kSendSocket, sent));
    ASSERT_TRUE(adapter.wait_raw(joined(sent).size()));
    EXPECT_EQ(adapter.raw(), joined(sent));
}

TEST(Events, QueuedWhileNoAdapterAndDeliveredToTheNextOne) {
    Root root;
    Process host(root, host_argv());
    const auto early = events(20, 10);
    ASSERT_TRUE(host_send(root, kSendSocket, early));
    // This line is on the host program's own output, not in the log. Waiting for it before
    // connecting makes sure that all 20 texts were handed over while no adapter was there.
    ASSERT_TRUE(host.wait_out_line("airhost: handed 20"));
    {
        Adapter first(root);
        ASSERT_TRUE(first.wait_raw(joined(early).size()));
        EXPECT_EQ(first.raw(), joined(early));
    }
    // Sending the later events only after the old link is closed keeps them from being written to
    // an adapter that has gone.
    ASSERT_TRUE(host.wait_line("Failed to read from socket, closing it..."));
    const auto later = events(5, 10, 100);
    ASSERT_TRUE(host_send(root, kSendSocket, later));
    Adapter second(root);
    ASSERT_TRUE(second.wait_raw(joined(later).size()));
    // Equality also shows that texts the first adapter has taken are not sent again.
    EXPECT_EQ(second.raw(), joined(later));
}

TEST(Events, SlowAdapterNeverBlocksCommandsAndGetsEveryTextWhole) {
    Root root;
    Process host(root, host_argv());
    Adapter adapter(root);
    ASSERT_TRUE(adapter.connected());
    // Far more than the socket holds while the adapter does not read.
    const auto sent = events(600, 1000);
    ASSERT_TRUE(host_send(root, kSendSocket, sent));
    ASSERT_TRUE(host.wait_out_line("airhost: handed 600"));
    // The adapter has not read anything yet, so the host can run this only if a stalled write does
    // not hold up the reading of commands.
    ASSERT_TRUE(adapter.write(kA));
    ASSERT_TRUE(executed(host, kA));
    ASSERT_TRUE(adapter.wait_raw(joined(sent).size(), phone::Duration(20000)));
    EXPECT_EQ(adapter.raw(), joined(sent));
}

TEST(Events, AdapterThatVanishesMidStreamNeitherKillsTheHostNorCutsTexts) {
    Root root;
    Process host(root, host_argv());
    {
        Adapter leaving(root);
        ASSERT_TRUE(leaving.connected());
        ASSERT_TRUE(host.wait_line("Setup connection is done!"));
        ASSERT_TRUE(host_send(root, kSendSocket, events(400, 1000)));
        ASSERT_TRUE(host.wait_out_line("airhost: handed 400"));
    }  // closed without reading
    ASSERT_TRUE(host.wait_line("Failed to read from socket, closing it..."));
    // Ids from 1000 keep these apart from the first batch, whose ids are 0 to 399.
    const auto later = events(3, 10, 1000);
    ASSERT_TRUE(host_send(root, kSendSocket, later));
    Adapter next(root);
    ASSERT_TRUE(next.connected());
    // Whatever the first adapter did not take comes whole, in order, before the new texts.
    std::vector<std::string> got;
    // Ends at the last new text, or after ten seconds without an event, in which case the checks
    // below report what is missing.
    while (auto e = next.next_event(phone::Duration(10000))) {
        got.push_back(*e);
        if (*e == later.back()) break;
    }
    // Guards the `got.end() - 3` in the next check.
    ASSERT_GE(got.size(), later.size());
    EXPECT_EQ(std::vector<std::string>(got.end() - 3, got.end()), later);
    const auto all = events(400, 1000);
    // Adding 3 on the left avoids an unsigned subtraction. A text cut by the lost link would equal
    // none of the originals.
    for (size_t i = 0; i + 3 < got.size(); ++i)
        EXPECT_NE(std::find(all.begin(), all.end(), got[i]), all.end()) << "cut text " << i;
    EXPECT_TRUE(host.running());
}

TEST(Events, ASecondSetMsgHandlerStillWritesEveryTextOnceInOrder) {
    Root root;
    auto argv = host_argv();
    argv.insert(argv.end(), {"--handler-calls", "2"});
    Process host(root, argv);
    Adapter adapter(root);
    ASSERT_TRUE(adapter.connected());
    ASSERT_TRUE(host.wait_line("Setup connection is done!"));
    const auto sent = events(400, 200);
    ASSERT_TRUE(host_send(root, kSendSocket, sent));
    ASSERT_TRUE(host.wait_out_line("airhost: handed 400"));
    const std::string marker = R"({"groupId":"tstGrp","eventId":0})";
    ASSERT_TRUE(host_send(root, kSendSocket, {marker}));
    const std::string want = joined(sent) + marker;
    // One byte more than expected is asked for, so on success this wait runs out after 3 s. That
    // is why its result is not checked.
    adapter.wait_raw(want.size() + 1, phone::Duration(3000));  // anything written twice
    EXPECT_EQ(adapter.raw().size(), want.size());
    // EXPECT_TRUE on the comparison keeps a failure from printing about 100 KB of text twice.
    EXPECT_TRUE(adapter.raw() == want);
}

TEST(Events, WithNoAdapterThe1024thTextIsKeptTheRestDroppedAndCountedOnce) {
    Root root;
    Process host(root, host_argv());
    const auto sent = events(1030, 10);
    ASSERT_TRUE(host_send(root, kSendSocket, sent));
    ASSERT_TRUE(host.wait_out_line("airhost: handed 1030"));
    // The log is read on a thread of its own: wait for the line, then count.
    ASSERT_TRUE(host.wait_line("the send queue is full"));
    Adapter adapter(root);
    // Of 1030 texts the first 1024 stay, which leaves the 6 that the log line below has to count.
    const std::vector<std::string> kept(sent.begin(), sent.begin() + 1024);
    ASSERT_TRUE(adapter.wait_raw(joined(kept).size()));
    ASSERT_TRUE(host.wait_line("6 texts were dropped while it was full"));
    const std::string marker = R"({"groupId":"tstGrp","eventId":0})";
    // A text sent after the queue has drained has to arrive right behind the kept ones: the queue
    // takes texts again, and none of the dropped ones turns up in between.
    ASSERT_TRUE(host_send(root, kSendSocket, {marker}));
    ASSERT_TRUE(adapter.wait_raw(joined(kept).size() + marker.size()));
    EXPECT_TRUE(adapter.raw() == joined(kept) + marker);
    EXPECT_EQ(host.count_lines("the send queue is full"), 1u);
    EXPECT_EQ(host.count_lines("PushBuffer failed to push"), 0u);
}

TEST(Events, AdapterThatPausesReadingUnderTheWriteWaitGetsEveryTextWhole) {
    Root root;
    Process host(root, host_argv());
    Adapter adapter(root);
    ASSERT_TRUE(adapter.connected());
    ASSERT_TRUE(host.wait_line("Setup connection is done!"));
    const auto sent = events(300, 1000);
    ASSERT_TRUE(host_send(root, kSendSocket, sent));
    ASSERT_TRUE(host.wait_out_line("airhost: handed 300"));
    // The adapter is busy elsewhere for a few seconds, well inside the library's wait.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    ASSERT_TRUE(adapter.wait_raw(joined(sent).size(), phone::Duration(20000)));
    EXPECT_TRUE(adapter.raw() == joined(sent));
    EXPECT_EQ(host.count_lines("unexpected error on write"), 0u);
}

// The host with its adapter link cut after `limit` bytes (the adapter has stopped reading
// for longer than the library waits) until kResume exists; the write that carries `hold`
// is held for 3 s.
constexpr const char* kFaults = "/data/faults.log";
constexpr const char* kResume = "/data/resume";
phone::Options cut_link(long limit, const std::string& hold = "") {
    faults::Request request;
    request.record = kFaults;
    request.socket = kAdapterSocket;
    request.send_limit = limit;
    request.resume = kResume;
    request.hold = hold;
    request.hold_ms = 3000;
    phone::Options options;
    // The faults reach the host through the environment it is started with, so they have to be
    // settled before the Process is created. Only kResume can be changed later, by creating the
    // file.
    options.env = faults::environment(request);
    return options;
}
// Polls the fault record until one line equals `line` in full, and gives false when it does not
// come in time.
bool recorded(const Root& root, const std::string& line) {
    return phone::wait_until([&] {
        const auto lines = faults::record(root.host(kFaults));
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
}

TEST(Events, AdapterThatStopsBetweenTwoTextsPastTheWriteWaitKeepsItsLink) {
    Root root;
    const auto sent = events(3, 100);
    // The limit is the length of the first text, 160 of 480 bytes, so the stall falls exactly
    // between two texts.
    Process host(root, host_argv(), cut_link(static_cast<long>(sent[0].size())));
    // Queued while no adapter is there, the texts go out in one write, which stops
    // exactly at the end of the first.
    ASSERT_TRUE(host_send(root, kSendSocket, sent));
    ASSERT_TRUE(host.wait_out_line("airhost: handed 3"));
    Adapter adapter(root);
    ASSERT_TRUE(recorded(root, std::string("stall ") + kAdapterSocket));
    ASSERT_TRUE(adapter.wait_raw(sent[0].size()));
    // Creating the file lifts the limit. It comes after the stall was recorded, so the write has
    // really stopped by then.
    root.write_file(kResume, "");
    ASSERT_TRUE(adapter.wait_raw(joined(sent).size()));
    EXPECT_EQ(adapter.raw(), joined(sent));
    EXPECT_EQ(host.count_lines("unexpected error on write"), 0u);
}

TEST(Events, ABrokenOldLinkNeverTouchesTheAdapterThatReplacedIt) {
    Root root;
    const auto sent = events(1, 2000);
    // The first adapter stops reading inside the text: the library gives its link up, and
    // is held between saying so and ending that link.
    const std::string hold = "unexpected error on write errno:11";
    // A limit of 100 bytes lies well inside the one text of 2060 bytes, unlike the stall between
    // two texts above.
    Process host(root, host_argv(), cut_link(100, hold));
    ASSERT_TRUE(host_send(root, kSendSocket, sent));
    ASSERT_TRUE(host.wait_out_line("airhost: handed 1"));
    // Held by pointer so that the test can close this adapter in the middle, while the library is
    // still being held.
    auto first = std::make_unique<Adapter>(root);
    ASSERT_TRUE(recorded(root, "hold " + hold));
    // Meanwhile that adapter goes and the next one comes.
    first.reset();
    // The limit has to be lifted before the next adapter connects, or its link would be stalled as
    // well.
    root.write_file(kResume, "");
    Adapter next(root);
    ASSERT_TRUE(next.connected());
    // Once the release is recorded, the library goes on to end the old link while the new one is
    // already up, which is the moment this test is about.
    ASSERT_TRUE(recorded(root, "release " + hold));
    // The text comes whole to the new adapter, whose link stays up.
    ASSERT_TRUE(next.wait_raw(sent[0].size()));
    EXPECT_EQ(next.raw(), sent[0]);
    // A second text, sent after the old link's end, shows that the new link still carries events.
    const auto later = events(1, 10, 7);
    ASSERT_TRUE(host_send(root, kSendSocket, later));
    ASSERT_TRUE(next.wait_raw(sent[0].size() + later[0].size()));
    EXPECT_EQ(next.raw(), sent[0] + later[0]);
}

// The host is started for a single session, so the adapter's leaving is what makes it stop and
// exit with 0.
TEST(Host, StopsAfterItsSessions) {
    Root root;
    Process host(root, host_argv(1));
    {
        Adapter adapter(root);
        ASSERT_TRUE(adapter.write(kA));
        ASSERT_TRUE(executed(host, kA));
    }
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_TRUE(host.wait_out_line("airhost: stopped"));
}

}  // namespace

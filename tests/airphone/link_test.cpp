// The adapter link seen by the adapter: the real library in its host process on the
// phone, commands written to its socket and events read back from it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adapter.hpp"

using namespace airphone_test;
using phone::Process;
using phone::Root;

namespace {

constexpr const char* kExecute = "--> Control to execute: ";
std::string command(int eventId, const std::string& extra = "") {
    return R"({"groupId":"tstGrp","eventId":)" + std::to_string(eventId) + extra + "}";
}

// Waits until the host has executed `text`, the last command written.
bool executed(Process& host, const std::string& text) {
    return host.wait_line(std::string(kExecute) + text).has_value();
}

struct WriteCase {
    const char* label;
    std::vector<std::string> writes;
    std::vector<std::string> executed;
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.label; }

class CommandCutting : public ::testing::TestWithParam<WriteCase> {};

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
    auto want = c.executed;
    want.push_back(end);
    EXPECT_EQ(after_marker(host.lines(), kExecute), want);
}

const std::string kA = command(1);
const std::string kB = command(2, R"(,"args":{"arg1":"x"})");

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandCutting,
    ::testing::Values(WriteCase{"BackToBack", {kA + kB + kA}, {kA, kB, kA}},
                      WriteCase{"ByteByByte",
                                [] {
                                    std::vector<std::string> w;
                                    for (char ch : kA + kB) w.emplace_back(1, ch);
                                    return w;
                                }(),
                                {kA, kB}},
                      WriteCase{"LeadingNewlines", {"\n\n" + kA + "\n", "\r\n" + kB}, {kA, kB}},
                      WriteCase{"NestedObjects",
                                {command(3, R"(,"args":{"arg1":{"x":{"y":1}}})")},
                                {command(3, R"(,"args":{"arg1":{"x":{"y":1}}})")}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CommandCutting, EverySplitPointOfTwoCommandsOverReconnectingAdapters) {
    Root root;
    Process host(root, host_argv());
    const std::string both = kA + kB;
    for (size_t at = 1; at < both.size(); ++at) {
        Adapter adapter(root);
        ASSERT_TRUE(adapter.connected());
        const std::string mark = command(static_cast<int>(1000 + at));
        ASSERT_TRUE(adapter.write(both.substr(0, at)));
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

TEST(CommandCutting, BraceInsideAStringSkipsTheBrokenTextAndGoesOn) {
    Root root;
    Process host(root, host_argv());
    Adapter adapter(root);
    ASSERT_TRUE(
        adapter.write(R"({"groupId":"tstGrp","eventId":5,"args":{"arg1":"se}cret"}})" + kA));
    ASSERT_TRUE(executed(host, kA));
    EXPECT_EQ(host.count_lines("HandlerMsg: the Json input parse failed!"), 1u);
    // The text that did not parse is never logged.
    EXPECT_EQ(host.count_lines("se}"), 0u);
    EXPECT_EQ(host.count_lines("cret"), 0u);
}

std::string object_of(size_t len) {
    const std::string head = R"({"groupId":"tstGrp","eventId":7,"args":{"arg1":")";
    const std::string tail = "\"}}";
    return head + std::string(len - head.size() - tail.size(), 'p') + tail;
}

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
        ASSERT_TRUE(first.write(std::string(700, '{')));
        ASSERT_TRUE(first.wait_closed());
    }
    ASSERT_TRUE(host.wait_line("Failed to read from socket, closing it..."));
    Adapter second(root);
    ASSERT_TRUE(second.write(kA));
    ASSERT_TRUE(executed(host, kA));
    EXPECT_EQ(after_marker(host.lines(), kExecute), std::vector<std::string>{kA});
}

struct BadType {
    const char* label;
    std::string text;
    const char* log;
};
void PrintTo(const BadType& c, std::ostream* os) { *os << c.label; }

class WrongTypes : public ::testing::TestWithParam<BadType> {};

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

std::vector<std::string> events(size_t count, size_t pad, int first = 0) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(R"({"groupId":"mtcCallGrp","eventId":)" +
                      std::to_string(first + static_cast<int>(i)) + R"(,"args":{"phone_num":")" +
                      std::string(pad, 'n') + "\"}}");
    return out;
}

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
    ASSERT_TRUE(host.wait_out_line("airhost: handed 20"));
    {
        Adapter first(root);
        ASSERT_TRUE(first.wait_raw(joined(early).size()));
        EXPECT_EQ(first.raw(), joined(early));
    }
    ASSERT_TRUE(host.wait_line("Failed to read from socket, closing it..."));
    const auto later = events(5, 10, 100);
    ASSERT_TRUE(host_send(root, kSendSocket, later));
    Adapter second(root);
    ASSERT_TRUE(second.wait_raw(joined(later).size()));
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
    const auto later = events(3, 10, 1000);
    ASSERT_TRUE(host_send(root, kSendSocket, later));
    Adapter next(root);
    ASSERT_TRUE(next.connected());
    // Whatever the first adapter did not take comes whole, in order, before the new texts.
    std::vector<std::string> got;
    while (auto e = next.next_event(phone::Duration(10000))) {
        got.push_back(*e);
        if (*e == later.back()) break;
    }
    ASSERT_GE(got.size(), later.size());
    EXPECT_EQ(std::vector<std::string>(got.end() - 3, got.end()), later);
    const auto all = events(400, 1000);
    for (size_t i = 0; i + 3 < got.size(); ++i)
        EXPECT_NE(std::find(all.begin(), all.end(), got[i]), all.end()) << "cut text " << i;
    EXPECT_TRUE(host.running());
}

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

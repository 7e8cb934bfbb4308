// The brace cutter and its two buffers, fed read by read as the read loop feeds them: a
// read takes at most the receive buffer's free room, and a read of length 0 closes the link.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "VowifiMsgHandler.h"

using zelk_vowifi::VowifiMsgHandler;

namespace {

class Collector : public VowifiMsgHandler {
  public:
    void HandlerMsg() override {
        std::string s;
        while (GetNextCmd(s)) cut.push_back(s);
        ClearBuffer();
    }
    // Delivers one arrival of bytes the way the read loop does; false once a read would
    // have length 0 (the link closes).
    bool arrive(const std::string& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            BufferLock();
            const int room = GetRecvMaxSize();
            const size_t take = std::min(static_cast<size_t>(room), bytes.size() - at);
            std::memcpy(GetRecvBuffer(), bytes.data() + at, take);
            RecvDone(static_cast<int>(take));
            BufferUnlock();
            if (take == 0) return false;
            at += take;
            while (AppendBuffer()) HandlerMsg();
        }
        return true;
    }
    std::vector<std::string> cut;
};

// An object of exactly `len` characters.
std::string object(size_t len, char fill = 'x') {
    const std::string head = "{\"a\":\"";
    const std::string tail = "\"}";
    return head + std::string(len - head.size() - tail.size(), fill) + tail;
}

struct CutCase {
    const char* label;
    std::vector<std::string> arrivals;
    std::vector<std::string> cut;
    bool closed;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.label; }

class Framing : public ::testing::TestWithParam<CutCase> {};

TEST_P(Framing, CutsObjectsAsTheyArrive) {
    const auto& c = GetParam();
    Collector h;
    bool open = true;
    for (auto& a : c.arrivals) {
        open = h.arrive(a);
        if (!open) break;
    }
    EXPECT_EQ(h.cut, c.cut);
    EXPECT_EQ(!open, c.closed);
}

const std::string k614 = object(614);
const std::string k639 = object(639);
const std::string k640 = object(640);

INSTANTIATE_TEST_SUITE_P(
    Cases, Framing,
    ::testing::Values(
        CutCase{"TwoInOneRead", {R"({"e":1}{"e":2})"}, {R"({"e":1})", R"({"e":2})"}, false},
        CutCase{
            "SplitOverThreeReads", {R"({"e":)", R"({"n":1})", R"(})"}, {R"({"e":{"n":1}})"}, false},
        CutCase{"LeadingNewlines",
                {"\n\n{\"e\":1}\n", "\n{\"e\":2}"},
                {R"({"e":1})", R"({"e":2})"},
                false},
        CutCase{"BraceInStringEndsEarly",
                {R"({"s":"a}b"}{"e":2})"},
                {R"({"s":"a})", R"({"e":2})"},
                false},
        CutCase{"NestedBraces", {R"({"a":{"b":{"c":1}}}x)"}, {R"({"a":{"b":{"c":1}}})"}, false},
        CutCase{"NulEndsTheText",
                {std::string("{\"e\":1}\0{\"e\":2}", 15), "{\"e\":3}"},
                {R"({"e":1})", R"({"e":3})"},
                false},
        CutCase{"Whole639", {k639}, {k639}, false},
        CutCase{"Whole614SplitAt600", {k614.substr(0, 600), k614.substr(600)}, {k614}, false},
        CutCase{"After25HeldSplitAt615",
                {std::string(25, ' ') + k614.substr(0, 590), k614.substr(590)},
                {},
                false},
        CutCase{"Over639NeverHandedOver", {k640}, {}, false},
        CutCase{"Over639ThenMoreCloses", {k640, std::string(639, ' ')}, {}, true}),
    [](const auto& info) { return std::string(info.param.label); });

// However an object of up to 614 characters is split into two arrivals, it is cut once.
TEST(Framing, EverySplitOfA614CharacterObject) {
    for (size_t at = 1; at < k614.size(); ++at) {
        Collector h;
        ASSERT_TRUE(h.arrive(k614.substr(0, at)));
        ASSERT_TRUE(h.arrive(k614.substr(at) + R"({"e":2})"));
        ASSERT_EQ(h.cut, (std::vector<std::string>{k614, R"({"e":2})"})) << "split at " << at;
    }
}

TEST(Framing, ResetForgetsAWedgedObject) {
    Collector h;
    ASSERT_TRUE(h.arrive(k640));
    ASSERT_TRUE(h.arrive(R"({"e":1})"));
    EXPECT_TRUE(h.cut.empty());
    h.ResetBuffers();
    ASSERT_TRUE(h.arrive(R"({"e":2})"));
    EXPECT_EQ(h.cut, std::vector<std::string>{R"({"e":2})"});
}

// The receive side (under the buffer lock, as the read loop holds it) and the cutting side on
// two threads: every object arrives once, whole and in order.
TEST(Framing, ReadsAndCutsOnTwoThreadsKeepEveryObject) {
    Collector h;
    std::vector<std::string> sent;
    for (int i = 0; i < 3000; ++i) sent.push_back(R"({"n":)" + std::to_string(i) + "}");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::thread reader([&] {
        for (const std::string& text : sent) {
            for (;;) {
                h.BufferLock();
                const bool fits = h.GetRecvMaxSize() >= static_cast<int>(text.size());
                if (fits) {
                    std::memcpy(h.GetRecvBuffer(), text.data(), text.size());
                    h.RecvDone(static_cast<int>(text.size()));
                }
                h.BufferUnlock();
                if (fits || std::chrono::steady_clock::now() > deadline) break;
                std::this_thread::yield();
            }
        }
    });
    while (h.cut.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
        if (!h.AppendBuffer()) std::this_thread::yield();
        h.HandlerMsg();
    }
    reader.join();
    EXPECT_EQ(h.cut, sent);
}

}  // namespace

// Cutting frames out of a byte stream and framing payloads.
#include "codec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using updater::codec::FrameCodec;
using updater::codec::ReadBuffer;

namespace {

// Frames through the codec under test, so the tests that decode rely on the first test's check of
// the exact bytes.
std::string frame(const std::string& payload) {
    std::string out;
    EXPECT_TRUE(FrameCodec().encode(payload, out));
    return out;
}

const std::string kPing = R"({"name":"ping_pong","id":7,"data":{"what":3}})";

}  // namespace

TEST(FrameCodec, EncodesBigEndianLengthThenPayload) {
    ASSERT_EQ(kPing.size(), 45u);
    // The explicit length 4 is needed, since the text would otherwise end at its first zero byte.
    EXPECT_EQ(frame(kPing), std::string("\x00\x00\x00\x2D", 4) + kPing);
    // The size comes to 9060 + 256 = 9316, or 0x2464, so the prefix is 00 00 24 64 and two
    // differing bytes show their order.
    std::string big(0x01020304 % 100000 + 256, 'x');
    const std::string f = frame(big);
    const auto n = big.size();
    EXPECT_EQ(f.substr(0, 4), (std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                                           static_cast<char>(n >> 8), static_cast<char>(n)}));
}

// Every way of splitting two frames into reads gives the same two payloads in order.
TEST(FrameCodec, FramesSplitAnywhereDecodeOnceCompleteAndInOrder) {
    const std::string second = R"({"x":[1,2,3]})";
    // 49 + 17 + 4 = 70 bytes. The last frame is only a zero length and must decode as an empty
    // payload, not as nothing.
    const std::string stream = frame(kPing) + frame(second) + frame("");
    for (size_t cut1 = 0; cut1 <= stream.size(); ++cut1) {
        // Steps of 7 keep the number of runs down. Equal cuts make the middle read empty.
        for (size_t cut2 = cut1; cut2 <= stream.size(); cut2 += 7) {
            ReadBuffer buf;
            std::vector<std::string> got;
            for (auto [from, to] : {std::pair{size_t{0}, cut1}, std::pair{cut1, cut2},
                                    std::pair{cut2, stream.size()}}) {
                // One read can complete several frames, so decoding repeats until nothing comes.
                // Each call uses a new codec, so an unfinished frame has to survive in `buf`
                // alone.
                buf.append(stream.data() + from, to - from);
                while (auto p = FrameCodec().decode(buf)) got.push_back(*p);
            }
            ASSERT_EQ(got, (std::vector<std::string>{kPing, second, ""})) << cut1 << "/" << cut2;
            EXPECT_TRUE(buf.empty());
        }
    }
}

TEST(FrameCodec, HugeLengthWaitsWithoutReservingAndBytesAfterAFrameStay) {
    ReadBuffer buf;
    const std::string head("\xFF\xFF\xFF\xFF", 4);
    buf.append(head.data(), head.size());
    // Only the length has arrived, so nothing is decoded and its 4 bytes must stay in the buffer.
    EXPECT_FALSE(FrameCodec().decode(buf));
    EXPECT_EQ(buf.size(), 4u);

    ReadBuffer two;
    const std::string s = frame("ab") + std::string("\x00\x00", 2);
    two.append(s.data(), s.size());
    EXPECT_EQ(FrameCodec().decode(two), "ab");
    EXPECT_FALSE(FrameCodec().decode(two));
    EXPECT_EQ(two.size(), 2u);
}

TEST(FrameCodec, ManySmallFramesInOneLargeRead) {
    std::string stream;
    for (int i = 0; i < 20000; ++i) stream += frame(std::to_string(i));
    ReadBuffer buf;
    buf.append(stream.data(), stream.size());
    // ASSERT stops at the first wrong frame, where EXPECT could report thousands.
    for (int i = 0; i < 20000; ++i) ASSERT_EQ(FrameCodec().decode(buf), std::to_string(i));
    EXPECT_TRUE(buf.empty());
}

// The frame codec, the CRC, the gathering of frames and the PC write rule, in-process.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "diag/eng_diag_frame.h"
#include "diag/eng_pc_channel.h"
#include "diag/eng_vlog.h"
#include "eng_pcclient.h"
#include "harness.hpp"

using pelto_test::Bytes;

namespace {

// A literal passed here becomes a string_view first, which ends at its first zero byte, so this
// suits text and bytes without zeros.
std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
// The length is explicit, so zero bytes inside the buffer stay part of the string that gets
// compared.
Bytes str_of(const uint8_t* p, size_t n) { return Bytes(reinterpret_cast<const char*>(p), n); }

struct EscapeCase {
    const char* label;
    Bytes plain;
    Bytes escaped;
};
// GoogleTest finds this by argument lookup and prints the label, where it would otherwise dump the
// raw bytes of the case.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.label; }

class Escaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escaping, EncodeDecodeAndFrame) {
    const auto& c = GetParam();
    // Encoding happens in place and can double the message, so the buffer has room for that. The
    // two extra bytes keep it non-empty for the Empty case.
    std::vector<uint8_t> buf(2 * c.plain.size() + 2);
    std::memcpy(buf.data(), c.plain.data(), c.plain.size());
    const int n = eng_diag_encode7d7e(buf.data(), static_cast<int>(c.plain.size()));
    EXPECT_EQ(str_of(buf.data(), static_cast<size_t>(n)), c.escaped);
    // The decoder returns how many bytes it took out, not the new length. For the Flag case n is
    // 4, one byte is removed and 3 remain.
    const int removed = eng_diag_decode7d7e(buf.data(), n);
    EXPECT_EQ(str_of(buf.data(), static_cast<size_t>(n - removed)), c.plain);

    // The frame is built from the untouched plain bytes into a second buffer, so this check does
    // not depend on the in-place round trip above.
    std::vector<uint8_t> out(
        static_cast<size_t>(eng_diag_frame_cap(static_cast<int>(c.plain.size()))));
    const int len =
        eng_diag_build_frame(out.data(), reinterpret_cast<const uint8_t*>(c.plain.data()),
                             static_cast<int>(c.plain.size()));
    EXPECT_EQ(str_of(out.data(), static_cast<size_t>(len)), "\x7E" + c.escaped + "\x7E");
}

// A special byte becomes 0x7D followed by itself ^ 0x20: 0x7E gives 7D 5E and 0x7D gives 7D 5D.
// LookAlikes holds those second bytes and the neighbours 0x7C and 0x7F, which must pass unchanged.
// The literals are cut before "b" because a hex escape would take it as another digit.
INSTANTIATE_TEST_SUITE_P(Cases, Escaping,
                         ::testing::Values(EscapeCase{"Plain", "abc", "abc"},
                                           EscapeCase{"Flag",
                                                      Bytes("a\x7E"
                                                            "b"),
                                                      Bytes("a\x7D\x5E"
                                                            "b")},
                                           EscapeCase{"Escape", Bytes("\x7D"), Bytes("\x7D\x5D")},
                                           EscapeCase{"Both", Bytes("\x7E\x7D\x7E"),
                                                      Bytes("\x7D\x5E\x7D\x5D\x7D\x5E")},
                                           EscapeCase{"LookAlikes", Bytes("\x5E\x5D\x7C\x7F"),
                                                      Bytes("\x5E\x5D\x7C\x7F")},
                                           EscapeCase{"Empty", Bytes(), Bytes()}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Escaping, RandomBuffersRoundTripAndWorstCaseFits) {
    // The seed is fixed, so a failing buffer comes back the same on the next run.
    std::mt19937 rng(7);
    // The sizes cover a single byte, one less than a 64-byte step, a whole number of steps, and a
    // length that does not fit in 16 bits.
    for (size_t size : {1u, 63u, 4096u, 70000u}) {
        Bytes plain(size, '\0');
        // About a quarter of the bytes are forced to be flags. The rest take any value, so escapes
        // and further flags turn up among them too.
        for (auto& ch : plain) ch = static_cast<char>(rng() % 4 == 0 ? 0x7E : rng());
        std::vector<uint8_t> buf(2 * size);
        std::memcpy(buf.data(), plain.data(), size);
        const int n = eng_diag_encode7d7e(buf.data(), static_cast<int>(size));
        EXPECT_EQ(str_of(buf.data(), static_cast<size_t>(n)), pelto_test::escape(plain));
        EXPECT_EQ(n - eng_diag_decode7d7e(buf.data(), n), static_cast<int>(size));
        EXPECT_EQ(str_of(buf.data(), size), plain);
    }
    // All flags: the frame needs exactly 2n + 2 bytes.
    const Bytes flags(100, '\x7E');
    // Each of the 100 flags takes two bytes and the two delimiters add 2, which gives the 202
    // expected below.
    std::vector<uint8_t> out(static_cast<size_t>(eng_diag_frame_cap(100)));
    EXPECT_EQ(eng_diag_build_frame(out.data(), reinterpret_cast<const uint8_t*>(flags.data()), 100),
              202);
}

TEST(Escaping, LoneEscapeAtTheEndIsKept) {
    // The byte after the three is known: undoing the escape with it would give 0x7E.
    auto buf = bytes_of("ab\x7D\x5E");
    // Only three of the four bytes belong to the input, so the final 0x7D has no partner and
    // nothing may be removed. The next check compares all four bytes, so the one past the given
    // length must also be untouched.
    EXPECT_EQ(eng_diag_decode7d7e(buf.data(), 3), 0);
    EXPECT_EQ(str_of(buf.data(), 4), "ab\x7D\x5E");
}

// How often a flag or an escape comes up: one in `one_in` bytes, or every byte when 1.
struct Density {
    const char* label;
    // Used as a divisor, so it must not be zero. With 1 the remainder is 0 for each byte, which
    // makes them all special.
    unsigned one_in;
};
void PrintTo(const Density& d, std::ostream* os) { *os << d.label; }

class EscapingDensity : public ::testing::TestWithParam<Density> {};

// Every length up to several of the codec's 64-byte steps, special bytes alone, in runs and
// filling whole steps: escaping, framing and unescaping agree with the byte-by-byte rule,
// and the frame fits its worst-case size exactly.
TEST_P(EscapingDensity, AgreesWithTheByteByByteRule) {
    std::mt19937 rng(7);
    const unsigned one_in = GetParam().one_in;
    // The last length, 599, is nine full 64-byte steps plus 23 bytes, so each possible remainder
    // is met several times, as is the empty message.
    for (size_t n = 0; n < 600; ++n) {
        Bytes plain(n, '\0');
        for (auto& c : plain) {
            const unsigned r = rng() % one_in;
            // A special byte is a flag or an escape with equal chance. The others are taken modulo
            // 0x7D, so they reach 0x7C at most and cannot add special bytes by accident.
            c = static_cast<char>(r == 0 ? (rng() % 2 == 0 ? 0x7E : 0x7D) : rng() % 0x7D);
        }
        const Bytes want = pelto_test::escape(plain);
        // The eight spare bytes give the buffer storage even when n is 0.
        std::vector<uint8_t> buf(2 * n + 8, 0xAA);
        std::memcpy(buf.data(), plain.data(), n);
        const int escaped = eng_diag_encode7d7e(buf.data(), static_cast<int>(n));
        ASSERT_EQ(str_of(buf.data(), static_cast<size_t>(escaped)), want) << n << " bytes";
        // Message and frame buffers of their exact sizes: a read or write past either fails.
        const std::vector<uint8_t> message(plain.begin(), plain.end());
        // At n = 0 the message pointer may be null, and the builder must still give a frame of
        // just the two flags.
        std::vector<uint8_t> frame(static_cast<size_t>(eng_diag_frame_cap(static_cast<int>(n))));
        const int framed = eng_diag_build_frame(frame.data(), message.data(), static_cast<int>(n));
        ASSERT_EQ(str_of(frame.data(), static_cast<size_t>(framed)), "\x7E" + want + "\x7E")
            << n << " bytes";
        // This undoes the escaping done in the same buffer above, so it needs the escaped length,
        // not n.
        const int removed = eng_diag_decode7d7e(buf.data(), escaped);
        ASSERT_EQ(str_of(buf.data(), static_cast<size_t>(escaped - removed)), plain) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EscapingDensity,
                         ::testing::Values(Density{"AllSpecial", 1}, Density{"Dense", 4},
                                           Density{"OnePerStep", 64}, Density{"Rare", 300}),
                         [](const auto& info) { return std::string(info.param.label); });

// Where the special bytes of an n-byte message are; places past the message are left out.
struct Placement {
    const char* label;
    // A plain function pointer, so the lambdas given for it cannot capture anything. The places
    // may come in any order and may repeat.
    std::vector<size_t> (*at)(size_t n);
};
void PrintTo(const Placement& p, std::ostream* os) { *os << p.label; }

class EscapingInPlace : public ::testing::TestWithParam<Placement> {};

// Escaping in place in a buffer of exactly twice the message (a read or write past it fails),
// at every length over several 64-byte steps and a few long ones: the result agrees with the
// byte-by-byte rule wherever the first special byte is and wherever the others fall against
// the steps counted back from the end.
TEST_P(EscapingInPlace, AgreesWithTheByteByByteRule) {
    std::mt19937 rng(3);
    std::vector<size_t> lengths;
    // 300 bytes is four full steps plus 44. The longer lengths sit just below, at and just above
    // 64 full steps, and 4173 is 65 steps plus 13.
    for (size_t n = 1; n <= 300; ++n) lengths.push_back(n);
    for (size_t n : {4095u, 4096u, 4097u, 4173u}) lengths.push_back(n);
    for (size_t n : lengths) {
        Bytes plain(n, '\0');
        // The filler stays below 0x7D, so the places set next are the only special bytes in the
        // message.
        for (auto& c : plain) c = static_cast<char>(rng() % 0x7D);
        // Flags and escapes alternate in the order of the list, not by position. At n = 1
        // FirstAndLastByte names byte 0 twice, and the second write leaves it 0x7D.
        bool flag = true;
        for (size_t at : GetParam().at(n)) {
            // Subtractions such as n - 64 wrap to a huge number when the message is shorter, and
            // this test drops them. A dropped place does not switch the kind of the next one.
            if (at >= n) continue;
            plain[at] = flag ? '\x7E' : '\x7D';
            flag = !flag;
        }
        std::vector<uint8_t> buf(2 * n);
        std::memcpy(buf.data(), plain.data(), n);
        const int escaped = eng_diag_encode7d7e(buf.data(), static_cast<int>(n));
        ASSERT_EQ(str_of(buf.data(), static_cast<size_t>(escaped)), pelto_test::escape(plain))
            << n << " bytes";
    }
}

// Places every 64 bytes back from the end, starting `back` bytes before it.
std::vector<size_t> every_step(size_t n, size_t back) {
    // For n = 130 and back = 1 the places are 129, 65 and 1. With back = 0 they start at 130,
    // which is past the message and is left out by the caller.
    std::vector<size_t> at;
    for (size_t end = n; end >= back; end -= 64) {
        at.push_back(end - back);
        // Without this stop the unsigned subtraction of 64 would wrap, and the loop condition
        // would still hold.
        if (end < 64) break;
    }
    return at;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapingInPlace,
    ::testing::Values(Placement{"LastByte", [](size_t n) { return std::vector<size_t>{n - 1}; }},
                      Placement{"FirstAndLastByte",
                                [](size_t n) {
                                    return std::vector<size_t>{0, n - 1};
                                }},
                      Placement{"FirstOneStepFromTheEnd",
                                [](size_t n) { return std::vector<size_t>{n - 64}; }},
                      Placement{"FirstJustOverAStepFromTheEnd",
                                [](size_t n) {
                                    // For n = 200 the last step covers bytes 136 to 199, so the
                                    // first special byte, 135, lies just before it.
                                    return std::vector<size_t>{n - 65, n - 1};
                                }},
                      Placement{"FirstJustUnderAStepFromTheEnd",
                                [](size_t n) {
                                    // For n = 200 this is byte 137, the second byte of the last
                                    // step.
                                    return std::vector<size_t>{n - 63, n - 1};
                                }},
                      Placement{"LastOfEveryStep", [](size_t n) { return every_step(n, 1); }},
                      Placement{"AcrossEveryStep",
                                [](size_t n) {
                                    // The two lists meet at the step edges. For n = 130 they give
                                    // the neighbours 65 and 66, and 1 and 2, so special bytes
                                    // stand on both sides of an edge.
                                    auto at = every_step(n, 1), first = every_step(n, 0);
                                    at.insert(at.end(), first.begin(), first.end());
                                    return at;
                                }},
                      Placement{"TwoInEveryStep",
                                [](size_t n) {
                                    // Counting 33 back from a step's end gives its byte 31, the
                                    // last of the first half, and counting 1 back gives byte 63,
                                    // the last of the second.
                                    auto at = every_step(n, 1), middle = every_step(n, 33);
                                    at.insert(at.end(), middle.begin(), middle.end());
                                    return at;
                                }}),
    [](const auto& info) { return std::string(info.param.label); });

// Long runs of escape pairs whose second bytes are anything (an escape too), cut at every
// length: each pair gives its second byte ^ 0x20, a lone escape at the end stays.
TEST(Escaping, UnescapesEveryPairOfLongRuns) {
    std::mt19937 rng(11);
    // 79 pairs and one closing byte make 159 bytes, which is more than two 64-byte steps.
    for (size_t pairs = 0; pairs < 80; ++pairs) {
        Bytes escaped, want;
        for (size_t k = 0; k < pairs; ++k) {
            // A second byte of 0x7D must not open a new pair: 7D 7D 41 decodes to 5D 41. Forcing
            // it about a third of the time makes chains of escapes in which only the position
            // tells the two roles apart.
            const char second = static_cast<char>(rng() % 3 == 0 ? 0x7D : rng());
            escaped += '\x7D';
            escaped += second;
            want += static_cast<char>(second ^ 0x20);
        }
        for (const bool lone : {false, true}) {
            // The closing "z" shows that pairing ended in the right place. If the last 0x7D of a
            // run were taken as an opener, "z" (0x7A) would come out as 0x5A.
            Bytes in = escaped + (lone ? "\x7D" : "z");
            const Bytes out = want + (lone ? "\x7D" : "z");
            std::vector<uint8_t> buf(in.begin(), in.end());
            const int removed = eng_diag_decode7d7e(buf.data(), static_cast<int>(buf.size()));
            ASSERT_EQ(str_of(buf.data(), buf.size() - static_cast<size_t>(removed)), out)
                << pairs << " pairs";
        }
    }
}

TEST(Crc16, ArcCheckValueAndChaining) {
    const auto check = bytes_of("123456789");
    EXPECT_EQ(crc16(0, check.data(), check.size()), 0xBB3D);
    // The result for the first four bytes is the starting value for the other five, so a CRC can
    // be computed piece by piece.
    EXPECT_EQ(crc16(crc16(0, check.data(), 4), check.data() + 4, 5), 0xBB3D);
    // With no bytes to read the starting value comes back unchanged, and a null pointer is
    // accepted.
    EXPECT_EQ(crc16(0, nullptr, 0), 0);
}

// Feeds reads into the gatherer as the PC-to-modem thread does and lists the frames.
std::vector<Bytes> gather_reads(const std::vector<Bytes>& reads, diag_gather& g) {
    std::vector<Bytes> frames;
    for (const Bytes& r : reads) {
        const auto* p = reinterpret_cast<const uint8_t*>(r.data());
        int n = static_cast<int>(r.size());
        // One read may hold several frames, and the gatherer returns as soon as one is complete,
        // so the rest is offered again. The loop ends only if each call consumes something.
        while (n > 0) {
            int consumed = 0;
            if (get_user_diag_buf(&g, p, n, &consumed)) {
                frames.push_back(str_of(g.buf.data(), g.len));
                // The frame has been copied out, so the buffer is emptied for the next one.
                // Without a complete frame the length is left alone, which lets a frame continue
                // in the following read.
                g.len = 0;
            }
            p += consumed;
            n -= consumed;
        }
    }
    return frames;
}

struct GatherCase {
    const char* label;
    std::vector<Bytes> reads;
    std::vector<Bytes> frames;
    size_t left;  // bytes of an unfinished frame held at the end
};
void PrintTo(const GatherCase& c, std::ostream* os) { *os << c.label; }

class Gathering : public ::testing::TestWithParam<GatherCase> {};

TEST_P(Gathering, FramesComeOutWhole) {
    diag_gather g;
    const auto& c = GetParam();
    EXPECT_EQ(gather_reads(c.reads, g), c.frames);
    // Bytes outside a frame do not count here: after the stray "s" and "t" of the first case
    // nothing is held, while UnfinishedFrame keeps its 6 bytes.
    EXPECT_EQ(g.len, c.left);
}

// The length is spelled out because the header contains zero bytes. It is one flag, 8 header bytes
// and one flag, and the frame below has one data byte more.
const Bytes kHead(
    "\x7E"
    "\x01\0\0\0\x08\0\x99\x01"
    "\x7E",
    10);
const Bytes kOther(
    "\x7E"
    "\x02\0\0\0\x09\0\x99\x02"
    "Z"
    "\x7E",
    11);

// SplitAcrossReads cuts the 11 bytes into 3, 5 and 3. TwoFlagsInARow shows that an empty frame is
// handed on and not dropped by the gatherer.
INSTANTIATE_TEST_SUITE_P(
    Cases, Gathering,
    ::testing::Values(GatherCase{"StrayByteThenFrameThenByte", {"s" + kHead + "t"}, {kHead}, 0},
                      GatherCase{"TwoFramesInOneRead", {kHead + kOther}, {kHead, kOther}, 0},
                      GatherCase{"SplitAcrossReads",
                                 {kOther.substr(0, 3), kOther.substr(3, 5), kOther.substr(8)},
                                 {kOther},
                                 0},
                      GatherCase{"SecondFrameStartedInFirstRead",
                                 {kHead + kOther.substr(0, 4), kOther.substr(4)},
                                 {kHead, kOther},
                                 0},
                      GatherCase{"TwoFlagsInARow", {"\x7E\x7E"}, {"\x7E\x7E"}, 0},
                      GatherCase{"UnfinishedFrame", {kOther.substr(0, 6)}, {}, 6}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Gathering, OversizedFrameStopsAtTheLimitAndKeepsItsClosingFlag) {
    diag_gather g;
    // The frame is 20002 bytes, longer than the gatherer holds. The excess is dropped, yet the
    // flag that closes it must still end the one frame that comes out.
    Bytes big = "\x7E" + Bytes(20000, 'x') + "\x7E";
    auto frames = gather_reads({big}, g);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size(), DIAG_GATHER_MAX);
    EXPECT_EQ(frames[0].back(), '\x7E');
}

TEST(AgdspRecord, HeaderBytes) {
    // For n = 100 the first length is 0x74 = 116, n plus 16, and the second is 0x6C = 108, n plus
    // 8. The checksum covers 0x0074 + 0x0000 + 0x5A5A = 0x5ACE, and multi-byte fields are stored
    // low byte first.
    uint8_t h[AGDSP_HEAD_LEN];
    eng_agdsp_head(h, 100, 7, 1);
    // n + 0x5A6A = 0x5ACE, its ones' complement 0xA531.
    const Bytes want(
        "\x7E\x7E\x7E\x7E"
        "\x74\x00"
        "\x00\x00"
        "\x5A\x5A"
        "\x31\xA5"
        "\x07\0\0\0"
        "\x6C\x00"
        "\x9D"
        "\x41",
        20);
    EXPECT_EQ(str_of(h, sizeof h), want);
    // The carry folds back in when n + 0x5A6A passes 16 bits.
    eng_agdsp_head(h, 0xA596, 0, 2);
    // The checksum is at offset 10. Here 0xA596 + 0x5A6A = 0x10000, the carry folds to 0x0001, and
    // its complement is 0xFFFE.
    EXPECT_EQ(eng_get_le16(h + 10), 0xFFFE);
}

struct SplitCase {
    const char* label;
    int length;
    int connect_type;
    int cali;
    // Sizes of the expected writes, in order. They add up to the length.
    std::vector<int> packets;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.label; }

class PcWriteRule : public ::testing::TestWithParam<SplitCase> {};

// Each write becomes one packet of a packet socket pair, so the test sees the writes.
TEST_P(PcWriteRule, WritesAsPackets) {
    const auto& c = GetParam();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    eng_dev_info dev{};
    dev.type = c.connect_type;
    dev.cali = c.cali;
    // The global points at a local object, so it has to be cleared before this test returns.
    g_dev_info = &dev;
    eng_set_diag_fd(sv[0]);
    std::vector<uint8_t> data(static_cast<size_t>(c.length), 0x41);
    EXPECT_EQ(eng_diag_write2pc(data.data(), c.length), c.length);
    std::vector<int> got;
    char buf[4096];
    // The writes are already queued on the local socket, so no waiting is needed. A missing packet
    // shows up as -1 in the list and does not hang the test.
    for (size_t i = 0; i < c.packets.size(); ++i)
        got.push_back(static_cast<int>(::recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)));
    EXPECT_EQ(got, c.packets);
    // No further packet may be queued. This has to run while the sending end is open, because
    // after closing recv could return 0, which is not below zero.
    EXPECT_LT(::recv(sv[1], buf, sizeof buf, MSG_DONTWAIT), 0);
    eng_set_diag_fd(-1);  // the channel closes its descriptor
    g_dev_info = nullptr;
    ::close(sv[1]);
}

// While calibrating with type 1, lengths of 128 and 64 go out with their last 32 bytes as a
// separate write. A length of 100, calibration off or type 0 each leave the data in one write.
INSTANTIATE_TEST_SUITE_P(Cases, PcWriteRule,
                         ::testing::Values(SplitCase{"CalibratingUsb128", 128, 1, 1, {96, 32}},
                                           SplitCase{"CalibratingUsb64", 64, 1, 1, {32, 32}},
                                           SplitCase{"CalibratingUsbNotMultiple", 100, 1, 1, {100}},
                                           SplitCase{"NotCalibrating", 128, 1, 0, {128}},
                                           SplitCase{"CalibratingUart", 128, 0, 1, {128}}),
                         [](const auto& info) { return std::string(info.param.label); });

// Answers from several threads reach the PC whole even when the channel takes them in
// pieces.
TEST(PcWriteRule, FramesFromSeveralThreadsNeverInterleave) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // A frame here is 12010 bytes, too large for this send buffer even after Linux doubles the
    // requested size, so it cannot be queued in one go.
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    eng_dev_info dev{};
    dev.type = 1;
    g_dev_info = &dev;
    eng_set_diag_fd(sv[0]);
    constexpr int kThreads = 4, kFrames = 20, kData = 12000;
    Bytes received;
    // The reader has to run alongside the writers, since they would block once the small buffer is
    // full.
    std::thread reader([&] {
        char buf[65536];
        // Each frame counts as data, 8 header bytes and two flags, 960800 bytes in all. No room is
        // counted for escapes, so the total holds only while header and fill need none.
        const size_t want = static_cast<size_t>(kThreads) * kFrames * (kData + 8 + 2);
        while (received.size() < want) {
            ssize_t n = ::read(sv[1], buf, sizeof buf);
            if (n <= 0) break;
            received.append(buf, static_cast<size_t>(n));
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            // Each thread has its own fill letter, so bytes from another thread's frame would
            // stand out in the data.
            Bytes m = pelto_test::message(static_cast<uint32_t>(t), 0x20, 0,
                                          Bytes(kData, static_cast<char>('a' + t)));
            for (int i = 0; i < kFrames; ++i)
                eng_diag_send_msg(reinterpret_cast<const uint8_t*>(m.data()),
                                  static_cast<int>(m.size()));
        });
    // The received bytes are examined only after both joins, so they need no lock.
    for (auto& w : writers) w.join();
    reader.join();
    eng_set_diag_fd(-1);  // the channel closes its descriptor
    g_dev_info = nullptr;
    ::close(sv[1]);
    diag_gather g;
    auto frames = gather_reads({received}, g);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kThreads * kFrames));
    for (const Bytes& f : frames) {
        ASSERT_EQ(f.size(), static_cast<size_t>(kData + 10));
        // Index 9 is the first data byte, after one flag and 8 header bytes. The whole data part
        // must repeat it.
        const char fill = f[9];
        EXPECT_EQ(f.substr(9, kData), Bytes(kData, fill));
    }
}

// The modem's stream (each frame in two writes) and answers from two threads at once: the PC
// gets every modem frame and every answer whole, none inside another.
TEST(PcWriteRule, ModemStreamAndAnswersAtOnceNeverInterleave) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    eng_dev_info dev{};
    dev.type = 1;
    g_dev_info = &dev;
    eng_set_diag_fd(sv[0]);
    constexpr int kModemFrames = 40, kAnswerThreads = 2, kAnswers = 20;
    // The relay takes bytes that are already framed, while the answers are passed as bare messages
    // and framed by the sender. The framed answer below serves only for the size and the
    // comparison.
    const Bytes modem_frame = pelto_test::frame(pelto_test::message(7, 0x98, 0, Bytes(6000, 'm')));
    const Bytes answer_message = pelto_test::message(9, 0x38, 28, Bytes(3000, 'a'));
    const Bytes answer_frame = pelto_test::frame(answer_message);
    // The total comes from the real frame sizes, so any escape bytes are included.
    const size_t want =
        kModemFrames * modem_frame.size() + kAnswerThreads * kAnswers * answer_frame.size();
    Bytes received;
    std::thread reader([&] {
        char buf[65536];
        while (received.size() < want) {
            ssize_t n = ::read(sv[1], buf, sizeof buf);
            if (n <= 0) break;
            received.append(buf, static_cast<size_t>(n));
        }
    });
    std::atomic<int> answered{0};
    std::vector<std::thread> answerers;
    for (int t = 0; t < kAnswerThreads; ++t)
        answerers.emplace_back([&] {
            for (int i = 0; i < kAnswers; ++i) {
                eng_diag_send_msg(reinterpret_cast<const uint8_t*>(answer_message.data()),
                                  static_cast<int>(answer_message.size()));
                // Counted after the send returns, so the modem loop below sees only answers that
                // the channel has finished with.
                ++answered;
            }
        });
    const auto* m = reinterpret_cast<const uint8_t*>(modem_frame.data());
    // The cut falls inside the frame, so an answer sent between the two halves would land in the
    // middle of it unless the channel holds it back.
    const int half = static_cast<int>(modem_frame.size() / 2);
    for (int i = 0; i < kModemFrames; ++i) {
        eng_pc_relay_modem_stream(m, half);
        eng_pc_relay_modem_stream(m + half, static_cast<int>(modem_frame.size()) - half);
        // Between two frames the answers get their turn (as between the modem's reads).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // After modem frame i the loop waits for at least i + 1 answers, or for all 40, which
        // mixes the two sources throughout the run. Passing the deadline does not fail the test by
        // itself; it keeps a stuck answer from blocking this loop for good.
        while (answered <= i && answered < kAnswerThreads * kAnswers &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
    // The descriptor may be closed only after the answer threads have stopped using it and the
    // reader has collected the full amount.
    for (auto& a : answerers) a.join();
    reader.join();
    eng_set_diag_fd(-1);  // the channel closes its descriptor
    g_dev_info = nullptr;
    ::close(sv[1]);
    diag_gather g;
    int modem_seen = 0, answers_seen = 0;
    for (const Bytes& f : gather_reads({received}, g)) {
        if (f == modem_frame) {
            ++modem_seen;
        } else {
            // A frame equal to neither expected one means that bytes of two sources were mixed or
            // lost.
            ASSERT_TRUE(f == answer_frame) << "a mixed frame of " << f.size() << " bytes";
            ++answers_seen;
        }
    }
    // Both counts are needed, since whole frames alone would not show that one source had lost
    // some.
    EXPECT_EQ(modem_seen, kModemFrames);
    EXPECT_EQ(answers_seen, kAnswerThreads * kAnswers);
}

}  // namespace

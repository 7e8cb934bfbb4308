// Packet sequences on the NV channel: the exact replies, and the exact bytes of both
// copies of the image afterwards.
#include <gtest/gtest.h>

#include <utility>

#include "harness.hpp"

namespace corblet_test {
namespace {

// One sequence and all it must cause. The replies are joined in the order they arrive, so a
// missing, extra or misplaced one fails the comparison.
struct Transfer {
    std::vector<Bytes> packets;
    Bytes replies;
    uint32_t partition = kRunId;
    // Byte offset and data of what a committed transfer changed; none: the copies stay.
    std::vector<std::pair<uint32_t, Bytes>> writes;
};

struct TransferCase {
    const char* name;
    // A function rather than a ready value, so that the packets are built when the case runs and
    // not while the table is initialised.
    Transfer (*make)();
};

Bytes data(uint32_t n, uint8_t seed) { return pattern(n, seed); }

const TransferCase kCases[] = {
    {"sectors_over_several_packets",
     [] {
         // The 1024 bytes are two sectors, cut at byte 500 inside the first. A packet that ends
         // inside a body's data is answered, here packet 1. One that ends exactly where a section
         // ends is not, here packets 0 and 2. The tail commits and brings the last reply.
         const Bytes d = data(1024, 0x55);
         return Transfer{
             {packet(5, 0, head(0, kRunId)), packet(5, 1, body(1, 0, 2) + d.substr(0, 500)),
              packet(5, 2, d.substr(500)), packet(5, 3, tail(2))},
             reply(5, 1, 1) + reply(5, 3, 1),
             kRunId,
             {{0, d}}};
     }},
    {"fixed_image_in_one_packet",
     [] {
         const Bytes d = data(512, 0x66);
         return Transfer{{packet(6, 0, head(0, kFixId) + body(1, 3, 1) + d + tail(2))},
                         reply(6, 0, 1),
                         kFixId,
                         {{3 * kSector, d}}};
     }},
    {"two_bodies_then_tail",
     [] {
         // Section numbers run on from the head's own number, here 7 to 10, and need not start at
         // 0. The second body is split at byte 400, so packet 1 begins with its remaining 624
         // bytes and then the tail.
         const Bytes d = data(512, 0x31), e = data(1024, 0x32);
         return Transfer{
             {packet(30, 0, head(7, kRunId) + body(8, 1, 1) + d + body(9, 9, 2) + e.substr(0, 400)),
              packet(30, 1, e.substr(400) + tail(10))},
             reply(30, 0, 1) + reply(30, 1, 1),
             kRunId,
             {{kSector, d}, {9 * kSector, e}}};
     }},
    {"skipped_sequence_rolls_back",
     [] {
         // The second body is numbered 3 where 2 is due. Sector 0 had arrived in full by then, but
         // without a commit it must not reach the copies. Group 8 then shows that the refusal
         // leaves nothing behind that blocks a new transfer.
         const Bytes d = data(512, 0x71), e = data(512, 0x72);
         return Transfer{{packet(7, 0, head(0, kRunId) + body(1, 0, 1) + d + body(3, 1, 1)),
                          packet(8, 0, head(0, kRunId) + body(1, 4, 1) + e + tail(2))},
                         reply(7, 0, 0) + reply(8, 0, 1),
                         kRunId,
                         {{4 * kSector, e}}};
     }},
    {"new_group_over_open_transfer_rolls_back",
     [] {
         // Group 9 has 100 of its 1024 bytes when group 10 begins. It is dropped without a further
         // reply, and sector 0 keeps its old contents.
         const Bytes d = data(1024, 0x91), e = data(512, 0x92);
         return Transfer{{packet(9, 0, head(0, kRunId) + body(1, 0, 2) + d.substr(0, 100)),
                          packet(10, 0, head(0, kRunId) + body(1, 5, 1) + e + tail(2))},
                         reply(9, 0, 1) + reply(10, 0, 1),
                         kRunId,
                         {{5 * kSector, e}}};
     }},
    {"payload_size_that_would_wrap",
     [] {
         // In 32 bits, 0xFFFFFFF0 + 16 and 0xFFFFFFEC + 20 both give 0, so a check that adds to
         // the size before comparing could let them through. The third packet claims one byte more
         // than it carries. All three are dropped without a reply.
         const Bytes p = head(0, kRunId) + body(1, 0, 1) + data(512, 0x11) + tail(2);
         return Transfer{
             {packet_with_size(11, 0, 0xFFFFFFF0u, p), packet_with_size(11, 0, 0xFFFFFFECu, p),
              packet_with_size(11, 0, static_cast<uint32_t>(p.size() + 1), p)},
             "",
             kRunId,
             {}};
     }},
    {"sector_ranges_past_the_image",
     [] {
         // The image has 16 sectors. 15 + 2 runs one past the end; 0xFFFFFFFF + 2 wraps to 1 in 32
         // bits; 0x00800001 sectors of 512 bytes wrap to 512 bytes; sector 16 is the first
         // outside. The last packet, 15 + 1, ends exactly at the limit and must pass.
         const Bytes d = data(512, 0x16);
         return Transfer{{packet(12, 0, head(0, kRunId) + body(1, 15, 2)),
                          packet(13, 0, head(0, kRunId) + body(1, 0xFFFFFFFFu, 2)),
                          packet(14, 0, head(0, kRunId) + body(1, 0, 0x00800001u)),
                          packet(15, 0, head(0, kRunId) + body(1, 16, 1)),
                          packet(16, 0, head(0, kRunId) + body(1, 15, 1) + d + tail(2))},
                         reply(12, 0, 0) + reply(13, 0, 0) + reply(14, 0, 0) + reply(15, 0, 0) +
                             reply(16, 0, 1),
                         kRunId,
                         {{15 * kSector, d}}};
     }},
    {"group_reused_after_its_tail",
     [] {
         // Once the tail has closed group 17, its packet 0 sent again gets no reply, and its
         // packet 1 is answered with 0. Sector 3 stays unchanged in both cases.
         const Bytes d = data(512, 0x17), e = data(512, 0x18);
         const Bytes again = head(0, kRunId) + body(1, 3, 1) + e + tail(2);
         return Transfer{{packet(17, 0, head(0, kRunId) + body(1, 2, 1) + d + tail(2)),
                          packet(17, 0, again), packet(17, 1, again)},
                         reply(17, 0, 1) + reply(17, 1, 0),
                         kRunId,
                         {{2 * kSector, d}}};
     }},
    {"short_rest_where_a_header_is_due",
     [] {
         // Twelve bytes are too few for a section header. They are dropped, not kept as the start
         // of one, so the tail in the next packet is read from its first byte and still carries
         // the number due, 2.
         const Bytes d = data(512, 0x19);
         return Transfer{{packet(18, 0, head(0, kRunId) + body(1, 6, 1) + d + Bytes(12, '\x7f')),
                          packet(18, 1, tail(2))},
                         reply(18, 0, 1) + reply(18, 1, 1),
                         kRunId,
                         {{6 * kSector, d}}};
     }},
    {"bad_packets_are_skipped",
     [] {
         // Between packets 0 and 1 of group 19 come a cut packet, one with a wrong first byte, one
         // that is ahead of its turn and one that starts group 20 at 1. None is answered and none
         // disturbs the open transfer, which then goes on to its commit.
         const Bytes d = data(512, 0x20);
         Bytes bad_magic = packet(19, 1, body(1, 7, 1) + d);
         bad_magic[0] = 'X';
         return Transfer{
             {packet(19, 0, head(0, kRunId)), packet(19, 0, head(0, kRunId)).substr(0, 19),
              bad_magic, packet(19, 2, tail(2)), packet(20, 1, tail(2)),
              packet(19, 1, body(1, 7, 1) + d), packet(19, 2, tail(2))},
             reply(19, 2, 1),
             kRunId,
             {{7 * kSector, d}}};
     }},
    {"refused_headers",
     [] {
         // In turn: partition 3, a body with no head before it, a tail numbered 5 straight after
         // head 0, and a second head. After the last refusal the transfer is gone, so a tail in
         // the group's next packet is refused as well.
         return Transfer{{packet(21, 0, head(0, 3)), packet(22, 0, body(1, 0, 1)),
                          packet(23, 0, head(0, kRunId) + tail(5)),
                          packet(24, 0, head(0, kRunId) + head(1, kRunId)), packet(24, 1, tail(2))},
                         reply(21, 0, 0) + reply(22, 0, 0) + reply(23, 0, 0) + reply(24, 0, 0) +
                             reply(24, 1, 0),
                         kRunId,
                         {}};
     }},
};

void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class TransferTest : public ::testing::TestWithParam<TransferCase> {};

TEST_P(TransferTest, RepliesAndCopies) {
    NvPhone phone;
    ASSERT_TRUE(phone.start());
    const Transfer t = GetParam().make();
    EXPECT_EQ(phone.exchange(t.packets), t.replies);

    // The expected image starts from the untouched one and takes only the listed writes, so bytes
    // changed anywhere else fail the comparison too.
    Bytes image = t.partition == kFixId ? phone.fix : phone.run;
    for (const auto& [offset, bytes] : t.writes) image.replace(offset, bytes.size(), bytes);
    for (bool backup : {false, true}) {
        EXPECT_EQ(phone.copy(t.partition, backup), image_file(image)) << "backup " << backup;
        // The partition not addressed must come through unchanged in both copies.
        const Bytes other = t.partition == kFixId ? phone.run : phone.fix;
        EXPECT_EQ(phone.copy(t.partition == kFixId ? kRunId : kFixId, backup), image_file(other));
    }
    // Cases that change nothing are left out, since some of their packets are dropped before a
    // transfer begins.
    if (!t.writes.empty()) {
        // Each transfer takes the wake lock while it runs and lets it go at its end.
        EXPECT_NE(phone.root.read_file("/sys/power/wake_lock").value_or(""), "");
        EXPECT_NE(phone.root.read_file("/sys/power/wake_unlock").value_or("").find("nvitem_work\n"),
                  std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, TransferTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corblet_test

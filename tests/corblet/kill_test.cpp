// corblet killed at each point of writing a committed image: at least one good copy is
// left, and the restart serves a whole image, the old or the new one.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "harness.hpp"

namespace corblet_test {
namespace {

// A single set serves two uses: old_image, new_image and torn describe a copy found after the
// kill, while the image the restart serves is old_image, new_image or either.
enum class Expect { old_image, new_image, either, torn };

struct KillCase {
    const char* name;
    const char* point;  // where the write stops (see stop_point.cpp)
    Expect origin;      // each copy when killed: the backup is written whole first
    Expect backup;
    Expect image;  // what the restart must serve
};

using enum Expect;
// The rows follow one commit in order: the backup's open, two writes and fsync, then the same for
// the origin, which is why write:3 is the origin's first write. A create or write point stops
// before its call, an fsync point after it. At create:2 the origin is therefore still whole, and
// at write:3 it is already truncated. Where both copies are whole but differ, the restart may
// serve either.
const KillCase kPoints[] = {
    {"before_the_backup", "create:1", old_image, old_image, old_image},
    {"backup_truncated", "write:1", old_image, torn, old_image},
    {"backup_header_only", "write:2", old_image, torn, old_image},
    {"backup_synced", "fsync:1", old_image, new_image, either},
    {"before_the_origin", "create:2", old_image, new_image, either},
    {"origin_truncated", "write:3", torn, new_image, new_image},
    {"origin_header_only", "write:4", torn, new_image, new_image},
    {"both_synced", "fsync:2", new_image, new_image, new_image},
};

struct KillParam {
    KillCase point;
    uint32_t partition;
};

void PrintTo(const KillParam& p, std::ostream* os) {
    *os << (p.partition == kFixId ? "fixed_" : "running_") << p.point.name;
}

// A missing file equals neither image, so it counts as torn, like a short or mixed one.
Expect state_of(const std::optional<Bytes>& f, const Bytes& before, const Bytes& after) {
    if (f == image_file(before)) return old_image;
    if (f == image_file(after)) return new_image;
    return torn;
}

class KillTest : public ::testing::TestWithParam<KillParam> {};

TEST_P(KillTest, RestartFindsAGoodCopy) {
    const KillParam& p = GetParam();
    NvPhone phone;
    const char* inherited = std::getenv("ASAN_OPTIONS");
    const std::string asan = inherited != nullptr ? inherited : "";
    // AddressSanitizer refuses to start when another preloaded library comes before its runtime,
    // so that check is turned off. The option is appended to the inherited ones to keep them in
    // force.
    ASSERT_TRUE(phone.start({std::string("LD_PRELOAD=") + STOP_POINT_LIBRARY,
                             std::string("STOP_POINT=") + p.point.point, "STOP_UNDER=/dev/block/",
                             "STOP_MARK=/data/stopped",
                             "ASAN_OPTIONS=" + asan + ":verify_asan_link_order=0"}));
    const Bytes before = p.partition == kFixId ? phone.fix : phone.run;
    Bytes after = before;
    const Bytes d = pattern(kSector, 0xc3);
    after.replace(0, kSector, d);

    phone.modem->send(packet(50, 0, head(0, p.partition) + body(1, 0, 1) + d + tail(2)));
    // The mark appears just before the SIGSTOP, but by then the writing thread is already held
    // inside the preloaded function, so a kill sent at once still lands on the chosen point.
    ASSERT_TRUE(
        phone::wait_until([&] { return phone.root.read_file("/data/stopped").has_value(); }));
    phone.corblet->signal(SIGKILL);
    ASSERT_TRUE(phone.corblet->wait_exit());
    EXPECT_EQ(phone.modem->received(), "") << "no reply before the copies are written";

    EXPECT_EQ(state_of(phone.copy(p.partition, false), before, after), p.point.origin);
    EXPECT_EQ(state_of(phone.copy(p.partition, true), before, after), p.point.backup);

    // Restarted, corblet serves a whole image: one more sector committed shows which.
    ASSERT_TRUE(phone.start());
    const Bytes e = pattern(kSector, 0x3c);
    // The probe goes to the last sector because the old and new images differ in sector 0 only;
    // writing there would erase the difference being looked for.
    const uint32_t last =
        (p.partition == kFixId ? phone.layout.fix_size : phone.layout.run_size) / kSector - 1;
    ASSERT_EQ(
        phone.exchange({packet(51, 0, head(0, p.partition) + body(1, last, 1) + e + tail(2))}),
        reply(51, 0, 1));
    // The image is taken by value, so before and after stay unchanged for the next comparison.
    auto with_last = [&](Bytes image) {
        return image_file(image.replace(last * kSector, kSector, e));
    };
    const auto now = phone.copy(p.partition, false);
    EXPECT_EQ(now, phone.copy(p.partition, true));
    switch (p.point.image) {
        case old_image:
            EXPECT_EQ(now, with_last(before));
            break;
        case new_image:
            EXPECT_EQ(now, with_last(after));
            break;
        default:
            EXPECT_TRUE(now == with_last(before) || now == with_last(after));
            break;
    }
}

std::vector<KillParam> kill_params() {
    std::vector<KillParam> out;
    for (uint32_t partition : {kFixId, kRunId})
        for (const KillCase& k : kPoints) out.push_back({k, partition});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Points, KillTest, ::testing::ValuesIn(kill_params()),
                         [](const auto& info) {
                             std::ostringstream os;
                             PrintTo(info.param, &os);
                             return os.str();
                         });

}  // namespace
}  // namespace corblet_test

// Start-up: both copies of each image read, a bad copy rebuilt from the good one, both
// copies bad, the properties refused; and a write that fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "harness.hpp"

namespace corblet_test {
namespace {

namespace fs = std::filesystem;

// Copies are created 0660, less the umask the program inherits from the test.
mode_t created_mode() {
    // The mask can only be read by setting it, so it is put back at once. With a mask of 022, 0660
    // becomes 0640.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0660 & ~mask;
}

struct Damage {
    const char* name;
    // Edits the bytes of a whole, good copy in place, before they are written to disk.
    void (*apply)(Bytes& file);  // nullptr: the copy is missing
};

// A copy is a 512-byte header followed by the image, with the length at offset 4 and the checksum
// at offset 8. Cutting to 100 bytes thus ends inside the header, and 512 + 700 is byte 700 of the
// image. The flips use XOR so that the byte changes whatever it held before.
const Damage kDamages[] = {
    {"short_header", [](Bytes& f) { f.resize(100); }},
    {"bad_length", [](Bytes& f) { f.replace(4, 4, le32(0x7fffffff)); }},
    {"image_byte", [](Bytes& f) { f[512 + 700] ^= 0x40; }},
    {"short_image", [](Bytes& f) { f.resize(f.size() - 1); }},
    {"checksum", [](Bytes& f) { f[8] ^= 0x01; }},
    {"missing", nullptr},
};

struct RepairCase {
    uint32_t partition;
    bool backup;
    Damage damage;
};

void PrintTo(const RepairCase& c, std::ostream* os) {
    *os << (c.partition == kFixId ? "fixed_" : "running_") << (c.backup ? "backup_" : "origin_")
        << c.damage.name;
}

class RepairTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(RepairTest, BadCopyIsRebuiltFromTheGoodOne) {
    const RepairCase& c = GetParam();
    NvPhone phone;
    const Bytes good = image_file(c.partition == kFixId ? phone.fix : phone.run);
    // The host path of the damaged copy is kept because the missing case both removes the file and
    // later checks the mode of its replacement.
    const fs::path path = phone.root.host(copy_path(c.partition, c.backup));
    if (c.damage.apply == nullptr) {
        fs::remove(path);
    } else {
        Bytes bad = good;
        c.damage.apply(bad);
        phone.write_copy(c.partition, c.backup, bad);
    }
    ASSERT_TRUE(phone.start());
    // The other partition is checked as well: a repair must not touch the copies of the image that
    // was good.
    for (bool backup : {false, true}) {
        EXPECT_EQ(phone.copy(c.partition, backup), good) << "backup " << backup;
        EXPECT_EQ(phone.copy(c.partition == kFixId ? kRunId : kFixId, backup),
                  image_file(c.partition == kFixId ? phone.run : phone.fix));
    }
    // Only a missing copy is created anew by the program, so only then does the file's mode come
    // from it. The mask 07777 drops the file type bits from st_mode.
    if (c.damage.apply == nullptr) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, created_mode());
    }
    // The image in memory is the good one: a change of one sector commits it with the rest.
    const Bytes d = pattern(kSector, 0x5a);
    ASSERT_EQ(phone.exchange({packet(40, 0, head(0, c.partition) + body(1, 1, 1) + d + tail(2))}),
              reply(40, 0, 1));
    // Dropping the 512-byte header leaves the bare image; image_file then builds the header again
    // for the changed contents.
    Bytes image = good.substr(512);
    image.replace(kSector, kSector, d);
    EXPECT_EQ(phone.copy(c.partition, c.backup), image_file(image));
}

// Gives 12 cases for the fixed image and 10 for the running one, which leaves out bad_length for
// both copies. The name is compared as a string_view, since comparing two char pointers would
// compare addresses.
std::vector<RepairCase> repair_cases() {
    std::vector<RepairCase> out;
    for (uint32_t partition : {kFixId, kRunId})
        for (bool backup : {false, true})
            for (const Damage& d : kDamages)
                // The running image's length is the table's; its header's length is not read.
                if (partition == kFixId || std::string_view(d.name) != "bad_length")
                    out.push_back({partition, backup, d});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Copies, RepairTest, ::testing::ValuesIn(repair_cases()),
                         [](const auto& info) {
                             std::ostringstream os;
                             PrintTo(info.param, &os);
                             return os.str();
                         });

TEST(BothCopiesBad, RunningImageStartsFromTheLastReadAndStaysUnwrittenUntilACommit) {
    NvPhone phone;
    Bytes bad = image_file(phone.run);
    // Byte 3000 lies in sector 5 (2560 to 3071), away from sector 0, which is committed below. The
    // flipped bit therefore survives the commit and shows that the image in memory came from the
    // bad copy.
    bad[512 + 3000] ^= 0x10;
    phone.write_copy(kRunId, false, bad);
    phone.write_copy(kRunId, true, bad);
    ASSERT_TRUE(phone.start());
    // With no good copy to rebuild from, start-up must leave both files exactly as they were.
    EXPECT_EQ(phone.copy(kRunId, false), bad);
    EXPECT_EQ(phone.copy(kRunId, true), bad);
    // The next commit writes what the reads left in memory, now with its own checksum.
    const Bytes d = pattern(kSector, 0x3c);
    ASSERT_EQ(phone.exchange({packet(41, 0, head(0, kRunId) + body(1, 0, 1) + d + tail(2))}),
              reply(41, 0, 1));
    // The expected image is built from the damaged bytes, not from phone.run.
    Bytes image = bad.substr(512);
    image.replace(0, kSector, d);
    EXPECT_EQ(phone.copy(kRunId, false), image_file(image));
    EXPECT_EQ(phone.copy(kRunId, true), image_file(image));
}

TEST(BothCopiesBad, FixedImageIsReadAgainWithPausesUntilACopyIsGood) {
    NvPhone phone;
    const Bytes good = image_file(phone.fix);
    Bytes bad = good;
    // Only the checksum is damaged. The image bytes are intact, yet the copy must still be
    // refused.
    bad[8] ^= 0x01;
    phone.write_copy(kFixId, false, bad);
    phone.write_copy(kFixId, true, bad);
    ASSERT_TRUE(phone.start({}, false));
    ASSERT_TRUE(phone.corblet->wait_line("w_fixnv1 ECC error!"));
    ASSERT_TRUE(phone.corblet->wait_line("w_fixnv2 ECC error!"));
    // Counted after both error lines, so at least one full round of reads is already in the
    // number.
    const size_t tries = phone.corblet->count_lines("ramDisk_Read enter");
    // This wait is meant to time out: it shows that the channel stays closed while both copies are
    // bad, and it also gives the period over which the tries are counted.
    EXPECT_FALSE(phone.corblet->wait_line(": channel open", phone::Duration(1500)));
    // A pause between the tries: a handful in a second and a half, not a busy loop.
    EXPECT_LE(phone.corblet->count_lines("ramDisk_Read enter"), tries + 3);
    // Only the origin is mended, and while the program runs. The next try must find it without a
    // restart and then rebuild the backup from it.
    phone.write_copy(kFixId, false, good);
    ASSERT_TRUE(phone.corblet->wait_line(": channel open"));
    EXPECT_EQ(phone.copy(kFixId, false), good);
    EXPECT_EQ(phone.copy(kFixId, true), good);
}

struct RefusedCase {
    const char* name;
    const char* key;
    const char* value;
    const char* line;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// The sizes are hexadecimal. 400200 is 4 MB plus 512, a whole number of sectors, so only the upper
// limit refuses it. 100000200 is 2^32 + 512 and would pass as 512 if it were cut to 32 bits. The
// long prefix has 87 characters, so it is the folder and suffix added to it that take the path
// past 99.
const RefusedCase kRefused[] = {
    {"fixed_size_above_4mb", "ro.modem.w.fixnv_size", "400200",
     ": fixnv_size 400200 is above 4 MB or not a multiple of 512"},
    {"running_size_not_whole_sectors", "ro.modem.w.runnv_size", "1001",
     ": runnv_size 1001 is above 4 MB or not a multiple of 512"},
    {"running_size_beyond_32_bits", "ro.modem.w.runnv_size", "100000200",
     ": runnv_size 100000200 is above 4 MB or not a multiple of 512"},
    {"no_modem_type", "ro.radio.modemtype", "", ": invalid modem_type"},
    {"no_channel", "ro.modem.w.nv", "", ": invalid channel_path"},
    {"no_fixed_size", "ro.modem.w.fixnv_size", "", ": invalid ro.modem.w.fixnv_size"},
    {"no_running_size", "ro.modem.w.runnv_size", "", ": ro.modem.w.runnv_size"},
    {"no_name_prefix", "persist.modem.w.nvp", "", ": invalid ro.modem.w.nvp"},
    {"path_too_long", "persist.modem.w.nvp",
     "a-name-prefix-long-enough-that-the-folder-and-it-and-the-suffix-pass-the-99-characters-",
     ": fixnv path too long! check it"},
};

class RefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// The root is prepared with good properties first and one is then overwritten, so each case has a
// single cause. A refusal still exits with 0, so the log lines are what tell it from a normal end,
// and no image may have been read by then.
TEST_P(RefusedTest, StartStopsWithItsLine) {
    const RefusedCase& c = GetParam();
    phone::Root root;
    prepare_root(root);
    root.set_property(c.key, c.value);
    phone::Process corblet(root, {phone::program("corblet").string()});
    EXPECT_EQ(corblet.wait_exit(), 0);
    EXPECT_EQ(corblet.count_lines(c.line), 1u);
    EXPECT_EQ(corblet.count_lines(": init args failed,check the system.prop file"), 1u);
    EXPECT_EQ(corblet.count_lines("ramDisk_Read enter"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Properties, RefusedTest, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Checksum, CopiesWithEitherSumAreGoodAndWritesCarryTheFoldedOne) {
    NvLayout layout;
    // A larger image than the default is needed for the sum of its contents to pass 32 bits.
    layout.run_size = 0x40000;
    NvPhone phone(layout);
    // All ones: the 32-bit sum wraps, so the two checksums part.
    phone.run = Bytes(layout.run_size, '\xff');
    // Guards the test itself: if the two sums were equal, it could not tell which one a copy
    // carries.
    ASSERT_NE(checksum32(phone.run), checksum_full(phone.run));
    // The origin gets the full sum and the backup the default one, so one start-up covers both
    // kinds.
    const Bytes full = image_file(phone.run, checksum_full(phone.run));
    phone.write_copy(kRunId, false, full);
    phone.write_copy(kRunId, true, image_file(phone.run));
    ASSERT_TRUE(phone.start());
    // An origin with the full sum is accepted as it is. Start-up does not rewrite it with the
    // other sum; only the commit below does.
    EXPECT_EQ(phone.copy(kRunId, false), full);
    EXPECT_EQ(phone.corblet->count_lines("ECC error"), 0u);

    const Bytes d(kSector, '\xfe');
    ASSERT_EQ(phone.exchange({packet(42, 0, head(0, kRunId) + body(1, 0, 1) + d + tail(2))}),
              reply(42, 0, 1));
    Bytes image = phone.run;
    image.replace(0, kSector, d);
    // The changed image must keep the sums apart too, or the last two checks would prove nothing
    // about the sum that was written.
    ASSERT_NE(checksum32(image), checksum_full(image));
    EXPECT_EQ(phone.copy(kRunId, false), image_file(image, checksum32(image)));
    EXPECT_EQ(phone.copy(kRunId, true), image_file(image, checksum32(image)));
}

TEST(WriteFailure, IsAnsweredAsFailureAndWrittenOnceTheCopyCanBe) {
    NvPhone phone;
    ASSERT_TRUE(phone.start());
    const fs::path backup = phone.root.host(copy_path(kRunId, true));
    fs::remove(backup);
    // A directory in the file's place makes an open for writing fail even for root, which a mode
    // without write permission would not do.
    fs::create_directory(backup);
    const Bytes d = pattern(kSector, 0x44);
    EXPECT_EQ(phone.exchange({packet(43, 0, head(0, kRunId) + body(1, 2, 1) + d + tail(2))}),
              reply(43, 0, 0));
    // The origin copy is left alone while the backup cannot be written.
    EXPECT_EQ(phone.copy(kRunId, false), image_file(phone.run));
    // The directory must still be in the way when this line comes. No packet is sent afterwards,
    // so the write that succeeds later is the program's own new try, with the data kept from the
    // failed one.
    ASSERT_TRUE(phone.corblet->wait_line(": pSaveTask up"));
    fs::remove(backup);
    Bytes image = phone.run;
    image.replace(2 * kSector, kSector, d);
    // No reply announces the later write, so both copies are polled until they hold the new
    // sector.
    EXPECT_TRUE(phone::wait_until([&] {
        return phone.copy(kRunId, false) == image_file(image) &&
               phone.copy(kRunId, true) == image_file(image);
    }));
    struct stat st {};
    // The file was removed and then replaced by a directory, so the one found here was created by
    // the new try and must have the mode of a fresh copy.
    ASSERT_EQ(::stat(backup.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, created_mode());
}

}  // namespace
}  // namespace corblet_test

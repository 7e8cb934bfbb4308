// The phase-check record through the real hasquind: the report of both record sizes, byte
// for byte. Records are built here from the offsets of the layout, apart from the code.
#include <gtest/gtest.h>

#include <thread>

#include "harness.hpp"

using namespace hq;

namespace {

struct Record {
    bool large = false;      // the 492-byte record ("QX15"); else 256 bytes
    std::string magic = {};  // in file order; empty: the size's own
    std::string sn1 = {};
    std::string sn2 = {};
    std::vector<std::string> names = {};
    uint8_t flag = 0;
    uint32_t test_sign = 0;
    uint32_t item = 0;

    std::string bytes() const {
        std::string r(large ? 492 : 256, '\0');
        const size_t sn_width = large ? 64 : 24, name_width = large ? 15 : 10;
        const size_t sn2_at = large ? 68 : 28, num_at = large ? 132 : 52,
                     names_at = large ? 136 : 56, flag_at = large ? 449 : 219,
                     sign_at = large ? 484 : 252, item_at = large ? 488 : 254, bits = large ? 4 : 2;
        r.replace(0, 4, magic.empty() ? (large ? "51XQ" : "90XQ") : magic);
        r.replace(4, std::min(sn1.size(), sn_width), sn1.substr(0, sn_width));
        r.replace(sn2_at, std::min(sn2.size(), sn_width), sn2.substr(0, sn_width));
        for (size_t i = 0; i < 4; ++i) r[num_at + i] = static_cast<char>(names.size() >> (8 * i));
        for (size_t i = 0; i < names.size(); ++i)
            r.replace(names_at + i * name_width, names[i].size(), names[i]);
        r[flag_at] = static_cast<char>(flag);
        for (size_t i = 0; i < bits; ++i) {
            r[sign_at + i] = static_cast<char>(test_sign >> (8 * i));
            r[item_at + i] = static_cast<char>(item >> (8 * i));
        }
        return r;
    }
};

std::string padded(const std::string& s, size_t width) {
    return s + std::string(width - s.size(), '\0');
}

struct ReportCase {
    const char* label;
    Record record;
    std::string body;
};
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.label; }

std::string report(const Record& r, const std::vector<std::string>& results) {
    const size_t sn = r.large ? 64 : 24, name = r.large ? 15 : 10;
    std::string body = "SN1:\n" + padded(r.sn1, sn) + "\nSN2:\n" + padded(r.sn2, sn) + "\n\n";
    for (size_t i = 0; i < results.size(); ++i)
        body += padded(r.names[i], name) + results[i] + "\n";
    return body + "\n";
}

const Record kFour{.sn1 = "SN0001",
                   .sn2 = "SN0002",
                   .names = {"BBIT", "CAL", "FT", "ANTENNA123"},
                   .test_sign = 0xFFF0,
                   .item = 0b1010};

Record with(Record r, auto change) {
    change(r);
    return r;
}

const Record kLarge{
    .large = true,
    .sn1 = std::string(64, 'A'),
    .sn2 = "LARGE-2",
    .names = {"S0",  "S1",  "S2",  "S3",  "S4",  "S5",  "S6",  "S7",  "S8",
              "S9",  "S10", "S11", "S12", "S13", "S14", "S15", "S16", "STATION-SEVENT",
              "S18", "S19"},
    .test_sign = 0xFFF00000 | 0x0000FFFF,  // stations 16..19 tested
    .item = (1u << 16) | (1u << 18)};

class PhaseCheckReports : public ::testing::TestWithParam<ReportCase> {};

TEST_P(PhaseCheckReports, ShowBinFileBodyByteForByte) {
    Phone phone;
    phone.root.set_property("ro.product.partitionpath", "/dev/block/by-name/");
    const auto& c = GetParam();
    // The record at the start of a larger partition.
    phone.root.write_file("/dev/block/by-name/miscdata",
                          c.record.bytes() + std::string(1024, '\xAA'));
    ASSERT_TRUE(phone.wait_serving());
    EXPECT_EQ(body_of(phone.request(get("/?cmd=showbinfile"))), c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PhaseCheckReports,
    ::testing::Values(
        ReportCase{"ResultFlagZeroSetBitPasses", kFour,
                   report(kFour, {" Failed", " Pass", " Failed", " Pass"})},
        ReportCase{"ResultFlagSetSetBitFails", with(kFour, [](Record& r) { r.flag = 1; }),
                   report(kFour, {" Pass", " Failed", " Pass", " Failed"})},
        ReportCase{"NothingTested", with(kFour, [](Record& r) { r.test_sign = 0xFFFF; }),
                   report(kFour, {" Not test", " Not test", " Not test", " Not test"})},
        ReportCase{"OlderMagic", with(kFour, [](Record& r) { r.magic = "50XQ"; }),
                   report(kFour, {" Failed", " Pass", " Failed", " Pass"})},
        ReportCase{"StationNineSetBitFailsWhateverTheFlag",
                   with(kFour,
                        [](Record& r) {
                            r.names = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"};
                            r.test_sign = 0xFDFF;
                            r.item = 1u << 9;
                        }),
                   report(with(kFour,
                               [](Record& r) {
                                   r.names = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"};
                               }),
                          {" Not test", " Not test", " Not test", " Not test", " Not test",
                           " Not test", " Not test", " Not test", " Not test", " Failed"})},
        ReportCase{"LargeRecord", kLarge,
                   report(kLarge, {" Not test", " Not test", " Not test", " Not test", " Not test",
                                   " Not test", " Not test", " Not test", " Not test", " Not test",
                                   " Not test", " Not test", " Not test", " Not test", " Not test",
                                   " Not test", " Failed",   " Pass",     " Failed",   " Pass"})},
        ReportCase{"InvalidSerial", with(kFour, [](Record& r) { r.sn1 = "\x80xx"; }),
                   "SN1:\nInvalid Sn1!\nSN2:\n" + padded("SN0002", 24) + "\n\n" +
                       report(kFour, {" Failed", " Pass", " Failed", " Pass"})
                           .substr(61)},  // past both serials
        ReportCase{"ByteFiftySixMarksTheStationsInvalid",
                   with(kLarge, [](Record& r) { r.sn1 = std::string(52, 'A') + "\xC1"; }),
                   "SN1:\n" + padded(std::string(52, 'A') + "\xC1", 64) + "\nSN2:\n" +
                       padded("LARGE-2", 64) + "\n\nInvalid Phase check!\n"},
        ReportCase{"BadMagic", with(kFour, [](Record& r) { r.magic = "QX09"; }),
                   "Check Phase Failed.\n"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PhaseCheckReports, MissingPartition) {
    Phone phone;
    phone.root.set_property("ro.product.partitionpath", "/dev/block/by-name/");
    ASSERT_TRUE(phone.wait_serving());
    EXPECT_EQ(body_of(phone.request(get("/?cmd=showbinfile"))), "open file error.\n");
}

// A partition shorter than the record reads as if filled with zero bytes.
TEST(PhaseCheckReports, ShortPartitionReadsZerosPastItsEnd) {
    Phone phone;
    phone.root.set_property("ro.product.partitionpath", "/dev/block/by-name/");
    phone.root.write_file("/dev/block/by-name/miscdata", kFour.bytes().substr(0, 100));
    ASSERT_TRUE(phone.wait_serving());
    // Station names end at the first one cut off; the bits read 0: all tested, all failed.
    EXPECT_EQ(body_of(phone.request(get("/?cmd=showbinfile"))),
              "SN1:\n" + padded("SN0001", 24) + "\nSN2:\n" + padded("SN0002", 24) + "\n\n" +
                  padded("BBIT", 10) + " Failed\n" + padded("CAL", 10) + " Failed\n" +
                  padded("FT", 10) + " Failed\n" + padded("ANTENNA123", 10) + " Failed\n\n");
}

// A station write: the record as it must stand afterwards (from the test's own layout).
struct WriteCase {
    const char* label;
    Record record;
    std::string url;
    std::string body;
    Record after;  // same as `record` when nothing may change
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.label; }

class StationWrites : public ::testing::TestWithParam<WriteCase> {};

const std::string kTail(1024, '\xAA');

TEST_P(StationWrites, ChangeExactlyTheNamedBit) {
    Phone phone;
    phone.root.set_property("ro.product.partitionpath", "/dev/block/by-name/");
    const auto& c = GetParam();
    phone.root.write_file("/dev/block/by-name/miscdata", c.record.bytes() + kTail);
    ASSERT_TRUE(phone.wait_serving());
    EXPECT_EQ(body_of(phone.request(get(c.url))), c.body);
    EXPECT_EQ(phone.root.read_file("/dev/block/by-name/miscdata"), c.after.bytes() + kTail);
}

const Record kSmall{.sn1 = "S1",
                    .sn2 = "S2",
                    .names = {"BBIT", "CAL", "FT", "ANTENNA123"},
                    .test_sign = 0xFFFF,
                    .item = 0x8001};

INSTANTIATE_TEST_SUITE_P(
    Cases, StationWrites,
    ::testing::Values(
        WriteCase{"TestedFlagCleared", kSmall, "/?cmd=writephasecheck&type=0&station=CAL&value=0",
                  "write phasecheck OK.", with(kSmall, [](Record& r) { r.test_sign = 0xFFFD; })},
        WriteCase{"ResultSet", kSmall, "/?cmd=writephasecheck&type=1&station=ANTENNA123&value=1",
                  "write phasecheck OK.", with(kSmall, [](Record& r) { r.item = 0x8009; })},
        WriteCase{"ResultClearedOnlyThatBit", kSmall,
                  "/?cmd=writephasecheck&type=1&station=BBIT&value=0", "write phasecheck OK.",
                  with(kSmall, [](Record& r) { r.item = 0x8000; })},
        WriteCase{"LargeRecordStationSeventeen", kLarge,
                  "/?cmd=writephasecheck&type=1&station=STATION-SEVENT&value=1",
                  "write phasecheck OK.", with(kLarge, [](Record& r) { r.item |= 1u << 17; })},
        WriteCase{"LargeRecordClearsOnlyItsBit", kLarge,
                  "/?cmd=writephasecheck&type=1&station=S16&value=0", "write phasecheck OK.",
                  with(kLarge, [](Record& r) { r.item &= ~(1u << 16); })},
        WriteCase{"OtherTypeChangesNothing", kSmall,
                  "/?cmd=writephasecheck&type=2&station=CAL&value=1", "write phasecheck OK.",
                  kSmall},
        WriteCase{"UnknownStation", kSmall, "/?cmd=writephasecheck&type=1&station=CA&value=1",
                  "not find the station.\n", kSmall},
        WriteCase{"NameBeyondTheStationCount",
                  with(kSmall, [](Record& r) { r.names.push_back("EXTRA"); }),
                  "/?cmd=writephasecheck&type=1&station=EXTRA&value=1", "write phasecheck OK.",
                  with(kSmall,
                       [](Record& r) {
                           r.names.push_back("EXTRA");
                           r.item |= 1u << 4;
                       })},
        WriteCase{"BadMagic", with(kSmall, [](Record& r) { r.magic = "XXXX"; }),
                  "/?cmd=writephasecheck&type=1&station=CAL&value=1", "",
                  with(kSmall, [](Record& r) { r.magic = "XXXX"; })}),
    [](const auto& info) { return std::string(info.param.label); });

// A stored count below the names hides the names past it.
TEST(StationWrites, CountBoundsTheSearch) {
    Phone phone;
    phone.root.set_property("ro.product.partitionpath", "/dev/block/by-name/");
    std::string bytes = kSmall.bytes();
    bytes[52] = 2;  // StationNum: BBIT and CAL only
    phone.root.write_file("/dev/block/by-name/miscdata", bytes);
    ASSERT_TRUE(phone.wait_serving());
    EXPECT_EQ(body_of(phone.request(get("/?cmd=writephasecheck&type=1&station=FT&value=1"))),
              "not find the station.\n");
    EXPECT_EQ(phone.root.read_file("/dev/block/by-name/miscdata"), bytes);
}

// A partition shorter than its record is never written: the missing bytes would be zeros.
TEST(StationWrites, ShortPartitionWritesNothing) {
    Phone phone;
    phone.root.set_property("ro.product.partitionpath", "/dev/block/by-name/");
    const std::string cut = kSmall.bytes().substr(0, 200);
    phone.root.write_file("/dev/block/by-name/miscdata", cut);
    ASSERT_TRUE(phone.wait_serving());
    EXPECT_EQ(body_of(phone.request(get("/?cmd=writephasecheck&type=1&station=CAL&value=1"))),
              "read file error.\n");
    EXPECT_EQ(phone.root.read_file("/dev/block/by-name/miscdata"), cut);
}

TEST(StationWrites, UbiVolumeUpdateComesFirst) {
    PhoneOptions o;
    o.record_ubi = true;
    Phone phone(o);
    phone.root.set_property("ro.product.partitionpath", "/dev/ubi/");
    phone.root.write_file("/dev/ubi/miscdata", kLarge.bytes());
    ASSERT_TRUE(phone.wait_serving());
    EXPECT_EQ(body_of(phone.request(get("/?cmd=writephasecheck&type=0&station=S3&value=0"))),
              "write phasecheck OK.");
    EXPECT_EQ(phone.root.read_file("/data/misc/ubi.log"), "volup /dev/ubi/miscdata 492\n");
    EXPECT_EQ(phone.root.read_file("/dev/ubi/miscdata"),
              with(kLarge, [](Record& r) { r.test_sign &= ~(1u << 3); }).bytes());
}

// Writes of several requests at once are serialised: no station's change is lost.
TEST(StationWrites, ConcurrentWritesAllLand) {
    Phone phone;
    phone.root.set_property("ro.product.partitionpath", "/dev/block/by-name/");
    const Record all = with(kLarge, [](Record& r) { r.item = 0; });
    phone.root.write_file("/dev/block/by-name/miscdata", all.bytes());
    ASSERT_TRUE(phone.wait_serving());
    std::vector<std::thread> writers;
    for (int i = 0; i < 20; ++i)
        writers.emplace_back([&, i] {
            EXPECT_EQ(body_of(phone.request(get("/?cmd=writephasecheck&type=1&station=" +
                                                all.names[static_cast<size_t>(i)] + "&value=1"))),
                      "write phasecheck OK.");
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(phone.root.read_file("/dev/block/by-name/miscdata"),
              with(all, [](Record& r) { r.item = 0xFFFFF; }).bytes());
}

}  // namespace

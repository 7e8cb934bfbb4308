// The factory data commands through the real pelto: the frames the PC gets back and the
// stores they change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "diag/eng_diag_codes.h"
#include "harness.hpp"

using namespace phone;
using namespace pelto_test;

namespace {

constexpr const char* kDb = "/productinfo/engtest.db";
const std::string kTables =
    "CREATE TABLE str2int(id INTEGER PRIMARY KEY, groupid INTEGER, name VARCHAR(32), value "
    "INTEGER);"
    "CREATE TABLE str2str(id VARCHAR(32) PRIMARY KEY, value VARCHAR(32));";

// Runs the text as one sqlite3_exec call, so it may hold several statements. sqlite3_open creates
// the database file when it is absent, which lets the tests seed a fresh phone. The error text
// belongs to SQLite and has to be streamed before sqlite3_free. The ASSERT leaves only this
// helper, so the calling test goes on.
void sql(const Root& root, const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(root.host(kDb).c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

// The rows of str2int as "name=value" in id order.
std::vector<std::string> int_rows(const Root& root) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    // Opening read-only keeps the check from creating the database: a missing file gives an empty
    // list here instead of a new empty database in the phone's root.
    if (sqlite3_open_v2(root.host(kDb).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, value FROM str2int ORDER BY id", -1, &st, nullptr);
    // A failed prepare, for example without the table, leaves st null. The loop is then skipped,
    // the finalize does nothing, and the result is an empty list.
    while (st && sqlite3_step(st) == SQLITE_ROW)
        out.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "=" +
                      std::to_string(sqlite3_column_int(st, 1)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// Sends the request and a frame of the modem's after it: once the marker is at the modem,
// every answer to the request has been written.
Bytes answer_of(const PeltoPhone& phone, const Bytes& req, size_t n) {
    // The result is at most the expected answer's bytes, so callers compare them with a whole
    // frame. In these tests an answer without data takes 10 bytes on the wire and each plain data
    // byte adds one: 11 for a status byte, 12 for one 16-bit word, 14 for two. Tests that expect
    // silence pass 0, which also picks the short time limit.
    phone.pc_write(req);
    const Bytes marker = frame(message(0xFFFF, 0x99, 0xFF, "end"));
    phone.pc_write(marker);
    phone.modem->wait_received("diag", marker.size());
    return phone.pc_diag.read(n, Duration(n == 0 ? 200 : 10000));
}

// The row 'result' is there first so that the test sees a mode switch add its own row and then
// update that row in place. The expected rows have to stay two, in id order, after the second
// switch.
TEST(KeyValue, FactoryModeSwitchStoresTheModeBesideOtherNames) {
    PeltoPhone phone(true, [](const Root& root) {
        sql(root, kTables + "INSERT INTO str2int VALUES(1, 3, 'result', 7);");
    });
    ASSERT_TRUE(phone.ready);
    // The mode is one raw byte. Zero has to be built with Bytes(1, '\0'), because a literal "\0"
    // converted to a string would end at the NUL and give a request without data.
    const Bytes off = frame(message(3, 0x0D, 7, Bytes(1, '\0')));
    EXPECT_EQ(hex(answer_of(phone, off, 10)), hex(frame(message(3, 0x0D, 0, ""))));
    EXPECT_TRUE(phone.pelto->wait_line("should close the vser,gser when next reboot"));
    EXPECT_EQ(int_rows(phone.root), (std::vector<std::string>{"result=7", "engtestmode=0"}));
    // The file holds the digit and a NUL, two bytes in all. The length argument keeps the NUL in
    // the expected string; without it the comparison would be with "0" alone.
    EXPECT_EQ(phone.root.read_file("/productinfo/factorymode.file"), std::string("0\0", 2));

    const Bytes on = frame(message(4, 0x0D, 7, "\x01"));
    EXPECT_EQ(hex(answer_of(phone, on, 10)), hex(frame(message(4, 0x0D, 0, ""))));
    EXPECT_EQ(int_rows(phone.root), (std::vector<std::string>{"result=7", "engtestmode=1"}));
    EXPECT_EQ(phone.root.read_file("/productinfo/factorymode.file"), std::string("1\0", 2));

    // A mode other than 0 and 1 is answered with subtype 1 in place of 0, and the row from the
    // previous switch has to keep its value.
    const Bytes other = frame(message(5, 0x0D, 7, "\x02"));
    EXPECT_EQ(hex(answer_of(phone, other, 10)), hex(frame(message(5, 0x0D, 1, ""))));
    EXPECT_EQ(int_rows(phone.root), (std::vector<std::string>{"result=7", "engtestmode=1"}));
}

// Each stored row becomes a length byte, the group, the value and the name, and the records follow
// each other without a separator. The length counts what comes after it: 'result' has 6 letters,
// so 2 + 6 = 8, and 'engtestmode' has 11, so 2 + 11 = 13, or 0x0D.
TEST(KeyValue, StoredIntegersComeInTheDatabasesOrder) {
    PeltoPhone phone(true, [](const Root& root) {
        sql(root, kTables +
                      "INSERT INTO str2int VALUES(1, 3, 'result', 7);"
                      "INSERT INTO str2int VALUES(2, 0, 'engtestmode', 1);");
    });
    ASSERT_TRUE(phone.ready);
    // The explicit lengths keep the zero group byte in the data. The second name is a literal of
    // its own because in "\x01engtestmode" the letter e would be read as another digit of the hex
    // escape.
    const Bytes want = frame(message(
        6, 0x0D, 26, Bytes("\x08\x03\x07result", 9) + Bytes("\x0D\x00\x01", 3) + "engtestmode"));
    EXPECT_EQ(hex(answer_of(phone, frame(message(6, 0x0D, 26, "")), want.size())), hex(want));
}

TEST(KeyValue, StoredIntegersOfAnEmptyTableReturnTheRequest) {
    PeltoPhone phone(true, [](const Root& root) { sql(root, kTables); });
    ASSERT_TRUE(phone.ready);
    // The request carries "ab" so that the returned request can be told from an ordinary answer
    // without data.
    const Bytes req = frame(message(7, 0x0D, 26, "ab"));
    EXPECT_EQ(hex(answer_of(phone, req, req.size())), hex(req));
    EXPECT_TRUE(phone.pelto->wait_line("ENG read sqlite table failed"));
}

}  // namespace

namespace {

// A calibration NV record: Bluetooth address (stored last byte first), Wi-Fi address,
// IMEIs in their slots, and the CRC.
Bytes nv_record(const Bytes& bt, const Bytes& wifi,
                const std::vector<std::pair<size_t, Bytes>>& imeis = {}) {
    // The record is 106 bytes with its CRC appended, and the CRC covers the bytes as they stand
    // after the fields are filled in. Bluetooth goes to bytes 16 to 21 reversed, so
    // 11:22:33:44:55:66 is stored as 66 55 44 33 22 11. Wi-Fi goes to bytes 66 to 71 in its
    // written order.
    Bytes rec(106, '\0');
    rec.replace(16, 6, Bytes(bt.rbegin(), bt.rend()));
    rec.replace(66, 6, wifi);
    // Each coded IMEI has to be exactly 8 bytes. replace swaps 8 bytes for whatever it is given,
    // so another length would shift the fields behind the slot and change the record's size. The
    // tests use slots at 0, 8 and 74 for IMEIs 1, 2 and 3.
    for (const auto& [at, coded] : imeis) rec.replace(at, 8, coded);
    return rec + crc_arc(rec);
}
const Bytes kBt("\x11\x22\x33\x44\x55\x66", 6);
const Bytes kWifi("\xA1\xB2\xC3\xD4\xE5\xF6", 6);
// 490154203237518 coded as a mobile identity.
const Bytes kImeiCoded("\x4A\x09\x51\x24\x30\x32\x57\x81", 8);

// Sets up the state in which pelto handles the IMEIs itself. The files for IMEIs 1 and 2 exist
// beforehand with digits that differ from the test IMEI, so a write shows. There is deliberately
// no file for IMEI 3, since the tests use its absence as the failing case.
void ap_calibration(const Root& root) {
    root.set_cmdline("calibration=22,0,16 ");
    root.set_property("ro.radio.modemtype", "w");
    root.write_file("/productinfo/imei1.txt", "000000000000000");
    root.write_file("/productinfo/imei2.txt", "111111111111111");
}

// The subtype is a set of bits. 0x04 selects the Bluetooth address and 0x40 the Wi-Fi address, so
// 0x44 writes both, and adding 0x80 turns the request into a read, 0xC4. The answer's subtype is 1
// for success.
TEST(Addresses, WriteBothThenReadThemBack) {
    PeltoPhone phone;
    ASSERT_TRUE(phone.ready);
    const Bytes rec = nv_record(kBt, kWifi);
    EXPECT_EQ(hex(answer_of(phone, frame(message(30, 0x5E, 0x44, rec)), 12)),
              hex(frame(message(30, 0x5E, 1, Bytes(2, '\0')))));
    EXPECT_EQ(phone.root.read_file("/productinfo/btmac.txt"), "11:22:33:44:55:66");
    EXPECT_EQ(phone.root.read_file("/productinfo/wifimac.txt"), "a1:b2:c3:d4:e5:f6");
    // read_file gives no value for a missing file, so this checks that nothing is left under the
    // temporary name once the write has been answered.
    EXPECT_FALSE(phone.root.read_file("/productinfo/btmac.txt.tmp"));
    EXPECT_EQ(phone.root.property("sys.mac.bluetooth"), "11:22:33:44:55:66");
    EXPECT_EQ(phone.root.property("sys.mac.wifi"), "a1:b2:c3:d4:e5:f6");
    EXPECT_EQ(phone.root.property("sys.bt.bdaddr_path"), "/productinfo/btmac.txt");
    // A read is answered with a full record: both addresses in place, the unselected IMEI slots
    // zero, and a CRC over that record.
    const Bytes want = frame(message(31, 0x5E, 1, nv_record(kBt, kWifi)));
    EXPECT_EQ(hex(answer_of(phone, frame(message(31, 0x5E, 0xC4, rec)), want.size())), hex(want));
}

// One source state for the Bluetooth address when a request sets just the Wi-Fi address. An empty
// string in an input field means the file is not made, which is different from making an empty
// file.
struct MissingCase {
    const char* label;
    Bytes rand_mac;       // empty: no file
    Bytes bt_runtime;     // empty: no run-time copy
    std::string bt_want;  // empty: a random address
};
// GoogleTest finds this overload by argument type and uses it when it prints a parameter. Without
// it the struct would be shown as a dump of its raw bytes. The other PrintTo functions below serve
// the same end.
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.label; }
class AbsentBluetooth : public ::testing::TestWithParam<MissingCase> {};

// Only the Wi-Fi address is set: the Bluetooth file gets the stored address, else a
// candidate.
TEST_P(AbsentBluetooth, GetsTheStoredAddressOrACandidate) {
    const auto& c = GetParam();
    PeltoPhone phone(true, [&](const Root& root) {
        if (!c.rand_mac.empty()) root.write_file("/productinfo/rand_mac.txt", c.rand_mac);
        if (!c.bt_runtime.empty()) root.write_file("/data/misc/bluedroid/btmac.txt", c.bt_runtime);
    });
    ASSERT_TRUE(phone.ready);
    // The record carries a Bluetooth address, but subtype 0x40 does not select it. It must
    // therefore not turn up in btmac.txt, whose text has to come from the sources named in the
    // case.
    EXPECT_EQ(hex(answer_of(phone, frame(message(32, 0x5E, 0x40, nv_record(kBt, kWifi))), 12)),
              hex(frame(message(32, 0x5E, 1, Bytes(2, '\0')))));
    EXPECT_EQ(phone.root.read_file("/productinfo/wifimac.txt"), "a1:b2:c3:d4:e5:f6");
    const auto bt = phone.root.read_file("/productinfo/btmac.txt");
    ASSERT_TRUE(bt);
    // A random address cannot be compared with a fixed text, so the test checks its shape: 17
    // characters, which is six pairs and five colons, starting with a zero byte.
    if (c.bt_want.empty()) {
        EXPECT_EQ(bt->size(), 17u);
        EXPECT_EQ(bt->substr(0, 3), "00:");
    } else {
        EXPECT_EQ(*bt, c.bt_want);
    }
    // The run-time copy has served its turn.
    EXPECT_FALSE(phone.root.read_file("/data/misc/bluedroid/btmac.txt"));
}

// The cases fix the order of the sources: the run-time copy comes before the random address file,
// and a random address is the last resort. Of the two addresses in rand_mac.txt the one before the
// semicolon is the Bluetooth one, so aa:bb:cc:dd:ee:ff is expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, AbsentBluetooth,
    ::testing::Values(MissingCase{"Random", "", "", ""},
                      MissingCase{"FromTheRandomAddressFile", "aa:bb:cc:dd:ee:ff;01:02:03:04:05:06",
                                  "", "aa:bb:cc:dd:ee:ff"},
                      MissingCase{"StoredRunTimeCopyWins", "aa:bb:cc:dd:ee:ff;01:02:03:04:05:06",
                                  "12:34:56:78:9a:bc", "12:34:56:78:9a:bc"}),
    [](const auto& info) { return std::string(info.param.label); });

// Subtype 0x45 is 0x44 for the two addresses plus 0x01 for an IMEI that is the modem's here,
// outside calibration. pelto stores the addresses, takes their bits out and passes the frame on
// with 0x01. The record itself goes through unchanged, addresses included.
TEST(Addresses, WithTheModemsItemsTheModemGetsTheFrameWithoutThePhones) {
    PeltoPhone phone;
    ASSERT_TRUE(phone.ready);
    const Bytes rec = nv_record(kBt, kWifi);
    phone.pc_write(frame(message(33, 0x5E, 0x45, rec)));
    const Bytes want = frame(message(33, 0x5E, 0x01, rec));
    ASSERT_TRUE(phone.modem->wait_received("diag", want.size()));
    EXPECT_EQ(hex(phone.modem->received("diag")), hex(want));
    EXPECT_EQ(phone.root.read_file("/productinfo/btmac.txt"), "11:22:33:44:55:66");
    // pelto must not answer on its own when the frame has gone on to the modem, or the PC would
    // get an answer before the modem has done its part. The short read checks for that silence.
    EXPECT_EQ(hex(phone.pc_diag.read(1, Duration(200))), "");
}

TEST(Imei, WrittenDigitsUnderApOnlyCalibration) {
    PeltoPhone phone(true, ap_calibration);
    ASSERT_TRUE(phone.ready);
    // The same bit 0x01 that goes to the modem in the ordinary mode is served from the phone's
    // files here. In the coded IMEI the first digit is the high half of the first byte, and each
    // later byte holds two digits, low half first: 4A 09 51 gives 4, then 9 0, then 1 5.
    phone.pc_write(frame(message(34, 0x5E, 0x01, nv_record(kBt, kWifi, {{0, kImeiCoded}}))));
    EXPECT_EQ(hex(phone.pc_diag.read(12)), hex(frame(message(34, 0x5E, 1, Bytes(2, '\0')))));
    EXPECT_EQ(phone.root.read_file("/productinfo/imei1.txt"), "490154203237518");
    // IMEI 3 has no file: the write fails there.
    phone.pc_write(frame(message(35, 0x5E, 0x10, nv_record(kBt, kWifi, {{74, kImeiCoded}}))));
    EXPECT_EQ(hex(phone.pc_diag.read(12)), hex(frame(message(35, 0x5E, 0, Bytes(2, '\0')))));
    EXPECT_FALSE(phone.root.read_file("/productinfo/imei3.txt"));
}

// 0x80 asks for a read and 0x33 selects all four IMEIs (0x01, 0x02, 0x10, 0x20). With the third
// file missing the answer holds IMEIs 1 and 2 and leaves out the fourth, although its file exists.
// The subtype still reports success.
TEST(Imei, ReadStopsAtTheFirstMissingFile) {
    PeltoPhone phone(true, [](const Root& root) {
        ap_calibration(root);
        root.write_file("/productinfo/imei1.txt", "490154203237518");
        root.write_file("/productinfo/imei2.txt", "490154203237518");
        root.write_file("/productinfo/imei4.txt", "490154203237518");
    });
    ASSERT_TRUE(phone.ready);
    // The addresses are zero in the expected record even though the request carries both. The
    // answer thus starts from an empty record and not from the request's bytes.
    const Bytes want = frame(
        message(36, 0x5E, 1,
                nv_record(Bytes(6, '\0'), Bytes(6, '\0'), {{0, kImeiCoded}, {8, kImeiCoded}})));
    phone.pc_write(frame(message(36, 0x5E, 0xB3, nv_record(kBt, kWifi))));
    EXPECT_EQ(hex(phone.pc_diag.read(want.size())), hex(want));
}

// Killed at any moment of an address write, the file holds the old address or the new one.
TEST(Addresses, AKillDuringTheWriteLeavesOldOrNew) {
    const std::string old_bt = "01:01:01:01:01:01";
    // Each round takes a new phone, because the kill ends the process and the files have to start
    // from the old address again. The delays run from 0 to 4400 microseconds in steps of 400.
    for (int round = 0; round < 12; ++round) {
        PeltoPhone phone(true, [&](const Root& root) {
            root.write_file("/productinfo/btmac.txt", old_bt);
            root.write_file("/productinfo/wifimac.txt", old_bt);
        });
        ASSERT_TRUE(phone.ready);
        phone.pc_diag.write(frame(message(37, 0x5E, 0x44, nv_record(kBt, kWifi))));
        // Kill it a little later each round, from before the frame is read to after the write.
        std::this_thread::sleep_for(std::chrono::microseconds(round * 400));
        phone.pelto->kill();
        for (const char* f : {"/productinfo/btmac.txt", "/productinfo/wifimac.txt"}) {
            const auto text = phone.root.read_file(f);
            // The file must also exist at each of these moments. A writer that removed the old
            // file or emptied it before writing could be caught here with no file or with a cut
            // text.
            ASSERT_TRUE(text) << f;
            EXPECT_TRUE(*text == old_bt || *text == "11:22:33:44:55:66" ||
                        *text == "a1:b2:c3:d4:e5:f6")
                << f << " holds '" << *text << "' in round " << round;
        }
    }
}

}  // namespace

namespace {

struct TxCase {
    const char* label;
    uint16_t selector;
    size_t payload;
};
void PrintTo(const TxCase& c, std::ostream* os) { *os << c.label; }
class TxData : public ::testing::TestWithParam<TxCase> {};

// The data is the selector, a zero word, the operation, a status word and the payload, which so
// starts at data byte 12. Operation 0 writes and 1 reads. The status word is filled with 9, a
// value that no expected answer holds, so an answer that merely echoed it would fail.
Bytes tx_request(uint32_t seq, uint16_t sel, uint32_t op, const Bytes& payload) {
    return frame(message(seq, 0x62, 0, le16(sel) + le16(0) + le32(op) + le32(9) + payload));
}
// The length word counts what follows it, which is the operation, the status and the payload. For
// a payload of 16 bytes that is 8 + 16 = 24, and for 48 bytes it is 56.
Bytes tx_answer(uint32_t seq, uint16_t sel, size_t n, uint32_t op, uint32_t status,
                const Bytes& payload) {
    return frame(message(
        seq, 0x62, 0,
        le16(sel) + le16(static_cast<uint16_t>(8 + n)) + le32(op) + le32(status) + payload));
}

TEST_P(TxData, WriteThenReadBack) {
    const auto& c = GetParam();
    PeltoPhone phone;
    ASSERT_TRUE(phone.ready);
    const Bytes payload(c.payload, 'T');
    // Nothing stored yet: the read fails.
    Bytes want = tx_answer(40, c.selector, c.payload, 1, 1, Bytes(c.payload, '\0'));
    // A read request still carries a payload of the full size. It is filled with 'x' so that zeros
    // or stored bytes in the answer cannot be mistaken for the request's own bytes.
    EXPECT_EQ(
        hex(answer_of(phone, tx_request(40, c.selector, 1, Bytes(c.payload, 'x')), want.size())),
        hex(want));
    want = tx_answer(41, c.selector, c.payload, 0, 0, payload);
    EXPECT_EQ(hex(answer_of(phone, tx_request(41, c.selector, 0, payload), want.size())),
              hex(want));
    // The file holds the bare payload, without the selector or any header.
    EXPECT_EQ(phone.root.read_file("/productinfo/txdata.txt"), payload);
    want = tx_answer(42, c.selector, c.payload, 1, 0, payload);
    EXPECT_EQ(
        hex(answer_of(phone, tx_request(42, c.selector, 1, Bytes(c.payload, 'x')), want.size())),
        hex(want));
    // Another operation: a log line and zeros.
    want = tx_answer(43, c.selector, c.payload, 0, 0, Bytes(c.payload, '\0'));
    // Operation 7 is answered with 0 in the operation field and with status 0. A client cannot
    // tell from the status that nothing was done; the zeros in place of its payload and the log
    // line are the signs.
    EXPECT_EQ(hex(answer_of(phone, tx_request(43, c.selector, 7, payload), want.size())),
              hex(want));
    EXPECT_TRUE(phone.pelto->wait_line("tsx_data cmd not read and write !!!"));
}

// Two selectors share one handler and one file and differ in the payload's size. Running both
// guards against a size that is fixed for just one of them.
INSTANTIATE_TEST_SUITE_P(Cases, TxData,
                         ::testing::Values(TxCase{"TxData", 25, 16}, TxCase{"Extended", 35, 48}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace

namespace {

constexpr const char* kMiscdata = "/data/block/miscdata";

// Byte i is i * 13 + 1 modulo 256, so the bytes run 1, 14, 27 and so on, and wrap at byte 20,
// where 261 becomes 5. Since 13 is odd, bytes less than 256 apart differ, which makes data copied
// from a wrong offset show up. A shift by a multiple of 256 does not show.
Bytes pattern(size_t n) {
    Bytes b(n, '\0');
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(i * 13 + 1);
    return b;
}

// The property is a directory that ends in a slash, to which the partition's name is added. It has
// to agree with kMiscdata, or the tests would prepare one file while pelto works on another.
void misc_partition(const Root& root, const Bytes& content) {
    root.set_property("ro.product.partitionpath", "/data/block/");
    root.write_file(kMiscdata, content);
}

// The data is an offset, a length and, for a write, the bytes. Subtype 3 writes and 2 reads. The
// whole partition is compared after the write, so a byte changed outside 16 to 19 is found.
TEST(ProductData, WriteAndReadAtAnOffsetTouchOnlyTheAddressedBytes) {
    const Bytes before = pattern(0x1000);
    PeltoPhone phone(true, [&](const Root& root) { misc_partition(root, before); });
    ASSERT_TRUE(phone.ready);
    const Bytes write = frame(message(50, 0x0D, 3, le16(16) + le16(4) + "WXYZ"));
    EXPECT_EQ(hex(answer_of(phone, write, 10)), hex(frame(message(50, 0x0D, 0, ""))));
    Bytes after = before;
    after.replace(16, 4, "WXYZ");
    EXPECT_EQ(hex(*phone.root.read_file(kMiscdata)), hex(after));
    // The read spans bytes 14 to 21: two untouched bytes, the four written ones and two more
    // untouched ones. The answer repeats the offset and the length ahead of the bytes.
    const Bytes read = frame(message(51, 0x0D, 2, le16(14) + le16(8)));
    const Bytes want = frame(message(51, 0x0D, 0, le16(14) + le16(8) + after.substr(14, 8)));
    EXPECT_EQ(hex(answer_of(phone, read, want.size())), hex(want));
}

struct ProductCase {
    const char* label;
    Bytes request;  // message
    Bytes answer;   // message; empty: none
};
void PrintTo(const ProductCase& c, std::ostream* os) { *os << c.label; }
class ProductDataRefused : public ::testing::TestWithParam<ProductCase> {};

TEST_P(ProductDataRefused, LeavesThePartitionAlone) {
    const auto& c = GetParam();
    const Bytes before = pattern(0x100);
    PeltoPhone phone(true, [&](const Root& root) { misc_partition(root, before); });
    ASSERT_TRUE(phone.ready);
    // An empty answer in the case stands for silence. It must not go through frame, which would
    // make a frame out of nothing and give the test something to wait for.
    const Bytes want = c.answer.empty() ? Bytes() : frame(c.answer);
    EXPECT_EQ(hex(answer_of(phone, frame(c.request), want.size())), hex(want));
    EXPECT_EQ(hex(*phone.root.read_file(kMiscdata)), hex(before));
}

// The partition has 0x100 bytes. A read at 0xF0 of 0x20 ends at 0x110, 16 bytes too far, and is
// refused with its own offset and length. The write announces 8 bytes and carries 3. The last two
// cases get no answer at all: one where offset and length add up to 8193, and one with subtype 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProductDataRefused,
    ::testing::Values(
        ProductCase{"ReadPastTheEnd", message(52, 0x0D, 2, le16(0xF0) + le16(0x20)),
                    message(52, 0x0D, 1, le16(0xF0) + le16(0x20))},
        ProductCase{"WriteLongerThanTheFrame", message(53, 0x0D, 3, le16(0) + le16(8) + "abc"),
                    message(53, 0x0D, 1, "")},
        ProductCase{"PastTheAnswerBuffer", message(54, 0x0D, 2, le16(8000) + le16(193)), ""},
        ProductCase{"OtherOperation", message(55, 0x0D, 4, le16(0) + le16(4) + "abcd"), ""}),
    [](const auto& info) { return std::string(info.param.label); });

// A phase-check record of `len` bytes starting with the magic's bytes in file order.
Bytes phase_record(const char* magic_in_file, size_t len) {
    // The magic has to be four characters, or the record would change its length. It is a
    // little-endian number in the file, so its characters stand in reverse: "90XQ" is the bytes 39
    // 30 58 51, which read as a number give 0x51583039, or Q X 0 9 from the top.
    Bytes rec = pattern(len);
    rec.replace(0, 4, magic_in_file);
    return rec;
}

// The `answered` field is the number of record bytes the answer should hold. It is a field of its
// own because an unknown magic is answered with none, whatever the partition contains.
struct PhaseCase {
    const char* label;
    Bytes record;  // at the start of the partition
    size_t answered;
};
void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.label; }
class PhaseCheckRead : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(PhaseCheckRead, AnswersTheRecordOfItsMagic) {
    const auto& c = GetParam();
    // 9000 further bytes follow the record, so an answer that took too many bytes would come out
    // longer or with another CRC instead of stopping at the end of the file by chance.
    PeltoPhone phone(true,
                     [&](const Root& root) { misc_partition(root, c.record + pattern(9000)); });
    ASSERT_TRUE(phone.ready);
    // For an unknown magic this is an empty string. The answer then holds nothing but the CRC of
    // no bytes, and its subtype is still 1.
    const Bytes rec = c.record.substr(0, c.answered);
    const Bytes want = frame(message(60, 0x5F, 1, rec + crc_arc(rec)));
    const Bytes req = frame(message(60, 0x5F, 0x80, crc_arc("")));
    EXPECT_EQ(hex(answer_of(phone, req, want.size())), hex(want));
}

INSTANTIATE_TEST_SUITE_P(Cases, PhaseCheckRead,
                         ::testing::Values(PhaseCase{"Qx09", phase_record("90XQ", 256), 256},
                                           PhaseCase{"Qx05", phase_record("50XQ", 256), 256},
                                           PhaseCase{"Qx15", phase_record("51XQ", 492), 492},
                                           PhaseCase{"Unknown", phase_record("ABCD", 256), 0}),
                         [](const auto& info) { return std::string(info.param.label); });

// A write carries the record and its CRC with subtype 1. The test makes one good write and then
// several refused ones on the same phone, and the final comparison shows that the partition still
// holds the result of the first.
TEST(PhaseCheck, WritesOnlyAWholeRecordOfAKnownMagic) {
    const Bytes before = pattern(1024);
    PeltoPhone phone(true, [&](const Root& root) { misc_partition(root, before); });
    ASSERT_TRUE(phone.ready);
    const Bytes good = phase_record("51XQ", 492);
    EXPECT_EQ(hex(answer_of(phone, frame(message(61, 0x5F, 1, good + crc_arc(good))), 12)),
              hex(frame(message(61, 0x5F, 1, le16(0)))));
    Bytes after = before;
    after.replace(0, 492, good);
    EXPECT_EQ(hex(*phone.root.read_file(kMiscdata)), hex(after));
    // The two refusals have different causes with the same answer, code 3: a magic that is not
    // known, and a known one whose record is one byte short of its 256. The CRC is right in both,
    // so it is not the reason.
    for (const Bytes& bad : {phase_record("ABCD", 256), phase_record("90XQ", 255)}) {
        EXPECT_EQ(hex(answer_of(phone, frame(message(62, 0x5F, 1, bad + crc_arc(bad))), 14)),
                  hex(frame(message(62, 0x5F, 0, le16(3) + le16(0)))));
    }
    // Record and CRC are good here, but subtype 0 is neither the write (1) nor the read (0x80). It
    // gets code 2 instead of 3, and nothing is stored.
    EXPECT_EQ(hex(answer_of(phone, frame(message(63, 0x5F, 0, good + crc_arc(good))), 14)),
              hex(frame(message(63, 0x5F, 0, le16(2) + le16(0)))));
    // A wrong CRC gets no answer.
    EXPECT_EQ(hex(answer_of(phone, frame(message(64, 0x5F, 1, good + "\x01\x02")), 0)), "");
    EXPECT_EQ(hex(*phone.root.read_file(kMiscdata)), hex(after));
}

}  // namespace

namespace {

// 64 case lines; case i enabled with value enabled(i).
Bytes conf(int (*enabled)(int), int lines = 64) {
    // A case line is its number, the enabled value and a name, parted by tabs. The comment line in
    // front and the key line behind are there for the parser to pass over. Fewer than 64 lines
    // make a short configuration.
    Bytes out = "# cases\n";
    for (int i = 0; i < lines; ++i)
        out += std::to_string(i) + "\t" + std::to_string(enabled(i)) + "\tcase " +
               std::to_string(i) + "\n";
    return out + "key\tPower\t116\n";
}
// Case 8 has the value 2, to show that the number is carried over and not reduced to on or off. It
// has to be tested first, as 8 % 3 is not 0 and would give 0. Cases 0, 3 and 6 give 1.
int pcba_enabled(int i) { return i == 8 ? 2 : i % 3 == 0 ? 1 : 0; }
int bbat_enabled(int i) { return i % 2; }

// The records a new result file of `kind` holds.
Bytes records(uint8_t kind, int (*enabled)(int), int lines = 64) {
    // A result file has 64 records of 4 bytes, 256 in all, however short the configuration was.
    // Each holds the kind, the case number, the enabled value and a zero; cases past `lines` get
    // the value 0.
    Bytes out;
    for (int i = 0; i < 64; ++i) {
        const int e = i < lines ? enabled(i) : 0;
        out += Bytes{static_cast<char>(kind), static_cast<char>(i), static_cast<char>(e), '\0'};
    }
    // Byte 2 is the enabled value of record 0. The board file, kind 1, has it cleared although
    // pcba_enabled(0) is 1. The whole-phone file is made from the same configuration and keeps the
    // 1.
    if (kind == 1) out[2] = '\0';
    return out;
}

TEST(MmiFiles, MadeAtStartUpFromTheConfigurations) {
    Root root;
    prepare_root(root);
    root.write_file("/system/etc/PCBA.conf", conf(pcba_enabled));
    root.write_file("/system/etc/BBAT.conf", conf(bbat_enabled));
    root.write_file("/productinfo/BBATtest.txt", "kept");
    Process pelto(root, {program("pelto").string(), "-p", "w"});
    // The files are made during start-up, so they can be read once this line is in the log and not
    // earlier.
    ASSERT_TRUE(pelto.wait_line("eng_onetime_setup: set-up done"));
    EXPECT_EQ(hex(*root.read_file("/productinfo/PCBAtest.txt")), hex(records(1, pcba_enabled)));
    EXPECT_EQ(hex(*root.read_file("/productinfo/wholephonetest.txt")),
              hex(records(0, pcba_enabled)));
    // A result file that exists already is left as it is, even with contents that are no records,
    // so stored test results outlive a restart.
    EXPECT_EQ(root.read_file("/productinfo/BBATtest.txt"), "kept");
    EXPECT_EQ(pelto.count_lines("parse PCBA.conf failed"), 0u);
}

// A configuration that cannot be read in full is logged but still gives a file of 64 records. The
// entries read before the trouble keep their values and the rest are 0. The text after the broken
// line would enable case 3, so reading on past it would show.
TEST(MmiFiles, ShortAndBrokenConfigurations) {
    Root root;
    prepare_root(root);
    root.write_file("/system/etc/PCBA.conf", conf(pcba_enabled, 10));
    // The broken line ends the reading: the board file gets its first 3 entries only.
    root.write_file("/system/etc/BBAT.conf", conf(bbat_enabled, 3) + "7\n" + conf(bbat_enabled));
    Process pelto(root, {program("pelto").string(), "-p", "w"});
    ASSERT_TRUE(pelto.wait_line("eng_onetime_setup: set-up done"));
    EXPECT_TRUE(pelto.wait_line("mmitest parse PCBA.conf failed"));
    EXPECT_TRUE(pelto.wait_line("bbattest parse /system/etc/BBAT.conf return -1.  reload"));
    EXPECT_EQ(hex(*root.read_file("/productinfo/PCBAtest.txt")), hex(records(1, pcba_enabled, 10)));
    EXPECT_EQ(hex(*root.read_file("/productinfo/BBATtest.txt")), hex(records(2, bbat_enabled, 3)));
}

struct MmiCase {
    const char* label;
    uint16_t kind;
    const char* file;  // null: none
};
void PrintTo(const MmiCase& c, std::ostream* os) { *os << c.label; }
class MmiTransfer : public ::testing::TestWithParam<MmiCase> {};

TEST_P(MmiTransfer, WriteThenReadBack) {
    const auto& c = GetParam();
    // The old file is 4 bytes longer than the 256 bytes of records. These 4 have to survive the
    // write, which shows that the file is overwritten in place and not cut.
    const Bytes old = pattern(260);
    PeltoPhone phone(true, [&](const Root& root) {
        if (c.file) root.write_file(c.file, old);
    });
    ASSERT_TRUE(phone.ready);
    // Starting 40 bytes into the pattern makes each byte differ from the old one at its place, by
    // 40 * 13 modulo 256 = 8. A byte that was not written is therefore noticed.
    const Bytes recs = pattern(300).substr(40, 256);
    // Selector 20 writes and 19 reads. The length word counts the kind and the records, 2 + 256 =
    // 258; a read request has just the kind, so 2.
    const Bytes sel = le16(20) + le16(258) + le16(c.kind);
    const uint16_t status = c.file ? 0 : 1;
    EXPECT_EQ(hex(answer_of(phone, frame(message(70, 0x62, 0, sel + recs)), 14)),
              hex(frame(message(70, 0x62, 0, le16(status) + le16(0)))));
    if (c.file) {
        EXPECT_EQ(hex(*phone.root.read_file(c.file)), hex(recs + old.substr(256)));
    }
    // The word after the length is 0 for each kind and does not repeat the one asked for. A kind
    // without a file is answered at full length, with status 1 and zeros for the records.
    const Bytes want = frame(message(
        71, 0x62, 0, le16(status) + le16(258) + le16(0) + (c.file ? recs : Bytes(256, '\0'))));
    EXPECT_EQ(hex(answer_of(phone, frame(message(71, 0x62, 0, le16(19) + le16(2) + le16(c.kind))),
                            want.size())),
              hex(want));
}

INSTANTIATE_TEST_SUITE_P(Cases, MmiTransfer,
                         ::testing::Values(MmiCase{"WholePhone", 0,
                                                   "/productinfo/wholephonetest.txt"},
                                           MmiCase{"Board", 1, "/productinfo/PCBAtest.txt"},
                                           MmiCase{"BoardBasic", 2, "/productinfo/BBATtest.txt"},
                                           MmiCase{"KindOutOfRange", 3, nullptr}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace

namespace {

// Operation 0 asks for the size, 1 reads and 2 writes. The name is padded to a field of 260 bytes,
// so the carried bytes start at data byte 276. A length of 0xFFFFFFFF means "as many as are
// carried"; another value lets a test announce more than it sends.
Bytes transfer(uint32_t seq, uint32_t op, const std::string& name, uint32_t more = 0,
               const Bytes& bytes = "", uint32_t length = 0xFFFFFFFF) {
    Bytes field = name;
    field.resize(260, '\0');
    return frame(message(
        seq, 0x62, 0,
        le16(3) + le16(0) + le32(op) + field + le32(more) +
            le32(length == 0xFFFFFFFF ? static_cast<uint32_t>(bytes.size()) : length) + bytes));
}
// A message framed and carried as the text of an answer.
Bytes framed_in_text(uint32_t seq, const Bytes& data) {
    // The answers to the size and write operations are wrapped twice, so a client has to unpack a
    // frame from the data of a frame. The blocks of a read are wrapped once.
    return frame(message(seq, 0x62, 0, frame(message(seq, 0x62, 0, data))));
}
// The length word counts the two 32-bit words and the bytes, so 8200 for a full block of 8192.
// `more` is 1 while another block follows and 0 in the last.
Bytes block(uint32_t seq, uint16_t status, uint32_t more, const Bytes& bytes) {
    return frame(message(seq, 0x62, 0,
                         le16(status) + le16(static_cast<uint16_t>(8 + bytes.size())) + le32(more) +
                             le32(static_cast<uint32_t>(bytes.size())) + bytes));
}

TEST(FileTransfer, SizeReadAndWriteInBlocks) {
    const Bytes content = pattern(8192 + 100);
    PeltoPhone phone(true, [&](const Root& root) {
        root.write_file("/productinfo/cali.bin", content);
        root.write_file("/data/local/tmp/in.bin", "old content that is longer");
    });
    // The file is one full block and 100 bytes more: 8292 in the size answer, then blocks of 8192
    // and 100. After the last block comes a message without data that ends the transfer.
    ASSERT_TRUE(phone.ready);
    Bytes want = framed_in_text(80, le16(0) + le16(4) + le32(8292));
    EXPECT_EQ(hex(answer_of(phone, transfer(80, 0, "/productinfo/cali.bin"), want.size())),
              hex(want));
    // The last block carries only its own bytes.
    want = block(81, 0, 1, content.substr(0, 8192)) + block(81, 0, 0, content.substr(8192)) +
           frame(message(81, 0x62, 0, ""));
    EXPECT_EQ(hex(answer_of(phone, transfer(81, 1, "/productinfo/cali.bin"), want.size())),
              hex(want));

    const Bytes ok = framed_in_text(82, le16(0) + le16(0));
    EXPECT_EQ(
        hex(answer_of(phone, transfer(82, 2, "/data/local/tmp/in.bin", 1, "first "), ok.size())),
        hex(ok));
    const Bytes ok2 = framed_in_text(83, le16(0) + le16(0));
    EXPECT_EQ(
        hex(answer_of(phone, transfer(83, 2, "/data/local/tmp/in.bin", 0, "second"), ok2.size())),
        hex(ok2));
    // The second write went on at offset 6, where the first had stopped, because the first said
    // that more would follow. Together they cover the first 12 bytes, "old content ", and the rest
    // of the longer old file stays, since a write does not cut it.
    EXPECT_EQ(phone.root.read_file("/data/local/tmp/in.bin"), "first secondthat is longer");
    // The file's offset went back to its start with the last block.
    const Bytes ok3 = framed_in_text(84, le16(0) + le16(0));
    EXPECT_EQ(
        hex(answer_of(phone, transfer(84, 2, "/data/local/tmp/in.bin", 0, "NEW"), ok3.size())),
        hex(ok3));
    EXPECT_EQ(phone.root.read_file("/data/local/tmp/in.bin"), "NEWst secondthat is longer");
}

struct RefusedCase {
    const char* label;
    uint32_t op;
    std::string name;
    // The default is the value that transfer itself reads as "the size of the bytes", so a case
    // that does not name a length sends an honest one.
    uint32_t length = 0xFFFFFFFF;  // declared; default: the bytes carried
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.label; }
class FileTransferRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(FileTransferRefused, AnswersFailureAndTouchesNothing) {
    const auto& c = GetParam();
    PeltoPhone phone(true, [](const Root& root) {
        root.write_file("/system/etc/secret.conf", "system file");
        root.write_file("/productinfo/ok.bin", "factory file");
        // The link's target is stored as text and names the path as the phone sees it. The link
        // itself lies in a permitted directory, so a check of the name alone would accept it.
        std::filesystem::create_symlink("/system/etc/secret.conf",
                                        root.host("/productinfo/escape.bin"));
    });
    ASSERT_TRUE(phone.ready);
    Bytes want;
    // Each operation has its own form of failure, all with status 1. The size answer still carries
    // a size of 0, the read sends an empty block and its closing message, and the write has no
    // data behind its length of 0.
    if (c.op == 0) want = framed_in_text(90, le16(1) + le16(4) + le32(0));
    if (c.op == 1) want = block(90, 1, 0, "") + frame(message(90, 0x62, 0, ""));
    if (c.op == 2) want = framed_in_text(90, le16(1) + le16(0));
    EXPECT_EQ(hex(answer_of(phone, transfer(90, c.op, c.name, 0, "XX", c.length), want.size())),
              hex(want));
    EXPECT_EQ(phone.root.read_file("/system/etc/secret.conf"), "system file");
    EXPECT_EQ(phone.root.read_file("/productinfo/ok.bin"), "factory file");
}

// The cases cover a plain path outside, a path that begins in a permitted directory but climbs out
// with "..", and a link that leads out. A write also needs a file that exists, and its announced
// length must be carried: the last case says 3 and sends the two bytes "XX".
INSTANTIATE_TEST_SUITE_P(
    Cases, FileTransferRefused,
    ::testing::Values(RefusedCase{"SizeOutside", 0, "/system/etc/secret.conf"},
                      RefusedCase{"ReadOutside", 1, "/system/etc/secret.conf"},
                      RefusedCase{"ReadThroughALinkOutside", 1, "/productinfo/escape.bin"},
                      RefusedCase{"WriteUpAndOut", 2, "/productinfo/../system/etc/secret.conf"},
                      RefusedCase{"WriteThroughALinkOutside", 2, "/productinfo/escape.bin"},
                      RefusedCase{"WriteNotCreated", 2, "/productinfo/new.bin"},
                      RefusedCase{"WriteLongerThanTheFrame", 2, "/productinfo/ok.bin", 3}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

namespace {

// The values are kept as hex text. An empty argument leaves its file out, so a test can have a
// phone without that value.
void efuse(const Root& root, const std::string& uid, const std::string& hash) {
    if (!uid.empty()) root.write_file("/data/misc/brannic/uid", uid);
    if (!hash.empty()) root.write_file("/data/misc/brannic/hash", hash);
}
const std::string kUid = "0123456789abcdef0123456789abcdef";
const std::string kHash = "00112233445566778899aabbccddeeff01234567";

struct EfuseCase {
    const char* label;
    uint16_t block;
    Bytes answer;  // data
};
void PrintTo(const EfuseCase& c, std::ostream* os) { *os << c.label; }
class EfuseBlocks : public ::testing::TestWithParam<EfuseCase> {};

TEST_P(EfuseBlocks, AnswerTheirWord) {
    const auto& c = GetParam();
    PeltoPhone phone(true, [](const Root& root) { efuse(root, kUid, kHash); });
    ASSERT_TRUE(phone.ready);
    const Bytes want = frame(message(100, 0x05, 32, c.answer));
    EXPECT_EQ(hex(answer_of(phone, frame(message(100, 0x05, 32, le16(c.block))), want.size())),
              hex(want));
}

// Each block is one 32-bit word, eight hex digits of the text. Blocks 0 and 1 are the first two
// words of the UID, and blocks 2 to 6 are the five words of the 40-digit hash, so block 6 is its
// last eight digits. Block 7 is past the end and gets a single zero byte in place of a word.
INSTANTIATE_TEST_SUITE_P(Cases, EfuseBlocks,
                         ::testing::Values(EfuseCase{"Uid0", 0, le16(0) + le32(0x01234567)},
                                           EfuseCase{"Uid1", 1, le16(1) + le32(0x89abcdef)},
                                           EfuseCase{"Hash0", 2, le16(2) + le32(0x00112233)},
                                           EfuseCase{"Hash4", 6, le16(6) + le32(0x01234567)},
                                           EfuseCase{"OtherBlock", 7, le16(7) + Bytes(1, '\0')}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Efuse, UidTextFromTheTwoBlocks) {
    PeltoPhone phone(true, [](const Root& root) { efuse(root, kUid, ""); });
    ASSERT_TRUE(phone.ready);
    // block0 0x01234567, block1 0x89abcdef.
    const uint32_t b0 = 0x01234567, b1 = 0x89abcdef;
    char text[40];
    // Six fields of 6 bits become characters from '0' upwards, and three more become decimal
    // numbers padded to 2, 3 and 3 digits. In b0 the fields are 8, 52, 21 and 39, which give
    // "8dEW"; in b1 they are 4 and 53, giving "4e", then 15, 27 and 111. The text is
    // "8dEW4e15027111".
    std::snprintf(text, sizeof text, "%c%c%c%c%c%c%02u%03u%03u", '0' + ((b0 >> 18) & 0x3F),
                  '0' + ((b0 >> 12) & 0x3F), '0' + ((b0 >> 6) & 0x3F), '0' + (b0 & 0x3F),
                  '0' + ((b1 >> 25) & 0x3F), '0' + ((b1 >> 19) & 0x3F), (b1 >> 14) & 0x1F,
                  (b1 >> 7) & 0x7F, b1 & 0x7F);
    Bytes uid = text;
    // The answer has a fixed size, so the 14 characters are filled up with NULs to 33 bytes.
    uid.resize(33, '\0');
    const Bytes want = frame(message(101, 0x05, 50, uid));
    EXPECT_EQ(hex(answer_of(phone, frame(message(101, 0x05, 50, "")), want.size())), hex(want));
}

TEST(Efuse, HashFromTheKernelCommandLineAndSecureBoot) {
    PeltoPhone phone(true, [](const Root& root) {
        // The key is a slice of a file that the command line describes: from byte 4, 6 bytes long.
        // In "0123KEYKEY789" that is "KEYKEY", with other bytes on both sides to show a wrong
        // start or length.
        root.set_cmdline("console=ttyS1 securesha1=" + kHash +
                         " primpukpath=/productinfo/puk.bin "
                         "primpukstart=4 primpuklen=6 ");
        root.write_file("/productinfo/puk.bin", "0123KEYKEY789");
    });
    ASSERT_TRUE(phone.ready);
    EXPECT_EQ(hex(answer_of(phone, frame(message(102, 0x05, 33, "")), 11)),
              hex(frame(message(102, 0x05, 33, "\x01"))));
    EXPECT_EQ(hex(answer_of(phone, frame(message(103, 0x05, 35, "")), 16)),
              hex(frame(message(103, 0x05, 35, "KEYKEY"))));
    // The state is asked for twice, before and after subtype 34 switches secure boot on, and has
    // to go from 0 to 1.
    EXPECT_EQ(hex(answer_of(phone, frame(message(104, 0x05, 36, "")), 11)),
              hex(frame(message(104, 0x05, 36, Bytes(1, '\0')))));
    EXPECT_EQ(hex(answer_of(phone, frame(message(105, 0x05, 34, "")), 11)),
              hex(frame(message(105, 0x05, 34, "\x01"))));
    EXPECT_EQ(hex(answer_of(phone, frame(message(106, 0x05, 36, "")), 11)),
              hex(frame(message(106, 0x05, 36, "\x01"))));
    // The log fixes the order of the calls too: the state is checked before the hash is written,
    // and the enabling falls between the two state queries.
    EXPECT_EQ(phone.root.read_file("/data/misc/brannic/calls.log"),
              "secure_is_enabled\nhash_write " + kHash +
                  " 0\nsecure_is_enabled\nsecure_enable\nsecure_is_enabled\n");
}

// A modem image: the header, a first entry of another kind, the database entry.
Bytes modem_image(const Bytes& db, bool sha1) {
    // The sum is 20 letters and not the real SHA-1 of the database, so a test that gets it back
    // knows it was copied from the image and not worked out.
    const Bytes sha(20, 'S');
    Bytes img = "QZT1" + Bytes(8, '\0');
    img += le32(1) + le32(0) + le32(0);
    // The data begins behind a header of 12 bytes and two entries of 12 bytes, 12 + 24 = 36.
    // Adding an entry to the image means changing this number.
    const uint32_t at = 36;
    const uint32_t size = static_cast<uint32_t>(db.size() + (sha1 ? 20 : 0));
    img += le32(0x100 | (sha1 ? 0x400 : 0) | 2) + le32(at) + le32(size);
    return img + (sha1 ? sha : Bytes(20, '\0')) + db;
}

// The partition's file name is the directory, the modem's prefix "w_" and "modem" put together, so
// the two properties and the path written here have to match.
void modem_partition(const Root& root, const Bytes& image) {
    root.set_property("ro.product.partitionpath", "/data/block/");
    root.set_property("persist.modem.w.enable", "1");
    root.set_property("persist.modem.w.nvp", "w_");
    root.write_file("/data/block/w_modem", image);
}

TEST(ModemDb, AttributeIsItsSha1) {
    PeltoPhone phone(true,
                     [](const Root& root) { modem_partition(root, modem_image("db", true)); });
    ASSERT_TRUE(phone.ready);
    const Bytes want = frame(message(110, 0x62, 0, le16(14) + le16(20) + le16(0) + Bytes(20, 'S')));
    EXPECT_EQ(hex(answer_of(phone, frame(message(110, 0x62, 0, le16(14))), want.size())),
              hex(want));
}

TEST(ModemDb, AttributeWithoutSha1OrDatabase) {
    PeltoPhone phone(true,
                     [](const Root& root) { modem_partition(root, modem_image("db", false)); });
    ASSERT_TRUE(phone.ready);
    // Without a sum the length is 0 and the word after it tells why: 2 when the image has a
    // database without a sum, 1 when the image is not recognised.
    Bytes want = frame(message(111, 0x62, 0, le16(14) + le16(0) + le16(2)));
    EXPECT_EQ(hex(answer_of(phone, frame(message(111, 0x62, 0, le16(14))), want.size())),
              hex(want));
    // The image is replaced while pelto is running, and the next request has to see the new one.
    // The header must therefore be read for each request and not kept from the first.
    phone.root.write_file("/data/block/w_modem", "QZT0" + Bytes(40, '\0'));
    want = frame(message(112, 0x62, 0, le16(14) + le16(0) + le16(1)));
    EXPECT_EQ(hex(answer_of(phone, frame(message(112, 0x62, 0, le16(14))), want.size())),
              hex(want));
}

TEST(ModemDb, DatabaseGoesOutInNumberedPackets) {
    // The size is 5 MiB and one byte. At 65408 bytes a packet, 80 full packets carry 5232640 bytes
    // and the 81st carries the remaining 10241, which tests a last packet that is not full.
    const Bytes db = pattern(5242881);
    PeltoPhone phone(true, [&](const Root& root) { modem_partition(root, modem_image(db, true)); });
    ASSERT_TRUE(phone.ready);
    Bytes want;
    for (size_t n = 1, done = 0; done < db.size(); ++n) {
        const size_t bytes = std::min<size_t>(65408, db.size() - done);
        // Each packet carries two zero bytes, its number from 1 and the total of 81 in front of
        // its piece. The number is a single byte. The length word is the piece plus 2, so 65410
        // for a full packet, which still fits 16 bits.
        want += frame(message(113, 0x62, 0,
                              le16(15) + le16(static_cast<uint16_t>(bytes + 2)) +
                                  Bytes{'\0', '\0', static_cast<char>(n), 81} +
                                  db.substr(done, bytes)));
        done += bytes;
    }
    phone.pc_write(frame(message(113, 0x62, 0, le16(15))));
    const Bytes got = phone.pc_diag.read(want.size(), Duration(60000));
    ASSERT_EQ(got.size(), want.size());
    // Comparing with == inside EXPECT_TRUE means a mismatch is reported as a failure alone;
    // comparing the hex texts would print over 10 MiB for each side.
    EXPECT_TRUE(got == want);
}

}  // namespace

namespace {

// A request of type 0x62 selector 1 for operation `op`, with the 48 bytes after data 8.
Bytes adc_request(uint32_t seq, uint32_t op, const Bytes& at8 = Bytes(48, '\0')) {
    // The length is 52, the 32-bit operation and the 48 bytes behind it. The answer has the same
    // layout with a status where the request has its selector.
    return frame(message(seq, 0x62, 0, le16(1) + le16(52) + le32(op) + at8));
}
Bytes adc_answer(uint32_t seq, uint16_t status, uint32_t op, const Bytes& at8) {
    return frame(message(seq, 0x62, 0, le16(status) + le16(52) + le32(op) + at8));
}

// The values stand as text with a newline, as sysfs gives them, so reading them includes parsing.
// There is no node for the current that operation 7 asks for, which is what the case
// CurrentMissing relies on.
void adc_nodes(const Root& root) {
    root.write_file("/sys/class/misc/zelk-adc/adc_channel", "");
    root.write_file("/sys/class/misc/zelk-adc/adc_scale", "");
    root.write_file("/sys/class/misc/zelk-adc/adc_data_raw", "1234\n");
    root.write_file("/sys/class/power_supply/zelkfgu/fgu_vol_adc", "3001\n");
    root.write_file("/sys/class/power_supply/zelkfgu/fgu_current_adc", "-12\n");
    root.write_file("/sys/class/power_supply/zelkfgu/fgu_cal_from_type", "7\n");
    root.write_file("/sys/class/power_supply/zelkfgu/fgu_vol", "3850\n");
    root.write_file("/sys/class/power_supply/battery/real_time_voltage", "3800\n");
}

struct FguCase {
    const char* label;
    uint32_t op;
    uint16_t status;
    Bytes at8;
};
void PrintTo(const FguCase& c, std::ostream* os) { *os << c.label; }
class FuelGauge : public ::testing::TestWithParam<FguCase> {};

TEST_P(FuelGauge, NodesReadIntoTheAnswer) {
    const auto& c = GetParam();
    PeltoPhone phone(true, adc_nodes);
    ASSERT_TRUE(phone.ready);
    // The value takes the first 4 of the 48 bytes and the rest are zero. A negative reading is
    // sent in two's complement, so -12 becomes 0xFFFFFFF4.
    const Bytes want = adc_answer(120, c.status, c.op, c.at8 + Bytes(44, '\0'));
    EXPECT_EQ(hex(answer_of(phone, adc_request(120, c.op), want.size())), hex(want));
    // Charging is cut first.
    EXPECT_EQ(phone.root.read_file("/sys/class/power_supply/battery/stop_charge"), Bytes("1\0", 2));
}

INSTANTIATE_TEST_SUITE_P(Cases, FuelGauge,
                         ::testing::Values(FguCase{"VoltageAdc", 3, 0, le32(3001)},
                                           FguCase{"CurrentAdc", 4, 0,
                                                   le32(static_cast<uint32_t>(-12))},
                                           FguCase{"CalibrationType", 5, 0, le32(7)},
                                           FguCase{"Voltage", 6, 0, le32(3850)},
                                           FguCase{"CurrentMissing", 7, 1, le32(0)}),
                         [](const auto& info) { return std::string(info.param.label); });

// The channel is read once with each of the two scales, and the scale node is left at 1 by the
// second reading. Channel 6 gets a single reading, with scale 0.
TEST(Adc, ChannelValuesWithBothScalesButChannelSix) {
    PeltoPhone phone(true, adc_nodes);
    ASSERT_TRUE(phone.ready);
    Bytes want = adc_answer(121, 0, 0, le32(1234) + le32(1234) + Bytes(40, '\0'));
    EXPECT_EQ(hex(answer_of(phone, adc_request(121, 0, le32(3) + Bytes(44, '\0')), want.size())),
              hex(want));
    EXPECT_EQ(phone.root.read_file("/sys/class/misc/zelk-adc/adc_channel"), "3");
    EXPECT_EQ(phone.root.read_file("/sys/class/misc/zelk-adc/adc_scale"), "1");
    // The second word keeps the request's 0xEEEEEEEE. The answer for channel 6 is thus built over
    // the request's bytes, and just the first word is replaced.
    want = adc_answer(122, 0, 0, le32(1234) + le32(0xEEEEEEEE) + Bytes(40, '\0'));
    EXPECT_EQ(
        hex(answer_of(phone, adc_request(122, 0, le32(6) + le32(0xEEEEEEEE) + Bytes(40, '\0')),
                      want.size())),
        hex(want));
    EXPECT_EQ(phone.root.read_file("/sys/class/misc/zelk-adc/adc_scale"), "0");
}

// Operation 2 stores the 48 bytes and operation 1 reads them back. The control block begins at
// 0x80000 of the partition, the tag "CABI" is at its byte 4 and the data at its byte 12. The
// partition is made 0x80100 bytes long so that the block lies inside it.
TEST(Adc, CalibrationDataWrittenAndReadBackInTheControlBlock) {
    PeltoPhone phone(true, [](const Root& root) {
        adc_nodes(root);
        misc_partition(root, Bytes(0x80100, '\0'));
    });
    ASSERT_TRUE(phone.ready);
    const Bytes cal = pattern(48);
    Bytes want = adc_answer(123, 0, 2, cal);
    EXPECT_EQ(hex(answer_of(phone, adc_request(123, 2, cal), want.size())), hex(want));
    const Bytes misc = *phone.root.read_file(kMiscdata);
    EXPECT_EQ(misc.substr(0x80004, 4), "CABI");
    EXPECT_EQ(hex(misc.substr(0x8000C, 48)), hex(cal));
    want = adc_answer(124, 0, 1, cal);
    EXPECT_EQ(hex(answer_of(phone, adc_request(124, 1), want.size())), hex(want));
}

TEST(Adc, BatteryVoltageAndTheEchoedSelector) {
    PeltoPhone phone(true, adc_nodes);
    ASSERT_TRUE(phone.ready);
    // The top byte of the answer is 1 and the lower part is the voltage. 3800 is 0x0ED8, so the
    // four bytes on the wire are D8 0E 00 01.
    Bytes want = frame(message(125, 0x1E, 0, le32(3800 + 0x01000000)));
    EXPECT_EQ(hex(answer_of(phone, frame(message(125, 0x1E, 0, "")), want.size())), hex(want));
    // Selector 2 sends the request back as it came, bytes behind it included, while an unknown
    // selector gets no answer.
    const Bytes echo = frame(message(126, 0x62, 0, le16(2) + "abc"));
    EXPECT_EQ(hex(answer_of(phone, echo, echo.size())), hex(echo));
    EXPECT_EQ(hex(answer_of(phone, frame(message(127, 0x62, 0, le16(99))), 0)), "");
}

TEST(Backlight, ValueWrittenInDecimal) {
    PeltoPhone phone;
    ASSERT_TRUE(phone.ready);
    const Bytes want = frame(message(128, 0x62, 0, le16(0) + le16(2) + le16(120)));
    EXPECT_EQ(hex(answer_of(phone, frame(message(128, 0x62, 0, le16(5) + le16(2) + le16(120))),
                            want.size())),
              hex(want));
    // The binary 120 becomes three digits with no newline or NUL behind them.
    EXPECT_EQ(phone.root.read_file("/sys/class/backlight/zelk_backlight/brightness"), "120");
}

TEST(CalibrationStart, TheControlBlockIsMarkedStarted) {
    Root root;
    prepare_root(root);
    misc_partition(root, Bytes(0x80100, '\0'));
    root.set_cmdline("calibration=5,0,16 ");
    root.set_property("persist.modem.w.enable", "1");
    Process pelto(root, {program("pelto").string(), "-p", "w"});
    ASSERT_TRUE(pelto.wait_line("eng_onetime_setup: set-up done"));
    const Bytes misc = *root.read_file(kMiscdata);
    // These 60 bytes are the start of the control block: two tags, the number 2, and then the 48
    // bytes of calibration data at byte 12, reset to a zero word and 44 bytes of 0xFF. The
    // partition was all zeros, so each of the 0xFF bytes was written at start-up.
    Bytes block = "MCDA";
    block += "CABI" + le32(2) + le32(0) + Bytes(44, '\xFF');
    EXPECT_EQ(hex(misc.substr(0x80000, 60)), hex(block));
}

}  // namespace

namespace {

namespace fs = std::filesystem;

Bytes upper_hex(std::string_view b) {
    // hex gives lower-case digits, while the audio commands and the stored parameter file use
    // upper case. The tests compare texts, so the case matters.
    Bytes h = hex(b);
    std::transform(h.begin(), h.end(), h.begin(), ::toupper);
    return h;
}

// A text field of `n` bytes, NUL-filled.
Bytes field(const std::string& text, size_t n) { return text + Bytes(n - text.size(), '\0'); }

// The Wi-Fi tools on the phone's PATH: recording stand-ins (asked: /data/misc/tools.log).
void wifi_tools(const Root& root) {
    // Links under the tools' names lead to one recording program, so calls of different tools end
    // up in one log and their order can be compared.
    for (const char* tool : {"insmod", "ifconfig", "wpa_cli", "ip", "ndc"})
        fs::create_symlink(program("phone-tool"), root.host(std::string("/system/bin/") + tool));
    fs::create_symlink(program("sorvek"), root.host("/system/bin/sorvek"));
}

struct PowerCase {
    const char* label;
    uint16_t mode;
    std::string insmod_status;
    uint16_t status;
    std::string tools;   // what the tools were asked, in order
    std::string sorvek;  // what the Wi-Fi test tool was asked
};
void PrintTo(const PowerCase& c, std::ostream* os) { *os << c.label; }
class WifiPowerMode : public ::testing::TestWithParam<PowerCase> {};

// Loading the driver, bringing the interface up and setting the LNA are steps that depend on each
// other. The logs show how far pelto got, and a log that was not written counts as no calls. The
// supplicant may be started only when the whole request succeeds.
TEST_P(WifiPowerMode, SwitchesWifiOnAndSetsTheLna) {
    const auto& c = GetParam();
    PeltoPhone phone(true, [&](const Root& root) {
        wifi_tools(root);
        if (!c.insmod_status.empty())
            root.write_file("/data/misc/tools/insmod.status", c.insmod_status);
    });
    ASSERT_TRUE(phone.ready);
    const Bytes want = frame(message(130, 0x62, 0, le16(c.status) + le16(2) + le16(c.mode)));
    EXPECT_EQ(hex(answer_of(phone, frame(message(130, 0x62, 0, le16(7) + le16(2) + le16(c.mode))),
                            want.size())),
              hex(want));
    EXPECT_EQ(phone.root.read_file("/data/misc/tools.log").value_or(""), c.tools);
    EXPECT_EQ(phone.root.read_file("/data/misc/sorvek/calls.log").value_or(""), c.sorvek);
    EXPECT_EQ(phone.root.read_file("/data/misc/init.log").value_or(""),
              c.status == 0 ? "start wpa_supplicant\n" : "");
}

const std::string kInsmod = "insmod /lib/modules/zelkwl_ng.ko\n";

// Mode 1 switches the LNA on and 0 switches it off, while mode 3 still succeeds but leaves it
// alone. When insmod returns 1 nothing further is run, so "ifconfig" must be missing from the log,
// and the answer has status 1 with the mode repeated.
INSTANTIATE_TEST_SUITE_P(
    Cases, WifiPowerMode,
    ::testing::Values(
        PowerCase{"LnaOn", 1, "", 0, kInsmod + "ifconfig wlan0 up\n", "wlan0 lna_on\n"},
        PowerCase{"LnaOff", 0, "", 0, kInsmod + "ifconfig wlan0 up\n", "wlan0 lna_off\n"},
        PowerCase{"OtherModeLeavesTheLna", 3, "", 0, kInsmod + "ifconfig wlan0 up\n", ""},
        PowerCase{"DriverThatDoesNotLoad", 1, "1", 1, kInsmod, ""}),
    [](const auto& info) { return std::string(info.param.label); });

struct IpCase {
    const char* label;
    Bytes request;
    std::vector<std::pair<std::string, std::string>> scripts;  // tool answers and statuses
    uint8_t result;
    std::string tools;
};
void PrintTo(const IpCase& c, std::ostream* os) { *os << c.label; }
class IpConfig : public ::testing::TestWithParam<IpCase> {};

TEST_P(IpConfig, ToolsRunInOrderUntilTheFirstFailure) {
    const auto& c = GetParam();
    // Each script is a file that steers a tool: under the tool's name the text it prints, and with
    // ".status" its exit statuses, one for each call in turn.
    PeltoPhone phone(true, [&](const Root& root) {
        wifi_tools(root);
        for (const auto& [name, text] : c.scripts)
            root.write_file("/data/misc/tools/" + name, text);
    });
    ASSERT_TRUE(phone.ready);
    const Bytes want = frame(message(131, 0x36, 16, Bytes(1, static_cast<char>(c.result))));
    EXPECT_EQ(hex(answer_of(phone, frame(message(131, 0x36, 16, c.request)), want.size())),
              hex(want));
    EXPECT_EQ(phone.root.read_file("/data/misc/tools.log").value_or(""), c.tools);
}

// An SSID that fills its field: it ends there, not in the address after it.
const std::string kSsid = "lab net; reboot " + std::string(32, 'x');
// The request is five fixed fields of 48 and four times 16 bytes, 112 in all. The default SSID has
// 16 + 32 = 48 characters and so leaves no room for a NUL. It also contains "; reboot", which has
// to reach wpa_cli as part of one argument.
Bytes ip_request(const std::string& ip, const std::string& ssid = kSsid) {
    return field(ssid, 48) + field(ip, 16) + field("192.168.1.1", 16) + field("8.8.8.8", 16) +
           field("255.255.255.0", 16);
}
const std::string kWpa = "wpa_cli -p/data/system/wpa_supplicant IFNAME=wlan0 ";
// The complete sequence up to the address. kInsmod, kWpa and kSsid have to be defined above it,
// because strings at namespace scope are initialised in the order of their definitions and would
// still be empty otherwise.
const std::string kJoin = kInsmod + kWpa + "remove_network all\n" + kWpa + "add_network\n" + kWpa +
                          "set_network 0 ssid \"" + kSsid + "\"\n" + kWpa +
                          "set_network 0 key_mgmt NONE\n" + kWpa + "select_network 0\n" +
                          "ifconfig wlan0 192.168.1.20 netmask 255.255.255.0\n";
const std::string kRouteAdd = "ip route add default via 192.168.1.1\n";
const std::string kDns = "ndc resolver setdefaultif wlan0\nndc resolver setifdns wlan0 8.8.8.8\n";

// With "2 0 0" the first route command fails, so the old default route is deleted and the command
// is run again. With "2 0 2" the second try fails too, and DNS is not set. wpa_cli reports failure
// by its text, so "FAIL" ends the run after one call. "-x" and the short request are refused
// before any tool runs, as a leading dash would be taken for an option.
INSTANTIATE_TEST_SUITE_P(
    Cases, IpConfig,
    ::testing::Values(IpCase{"JoinsTheNetworkAndSetsTheAddresses",
                             ip_request("192.168.1.20"),
                             {},
                             1,
                             kJoin + kRouteAdd + kDns},
                      IpCase{"RouteTriedAgainAfterItsRemoval",
                             ip_request("192.168.1.20"),
                             {{"ip.status", "2 0 0"}},
                             1,
                             kJoin + kRouteAdd + "ip route del default\n" + kRouteAdd + kDns},
                      IpCase{"RouteFailingTwice",
                             ip_request("192.168.1.20"),
                             {{"ip.status", "2 0 2"}},
                             0,
                             kJoin + kRouteAdd + "ip route del default\n" + kRouteAdd},
                      IpCase{"SupplicantRefusing",
                             ip_request("192.168.1.20"),
                             {{"wpa_cli", "FAIL\n"}},
                             0,
                             kInsmod + kWpa + "remove_network all\n"},
                      IpCase{"AddressThatIsAnOption", ip_request("-x"), {}, 0, ""},
                      IpCase{"ShortRequest", Bytes(100, '1'), {}, 0, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// The GPS test library's answers and what it was asked (without the log thread's
// registration, which runs beside the handler).
void gps_script(const Root& root, const std::string& gps_mode, const std::string& export_start) {
    root.write_file("/data/misc/vessen/gps_mode", gps_mode);
    root.write_file("/data/misc/vessen/export_start", export_start);
    root.write_file("/data/misc/vessen/nmea", "$GPGGA,1\n$GPRMC,2\n");
}
std::string gps_calls(const Root& root, size_t* registrations = nullptr) {
    std::istringstream all(root.read_file("/data/misc/vessen/calls.log").value_or(""));
    std::string out, line;
    size_t n = 0;
    while (std::getline(all, line)) {
        // This line comes from the log thread and can fall anywhere among the handler's calls. It
        // is counted and left out, so that the order of the remaining calls can be compared
        // exactly.
        if (line == "set_report_ptr")
            ++n;
        else
            out += line + "\n";
    }
    if (registrations) *registrations = n;
    return out;
}

TEST(Gps, InitModeStartsTheExportAndItsNmeaReachesThePc) {
    PeltoPhone phone(true, [](const Root& root) { gps_script(root, "1", "0"); });
    ASSERT_TRUE(phone.ready);
    // The answer and, from the library's thread, one frame per NMEA line, in any order.
    const auto exchange = [&](uint32_t seq) {
        // The answer carries the request's sequence number. The NMEA frames are not answers, so
        // they come with sequence 0 and subtype 5.
        const std::vector<Bytes> want{frame(message(seq, 0x3A, 1, Bytes(1, '\0'))),
                                      frame(message(0, 0x3A, 5, "$GPGGA,1\n")),
                                      frame(message(0, 0x3A, 5, "$GPRMC,2\n"))};
        phone.pc_write(frame(message(seq, 0x3A, 1, "")));
        const Bytes got = phone.pc_diag.read_until(
            [&](const Bytes& b) {
                return std::all_of(want.begin(), want.end(),
                                   [&](const Bytes& w) { return b.find(w) != Bytes::npos; });
            },
            Duration(10000));
        for (const Bytes& w : want) EXPECT_NE(got.find(w), Bytes::npos) << hex(w);
        // The search above accepts frames in any order but would also accept extra ones. The total
        // length rules those out.
        EXPECT_EQ(got.size(), want[0].size() + want[1].size() + want[2].size());
    };
    exchange(132);
    EXPECT_EQ(gps_calls(phone.root),
              "get_init_mode\nset_pc_mode 1\nget_stop_mode\nset_gps_mode 1\ngps_export_start\n");
    size_t registrations = 0;
    // The registration is made on another thread and may come after the answer, so the test waits
    // for it. Without the wait, the count after the second exchange could not show that the thread
    // was started once.
    ASSERT_TRUE(wait_until([&] {
        gps_calls(phone.root, &registrations);
        return registrations == 1;
    }));
    // The log thread is started the first time only.
    exchange(133);
    gps_calls(phone.root, &registrations);
    EXPECT_EQ(registrations, 1U);
}

struct GpsCase {
    const char* label;
    uint8_t subtype;
    std::string gps_mode, export_start;
    Bytes answer;  // data of the answer
    std::string calls;
};
void PrintTo(const GpsCase& c, std::ostream* os) { *os << c.label; }
class GpsModes : public ::testing::TestWithParam<GpsCase> {};

TEST_P(GpsModes, AnswerAndLibraryCalls) {
    const auto& c = GetParam();
    PeltoPhone phone(true, [&](const Root& root) { gps_script(root, c.gps_mode, c.export_start); });
    ASSERT_TRUE(phone.ready);
    const Bytes want = frame(message(134, 0x3A, c.subtype, c.answer));
    EXPECT_EQ(hex(answer_of(phone, frame(message(134, 0x3A, c.subtype, "")), want.size())),
              hex(want));
    EXPECT_EQ(gps_calls(phone.root), c.calls);
}

// Stopping is answered with a text, the other modes with a byte. The library's failure code 3 is
// answered as 1, so the PC learns that the export failed but not the code.
INSTANTIATE_TEST_SUITE_P(
    Cases, GpsModes,
    ::testing::Values(GpsCase{"StopModeStopsTheExport", 2, "0", "0", "\r\nOK\r\n",
                              "get_init_mode\nget_stop_mode\ngps_export_stop\nset_gps_mode 2\n"},
                      GpsCase{"ExportThatFails", 4, "1", "3", Bytes(1, '\1'),
                              "get_init_mode\nget_stop_mode\nset_gps_mode 4\ngps_export_start\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// Audio calibration: four modes in the stored parameters, the media server's tuning end
// beside pelto.
constexpr size_t kRecord = 3360;
// A record is 560 bytes of enhancement data, a name field of 16 bytes up to 576, and 2784 bytes of
// volume data: 576 + 2784 = 3360. Four of them make the 13440 bytes that appear in the call logs.
constexpr size_t kVolAt = 576;
constexpr size_t kVolLen = 2784;
constexpr size_t kEnhLen = 560;

// Both data areas depend on the mode, by adding m to one and m * 11 to the other, so data taken
// from the wrong record cannot pass.
Bytes audio_record(int m) {
    Bytes r(kRecord, '\0');
    for (size_t i = 0; i < kEnhLen; ++i) r[i] = static_cast<char>(i * 7 + m);
    const std::string name = "Mode" + std::to_string(m);
    r.replace(kEnhLen, name.size(), name);
    for (size_t i = kVolAt; i < kRecord; ++i) r[i] = static_cast<char>(i * 3 + m * 11);
    return r;
}
Bytes audio_image() {
    Bytes all;
    for (int m = 0; m < 4; ++m) all += audio_record(m);
    return all;
}

class Audio : public ::testing::Test {
  protected:
    Audio()
        : phone(true, [](const Root& root) {
              root.write_file("/system/etc/audio_para", upper_hex(audio_image()));
              misc_partition(root, Bytes(0x80100, '\0'));
          }) {}

    // The tuning end has to report "ready" before the first command, since pelto can reach it only
    // once it listens. These checks are here because an ASSERT returns from its function, which a
    // constructor does not allow.
    void SetUp() override {
        ASSERT_TRUE(phone.ready);
        media = std::make_unique<Process>(
            phone.root, std::vector<std::string>{program("audiopara-tuning").string()});
        ASSERT_TRUE(media->wait_out_line("ready"));
    }

    // Sends a frame and a marker frame of the modem's after it; once the marker is at the
    // modem every answer has been written. The modem gets the frame too when `forwarded`.
    Bytes exchange(const Bytes& req, size_t n, bool forwarded) {
        const Bytes marker = frame(message(0xFFFF, 0x99, 0xFF, "end"));
        // What the modem has received keeps growing over the test's exchanges, so the length
        // before sending marks where this exchange begins.
        const size_t before = phone.modem->received("diag").size();
        phone.pc_write(req);
        phone.pc_write(marker);
        const Bytes want = (forwarded ? req : Bytes()) + marker;
        EXPECT_TRUE(wait_until(
            [&] { return phone.modem->received("diag").size() >= before + want.size(); }));
        // The comparison is exact: a command that pelto handles must leave nothing but the marker
        // at the modem, and one that it does not handle has to arrive unchanged in front of the
        // marker.
        EXPECT_EQ(hex(phone.modem->received("diag").substr(before)), hex(want));
        return phone.pc_diag.read(n, Duration(n == 0 ? 200 : 10000));
    }
    Bytes at(const std::string& text, size_t n) {
        return exchange(frame(message(140, 0x68, 0, text + "\r")), n, false);
    }
    void expect_text(const std::string& text, const Bytes& answer) {
        // An answer to an AT text has type 0x9C and sequence 0, whatever sequence the request had.
        const Bytes want = frame(message(0, 0x9C, 0, answer));
        EXPECT_EQ(at(text, want.size()), want) << text;
    }
    std::string media_log(size_t lines) {
        std::string log;
        // The media server is another process and may write its log after the PC has its answer,
        // so this waits until enough lines are there. When they do not come in time the text so
        // far is returned, and the caller's comparison fails on it.
        wait_until([&] {
            log = phone.root.read_file("/data/misc/media/tuning.log").value_or("");
            return static_cast<size_t>(std::count(log.begin(), log.end(), '\n')) >= lines;
        });
        return log;
    }

    PeltoPhone phone;
    // Declared after phone because it runs in the phone's root: members are destroyed in reverse
    // order, so the process ends before the root goes away.
    std::unique_ptr<Process> media;
};

TEST_F(Audio, ModesAndTheirDataRead) {
    const Bytes rec1 = audio_record(1), rec2 = audio_record(2);
    // SADM4AP counts modes from 0, while QXENHA takes them from 1 and answers from 0.
    // "AT+QXENHA=0,1,3" is therefore answered with 2 and the data of record 2. The tuning data
    // reads as 376 zero bytes, 752 digits, as none has been set.
    const std::vector<std::pair<std::string, Bytes>> cases{
        {"AT+SADM4AP=7", "+SADM4AP: 4"},
        {"AT+SADM4AP=8,2", "+SADM4AP: 2,\"Mode2\""},
        {"AT+SADM4AP=9,1", "+SADM4AP: 0,\"Mode1\"," + upper_hex(rec1.substr(kVolAt))},
        {"AT+QXENHA=0,0", "+QXENHA: 4"},
        {"AT+QXENHA=0,1,3", "+QXENHA: 2," + upper_hex(rec2.substr(0, kEnhLen))},
        {"AT+QXENHA=1,0", "+QXENHA: 1"},
        {"AT+QXENHA=1,1,1", "+QXENHA: 0," + Bytes(752, '0')},
    };
    for (const auto& [text, answer] : cases) expect_text(text, answer);
}

TEST_F(Audio, TextsOutsideTheirRangesGoToTheModem) {
    // The limits lie just outside the accepted values: mode 4 where the last is 3, and mode 0
    // where QXENHA starts at 1. PELOOP lacks its second number. "0011" looks like data, but no
    // command has asked for any.
    for (const std::string text : {"AT+SADM4AP=6", "AT+SADM4AP=8,4", "AT+QXENHA=0,5",
                                   "AT+QXENHA=0,1,0", "AT+QXENHA=0,2,1", "AT+PELOOP=1", "0011"}) {
        EXPECT_EQ(exchange(frame(message(141, 0x68, 0, text + "\r")), 0, true), "") << text;
    }
}

TEST_F(Audio, VolumeDataToMemoryOnly) {
    Bytes vol(kVolLen, '\0');
    for (size_t i = 0; i < kVolLen; ++i) vol[i] = static_cast<char>(255 - i % 251);
    // Writing takes two texts: the command names the mode and is answered with a prompt, and the
    // next text is taken as the data in hex.
    expect_text("AT+SADM4AP=10,2", "\r\n> ");
    expect_text(upper_hex(vol), "\r\nOK\r\n");
    Bytes rec = audio_record(2);
    rec.replace(kVolAt, kVolLen, vol);
    // Data that goes to memory has to be handed to the media server in the notification, the whole
    // record with it, since there is no file from which it could be read.
    EXPECT_EQ(media_log(1), "flags 0x101 mode 2 record " + upper_hex(rec) + "\n");
    // The effects library gets all four records, with the new data in the third. Mode 2 counts
    // from 0 here, so it starts at 2 * 3360 = 6720.
    Bytes applied = audio_image();
    applied.replace(2 * kRecord, kRecord, rec);
    EXPECT_EQ(phone.root.read_file("/data/misc/steffa/calls.log"),
              "parse_vb_effect_params 13440\n");
    EXPECT_EQ(hex(phone.root.read_file("/data/misc/steffa/effect_params").value_or("")),
              hex(applied));
    EXPECT_FALSE(phone.root.read_file("/data/local/media/audio_para"));
    expect_text("AT+SADM4AP=9,2", "+SADM4AP: 0,\"Mode2\"," + upper_hex(vol));
    // Reloaded from the stored parameters, which never changed.
    expect_text("AT+SADM4AP=12,2",
                "+SADM4AP: 0,\"Mode2\"," + upper_hex(audio_record(2).substr(kVolAt)));
}

TEST_F(Audio, EnhancementDataToFlash) {
    const Bytes enh = pattern(kEnhLen);
    expect_text("AT+QXENHA=0,4,2", "\r\n> ");
    expect_text(upper_hex(enh), "\r\nOK\r\n");
    // Stored data is announced without a record, in contrast to data kept in memory.
    EXPECT_EQ(media_log(1), "flags 0x110\n");
    Bytes stored = audio_image();
    // Mode 2 of QXENHA is the second record, so it starts at byte 3360. Just the first 560 bytes
    // of that record change.
    stored.replace(kRecord, kEnhLen, enh);
    std::string text = phone.root.read_file("/data/local/media/audio_para").value_or("");
    // The stored text is broken into lines. The line breaks carry no data and are taken out before
    // the comparison.
    std::erase(text, '\n');
    EXPECT_EQ(text, upper_hex(stored));
    // The stored file now holds it: a reload gives it back.
    expect_text("AT+QXENHA=0,3,2", "+QXENHA: 1," + upper_hex(enh));
}

TEST_F(Audio, TuningAndVolumeDataToFlash) {
    const Bytes tuning = pattern(376);
    expect_text("AT+QXENHA=1,2,1,5", "\r\n> ");
    expect_text(upper_hex(tuning), "\r\nOK\r\n");
    expect_text("AT+QXENHA=1,1,1", "+QXENHA: 0," + upper_hex(tuning));
    const Bytes vol(kVolLen, '\x5A');
    expect_text("AT+SADM4AP=11,3", "\r\n> ");
    expect_text(upper_hex(vol), "\r\nOK\r\n");
    // The tuning data goes out with its mode's record; stored volume data without it.
    EXPECT_EQ(media_log(2),
              "flags 0x1 mode 0 record " + upper_hex(audio_record(0)) + "\nflags 0x110\n");
    // The expected file differs from the original in the volume data of mode 3 alone. The tuning
    // data, though sent first, must not show up in it.
    Bytes stored = audio_image();
    stored.replace(3 * kRecord + kVolAt, kVolLen, vol);
    std::string text = phone.root.read_file("/data/local/media/audio_para").value_or("");
    std::erase(text, '\n');
    EXPECT_EQ(text, upper_hex(stored));
    const std::string store = "nvstruct2stringfile /data/local/media/audio_para 13440\n";
    const std::string calls = phone.root.read_file("/data/misc/trillo/calls.log").value_or("");
    size_t stores = 0;
    for (size_t at = calls.find(store); at != std::string::npos; at = calls.find(store, at + 1))
        ++stores;
    EXPECT_EQ(stores, 2U);  // both are flash kinds
    // Only the volume data changed the effects.
    EXPECT_EQ(phone.root.read_file("/data/misc/steffa/calls.log"),
              "parse_vb_effect_params 13440\n");
}

TEST_F(Audio, DataThatDoesNotFitIsRefusedAndEndsTheWait) {
    expect_text("AT+SADM4AP=10,0", "\r\n> ");
    // One byte more than the volume data holds: 2 * 2784 + 2 digits. The command has to be sent
    // again for the second try, because a refusal ends the wait for data.
    expect_text(Bytes(2 * kVolLen + 2, 'A'), "\r\nERROR\r\n");
    expect_text("AT+SADM4AP=10,0", "\r\n> ");
    // Short data fails here on its content: G is no hex digit.
    expect_text("0A0G", "\r\nERROR\r\n");
    // Nothing is waited for any more: the text is the modem's.
    EXPECT_EQ(exchange(frame(message(142, 0x68, 0, "00FF\r")), 0, true), "");
    expect_text("AT+SADM4AP=9,0",
                "+SADM4AP: 0,\"Mode0\"," + upper_hex(audio_record(0).substr(kVolAt)));
    // Neither refused text may change the parameters in memory or cause a notification, so the
    // server has no log at all.
    EXPECT_FALSE(phone.root.read_file("/data/misc/media/tuning.log"));
}

TEST_F(Audio, CalibrationEnabledAndDone) {
    // The answer is made of two frames: an empty one of type 0xD5 first, then the text.
    const Bytes d5 = frame(message(0, 0xD5, 0, ""));
    Bytes want = d5 + frame(message(0, 0x9C, 0, "\r\nenable_calibration   \r\n"));
    EXPECT_EQ(at("AT+CALIBR=1", want.size()), want);
    // Enabling fills the 8 bytes after the control block's first word with 0xFF, which hex shows
    // as 16 times 'f'. Disabling puts the tag and "COMP" there.
    EXPECT_EQ(hex(phone.root.read_file(kMiscdata)->substr(0x80004, 8)), Bytes(16, 'f'));
    want = d5 + frame(message(0, 0x9C, 0, "\r\ndisable_calibration   \r\n"));
    EXPECT_EQ(at("AT+CALIBR=0", want.size()), want);
    EXPECT_EQ(phone.root.read_file(kMiscdata)->substr(0x80004, 8), "CABICOMP");
}

TEST_F(Audio, LoopAndTuningInfoThroughTheMediaServer) {
    expect_text("AT+PELOOP=1,3", "\r\nOK\r\n");
    EXPECT_EQ(media_log(1), "flags 0x10000 loop 1 route 3\n");
    phone.root.write_file("/data/misc/media/tuning_info", "abc");
    expect_text("AT+PEINFO", "+PEINFO:" + upper_hex(Bytes("3\0\0\0abc", 7)));
    // A size past what the answer can carry is refused.
    phone.root.write_file("/data/misc/media/tuning_info_size", "5000");
    expect_text("AT+PEINFO", "\r\nERROR\r\n");
    // Both PEINFO commands show up in the log, so the one with the size of 5000 was refused after
    // the server had been asked and not before.
    EXPECT_EQ(media_log(3), "flags 0x10000 loop 1 route 3\nflags 0x1000\nflags 0x1000\n");
    // Without the media server the commands fail at once.
    media.reset();
    expect_text("AT+PELOOP=0,0", "+PELOOP:");
    expect_text("AT+PEINFO", "\r\nERROR\r\n");
}

// The media server opens its end of the FIFO again after each notification: a command that
// comes while no reader holds it waits a moment for one instead of failing.
TEST_F(Audio, ANotificationWaitsForAReaderThatComesBack) {
    // The real tuning end is stopped so that the thread below is the one reader. It opens the FIFO
    // 300 ms later, in which time the command has to keep waiting.
    media.reset();
    const std::string fifo = phone.root.host("/data/local/media/audiopara_tuning");
    std::string got;
    std::thread media_server([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // With O_NONBLOCK an open for reading succeeds even when no writer is there yet; without
        // it the call would block until one came. The poll then waits for data for up to 5
        // seconds.
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        pollfd p{fd, POLLIN, 0};
        char buf[64];
        while (::poll(&p, 1, 5000) == 1) {
            const ssize_t r = ::read(fd, buf, sizeof buf);
            // A read of 0 means the writer has closed its end, so the notification is complete.
            // Until then the pieces are collected, since it may arrive in more than one.
            if (r <= 0) break;
            got.append(buf, static_cast<size_t>(r));
        }
        ::close(fd);
    });
    expect_text("AT+PELOOP=1,2", "\r\nOK\r\n");
    // The join comes before `got` is read, as the thread appends to it without a lock.
    media_server.join();
    // The notification is three little-endian 32-bit numbers: the flags 0x10000, then loop 1 and
    // route 2 from the command.
    EXPECT_EQ(hex(got), hex(Bytes("\0\0\1\0\1\0\0\0\2\0\0\0", 12)));
}

}  // namespace

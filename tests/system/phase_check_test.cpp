// The phase-check record in the misc-data partition, where the programs meet: pelto writes it
// for the PC tool, hasquind reports it and marks its stations, pelto reads back what hasquind
// marked and korvanel shows the stations as they stand. The record is laid out here from the
// offsets of its 256-byte form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../korvanel/phone_app.hpp"
#include "shared_phone.hpp"

namespace {

using namespace std::chrono_literals;
using pelto_test::Bytes;
using pelto_test::crc_arc;
using pelto_test::frame;
using pelto_test::hex;
using pelto_test::le16;
using pelto_test::message;

struct Record {
    std::string sn1;
    std::vector<std::string> stations;
    uint16_t test_sign;  // bit i clear: station i tested
    uint16_t item;       // bit i set: station i passed (the result flag is clear)

    Bytes bytes() const {
        Bytes r(256, '\0');
        r.replace(0, 4, "90XQ");
        r.replace(4, sn1.size(), sn1);
        r.replace(52, 4, pelto_test::le32(static_cast<uint32_t>(stations.size())));
        for (size_t i = 0; i < stations.size(); ++i)
            r.replace(56 + 10 * i, stations[i].size(), stations[i]);
        r.replace(252, 2, le16(test_sign));
        r.replace(254, 2, le16(item));
        return r;
    }
};

// hasquind's report of a station: its name in 10 columns, then the result.
std::string station_line(const std::string& name, const std::string& result) {
    return name + std::string(10 - name.size(), '\0') + " " + result + "\n";
}

TEST(PhaseCheckRecord, WrittenByPeltoMarkedByHasquindReadBackByPelto) {
    korvanel_test::Phone k{240, 320};
    system_test::Programs phone(k.root);
    phone.root.set_property("ro.product.partitionpath", "/data/block/");
    const Bytes tail(16384, '\x5A');
    phone.root.write_file("/data/block/miscdata", Bytes(256, '\xFF') + tail);
    phone.start_pelto();
    phone.start_hasquind();

    // The PC tool writes a record where BBIT passed and CAL is not tested yet.
    const Record written{"SN-0042", {"BBIT", "CAL"}, 0xFFFE, 0x0001};
    const Bytes rec = written.bytes();
    EXPECT_EQ(hex(phone.diag(frame(message(1, 0x5F, 1, rec + crc_arc(rec))), 12)),
              hex(frame(message(1, 0x5F, 1, le16(0)))));
    EXPECT_EQ(hex(*phone.root.read_file("/data/block/miscdata")), hex(rec + tail));

    const std::string report = phone.http("/?cmd=showbinfile");
    EXPECT_NE(report.find("SN1:\nSN-0042"), std::string::npos) << report;
    EXPECT_NE(report.find(station_line("BBIT", "Pass") + station_line("CAL", "Not test")),
              std::string::npos)
        << report;

    // The engineering pages mark CAL tested and passed.
    EXPECT_EQ(phone.http("/?cmd=writephasecheck&type=0&station=CAL&value=0"),
              "write phasecheck OK.");
    EXPECT_EQ(phone.http("/?cmd=writephasecheck&type=1&station=CAL&value=1"),
              "write phasecheck OK.");
    const std::string marked = phone.http("/?cmd=showbinfile");
    EXPECT_NE(marked.find(station_line("BBIT", "Pass") + station_line("CAL", "Pass")),
              std::string::npos)
        << marked;

    // The PC tool reads the record back with hasquind's marks, and nothing else changed.
    const Bytes after = Record{"SN-0042", {"BBIT", "CAL"}, 0xFFFC, 0x0003}.bytes();
    const Bytes want = frame(message(2, 0x5F, 1, after + crc_arc(after)));
    EXPECT_EQ(hex(phone.diag(frame(message(2, 0x5F, 0x80, crc_arc(""))), want.size())), hex(want));
    EXPECT_EQ(hex(*phone.root.read_file("/data/block/miscdata")), hex(after + tail));

    // korvanel's "Phone Information", third item: both stations passed (green), after the
    // nine rows of the serial, IMEI and addresses; then the UID's white row.
    k.root.set_property("ro.modem.w.count", "1");
    k.start();
    ASSERT_TRUE(k.app->wait_line("get imei[15]", 20s));
    ASSERT_TRUE(k.shows_menu_with_highlight(0));
    for (int i = 0; i < 4; ++i) k.press(KEY_DOWN);
    k.press(KEY_ENTER);
    ASSERT_TRUE(k.app->wait_line("PHONE_VERSION_MENU: item_total = 3"));
    ASSERT_TRUE(k.shows_menu_with_highlight(0));
    k.press(KEY_DOWN);
    k.press(KEY_DOWN);
    ASSERT_TRUE(k.shows_menu_with_highlight(2));
    k.press(KEY_ENTER);
    EXPECT_TRUE(k.app->wait_line("checkPhaseValue: StationNum = 2"));
    EXPECT_TRUE(k.app->wait_line("checkPhaseValue: StationName[1] = CAL"));
    const korvanel_test::Rows rows{k};
    EXPECT_TRUE(k.wait_screen([&](const korvanel_test::Screen& s) {
        return rows.colour(s, 11) == "green" && rows.colour(s, 12) == "green" &&
               rows.colour(s, 13) == "white";
    }));
}

}  // namespace

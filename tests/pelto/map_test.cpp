// The code table of the dispatcher: type, subtype and selector to command code.
#include <gtest/gtest.h>

#include <string>

#include "diag/eng_diag.h"
#include "eng_pcclient.h"
#include "harness.hpp"

using pelto_test::Bytes;

namespace {

struct MapCase {
    int type;
    int subtype;
    Bytes data;
    int code;
    int to_cp = 0;
    int ap_cali = 0;
};

Bytes sel(uint16_t v) { return pelto_test::le16(v); }

Bytes nv_record() {
    const Bytes rec(106, '\0');
    return rec + pelto_test::crc_arc(rec);
}

void PrintTo(const MapCase& c, std::ostream* os) {
    *os << "type " << c.type << " subtype " << c.subtype << " data " << c.data.size() << " bytes";
}

class CodeTable : public ::testing::TestWithParam<MapCase> {};

TEST_P(CodeTable, MapsToItsCode) {
    const auto& c = GetParam();
    g_ap_cali_flag = c.ap_cali;
    send_to_cp = 0;
    const Bytes m = pelto_test::message(1, static_cast<uint8_t>(c.type),
                                        static_cast<uint8_t>(c.subtype), c.data);
    EXPECT_EQ(eng_diag_map(reinterpret_cast<const uint8_t*>(m.data()), static_cast<int>(m.size())),
              c.code);
    EXPECT_EQ(send_to_cp, c.to_cp);
    g_ap_cali_flag = 0;
    send_to_cp = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, CodeTable,
    ::testing::Values(
        MapCase{0x00, 2, "", 0}, MapCase{0x00, 1, "", -1}, MapCase{0x05, 4, "", -1},
        MapCase{0x05, 17, "", 62}, MapCase{0x05, 32, "", 31}, MapCase{0x05, 50, "", 32},
        MapCase{0x05, 33, "", 33}, MapCase{0x05, 34, "", 35}, MapCase{0x05, 35, "", 34},
        MapCase{0x05, 36, "", 36}, MapCase{0x05, 3, "", -1}, MapCase{0x0C, 8, "", 4},
        MapCase{0x0C, 7, "", -1}, MapCase{0x0D, 7, "", 2}, MapCase{0x0D, 2, "", 10},
        MapCase{0x0D, 4, "", 10}, MapCase{0x0D, 26, "", 12}, MapCase{0x0D, 5, "", -1},
        MapCase{0x11, 2, "", 13}, MapCase{0x11, 14, "", 23}, MapCase{0x1E, 9, "", 5},
        MapCase{0x36, 14, "", 21}, MapCase{0x36, 15, "", 22}, MapCase{0x36, 16, "", 20},
        MapCase{0x38, 28, "", 28}, MapCase{0x38, 0, "", 25}, MapCase{0x3A, 1, "", 24},
        MapCase{0x41, 1, "", 9}, MapCase{0x5F, 0, "", 11}, MapCase{0x62, 0, sel(3), 14},
        MapCase{0x62, 0, sel(4), 15}, MapCase{0x62, 0, sel(5), 16}, MapCase{0x62, 0, sel(7), 19},
        MapCase{0x62, 0, sel(14), 43}, MapCase{0x62, 0, sel(15), 44}, MapCase{0x62, 0, sel(16), 29},
        MapCase{0x62, 0, sel(17), 30}, MapCase{0x62, 0, sel(18), 37}, MapCase{0x62, 0, sel(19), 60},
        MapCase{0x62, 0, sel(20), 61}, MapCase{0x62, 0, sel(25), 17}, MapCase{0x62, 0, sel(35), 18},
        MapCase{0x62, 0, sel(29), 63}, MapCase{0x62, 0, sel(34), 64}, MapCase{0x62, 0, sel(99), 6},
        MapCase{0x62, 0, "", 6}, MapCase{0x68, 0, "AT+CGSN\r", -1}, MapCase{0xFD, 0, "", 38},
        MapCase{0xFD, 4, "", 42}, MapCase{0xFD, 5, "", -1}, MapCase{0x99, 0, "", -1},
        // Type 0x5E: CRC, read bit, item mask, AP-only calibration.
        MapCase{0x5E, 0x84, Bytes(106, '\0') + "\x01\x02", -1}, MapCase{0x5E, 0x84, nv_record(), 1},
        MapCase{0x5E, 0x80, nv_record(), -1}, MapCase{0x5E, 0x01, nv_record(), -1},
        MapCase{0x5E, 0x41, nv_record(), 1, 1}, MapCase{0x5E, 0x01, nv_record(), 1, 0, 1},
        MapCase{0x5E, 0x0C, nv_record(), 1, 1, 1}, MapCase{0x5E, 0x05, nv_record(), 1, 0, 1},
        MapCase{0x5E, 0x04, Bytes(1, '\0'), -1}),
    [](const auto& info) {
        const auto& c = info.param;
        return "T" + std::to_string(c.type) + "S" + std::to_string(c.subtype) + "D" +
               std::to_string(c.data.size()) + "C" + std::to_string(info.index);
    });

}  // namespace

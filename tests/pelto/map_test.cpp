// The code table of the dispatcher: type, subtype and selector to command code.
#include <gtest/gtest.h>

#include <string>

#include "diag/eng_diag.h"
#include "diag/eng_diag_codes.h"
#include "eng_pcclient.h"
#include "harness.hpp"

using pelto_test::Bytes;

namespace {

// One row of the table: the message's type, subtype and data, then the code expected for it. to_cp
// is the value send_to_cp must have after the call, whereas ap_cali is an input, copied to
// g_ap_cali_flag before it. Both default to 0, so rows name them only where they matter.
struct MapCase {
    int type;
    int subtype;
    Bytes data;
    int code;
    int to_cp = 0;
    int ap_cali = 0;
};

Bytes sel(uint16_t v) { return pelto_test::le16(v); }

// A checksum that starts at 0 stays 0 over zero bytes, so this comes to 108 zero bytes. The row
// that ends in 01 02 has the same length but a wrong checksum.
Bytes nv_record() {
    const Bytes rec(106, '\0');
    return rec + pelto_test::crc_arc(rec);
}

// GoogleTest finds this by the argument's type and uses it to describe a failing row; without it
// the raw bytes of the struct would be printed.
void PrintTo(const MapCase& c, std::ostream* os) {
    *os << "type " << c.type << " subtype " << c.subtype << " data " << c.data.size() << " bytes";
}

class CodeTable : public ::testing::TestWithParam<MapCase> {};

// The mapper gets the bare message, neither escaped nor delimited. Both globals outlive a single
// case, so they are set before the call and cleared after it. The checks are EXPECT, so a mismatch
// still reaches the clearing lines.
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

// The last two values of a row are to_cp, then ap_cali. Subtype 0x01 with a valid record shows the
// flag at work: it is not the phone's with the flag at 0, but maps to CMD_IMEI_ADDR with it at 1.
// For type 0x62 an unlisted selector such as 99 and missing data both give CMD_ADC_FGU.
INSTANTIATE_TEST_SUITE_P(
    Codes, CodeTable,
    ::testing::Values(
        MapCase{0x00, 2, "", CMD_VERSION}, MapCase{0x00, 1, "", CMD_NOT_PHONES},
        MapCase{0x05, 4, "", CMD_NOT_PHONES}, MapCase{0x05, 17, "", CMD_TIME_SYNC},
        MapCase{0x05, 32, "", CMD_READ_EFUSE}, MapCase{0x05, 50, "", CMD_READ_UID},
        MapCase{0x05, 33, "", CMD_WRITE_EFUSE_HASH}, MapCase{0x05, 34, "", CMD_SECURE_BOOT_ENABLE},
        MapCase{0x05, 35, "", CMD_READ_PUBLIC_KEY}, MapCase{0x05, 36, "", CMD_READ_SECURE_BOOT},
        MapCase{0x05, 3, "", CMD_NOT_PHONES}, MapCase{0x0C, 8, "", CMD_CFT_REBOOT},
        MapCase{0x0C, 7, "", CMD_NOT_PHONES}, MapCase{0x0D, 7, "", CMD_FACTORY_MODE},
        MapCase{0x0D, 2, "", CMD_PRODUCT_DATA}, MapCase{0x0D, 4, "", CMD_PRODUCT_DATA},
        MapCase{0x0D, 26, "", CMD_INT_TABLE}, MapCase{0x0D, 5, "", CMD_NOT_PHONES},
        MapCase{0x11, 2, "", CMD_DEEP_SLEEP}, MapCase{0x11, 14, "", CMD_POWER_OFF},
        MapCase{0x1E, 9, "", CMD_ADC}, MapCase{0x36, 14, "", CMD_WIFI_REG_READ},
        MapCase{0x36, 15, "", CMD_WIFI_REG_WRITE}, MapCase{0x36, 16, "", CMD_IP_CONFIG},
        MapCase{0x38, 28, "", CMD_HEADER_ONLY}, MapCase{0x38, 0, "", CMD_AUTOTEST},
        MapCase{0x3A, 1, "", CMD_GPS}, MapCase{0x41, 1, "", CMD_FM},
        MapCase{0x5F, 0, "", CMD_PHASE_CHECK}, MapCase{0x62, 0, sel(3), CMD_FILE_TRANSFER},
        MapCase{0x62, 0, sel(4), CMD_TEST_CONFIG}, MapCase{0x62, 0, sel(5), CMD_BACKLIGHT},
        MapCase{0x62, 0, sel(7), CMD_WIFI_POWER_MODE}, MapCase{0x62, 0, sel(14), CMD_MODEM_DB_ATTR},
        MapCase{0x62, 0, sel(15), CMD_MODEM_DB_READ}, MapCase{0x62, 0, sel(16), CMD_CHARGE_SWITCH},
        MapCase{0x62, 0, sel(17), CMD_CHARGE_CURRENTS}, MapCase{0x62, 0, sel(18), CMD_MODEM_MODE},
        MapCase{0x62, 0, sel(19), CMD_MMI_READ}, MapCase{0x62, 0, sel(20), CMD_MMI_WRITE},
        MapCase{0x62, 0, sel(25), CMD_TXDATA}, MapCase{0x62, 0, sel(35), CMD_TXDATA_EXT},
        MapCase{0x62, 0, sel(29), CMD_TEE_MSG}, MapCase{0x62, 0, sel(34), CMD_MAX_CURRENT},
        MapCase{0x62, 0, sel(99), CMD_ADC_FGU}, MapCase{0x62, 0, "", CMD_ADC_FGU},
        MapCase{0x68, 0, "AT+CGSN\r", CMD_NOT_PHONES}, MapCase{0xFD, 0, "", CMD_BUS_MONITOR_FIRST},
        MapCase{0xFD, 4, "", CMD_BUS_MONITOR_LAST}, MapCase{0xFD, 5, "", CMD_NOT_PHONES},
        MapCase{0x99, 0, "", CMD_NOT_PHONES},
        // Type 0x5E: CRC, read bit, item mask, AP-only calibration.
        MapCase{0x5E, 0x84, Bytes(106, '\0') + "\x01\x02", CMD_NOT_PHONES},
        MapCase{0x5E, 0x84, nv_record(), CMD_IMEI_ADDR},
        MapCase{0x5E, 0x80, nv_record(), CMD_NOT_PHONES},
        MapCase{0x5E, 0x01, nv_record(), CMD_NOT_PHONES},
        MapCase{0x5E, 0x41, nv_record(), CMD_IMEI_ADDR, 1},
        MapCase{0x5E, 0x01, nv_record(), CMD_IMEI_ADDR, 0, 1},
        MapCase{0x5E, 0x0C, nv_record(), CMD_IMEI_ADDR, 1, 1},
        MapCase{0x5E, 0x05, nv_record(), CMD_IMEI_ADDR, 0, 1},
        MapCase{0x5E, 0x04, Bytes(1, '\0'), CMD_NOT_PHONES}),
    [](const auto& info) {
        // The number after C is the row's index, not its command code; the first row is T0S2D0C0.
        // It keeps names unique where rows share type, subtype and data size, as the two 0x5E rows
        // with subtype 0x84 do.
        const auto& c = info.param;
        return "T" + std::to_string(c.type) + "S" + std::to_string(c.subtype) + "D" +
               std::to_string(c.data.size()) + "C" + std::to_string(info.index);
    });

}  // namespace

// The command codes that the dispatcher maps diagnostic frames to, and the item masks of
// the IMEI and address frames (type 0x5E).
#pragma once

#include <cstdint>

enum eng_diag_code : int {
    CMD_NOT_PHONES = -1,  // not for the phone: the modem gets the frame
    CMD_VERSION = 0,
    CMD_IMEI_ADDR = 1,
    CMD_FACTORY_MODE = 2,
    CMD_AUDIO = 3,
    CMD_CFT_REBOOT = 4,
    CMD_ADC = 5,
    CMD_ADC_FGU = 6,
    CMD_AT_TABLE = 7,
    CMD_FM = 9,
    CMD_PRODUCT_DATA = 10,
    CMD_PHASE_CHECK = 11,
    CMD_INT_TABLE = 12,
    CMD_DEEP_SLEEP = 13,
    CMD_FILE_TRANSFER = 14,
    CMD_TEST_CONFIG = 15,
    CMD_BACKLIGHT = 16,
    CMD_TXDATA = 17,
    CMD_TXDATA_EXT = 18,
    CMD_WIFI_POWER_MODE = 19,
    CMD_IP_CONFIG = 20,
    CMD_WIFI_REG_READ = 21,
    CMD_WIFI_REG_WRITE = 22,
    CMD_POWER_OFF = 23,
    CMD_GPS = 24,
    CMD_AUTOTEST = 25,
    CMD_HEADER_ONLY = 28,
    CMD_CHARGE_SWITCH = 29,
    CMD_CHARGE_CURRENTS = 30,
    CMD_READ_EFUSE = 31,
    CMD_READ_UID = 32,
    CMD_WRITE_EFUSE_HASH = 33,
    CMD_READ_PUBLIC_KEY = 34,
    CMD_SECURE_BOOT_ENABLE = 35,
    CMD_READ_SECURE_BOOT = 36,
    CMD_MODEM_MODE = 37,
    CMD_BUS_MONITOR_FIRST = 38,  // subtypes 0 to 4 give 38 to 42
    CMD_BUS_MONITOR_LAST = 42,
    CMD_MODEM_DB_ATTR = 43,
    CMD_MODEM_DB_READ = 44,
    CMD_MMI_READ = 60,
    CMD_MMI_WRITE = 61,
    CMD_TIME_SYNC = 62,
    CMD_TEE_MSG = 63,
    CMD_MAX_CURRENT = 64,
};

// Subtype of a type 0x5E frame: the read bit and the items it carries.
constexpr uint8_t IMEI_ADDR_READ = 0x80;
constexpr uint8_t IMEI_ADDR_ITEMS = 0x7F;
constexpr uint8_t ITEM_IMEI1 = 0x01;
constexpr uint8_t ITEM_IMEI2 = 0x02;
constexpr uint8_t ITEM_BT_ADDR = 0x04;
constexpr uint8_t ITEM_MODEMS = 0x08;  // an item of the modem's only
constexpr uint8_t ITEM_IMEI3 = 0x10;
constexpr uint8_t ITEM_IMEI4 = 0x20;
constexpr uint8_t ITEM_WIFI_ADDR = 0x40;
// The items the phone keeps itself, the IMEIs (the phone's under AP-only calibration)
// and the items the modem gets as well.
constexpr uint8_t ITEMS_ADDRS = ITEM_BT_ADDR | ITEM_WIFI_ADDR;
constexpr uint8_t ITEMS_IMEIS = ITEM_IMEI1 | ITEM_IMEI2 | ITEM_IMEI3 | ITEM_IMEI4;
constexpr uint8_t ITEMS_TO_MODEM = ITEMS_IMEIS | ITEM_MODEMS;
static_assert(ITEMS_ADDRS == 0x44 && ITEMS_IMEIS == 0x33 && ITEMS_TO_MODEM == 0x3B);

// The Bluetooth and Wi-Fi address files and the IMEI files. An address file holds six
// two-digit lower-case hexadecimal fields joined by colons (17 characters, no line end);
// an IMEI file 15 digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr const char* BT_MAC_FILE = "/productinfo/btmac.txt";
constexpr const char* WIFI_MAC_FILE = "/productinfo/wifimac.txt";
constexpr const char* BT_MAC_RUNTIME_FILE = "/data/misc/bluedroid/btmac.txt";
constexpr const char* WIFI_MAC_RUNTIME_FILE = "/data/misc/wifi/wifimac.txt";
constexpr const char* RAND_MAC_FILE = "/productinfo/rand_mac.txt";

enum { MAC_BT = 0, MAC_WIFI = 1 };

// Up to 31 bytes of the factory file, or of the run-time copy when there is none: 0 or -1.
int eng_btwifimac_read(std::string* text, int which);
// Writes the addresses (either may be null): the bytes written to the Bluetooth file, or -1.
int eng_btwifimac_write(const char* bt, const char* wifi);
// The hexadecimal fields of an address text into up to `cap` bytes; the count.
int eng_diag_char2hex(uint8_t* bytes, size_t cap, const char* text);

// The 3GPP mobile-identity coding of a 15-digit IMEI into 8 bytes, and back; false for
// anything but 15 decimal digits.
bool eng_imei_encode(const char* digits, uint8_t* out);
bool eng_imei_decode(const uint8_t* in, char* digits);

// The phase-check record at the start of the misc-data partition, which this program only
// reads, in its two sizes. The magic is a little-endian word whose bytes from the most
// significant down spell "QX05", "QX09" or "QX15" (in the file: "50XQ", "90XQ", "51XQ").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kPhaseMagicQX05 = 0x51583035;
constexpr uint32_t kPhaseMagicQX09 = 0x51583039;
constexpr uint32_t kPhaseMagicQX15 = 0x51583135;

struct __attribute__((packed)) phase_check_qx09 {
    uint32_t Magic;
    char SN1[24];
    char SN2[24];
    uint32_t StationNum;
    char StationName[15][10];
    uint8_t Reserved1[13];
    uint8_t RESULT_START_FLAG;
    uint8_t Reserved2[32];
    uint16_t iTestSign;  // bit i set: station i not tested
    uint16_t iItem;      // bit i: result of station i
};
struct __attribute__((packed)) phase_check_qx15 {
    uint32_t Magic;
    char SN1[64];
    char SN2[64];
    uint32_t StationNum;
    char StationName[20][15];
    uint8_t Reserved1[13];
    uint8_t RESULT_START_FLAG;
    uint8_t Reserved2[34];
    uint32_t iTestSign;
    uint32_t iItem;
};
static_assert(sizeof(phase_check_qx09) == 256);
static_assert(offsetof(phase_check_qx09, StationNum) == 52);
static_assert(offsetof(phase_check_qx09, StationName) == 56);
static_assert(offsetof(phase_check_qx09, RESULT_START_FLAG) == 219);
static_assert(offsetof(phase_check_qx09, iTestSign) == 252);
static_assert(offsetof(phase_check_qx09, iItem) == 254);
static_assert(sizeof(phase_check_qx15) == 492);
static_assert(offsetof(phase_check_qx15, StationNum) == 132);
static_assert(offsetof(phase_check_qx15, StationName) == 136);
static_assert(offsetof(phase_check_qx15, RESULT_START_FLAG) == 449);
static_assert(offsetof(phase_check_qx15, iTestSign) == 484);
static_assert(offsetof(phase_check_qx15, iItem) == 488);

// What the information screen takes from a record: names bounded by their fields.
struct phase_check_view {
    bool valid = false;
    std::string sn1;  // the whole field up to its first NUL
    uint32_t station_num = 0;
    std::vector<std::string> names;  // every name field of the record
    uint8_t result_start_flag = 0;
    uint32_t test_sign = 0;
    uint32_t item = 0;
};

// Reads the record from the file at `path` (an invalid view for another magic, a short or
// unreadable file), logging its magic, station count and names.
phase_check_view read_phase_check(const char* path);
// The station lines' words: "NOT TEST" (not tested), "FAILED" or "PASS", by the station
// rules (stations 0 to 7 read their result bit by RESULT_START_FLAG).
const char* phase_station_word(const phase_check_view& v, int station);

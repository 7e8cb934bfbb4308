// The phase-check record at the start of the misc-data partition, in its two sizes. The
// magic is a little-endian word whose bytes from the most significant down spell "QX05",
// "QX09" or "QX15", so the file holds the characters in reverse order ("50XQ", "90XQ",
// "51XQ"). Fields are read from the record's bytes at these offsets, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

constexpr uint32_t kMagicQX05 = 0x51583035;  // "QX05"
constexpr uint32_t kMagicQX09 = 0x51583039;  // "QX09"
constexpr uint32_t kMagicQX15 = 0x51583135;  // "QX15"

#pragma pack(push, 1)
struct phase_check_qx09 {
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
struct phase_check_qx15 {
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
#pragma pack(pop)

static_assert(sizeof(phase_check_qx09) == 256);
static_assert(offsetof(phase_check_qx09, SN2) == 28);
static_assert(offsetof(phase_check_qx09, StationNum) == 52);
static_assert(offsetof(phase_check_qx09, StationName) == 56);
static_assert(offsetof(phase_check_qx09, RESULT_START_FLAG) == 219);
static_assert(offsetof(phase_check_qx09, iTestSign) == 252);
static_assert(offsetof(phase_check_qx09, iItem) == 254);
static_assert(sizeof(phase_check_qx15) == 492);
static_assert(offsetof(phase_check_qx15, SN2) == 68);
static_assert(offsetof(phase_check_qx15, StationNum) == 132);
static_assert(offsetof(phase_check_qx15, StationName) == 136);
static_assert(offsetof(phase_check_qx15, RESULT_START_FLAG) == 449);
static_assert(offsetof(phase_check_qx15, iTestSign) == 484);
static_assert(offsetof(phase_check_qx15, iItem) == 488);

// The layout of one record size, as offsets and widths.
struct PhaseCheckLayout {
    size_t size;
    size_t sn1, sn2, snWidth;
    size_t stationNum, names, nameWidth, maxStations;
    size_t resultStartFlag;
    size_t testSign, item, bitsWidth;  // the two bit sets, each bitsWidth bytes
};

template <class Record>
constexpr PhaseCheckLayout layoutOf() {
    constexpr Record* r = nullptr;
    return {sizeof(Record),
            offsetof(Record, SN1),
            offsetof(Record, SN2),
            sizeof(r->SN1),
            offsetof(Record, StationNum),
            offsetof(Record, StationName),
            sizeof(r->StationName[0]),
            std::extent_v<decltype(Record::StationName)>,
            offsetof(Record, RESULT_START_FLAG),
            offsetof(Record, iTestSign),
            offsetof(Record, iItem),
            sizeof(r->iTestSign)};
}

constexpr PhaseCheckLayout kQX09 = layoutOf<phase_check_qx09>();
constexpr PhaseCheckLayout kQX15 = layoutOf<phase_check_qx15>();

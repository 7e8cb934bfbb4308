// The MMI result files and their in-memory images: one 4-byte record per case id and
// the overall result, for the board ("/productinfo/PCBAtest.txt") and the phone
// ("/productinfo/wholephonetest.txt").
#pragma once

#include <cstdint>

// Results: of a test entry (1, 2; 4 and 5 are the prompt's two next keys, which end an
// automatic run; 0 no result) and of a record (0 not tested, 1, 2; 3 shown as "NS").
constexpr int RESULT_NONE = 0;
constexpr int RESULT_PASS = 1;
constexpr int RESULT_FAIL = 2;
constexpr int RESULT_NS = 3;
constexpr int RESULT_NEXT_PAGE = 4;
constexpr int RESULT_NEXT = 5;

// Record kinds.
constexpr uint8_t CASE_KIND_PHONE = 0;
constexpr uint8_t CASE_KIND_BOARD = 1;
constexpr uint8_t CASE_KIND_BBAT = 2;  // only in the PC link's third file

// One case's record.
struct __attribute__((packed)) case_result {
    uint8_t kind;
    uint8_t id;       // case id
    uint8_t enabled;  // copied from the case table when the file is created
    uint8_t result;
};
static_assert(sizeof(case_result) == 4);

constexpr int kResultRecords = 64;      // records 0 to 63, one per case id
constexpr int kResultCreateSize = 256;  // a new file holds the 64 records only
constexpr int kResultFileSize = 260;    // what the program reads and writes
constexpr int kOverallRecord = 64;      // bytes 256-259
constexpr int kOverallByte = 259;       // the overall result

// The file: records 0 to 63, then bytes 256-259 treated as record 64, whose result byte
// (259) is the overall result. Bytes 256-258 belong to whoever else writes the file.
struct __attribute__((packed)) mmi_result_file {
    case_result records[kResultRecords + 1];
};
static_assert(sizeof(mmi_result_file) == kResultFileSize);

constexpr const char* kResultDir = "/productinfo";
constexpr const char* kBoardResultFile = "/productinfo/PCBAtest.txt";
constexpr const char* kPhoneResultFile = "/productinfo/wholephonetest.txt";

// The images of the two files.
extern mmi_result_file g_phone_image;
extern mmi_result_file g_board_image;

// 1 while board results are handled, 0 for phone results: selects the image that
// get_case_record, save_case_result and write_bin's overall rule work on. Set by the
// menu thread before it calls a test.
extern uint8_t pcba_phone;

// The proposed cases (25, 27, 41, 51 to 54): saved in the board image as well, never
// counted in the overall result.
bool is_suggest_case(int case_id);

// Stores a final result (1 pass, 2 fail; anything else is ignored) in the current image.
void save_case_result(int case_id, int result);
// The record of case id 0 to 64 in the current image; null otherwise.
case_result* get_case_record(int case_id);
// Its result byte (0 when there is no record).
int get_case_result(int case_id);

// Opens "/productinfo" to everyone and creates each missing file with its 64 records.
int test_result_mkdir();
// The same with another directory and files.
int test_result_mkdir_in(const char* dir, const char* phone_file, const char* board_file);

// Reads both files into their images.
int read_bin();
int read_bin_from(const char* phone_file, const char* board_file);

// Recomputes the overall result of the current image and writes its 260 bytes over the
// existing file at `path`, replacing the file whole.
int write_bin(const char* path);

// The test cases: list rows, the static test lists with every case id and title, the
// run-time lists built from the enabled cases and the report lists.
#pragma once

#include <cstddef>

#include "menu_ids.h"
#include "result.h"

// One list row. A test entry takes no arguments, draws its own screen, stores its result
// with save_case_result and returns it (RESULT_*); root and information entries return
// 0. A run-time list ends at the first row whose entry is null.
struct test_case_item {
    int id;  // case id 0 to 63
    const char* title;
    int (*func)();
};

// One row of the report table; its text is the row's title in a report list.
constexpr size_t kResultTextSize = 64;
struct test_result_item {
    int id;
    const char* title;
    int (*func)();
    char text[kResultTextSize];
};

// The static lists in the order the menus and runs take them, every row of the factory
// tables. An entry that is not linked into the program (its case family, menu loop or
// root action is not built) is null in these lists; callers skip such rows.
extern const test_case_item root_menu_items[10];
extern const test_case_item phone_info_items[3];
extern const test_case_item phone_test_items[32];
extern const test_case_item auto_test_items[34];
extern const test_case_item suggest_test_items[8];
extern const test_case_item multi_test_items[5];
extern test_result_item test_result_items[42];
extern const int phone_test_count, auto_test_count, suggest_test_count, multi_test_count,
    test_result_count;

// The run-time lists, each ended by a zero row; they hold only enabled, built cases.
extern test_case_item g_phone_single_list[32 + 1];
extern test_case_item g_board_single_list[31 + 1];  // never case 0
extern test_case_item g_suggest_list[8 + 1];
extern test_case_item g_phone_result_list[34 + 1];
extern test_case_item g_board_result_list[33 + 1];
extern test_case_item g_suggest_result_list[8 + 1];

// Builds the phone single, board single and proposed lists from the enabled cases.
void config_supported_item();

// Rebuilds the report list of report menu 15, 16 or 17 from the current image; with
// `write` non-zero it then writes both result files.
// "updata" is the name the menus and their callers use: keep it as spelled.
void updata_test_result(int menu_id, int write);

// The rows of a run-time list (up to its first null entry).
int list_length(const test_case_item* items);
// "PASS", "FAIL", "NS" or "NA" for a record's result byte.
const char* result_word(int result);

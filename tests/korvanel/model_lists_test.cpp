// The run-time lists built from configurations, the report lists and the entries that
// are not linked in.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model_support.hpp"
#include "testcase.h"

// Entries linked into this test program; every other entry stays unbuilt. Each answers
// something of its own so that no two share an address.
int test_lcd_start() { return 100; }
// The return values are 100 plus the case id: 1 gives 101 here, 44 gives 144 for the LED. A test
// that calls an entry can thus tell from the number which case it reached.
int test_tp_start() { return 101; }
int test_vb_bl_start() { return 104; }
int test_led_start() { return 144; }
int test_key_start() { return 103; }
int test_bcamera_start() { return 107; }
int test_sdcard_start() { return 114; }
int test_sim_start() { return 115; }
int test_gps_start() { return 123; }
int test_otg_start() { return 125; }
int cali_manual_prosensor_start() { return 154; }
// Both proximity entries belong to case 54, so this one takes 155 to stay distinct from the manual
// one.
int cali_auto_prosensor_start() { return 155; }

namespace {

using namespace model_test;
using Rows = std::vector<std::pair<int, std::string>>;  // {case id, title} in list order

// Copies ids and titles into a value that can be compared as a whole with ==, and that no longer
// depends on the list when the list is rebuilt.
Rows rows_of(const test_case_item* list) {
    Rows rows;
    for (int i = 0; i < list_length(list); ++i) rows.push_back({list[i].id, list[i].title});
    return rows;
}

// The static lists: every row in its place, with its title, and the entries this
// program links in (the others null).
struct StaticList {
    const char* what;
    const test_case_item* rows;
    // The count that the program keeps for the table. It is checked against the number of expected
    // ids, so a row added to a table without an entry here fails the test.
    int count;
    std::vector<int> ids;
};

// Lets a failing test print the name of its parameter; the same holds for the two operators
// further down.
std::ostream& operator<<(std::ostream& os, const StaticList& c) { return os << c.what; }

class StaticLists : public ::testing::TestWithParam<StaticList> {};

TEST_P(StaticLists, HoldEveryCaseInOrder) {
    const StaticList& c = GetParam();
    // Must stop the test on a mismatch, because the loop below uses the program's count to index
    // the expected ids.
    ASSERT_EQ(c.count, static_cast<int>(c.ids.size()));
    for (int i = 0; i < c.count; ++i) {
        EXPECT_EQ(c.rows[i].id, c.ids[i]) << "row " << i;
        ASSERT_NE(c.rows[i].title, nullptr) << "row " << i;
        EXPECT_EQ(std::string(c.rows[i].title).substr(0, 2), "> ") << "row " << i;
    }
}

// The ids stand in the order of the rows, which is not numeric. Case 54 appears twice in the
// suggest list, once for the manual and once for the automatic calibration, so an id does not
// identify a row there. The information rows are screens and all carry id 0.
INSTANTIATE_TEST_SUITE_P(
    Lists, StaticLists,
    ::testing::Values(
        StaticList{"phone", phone_test_items, phone_test_count, {0,  1,  2,  4,  44, 63, 3,  6,
                                                                 49, 7,  50, 9,  10, 12, 16, 14,
                                                                 45, 15, 24, 13, 18, 26, 35, 34,
                                                                 31, 32, 36, 21, 22, 23, 47, 46}},
        StaticList{"auto", auto_test_items, auto_test_count, {0,  1,  2,  5,  44, 63, 3,  6,  49,
                                                              7,  50, 9,  10, 12, 16, 14, 15, 13,
                                                              18, 24, 45, 26, 52, 51, 54, 35, 34,
                                                              31, 32, 36, 21, 22, 23, 47}},
        StaticList{
            "suggest", suggest_test_items, suggest_test_count, {25, 27, 51, 52, 53, 54, 54, 41}},
        StaticList{"multi", multi_test_items, multi_test_count, {14, 15, 22, 21, 23}},
        StaticList{"information", phone_info_items, 3, {0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.what); });

// The report has separate entries for 4 and 5 and for 7 and 8, while the phone list runs each pair
// from one row, 4 and 7. A new case therefore needs its place both here and in the test lists.
TEST(StaticLists, ReportTableHoldsEveryCaseInOrder) {
    const std::vector<int> ids = {0,  1,  2,  4,  5,  47, 44, 63, 3,  6,  49, 7,  50, 8,
                                  9,  10, 12, 16, 14, 45, 15, 24, 13, 18, 35, 34, 31, 32,
                                  36, 26, 21, 22, 23, 46, 41, 25, 27, 51, 52, 53, 54, 54};
    ASSERT_EQ(test_result_count, static_cast<int>(ids.size()));
    for (int i = 0; i < test_result_count; ++i) {
        EXPECT_EQ(test_result_items[i].id, ids[i]) << "entry " << i;
        ASSERT_NE(test_result_items[i].title, nullptr) << "entry " << i;
    }
}

// The rows are menu actions and not test cases, so they share id 0. The last one, at index 9, is
// the item that a single key up reaches from the top.
TEST(StaticLists, RootMenuHasItsTenActions) {
    for (const test_case_item& row : root_menu_items) {
        EXPECT_EQ(row.id, 0);
        ASSERT_NE(row.title, nullptr);
    }
    EXPECT_STREQ(root_menu_items[9].title, "< Factory Reset");
}

// Checks functions by address at hand-picked rows. The indexes follow the id lists above: auto row
// 3 is case 5, report entry 13 is case 8 and phone row 5 is case 63.
TEST(StaticLists, EntriesLinkedInAreSetAndTheOthersNull) {
    EXPECT_EQ(phone_test_items[0].func, &test_lcd_start);
    EXPECT_EQ(auto_test_items[3].func, &test_vb_bl_start);  // case 5 shares the entry of case 4
    EXPECT_EQ(test_result_items[13].func, &test_bcamera_start);  // case 8, the flash
    EXPECT_EQ(suggest_test_items[5].func, &cali_manual_prosensor_start);
    EXPECT_EQ(suggest_test_items[6].func, &cali_auto_prosensor_start);
    EXPECT_EQ(phone_test_items[5].func, nullptr);  // the torch
    // Case 14 has a linked entry in the phone list, yet this row is null because it names another
    // function. Whether a row is built depends on its own entry, not on its case id.
    EXPECT_EQ(multi_test_items[0].func, nullptr);  // the SD card pre-test
}

// A configuration text and the rows that each of the three run-time lists must hold after it has
// been loaded.
struct ListCase {
    const char* what;
    std::string config;
    Rows phone, board, suggest;
};

std::ostream& operator<<(std::ostream& os, const ListCase& c) { return os << c.what; }

class Lists : public ::testing::TestWithParam<ListCase> {};

TEST_P(Lists, HoldTheEnabledBuiltCasesInListOrder) {
    const ListCase& c = GetParam();
    load_config(c.config);
    // Has to follow load_config: it builds the phone, board and suggest lists from the
    // configuration loaded last.
    config_supported_item();
    EXPECT_EQ(rows_of(g_phone_single_list), c.phone);
    EXPECT_EQ(rows_of(g_board_single_list), c.board);
    EXPECT_EQ(rows_of(g_suggest_list), c.suggest);
}

// What is left of the phone list when every case is enabled but only the entries at the top of
// this file are linked. Cases 2 and 63, for example, drop out, and the rest keep their order, so
// 44 stands before 3.
const Rows kAllPhone = {
    {0, "> Test Lcd"},     {1, "> Test TP"},        {4, "> Test Vibrator & Backlight"},
    {44, "> Test LED"},    {3, "> Test Key"},       {7, "> Test Back Camera"},
    {14, "> Test Sdcard"}, {15, "> Test SIM Card"}, {23, "> Test GPS"}};
// The board list is the phone list without its first row, case 0.
const Rows kAllBoard(kAllPhone.begin() + 1, kAllPhone.end());
// One configuration value for case 54 switches on both proximity rows.
const Rows kAllSuggest = {
    {25, "> Test OTG"}, {54, "> Proximity Manual Cali"}, {54, "> Proximity Auto Cali"}};

// A configuration line is an id, a tab, a value, a tab and a newline. In lines_by_position the
// second line says 5 but enables case 1, since the place of the line counts and not its id. In
// malformed_line the second line lacks its last tab, so reading ends there and the third line,
// though well formed, has no effect.
INSTANTIATE_TEST_SUITE_P(
    Configurations, Lists,
    ::testing::Values(
        ListCase{"every_case", case_lines(every(1)), kAllPhone, kAllBoard, kAllSuggest},
        ListCase{"no_case", case_lines({}), {}, {}, {}}, ListCase{"empty_file", "", {}, {}, {}},
        // Case 0 stands only in the phone list.
        ListCase{"only_case_0", case_lines({{0, 1}}), {{0, "> Test Lcd"}}, {}, {}},
        // Any non-zero value enables a case.
        ListCase{"values_other_than_1",
                 case_lines({{3, 2}, {25, 7}}),
                 {{3, "> Test Key"}},
                 {{3, "> Test Key"}},
                 {{25, "> Test OTG"}}},
        // Enabled but not linked in: left out of every list.
        ListCase{"unbuilt_cases", case_lines({{2, 1}, {63, 1}, {27, 1}, {41, 1}}), {}, {}, {}},
        // Lines are taken by position: the second line (id 5) fills entry 1.
        ListCase{
            "lines_by_position", "0\t0\t\n5\t1\t\n", {{1, "> Test TP"}}, {{1, "> Test TP"}}, {}},
        // A malformed line keeps what came before it.
        ListCase{"malformed_line", "0\t1\t\n1\t1\n3\t1\t\n", {{0, "> Test Lcd"}}, {}, {}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Lists, RowsCarryTheirEntries) {
    load_config(case_lines(every(1)));
    config_supported_item();
    ASSERT_EQ(list_length(g_suggest_list), 3);
    // The two proximity rows have the same id, so the returned numbers are what shows that each
    // carries its own function.
    EXPECT_EQ(g_suggest_list[1].func(), 154);
    EXPECT_EQ(g_suggest_list[2].func(), 155);
    EXPECT_EQ(g_phone_single_list[2].func(), 104);
    // The full phone list has nine rows, 0 to 8, so index 9 is the row that ends it.
    EXPECT_EQ(g_phone_single_list[9].func, nullptr);  // the zero row
}

// The lists are globals that are filled again on each build. Going from every case to one shows
// that a shorter list leaves no rows of the longer one behind it, and that the suggest list goes
// from three rows to none.
TEST(Lists, ARebuildForgetsCasesNoLongerEnabled) {
    load_config(case_lines(every(1)));
    config_supported_item();
    load_config(case_lines({{15, 1}}));
    config_supported_item();
    // The extra parentheses keep the macro from taking the commas inside the braces as separators
    // between its arguments.
    EXPECT_EQ(rows_of(g_phone_single_list), (Rows{{15, "> Test SIM Card"}}));
    EXPECT_EQ(rows_of(g_suggest_list), Rows{});
}

// Reports: the results of one image, as texts, for the enabled and built cases.
struct ReportCase {
    const char* what;
    int menu;
    uint8_t mode;  // pcba_phone while the report is built
    // Both images get results, with different values for the same case, so that a report read from
    // the wrong image shows the wrong word.
    std::vector<std::pair<int, int>> phone_results, board_results;  // {case id, result byte}
    Rows rows;                                                      // {case id, text}
};

std::ostream& operator<<(std::ostream& os, const ReportCase& c) { return os << c.what; }

class Reports : public ::testing::TestWithParam<ReportCase> {};

TEST_P(Reports, ShowEachEnabledCaseWithItsResultWord) {
    const ReportCase& c = GetParam();
    load_config(case_lines(every(1)));
    // The images are globals and may still hold results of an earlier test in the same process.
    clear_images();
    // The records are indexed by case id, not by the position of a row in a list.
    for (auto [id, r] : c.phone_results) g_phone_image.records[id].result = static_cast<uint8_t>(r);
    for (auto [id, r] : c.board_results) g_board_image.records[id].result = static_cast<uint8_t>(r);
    pcba_phone = c.mode;
    // Builds the report list for the given menu itself; config_supported_item is not needed first,
    // as the report does not come from the single test lists.
    updata_test_result(c.menu, 0);
    const test_case_item* list = c.menu == PHONE_RESULT_MENU  ? g_phone_result_list
                                 : c.menu == PCBA_RESULT_MENU ? g_board_result_list
                                                              : g_suggest_result_list;
    EXPECT_EQ(rows_of(list), c.rows);
    // Building a report must leave the mode as it was, since it is a global that outlives the
    // call.
    EXPECT_EQ(pcba_phone, c.mode);
}

// Result byte 1 reads PASS, 2 FAIL and 3 NS, while 0 and the unknown value 9 read NA. In the phone
// report case 0 has 1 in the phone image and 2 in the board image, so PASS proves that the phone
// image was read. The board report shows case 1 as FAIL for the same reason, and its result for
// case 0 gets no row. Both proximity rows read the one record of case 54 and so always agree.
INSTANTIATE_TEST_SUITE_P(Menus, Reports,
                         ::testing::Values(ReportCase{"phone",
                                                      PHONE_RESULT_MENU,
                                                      0,
                                                      {{0, 1}, {1, 2}, {4, 3}, {5, 9}, {7, 1}},
                                                      {{0, 2}},
                                                      {{0, "Test Lcd:PASS"},
                                                       {1, "Test TP:FAIL"},
                                                       {4, "Test Vibrator:NS"},
                                                       {5, "Test Backlight:NA"},
                                                       {44, "Test LED:NA"},
                                                       {3, "Test Key:NA"},
                                                       {7, "Test Back Camera:PASS"},
                                                       {8, "Test Flash:NA"},
                                                       {14, "Test Sdcard:NA"},
                                                       {15, "Test SIM Card:NA"},
                                                       {23, "Test GPS:NA"}}},
                                           ReportCase{"board_without_case_0",
                                                      PCBA_RESULT_MENU,
                                                      1,
                                                      {{1, 1}},
                                                      {{0, 1}, {1, 2}, {8, 1}},
                                                      {{1, "Test TP:FAIL"},
                                                       {4, "Test Vibrator:NA"},
                                                       {5, "Test Backlight:NA"},
                                                       {44, "Test LED:NA"},
                                                       {3, "Test Key:NA"},
                                                       {7, "Test Back Camera:NA"},
                                                       {8, "Test Flash:PASS"},
                                                       {14, "Test Sdcard:NA"},
                                                       {15, "Test SIM Card:NA"},
                                                       {23, "Test GPS:NA"}}},
                                           ReportCase{"proposed",
                                                      SUGGEST_RESULT_MENU,
                                                      0,
                                                      {{25, 2}, {54, 1}},
                                                      {{25, 1}},
                                                      {{25, "Test OTG:FAIL"},
                                                       {54, "Proximity Manual Cali:PASS"},
                                                       {54, "Proximity Auto Cali:PASS"}}}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(Reports, LeaveOutDisabledCases) {
    load_config(case_lines({{1, 1}, {14, 1}, {41, 1}}));
    clear_images();
    // With cleared images each row reads NA, so the list shows purely which cases the
    // configuration lets in.
    updata_test_result(PHONE_RESULT_MENU, 0);
    EXPECT_EQ(rows_of(g_phone_result_list), (Rows{{1, "Test TP:NA"}, {14, "Test Sdcard:NA"}}));
    updata_test_result(SUGGEST_RESULT_MENU, 0);
    EXPECT_EQ(rows_of(g_suggest_result_list), Rows{});  // 41 is enabled but not built
}

}  // namespace

// The menu engine's paging and the automatic run's way out when a case ends it.
#include "testcase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "config.h"
#include "menu.h"
#include "model_support.hpp"
#include "result.h"
#include "ui/keys.h"
#include "ui/ui.h"

namespace {

using namespace model_test;

// Exercises menu paging and automatic runs on small lists built here. Paging prepares a menu_info
// that menu_change then moves through, and the tests compare its whole state after the moves. The
// automatic runs load a configuration, make the result files in a scratch directory, and let
// auto_run_list call entry functions that save results; the file is then read back as bytes.
// Configuration, result images, g_ui and the key queue are global, so a test has to set up what it
// relies on.
class ResultFiles : public ::testing::Test {
  protected:
    void SetUp() override { clear_images(); }
    // Declared before the two paths because their initialisers use it.
    ScratchDir dir;
    std::string phone = (dir / "wholephonetest.txt").string();
    std::string board = (dir / "PCBAtest.txt").string();
};

// The menu engine over a list of n items with k per page.
struct Paging {
    // menu.items points into this vector, so it must not grow after construction, and a copied
    // Paging would still point at the first one's list.
    std::vector<test_case_item> items;
    menu_info menu{};
    Paging(int n, int k) {
        for (int i = 0; i < n; ++i) items.push_back({i, "item", +[] { return 0; }});
        items.push_back({0, nullptr, nullptr});
        g_ui.max_items = k;
        menu.items = items.data();
        menu.item_total = static_cast<uint8_t>(n);
        menu.page = 1;
        menu.first = 0;
        menu.end = static_cast<uint8_t>(std::min(n, k));
        // Rounds up: 25 items at 10 per page give (25 + 9) / 10 = 3, and an empty list gives 0
        // pages.
        menu.page_total = static_cast<uint8_t>((n + k - 1) / k);
    }
    std::vector<int> state() const { return {menu.highlight, menu.first, menu.end, menu.page}; }
};

TEST(MenuEngine, UpFromTheFirstItemShowsTheLastPage) {
    Paging p(25, 10);  // 3 pages
    EXPECT_EQ(menu_change(&p.menu, HIGHLIGHT_UP), -1);
    EXPECT_EQ(p.state(), (std::vector<int>{24, 20, 25, 3}));
    for (int i = 0; i < 4; ++i) menu_change(&p.menu, HIGHLIGHT_UP);
    EXPECT_EQ(p.state(), (std::vector<int>{20, 20, 25, 3}));
    menu_change(&p.menu, HIGHLIGHT_UP);  // above the first item of page 3: page 2
    EXPECT_EQ(p.state(), (std::vector<int>{19, 10, 20, 2}));
}

// Nine steps reach item 9, the last of page 1. The tenth opens page 2, which ends at 12 and not at
// 20; two more pass item 11 and wrap to 0.
TEST(MenuEngine, DownMovesAcrossPagesAndWraps) {
    Paging p(12, 10);
    for (int i = 0; i < 9; ++i) menu_change(&p.menu, HIGHLIGHT_DOWN);
    EXPECT_EQ(p.state(), (std::vector<int>{9, 0, 10, 1}));
    menu_change(&p.menu, HIGHLIGHT_DOWN);
    EXPECT_EQ(p.state(), (std::vector<int>{10, 10, 12, 2}));
    menu_change(&p.menu, HIGHLIGHT_DOWN);
    menu_change(&p.menu, HIGHLIGHT_DOWN);
    EXPECT_EQ(p.state(), (std::vector<int>{0, 0, 10, 1}));
}

TEST(MenuEngine, NextPageWrapsAndKeepsTheHighlightOnOnePage) {
    Paging p(25, 10);
    menu_change(&p.menu, NEXT_PAGE);
    EXPECT_EQ(p.state(), (std::vector<int>{10, 10, 20, 2}));
    menu_change(&p.menu, NEXT_PAGE);
    EXPECT_EQ(p.state(), (std::vector<int>{20, 20, 25, 3}));
    menu_change(&p.menu, NEXT_PAGE);
    EXPECT_EQ(p.state(), (std::vector<int>{0, 0, 10, 1}));

    // With a single page there is nowhere to turn to, so the highlight stays on item 1 instead of
    // jumping to the page's first item.
    Paging one(5, 10);
    menu_change(&one.menu, HIGHLIGHT_DOWN);
    menu_change(&one.menu, NEXT_PAGE);
    EXPECT_EQ(one.state(), (std::vector<int>{1, 0, 5, 1}));
}

TEST(MenuEngine, ItemRowsSelectAndActionsGiveTheirResults) {
    Paging p(25, 10);
    menu_change(&p.menu, NEXT_PAGE);
    menu_change(&p.menu, NEXT_PAGE);         // page 3 holds items 20 to 24
    EXPECT_EQ(menu_change(&p.menu, 6), -1);  // beyond the short last page
    // Rows count from 1 within the page: first is 20, so row 5 is 20 + 5 - 1 = 24. Row 6 would be
    // 25, which equals end and is refused.
    EXPECT_EQ(menu_change(&p.menu, 5), 24);
    EXPECT_EQ(p.menu.highlight, 24);
    EXPECT_EQ(menu_change(&p.menu, SELECT_ITEM), 24);
    EXPECT_EQ(menu_change(&p.menu, GO_BACK), -2);
    EXPECT_EQ(menu_change(&p.menu, GO_HOME), -2);
    EXPECT_EQ(menu_change(&p.menu, NO_ACTION), -1);
    EXPECT_EQ(menu_change(&p.menu, 0), -1);

    Paging empty(0, 10);
    EXPECT_EQ(menu_change(&empty.menu, HIGHLIGHT_UP), -1);
    EXPECT_EQ(menu_change(&empty.menu, SELECT_ITEM), -1);  // nothing to choose
}

TEST(MenuEngine, SetMenuLoadsListsAndRestoresTheRootHighlight) {
    g_ui.max_items = 7;
    menu_info m{};
    // Set by hand as if the user had left the root menu at item 8; a submenu starts at 0 instead.
    m.root_highlight = 8;
    set_menu(&m, ROOT_MENU);
    EXPECT_EQ(m.item_total, 10);
    EXPECT_EQ(m.page_total, 2);
    EXPECT_EQ(m.end, 7);
    EXPECT_EQ(m.highlight, 8);
    EXPECT_STREQ(m.title, "* Dravinelto Factory Test ");
    set_menu(&m, PHONE_TEST_MENU);
    EXPECT_EQ(m.parent_id, ROOT_MENU);
    EXPECT_EQ(m.highlight, 0);
    EXPECT_STREQ(m.title, "> Phone Single Test Item");
    menu_info before = m;
    set_menu(&m, 42);  // unknown: unchanged
    EXPECT_EQ(m.current_id, before.current_id);
    // Compares the pointers, so even an equal title loaded again from elsewhere would be noticed.
    EXPECT_EQ(m.title, before.title);
}

// Automatic runs over entries that stand for test cases.
int g_calls[4];
int entry_pass() {
    ++g_calls[0];
    save_case_result(3, 1);
    return 1;
}
// Saves nothing; its return value 5 is what cuts the run short.
int entry_next() {
    ++g_calls[1];
    return 5;
}
// Returns 2, which does not stop the run: entry_next after it is still called.
int entry_fail() {
    ++g_calls[2];
    save_case_result(5, 2);
    return 2;
}
int entry_later() {
    ++g_calls[3];
    return 1;
}

TEST_F(ResultFiles, ARunCutShortWritesWhatRan) {
    load_config(case_lines({{0, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}));
    ASSERT_EQ(test_result_mkdir_in(dir.path.c_str(), phone.c_str(), board.c_str()), 0);
    read_bin_from(phone.c_str(), board.c_str());
    std::fill(std::begin(g_calls), std::end(g_calls), 0);
    const test_case_item list[] = {{0, "a", entry_later}, {3, "b", entry_pass},
                                   {5, "c", entry_fail},  {4, "d", entry_next},
                                   {6, "e", entry_later}, {0, nullptr, nullptr}};
    // The count 5 leaves out the terminating row.
    EXPECT_EQ(auto_run_list(list, 5, true, board.c_str()), 0);
    EXPECT_EQ(g_calls[3],
              0);  // the board run leaves out the first row; the run ends before the last
    EXPECT_EQ(g_calls[0], 1);
    EXPECT_EQ(g_calls[2], 1);
    EXPECT_EQ(g_calls[1], 1);
    std::string b = read_bytes(board);
    // 64 cases of 4 bytes make 256, followed by 4 bytes ending in the overall result. A case's
    // result is the fourth byte of its record, so case 3 is at 15 and case 5 at 23.
    ASSERT_EQ(b.size(), 260u);
    EXPECT_EQ(b[4 * 3 + 3], 1);
    EXPECT_EQ(b[4 * 5 + 3], 2);
    EXPECT_EQ(b[259], 2);
    EXPECT_EQ(pass_key_locked, 0);
}

// A case whose worker answers after the prompt ended, then a case that waits for a key.
int g_late_wait = 0;
int entry_answered_late() {
    save_case_result(3, 1);
    ui_push_result_key(RESULT_PASS);  // the worker's answer, after its prompt had one
    return 1;
}
// Gets KEY_TIMEOUT only if the run emptied the queue between the two cases; otherwise the first
// case's late answer would end this wait.
int entry_waiting() {
    g_late_wait = ui_wait_key_for(300);
    return 5;
}

TEST_F(ResultFiles, AnAnswerPushedLateByOneCaseDoesNotAnswerTheNext) {
    load_config(case_lines({{3, 1}, {4, 1}}));
    ASSERT_EQ(test_result_mkdir_in(dir.path.c_str(), phone.c_str(), board.c_str()), 0);
    const test_case_item list[] = {
        {3, "a", entry_answered_late}, {4, "b", entry_waiting}, {0, nullptr, nullptr}};
    g_late_wait = 0;
    // With false the first row is run too, unlike in the board run above, so case 3 has its result
    // in the file.
    EXPECT_EQ(auto_run_list(list, 2, false, phone.c_str()), 0);
    EXPECT_EQ(g_late_wait, KEY_TIMEOUT);
    EXPECT_EQ(read_bytes(phone)[4 * 3 + 3], 1);
}

}  // namespace

// The menu engine, the root and sub-menu loops, the automatic runs and the root actions.
#pragma once

#include <cstdint>

#include "menu_ids.h"
#include "testcase.h"

// The one menu object: the list shown, its paging and the menu ids around it.
struct menu_info {
    const char* title;
    uint8_t item_total;
    uint8_t highlight;
    uint8_t first;
    uint8_t end;
    uint8_t page_total;
    int8_t page;
    const test_case_item* items;
    uint8_t parent_id;
    uint8_t root_highlight;
    uint8_t current_id;
};

// What menu_change gives besides the index (0 or more) of a chosen item.
constexpr int MENU_NOTHING_CHOSEN = -1;
constexpr int MENU_LEAVE = -2;  // GO_BACK and GO_HOME

extern menu_info* g_menu;

void set_menu(menu_info* menu, int id);
int menu_change(menu_info* menu, int action);
// The draw, wait, map and change cycle of one menu; returns menu_change's result.
int menu_cycle(menu_info* menu);
// Calls a chosen item's entry; an entry that is not built shows that and logs it.
void menu_run_item(const test_case_item& item);

int PCBA_auto_all_test();
int auto_all_test();
int show_pcba_test_menu();
int show_phone_test_menu();
int show_phone_info_menu();
int show_pcba_test_result();
int show_phone_test_result();
int phone_reboot();
int show_phone_poweroff();
int phone_shutdown();

void show_multi_test_result();
void retest_fail_cases(const test_case_item* list, int count, int first);
// An automatic run over the rows of a list (the board run leaves out its first row),
// saving into `file`.
int auto_run_list(const test_case_item* items, int count, bool board, const char* file);

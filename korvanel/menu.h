// Start-up, the menu engine, the root menu's entries and the automatic runs.
#pragma once

#include <cstdint>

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

// Menu ids.
constexpr int ROOT_MENU = 1;
constexpr int PCBA_TEST_MENU = 11;
constexpr int PHONE_TEST_MENU = 12;
constexpr int SUGGEST_TEST_MENU = 13;
constexpr int PHONE_VERSION_MENU = 14;
// PCBA_RESULT_MENU 15, PHONE_RESULT_MENU 16 and SUGGEST_RESULT_MENU 17 come with the lists.

extern menu_info* g_menu;

void set_menu(menu_info* menu, int id);
int menu_change(menu_info* menu, int action);
// The draw, wait, map and change cycle of one menu; returns menu_change's result.
int menu_cycle(menu_info* menu);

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

bool factrory_parse_cmdline(const char* cmdline);
int detect_modem_control();
void test_printlog_thread();
void show_multi_test_result();
void retest_fail_cases(const test_case_item* list, int count, int first);
int korvanel_main();
// An automatic run over the rows of a list (the board run leaves out its first row),
// saving into `file`.
int auto_run_list(const test_case_item* items, int count, bool board, const char* file);

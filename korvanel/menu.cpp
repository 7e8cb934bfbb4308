// The menu engine, the root and sub-menu loops, the automatic runs and the root actions.
#include "menu.h"

#include <cutils/android_reboot.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "cases/cases.h"
#include "config.h"
#include "gr/graphics.h"
#include "log.h"
#include "ui/keys.h"
#include "ui/ui.h"
#include "util.h"

// Must point to an object before any sub-menu entry runs: sub_menu_loop passes it to set_menu,
// which dereferences it without a null check.
menu_info* g_menu = nullptr;

namespace {

struct menu_def {
    int id;
    const char* log_name;
    const char* title;
    const test_case_item* items;
    int rows;  // for the static lists: their row count; -1 for lists ended by a zero row
};

// set_menu looks a menu up here by id. A count of 0 or more is used as it stands, so 10 and 3 have
// to match the lengths of root_menu_items and phone_info_items; a larger number would read past
// the array.
const menu_def kMenus[] = {
    {ROOT_MENU, "ROOT_MENU", "* Dravinelto Factory Test ", root_menu_items, 10},
    {PCBA_TEST_MENU, "PCBA_TEST_MENU", "> Board Single Test Item", g_board_single_list, -1},
    {PHONE_TEST_MENU, "PHONE_TEST_MENU", "> Phone Single Test Item", g_phone_single_list, -1},
    {SUGGEST_TEST_MENU, "SUGGEST_TEST_MENU", "> Proposed Items", g_suggest_list, -1},
    {PHONE_VERSION_MENU, "PHONE_VERSION_MENU", "> Phone Information", phone_info_items, 3},
    {PCBA_RESULT_MENU, "PCBA_RESULT_MENU", "> Board Test Report", g_board_result_list, -1},
    {PHONE_RESULT_MENU, "PHONE_RESULT_MENU", "> Phone Test Report", g_phone_result_list, -1},
    {SUGGEST_RESULT_MENU, "SUGGEST_RESULT_MENU", "> Proposed Test Report", g_suggest_result_list,
     -1},
};

// The items a menu shows: every row of the root and information menus (an entry that
// is not built says so when chosen), the rows of a run-time list up to its zero row.
int menu_rows(const menu_def& def) { return def.rows < 0 ? list_length(def.items) : def.rows; }

// The screen of a root or information entry that this program does not have.
void show_not_built(const test_case_item& item) {
    LOGE("%s: %s is not built in this program\n", __func__, item.title);
    ui_clear_screen();
    ui_set_title(item.title);
    ui_set_color(CL_TEXT);
    int row = ui_show_text(2, 0, "Not built in this program.");
    ui_show_text(row, 0, "Press Power to go back.");
    gr_flip();
    ui_handle_button(nullptr, nullptr, nullptr);
}

// Calls a test entry of an automatic run: the keys queued so far (also a late answer
// that an earlier case's worker pushed) belong to earlier cases.
int run_case(const test_case_item& item) {
    ui_clear_key_queue();
    // The pointer is called unchecked: auto_run_list and show_multi_test_result leave out entries
    // without a function first, and retest_fail_cases relies on its caller having done so.
    return item.func();
}

// Items per page; at least one, so that a screen without room still pages.
int items_per_page() { return std::max(g_ui.max_items, 1); }

}  // namespace

void menu_run_item(const test_case_item& item) {
    if (item.func == nullptr)
        show_not_built(item);
    else
        item.func();
}

// Each call redraws first, which is how the fields changed by the previous menu_change reach the
// screen.
int menu_cycle(menu_info* menu) {
    ui_show_menu(menu);
    int key = ui_wait_key();
    return menu_change(menu, device_handle_key(key));
}

void set_menu(menu_info* menu, int id) {
    const menu_def* def = nullptr;
    for (const menu_def& d : kMenus) {
        if (d.id == id) def = &d;
    }
    // An unknown id leaves the menu untouched, so the caller carries on with the list shown
    // before.
    if (def == nullptr) {
        // Log readers match this text: "unknow" stays as spelled.
        LOGE("%s: unknow MENU\n", __func__);
        return;
    }
    int k = items_per_page();
    // The menu being left becomes the parent, and sub_menu_loop passes that id back here on
    // leaving. One level is remembered: going back from PHONE_TEST_MENU to ROOT_MENU makes
    // PHONE_TEST_MENU the parent until another menu opens.
    menu->parent_id = menu->current_id;
    menu->current_id = static_cast<uint8_t>(id);
    menu->title = def->title;
    menu->items = def->items;
    // Row numbers are kept in 8 bits, so a list has to be short enough that first + k in
    // menu_change still fits in 255.
    menu->item_total = static_cast<uint8_t>(menu_rows(*def));
    menu->page = 1;
    menu->first = 0;
    menu->end = static_cast<uint8_t>(std::min(k, static_cast<int>(menu->item_total)));
    // Rounds up: 10 rows at 4 per page give (10 + 3) / 4 = 3 pages, and an empty list gives 0.
    menu->page_total = static_cast<uint8_t>((menu->item_total + k - 1) / k);
    menu->highlight = id == ROOT_MENU ? menu->root_highlight : 0;
    LOGD("%s: %s: item_total = %d, page_total = %d\n", __func__, def->log_name, menu->item_total,
         menu->page_total);
}

// Changes the paging fields only and draws nothing. The page shown is the rows from first up to,
// but not including, end; page counts from 1, and highlight indexes the whole list. With 10 rows
// at 4 per page the pages are rows 0-3, 4-7 and 8-9; the examples below use these numbers.
int menu_change(menu_info* menu, int action) {
    const int k = items_per_page();
    const int t = menu->item_total;
    // Tested before the empty-list check, so that a menu without rows can still be left.
    if (action == GO_BACK || action == GO_HOME) {
        LOGD("%s: mmitest %s\n", __func__, action == GO_BACK ? "GO_BACK" : "GO_HOME");
        return MENU_LEAVE;
    }
    // Without this return, HIGHLIGHT_UP on an empty list would store -1 as highlight 255 and a
    // later select would index far outside the list.
    if (t == 0) return MENU_NOTHING_CHOSEN;  // an empty list has nothing to move over or choose
    switch (action) {
        case NEXT_PAGE:
            LOGD("%s: mmitest KEY_VIR_NEXT_PAGE\n", __func__);
            menu->page = static_cast<int8_t>(menu->page + 1);
            menu->first = static_cast<uint8_t>(menu->first + k);
            menu->end = static_cast<uint8_t>(menu->end + k);
            // From the last page first goes from 8 to 12, past the 10 rows, and the menu wraps to
            // page 1. Entering the last page gives first 8 and end 12, which is cut to 10.
            if (menu->first >= t) {
                menu->first = 0;
                menu->page = 1;
                menu->end = static_cast<uint8_t>(std::min(k, t));
            } else if (menu->end >= t) {
                menu->end = static_cast<uint8_t>(t);
            }
            // A single-page list wraps onto itself, so its highlight stays where it was instead of
            // jumping to the top.
            if (menu->page_total > 1) menu->highlight = menu->first;
            return MENU_NOTHING_CHOSEN;
        case HIGHLIGHT_DOWN:
            menu->highlight = static_cast<uint8_t>(menu->highlight + 1);
            // Moving from row 3 to row 4 leaves the first page: first becomes 4, end 8 and page 2.
            if (menu->highlight - menu->first >= k) {
                menu->first = static_cast<uint8_t>(menu->first + k);
                menu->end = static_cast<uint8_t>(std::min(menu->first + k, t));
                menu->page = static_cast<int8_t>(menu->page + 1);
            }
            // Has to follow the page step, because it also undoes it: with 8 rows, moving down
            // from row 7 first sets up an empty page 3, and this puts everything back to page 1.
            if (menu->highlight >= t) {
                menu->highlight = 0;
                menu->first = 0;
                menu->page = 1;
                menu->end = static_cast<uint8_t>(std::min(k, t));
            }
            LOGD("%s: HIGHLIGHT_DOWN item No = %d\n", __func__, menu->highlight);
            return MENU_NOTHING_CHOSEN;
        case HIGHLIGHT_UP:
            // Going up from row 0 wraps to the last row: highlight 9, first (3 - 1) * 4 = 8, end
            // 10, page 3.
            if (menu->highlight == 0) {
                menu->highlight = static_cast<uint8_t>(t - 1);
                menu->first = static_cast<uint8_t>((menu->page_total - 1) * k);
                menu->end = static_cast<uint8_t>(t);
                menu->page = static_cast<int8_t>(menu->page_total);
            } else {
                menu->highlight = static_cast<uint8_t>(menu->highlight - 1);
                // Going up from row 8 to row 7 enters the page before: end takes the old first, 8,
                // and first drops to 4. The earlier page is full, so end needs no limit.
                if (menu->highlight < menu->first) {
                    menu->end = menu->first;
                    menu->first = static_cast<uint8_t>(menu->first - k);
                    menu->page = static_cast<int8_t>(menu->page - 1);
                }
            }
            LOGD("%s: HIGHLIGHT_UP item No = %d\n", __func__, menu->highlight);
            return MENU_NOTHING_CHOSEN;
        case SELECT_ITEM:
            LOGD("%s: mmitest SELECT_ITEM\n", __func__);
            return menu->highlight;
        case NO_ACTION:
            return MENU_NOTHING_CHOSEN;
        default:
            // Any other positive action is a touched row, counted from 1 on the visible page. On
            // the last page (first 8, end 10) action 2 chooses row 9, while action 3 falls below
            // the list and chooses nothing.
            if (action > 0 && menu->end - menu->first >= action) {
                menu->highlight = static_cast<uint8_t>(menu->first + action - 1);
                LOGD("%s: mmitest TOUCH SELECT_ITEM\n", __func__);
                return menu->highlight;
            }
            return MENU_NOTHING_CHOSEN;
    }
}

namespace {

// A sub-menu loop; `after_item` runs after each chosen item's entry.
void sub_menu_loop(int id, void (*after_item)()) {
    set_menu(g_menu, id);
    for (;;) {
        int chosen = menu_cycle(g_menu);
        if (chosen == MENU_LEAVE) {
            LOGD("%s: back to father Menu\n", __func__);
            set_menu(g_menu, g_menu->parent_id);
            return;
        }
        // Only the highlight or page changed; the next menu_cycle draws it.
        if (chosen < 0) continue;
        const test_case_item& item = g_menu->items[chosen];
        LOGD("%s: enter function:%s\n", __func__, item.title);
        // A touch moves the highlight and chooses in one step, so the menu is drawn again to show
        // the chosen row before its entry takes over.
        ui_show_menu(g_menu);
        menu_run_item(item);
        // Keys pressed during the test and left unread would otherwise act on the menu.
        ui_clear_key_queue();
        if (after_item != nullptr) after_item();
    }
}

}  // namespace

int show_phone_test_menu() {
    pcba_phone = 0;
    sub_menu_loop(PHONE_TEST_MENU, nullptr);
    // Saving happens once, on leaving the menu, not after each test.
    write_bin(kPhoneResultFile);
    return 0;
}

int show_pcba_test_menu() {
    pcba_phone = 1;
    sub_menu_loop(PCBA_TEST_MENU, nullptr);
    write_bin(kBoardResultFile);
    return 0;
}

int show_phone_info_menu() {
    sub_menu_loop(PHONE_VERSION_MENU, nullptr);
    return 0;
}

int show_phone_test_result() {
    pcba_phone = 0;
    read_bin();
    // The list is brought up to date before sub_menu_loop, because set_menu counts its rows only
    // once, on entry. The callback then updates it after each chosen item, without a new count.
    updata_test_result(PHONE_RESULT_MENU, 0);
    sub_menu_loop(PHONE_RESULT_MENU, [] { updata_test_result(PHONE_RESULT_MENU, 1); });
    return 0;
}

int show_pcba_test_result() {
    pcba_phone = 1;
    read_bin();
    updata_test_result(PCBA_RESULT_MENU, 0);
    sub_menu_loop(PCBA_RESULT_MENU, [] { updata_test_result(PCBA_RESULT_MENU, 1); });
    return 0;
}

// Runs the cases that auto_run_list skipped and prints one line for each as it finishes. Anything
// but RESULT_PASS is shown as FAIL, and no result ends the loop early.
void show_multi_test_result() {
    ui_clear_screen();
    ui_set_title("> Multi Test Report");
    gr_flip();
    int row = 3;
    for (int i = 0; i < multi_test_count; ++i) {
        const test_case_item& item = multi_test_items[i];
        if (!is_case_enabled(item.id) || item.func == nullptr) continue;
        int result = run_case(item);
        char text[128];
        // title + 1 drops the first character of the title, so titles must not be empty; a longer
        // text is cut to 127 characters.
        std::snprintf(text, sizeof text, "%s: %s", item.title + 1,
                      result == RESULT_PASS ? "PASS" : "FAIL");
        ui_set_color(result == RESULT_PASS ? CL_GREEN : CL_RED);
        row = ui_show_text(row, 0, text);
        gr_flip();
    }
    sleep_ms(1000);
}

// Runs again, in list order, the cases whose stored result is RESULT_FAIL, starting at index
// first. A RESULT_NEXT_PAGE or RESULT_NEXT answer stops the remaining retests.
void retest_fail_cases(const test_case_item* list, int count, int first) {
    for (int i = first; i < count; ++i) {
        if (get_case_result(list[i].id) != RESULT_FAIL) continue;
        int result = run_case(list[i]);
        if (result == RESULT_NEXT_PAGE || result == RESULT_NEXT) break;
    }
}

namespace {

bool is_multi_case(int id) {
    for (int i = 0; i < multi_test_count; ++i) {
        if (multi_test_items[i].id == id) return true;
    }
    return false;
}

// Ends what an automatic run started, on every way out of it; the background GPS, Wi-Fi
// and Bluetooth work registers its closing step here.
struct auto_run_scope {
    const char* file;
    bool written = false;
    ~auto_run_scope() {
        pass_key_locked = 0;
        gr_set_single_buffer(false);
        if (!written) write_bin(file);
    }
};

}  // namespace

int auto_run_list(const test_case_item* items, int count, bool board, const char* file) {
    // The background work: the GPS searches and Wi-Fi and Bluetooth scan while the cases run, for
    // the pre-tests.
    std::thread(test_gps_open).detach();
    std::thread(eng_bt_wifi_start).detach();
    pcba_phone = board ? 1 : 0;
    // The filtered copy keeps the multi cases too: the main loop skips them, but a retest at the
    // end covers them when they failed.
    std::vector<test_case_item> list;
    for (int i = board ? 1 : 0; i < count; ++i) {
        if (!is_case_enabled(items[i].id) || items[i].func == nullptr) continue;
        list.push_back(items[i]);
        LOGD("%s: mmitest pmenu[%d].title=%s\n", __func__, static_cast<int>(list.size() - 1),
             items[i].title);
    }
    auto_run_scope scope{file};
    for (const test_case_item& item : list) {
        if (is_multi_case(item.id)) {
            LOGD("%s: mmitest break, id=%d\n", __func__, item.id);
            continue;
        }
        if (board)
            LOGD("%s: mmitest Do id=%d\n", __func__, item.id);
        else
            LOGD("%s: mmitest Do, id=%d\n", __func__, item.id);
        time_t start = time(nullptr);
        int result = run_case(item);
        // Blackens the draw surface, without showing it, so the next case does not draw over what
        // this one left.
        gr_set_color(0, 0, 0, 255);
        gr_clear_surface();
        LOGD("%s: mmitest select menu = <%s> consume time = %d\n", __func__, item.title,
             static_cast<int>(time(nullptr) - start));
        // Either answer ends the whole run, not just this case: the multi cases, the report and
        // the retest question are left out.
        if (result == RESULT_NEXT_PAGE || result == RESULT_NEXT)
            return 0;  // the scope writes the file
    }
    show_multi_test_result();
    gpsClose();
    wifiClose();
    // RESULT_NEXT_PAGE stands for the "Retest Fail" button here; any other answer goes straight to
    // saving.
    if (ui_handle_button(nullptr, "Retest Fail", "Back") == RESULT_NEXT_PAGE) {
        LOGD("%s: mmitest retest fail cases!\n", __func__);
        retest_fail_cases(list.data(), static_cast<int>(list.size()), 0);
    }
    // Saved after the retest, so the file holds the newer results; written then keeps the scope
    // from saving a second time.
    write_bin(file);
    scope.written = true;
    return 0;
}

int auto_all_test() {
    return auto_run_list(auto_test_items, auto_test_count, false, kPhoneResultFile);
}
int PCBA_auto_all_test() {
    return auto_run_list(auto_test_items, auto_test_count, true, kBoardResultFile);
}

int phone_reboot() {
    LOGD("%s: reboot\n", __func__);
    // Pushes cached file writes, such as results just saved, to storage before the restart.
    sync();
    android_reboot(ANDROID_RB_RESTART2, 0, "normal");
    return 0;
}

int show_phone_poweroff() {
    LOGD("%s: power off\n", __func__);
    sync();
    android_reboot(ANDROID_RB_POWEROFF, 0, nullptr);
    return 0;
}

// Despite its name this is a factory reset: it leaves a wipe command for the recovery system and
// restarts into it. If the command cannot be put in place it returns -1 and the device does not
// restart.
int phone_shutdown() {
    // A directory that already exists is fine. Other errors are only logged, as the open below
    // then fails and ends the function.
    if (mkdir("/cache/recovery/", 0777) != 0 && errno != EEXIST) {
        LOGE_ERRNO("%s: mkdir /cache/recovery failed[%d][%s][%d]\n", __func__);
    }
    static const char kCommand[] = "--wipe_data\n--locale=zh_CN\n--reason=wipe_data_via_recovery\n";
    // The command file is written whole into a temporary file and then renamed into place.
    const char* tmp = "/cache/recovery/command.tmp";
    UniqueFd fd(open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777));
    if (!fd) {
        LOGE_ERRNO("%s: open /cache/recovery/command failed[%d][%s][%d]\n", __func__);
        return -1;
    }
    // The length leaves out the closing NUL. A short write counts as a failure, and fsync comes
    // before the rename so that the final name does not appear with contents still unwritten.
    bool ok = write(fd.get(), kCommand, sizeof kCommand - 1) ==
                  static_cast<ssize_t>(sizeof kCommand - 1) &&
              fsync(fd.get()) == 0;
    fd.reset();
    // The temporary file is in the same directory, so the rename stays on one file system and
    // replaces an older command in one step.
    if (!ok || rename(tmp, "/cache/recovery/command") != 0) {
        LOGE_ERRNO("%s: write /cache/recovery/command failed[%d][%s][%d]\n", __func__);
        unlink(tmp);
        return -1;
    }
    sync();
    LOGD("%s: mmitest select menu = <%s> consume time = %d\n", __func__, "< Factory Reset", 0);
    sleep_ms(200);
    android_reboot(ANDROID_RB_RESTART2, 0, "recovery");
    return 0;
}

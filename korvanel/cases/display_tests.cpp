// The LCD test (case 0) and the key test (case 3).
#include <cstring>

#include "cases/cases.h"
#include "config.h"
#include "gr/graphics.h"
#include "log.h"
#include "testcase.h"
#include "ui/keys.h"
#include "ui/ui.h"
#include "util.h"

// Checks the display by eye and the keys by counting presses. The LCD test shows five full-screen
// colours for half a second each and leaves the verdict to the operator through
// ui_handle_button(). The key test reaches its own verdict from the shared g_key_info table, whose
// `seen` marks it resets at the start. Both save their result under their case number before
// returning it.
int test_lcd_start() {
    static const unsigned char kColours[5][3] = {
        {255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ui_clear_screen();
    for (const auto& c : kColours) {
        ui_fill_screen(c[0], c[1], c[2]);
        gr_flip();
        sleep_ms(500);
    }
    ui_clear_screen();
    ui_set_title("> Test Lcd");
    ui_set_color(CL_WHITE);
    int row = ui_show_text(2, 0, "Test Finish!!");
    ui_set_color(CL_GREEN);
    ui_show_text(row, 0, "White/black/red/green/blue on Screen!");
    gr_flip();
    int ret = ui_handle_button("PASS", nullptr, "FAIL");
    save_case_result(0, ret);
    sleep_ms(500);
    return ret;
}

// Each pass redraws the list, then waits for one key. The exit check sits after the drawing, so
// the last key pressed still turns green before the loop ends.
int test_key_start() {
    ui_clear_screen();
    ui_set_title("> Test Key");
    ui_set_color(CL_GREEN);
    int first_row = ui_show_text(2, 0, "Please Press the Keys!");
    for (int i = 0; i < g_key_count; ++i) g_key_info[i].seen = 0;
    int recent[3] = {-1, -1, -1};  // the most recently pressed keys, newest first
    int count = 0;
    bool timed_out = false;
    int row;  // each pass below starts it at first_row
    for (;;) {
        // The list gets shorter once more than three keys were pressed: with six keys, four
        // presses leave three green and two red lines, so old rows must be wiped.
        ui_clear_rows(first_row, g_ui.max_rows - first_row + 3);
        row = first_row;
        int shown = 0;
        const int room = g_ui.max_rows - 3;
        for (int r : recent) {
            if (r < 0 || shown >= room) continue;
            ui_set_color(CL_GREEN);
            row = ui_show_text(row, 0, g_key_info[r].label);
            ++shown;
        }
        for (int i = 0; i < g_key_count && shown < room; ++i) {
            if (g_key_info[i].seen != 0) continue;
            ui_set_color(CL_RED);
            row = ui_show_text(row, 0, g_key_info[i].label);
            ++shown;
        }
        gr_flip();
        if (count >= g_key_count || timed_out) break;
        int key = ui_wait_key_as_pressed();
        LOGD("%s: mmitest key = %d, count=%d\n", __func__, key, count);
        if (key == KEY_TIMEOUT) {
            timed_out = true;
            continue;
        }
        for (int i = 0; i < g_key_count; ++i) {
            // An entry already seen is skipped, so repeated presses don't raise `count`, which
            // reaches g_key_count only when every entry was hit.
            if (g_key_info[i].code != key || g_key_info[i].seen != 0) continue;
            g_key_info[i].seen = 1;
            ++count;
            // Shifts from the back so that nothing is overwritten early: after entries 0, 1, 2 and
            // 3 the array holds 3, 2, 1.
            recent[2] = recent[1];
            recent[1] = recent[0];
            recent[0] = i;
            break;
        }
    }
    int ret;
    if (!timed_out) {
        ui_set_color(CL_GREEN);
        ui_show_text(row + 1, 0, "Test Pass!");
        ret = RESULT_PASS;
    } else {
        ui_clear_screen();
        ui_set_color(CL_RED);
        ui_show_text(first_row, 0, "Test Fail!");
        ret = RESULT_FAIL;
    }
    gr_flip();
    sleep_ms(1000);
    save_case_result(3, ret);
    return ret;
}

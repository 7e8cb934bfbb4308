// The user-interface layer: screen layout and palette, text and menu drawing, the key
// queue fed by the input thread, the key-to-action mapping and the pass/fail prompts.
#pragma once

#include <linux/input.h>

#include <atomic>

#include "menu.h"

struct ui_metrics {
    int width, height;
    int font_size;
    int line_height;
    int item_height;
    int title_height;
    int max_items;
    int max_rows;
};

ui_metrics ui_compute_metrics(int w, int h);
extern ui_metrics g_ui;

// Key codes the prompts and menus know.
constexpr int KEY_VIR_PASS = 105;
constexpr int KEY_VIR_FAIL = 106;
constexpr int KEY_VIR_NEXT_PAGE = 107;
constexpr int KEY_TIMEOUT = 110;

// Menu actions.
constexpr int NO_ACTION = -1;
constexpr int HIGHLIGHT_UP = -2;
constexpr int HIGHLIGHT_DOWN = -3;
constexpr int SELECT_ITEM = -4;
constexpr int GO_BACK = -5;
constexpr int GO_HOME = -6;
constexpr int NEXT_PAGE = -7;

enum ui_colour {
    CL_WHITE = 0,
    CL_BLACK = 1,
    CL_RED = 2,
    CL_BLUE = 3,
    CL_GREEN = 4,
    CL_YELLOW = 5,
    CL_SCREEN_BG = 6,
    CL_TEXT = 7,
    CL_TITLE_BG = 8,
    CL_TITLE_FG = 9,
    CL_MENU_HL_BG = 10,
    CL_DARK = 11,
};

extern std::atomic<int> pass_key_locked;

int ui_init();
void ui_set_color(int index);
void ui_palette(int index, unsigned char rgb[3]);
void ui_clear_screen();
void ui_set_title(const char* text);
void ui_show_page(int page, int total);
void ui_draw_menu_item(int row, const char* text);
int ui_show_text(int row, int column, const char* text);
void ui_clear_rows(int row, int count);
void ui_fill_screen(unsigned char r, unsigned char g, unsigned char b);
void ui_draw_line(int x0, int y0, int x1, int y1);
void ui_show_menu(const menu_info* menu);
int ui_text_baseline(int row);

int ui_wait_key();
int ui_wait_key_for(int timeout_ms);
void ui_clear_key_queue();
int ui_key_queue_count();
void ui_push_result_key(int result);
// Queues a key as the input thread does (for key codes from devices).
void ui_queue_input_key(int code);
int device_handle_key(int key);
int ui_handle_button(const char* pass, const char* next, const char* fail);
int ui_wait_button(const char* pass, const char* next, const char* fail);

// Input thread steps, one event at a time.
struct rel_state {
    int sum = 0;
};
// Relative motion: may turn the event into a key press of 108 or 103.
void ui_handle_rel(rel_state* state, input_event* ev);
void ui_handle_input_event(input_event* ev);

// Touch handling of one device.
constexpr int kMaxVirtualKeys = 32;
struct virtual_key {
    int code, centre_x, centre_y, width, height;
};
struct touch_state {
    int fd = -1;
    bool is_touch = false;
    int min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    int slot = 0;
    int tracking_id = -1;
    int last_tracking_id = -1;
    int contacts = 0;
    bool x_seen = false, y_seen = false, report_seen = false, tracking_seen = false;
    bool start_recorded = false;
    int last_x = -1, last_y = -1;
    int start_x = -1, start_y = -1;
    virtual_key keys[kMaxVirtualKeys] = {};
    int key_count = 0;
};
// Returns true when the event became a key event (type 1, value 2) of a virtual key.
bool touch_handle_event(touch_state* state, input_event* ev, int screen_w, int screen_h);
// Parses the virtual-key text "0x01:code:x:y:w:h:..." into the state's keys.
int parse_virtual_keys(touch_state* state, const char* text);

// The user-interface layer's drawing: screen layout and palette, text rows and menus.
#pragma once

#include "menu.h"

// Pixel sizes, except max_items and max_rows, which count what fits below the title.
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

// CL_WHITE and CL_TEXT are separate indices with the same white, so the text colour can change on
// its own.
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

int ui_init();
void ui_set_color(int index);
void ui_palette(int index, unsigned char rgb[3]);
void ui_clear_screen();
void ui_set_title(const char* text);
void ui_show_page(int page, int total);
// Only draws the text, in the current colour; the caller paints any highlight first.
void ui_draw_menu_item(int row, const char* text);
int ui_show_text(int row, int column, const char* text);
void ui_clear_rows(int row, int count);
void ui_fill_screen(unsigned char r, unsigned char g, unsigned char b);
void ui_draw_line(int x0, int y0, int x1, int y1);
// The only function here that flips the screen itself; after the others the caller has to do it.
void ui_show_menu(const menu_info* menu);
int ui_text_baseline(int row);

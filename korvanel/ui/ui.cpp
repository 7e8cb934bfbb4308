// Screen layout, palette, text rows and menu drawing.
#include "ui/ui.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gr/graphics.h"
#include "log.h"
#include "ui/input.h"
#include "util.h"

// Stays all zero until ui_init stores the computed metrics, and the row positions and font sizes
// used in drawing are read from here, so ui_init has to run first.
ui_metrics g_ui = {};

namespace {

// Not recursive: code that holds it must not call ui_clear_screen, which takes it itself.
std::mutex g_screen_mutex;

struct Rgb {
    unsigned char r, g, b;
};
// The position of an entry is its ui_colour value, and the bound of 12 is written again in
// ui_palette, so the three change together.
constexpr Rgb kPalette[12] = {
    {255, 255, 255}, {0, 0, 0},       {255, 0, 0},  {0, 0, 255},     {0, 255, 0},     {255, 255, 0},
    {33, 16, 28},    {255, 255, 255}, {62, 30, 51}, {235, 214, 228}, {201, 143, 182}, {17, 9, 14},
};

}  // namespace

ui_metrics ui_compute_metrics(int w, int h) {
    ui_metrics m{};
    m.width = w;
    m.height = h;
    m.font_size = std::min(w, h) / 20;
    // Products of the font size and 1.3, 2.2 and 3.3, truncated toward zero.
    m.line_height = m.font_size * 13 / 10;
    m.item_height = m.font_size * 22 / 10;
    m.title_height = m.font_size * 33 / 10;
    // A side shorter than 20 pixels makes the font size and the heights 0; the tests here and
    // below then give 0 rows instead of dividing by zero.
    m.max_items = m.item_height > 0 ? (h - m.title_height) / m.item_height : 0;
    m.max_rows = m.line_height > 0 ? (h - m.title_height) / m.line_height : 0;
    return m;
}

// The metrics need the screen size and the font needs the metrics, so these steps keep their
// order; the input thread starts last, when g_ui is complete.
int ui_init() {
    gr_setup();
    input_devices_open();
    int w = gr_screen_width();
    int h = gr_screen_height();
    LOGD("%s: mmitest lcd_size=%d*%d\n", __func__, w, h);
    g_ui = ui_compute_metrics(w, h);
    freetype_setsize(g_ui.font_size);
    LOGD("%s: mmitest max_rows=%d,max_items=%d\n", __func__, g_ui.max_rows, g_ui.max_items);
    ui_input_thread_start();
    return 0;
}

// An index outside the palette gives black instead of reading past the table.
void ui_palette(int index, unsigned char rgb[3]) {
    const Rgb& c = index >= 0 && index < 12 ? kPalette[index] : kPalette[CL_BLACK];
    rgb[0] = c.r;
    rgb[1] = c.g;
    rgb[2] = c.b;
}

void ui_set_color(int index) {
    unsigned char rgb[3];
    ui_palette(index, rgb);
    gr_set_color(rgb[0], rgb[1], rgb[2], 255);
}

void ui_clear_screen() {
    std::lock_guard lock(g_screen_mutex);
    ui_set_color(CL_SCREEN_BG);
    gr_fill_rect(0, 0, gr_screen_width(), gr_screen_height());
}

void ui_set_title(const char* text) {
    ui_set_color(CL_TITLE_BG);
    gr_fill_rect(0, 0, gr_screen_width(), g_ui.title_height);
    ui_set_color(CL_TITLE_FG);
    freetype_set_bold(true);
    // The text is centred by its baseline: with a title of 118 and a font of 36 it is 77, leaving
    // 41 pixels above and below. Bold is switched off again because it would carry over to later
    // text.
    gr_text(0, (g_ui.title_height + g_ui.font_size) / 2, text);
    freetype_set_bold(false);
}

// Each number has room for one digit, so anything outside 0 to 9 draws nothing. Page 2 of 3
// becomes "2/3P "; the final zero byte comes from the initial text.
void ui_show_page(int page, int total) {
    if (page > 9 || total > 9 || page < 0 || total < 0) return;
    char text[6] = " / P ";
    text[0] = static_cast<char>('0' + page);
    text[1] = '/';
    text[2] = static_cast<char>('0' + total);
    text[3] = 'P';
    text[4] = ' ';
    ui_set_color(CL_TITLE_FG);
    // The width is measured at the half size in which the text is drawn, otherwise it would not
    // end at the right edge. The normal size is restored for the drawing that follows.
    freetype_setsize(g_ui.font_size / 2);
    int width = get_string_room_size(text);
    gr_text(gr_screen_width() - width, g_ui.title_height - g_ui.font_size / 4, text);
    freetype_setsize(g_ui.font_size);
}

// Rows count from 1 here, and row 1 is the item directly below the title, which is why
// ui_show_menu passes d + 1.
void ui_draw_menu_item(int row, const char* text) {
    gr_text(0, g_ui.title_height + row * g_ui.item_height + (g_ui.font_size - g_ui.item_height) / 2,
            text);
}

// Row 2 is the first row below the title; row 1 falls inside the title bar. With the 720 by 1280
// metrics row 2 has its baseline at 118 + 41 = 159.
int ui_text_baseline(int row) {
    return g_ui.title_height + g_ui.line_height * (row - 2) +
           (g_ui.line_height + g_ui.font_size) / 2;
}

// Draws what fits on one row, goes on with the rest on the next, and returns the first row after
// the text, so that calls can be chained. Text past 256 bytes is cut.
int ui_show_text(int row, int column, const char* text) {
    if (text == nullptr) return row;
    char buffer[257];
    std::strncpy(buffer, text, 256);
    buffer[256] = '\0';
    const char* p = buffer;
    while (p != nullptr && *p != '\0') {
        const char* rest = gr_text(column * g_ui.font_size, ui_text_baseline(row), p);
        ++row;
        // A character that does not fit even at the start of a row is not carried on.
        if (rest == p) {
            LOGE("%s: text does not fit the row: %s\n", __func__, p);
            break;
        }
        p = rest;
    }
    return row;
}

// Undoes the centring of ui_text_baseline to find the upper edge of the row, then clips to the
// screen; gr_fill_rect takes the bottom edge, not a height.
void ui_clear_rows(int row, int count) {
    ui_set_color(CL_SCREEN_BG);
    int top = ui_text_baseline(row) - (g_ui.line_height + g_ui.font_size) / 2;
    int bottom = std::min(top + count * g_ui.line_height, gr_screen_height());
    top = std::max(top, 0);
    if (bottom > top) gr_fill_rect(0, top, gr_screen_width(), bottom);
}

void ui_fill_screen(unsigned char r, unsigned char g, unsigned char b) {
    gr_set_color(r, g, b, 255);
    gr_fill_rect(0, 0, gr_screen_width(), gr_screen_height());
}

// Steps along the longer axis and moves on the shorter one when the error drops below zero. From
// (0,0) to (4,2) it plots (0,0), (1,0), (2,1), (3,1), (4,2). Both ends are drawn, and equal ends
// give one point.
void ui_draw_line(int x0, int y0, int x1, int y1) {
    int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    if (dx >= dy) {
        int err = dx / 2;
        for (int i = 0, x = x0, y = y0; i <= dx; ++i, x += sx) {
            gr_plot_point(x, y);
            err -= dy;
            if (err < 0) {
                y += sy;
                err += dx;
            }
        }
    } else {
        int err = dy / 2;
        for (int i = 0, x = x0, y = y0; i <= dy; ++i, y += sy) {
            gr_plot_point(x, y);
            err -= dx;
            if (err < 0) {
                x += sx;
                err += dy;
            }
        }
    }
}

void ui_show_menu(const menu_info* menu) {
    ui_clear_screen();
    ui_set_color(CL_SCREEN_BG);
    gr_fill_rect(0, 0, gr_screen_width(), gr_screen_height());
    ui_set_title(menu->title);
    if (menu->page_total > 1) ui_show_page(menu->page, menu->page_total);
    int d = 0;
    const int w = gr_screen_width();
    // i indexes the whole menu and is compared with the highlight, while d counts rows on this
    // page. An item without a title still takes up its row.
    for (int i = menu->first; i < menu->end; ++i, ++d) {
        const char* title = menu->items[i].title;
        if (i == menu->highlight) {
            ui_set_color(CL_MENU_HL_BG);
            gr_fill_rect(
                0, g_ui.title_height + d * g_ui.item_height, w,
                std::min(g_ui.title_height + (d + 1) * g_ui.item_height + 1, gr_screen_height()));
        }
        if (title == nullptr || title[0] == '\0') continue;
        if (std::strstr(title, "PASS") != nullptr)
            ui_set_color(CL_GREEN);
        else if (std::strstr(title, "FAIL") != nullptr)
            ui_set_color(CL_RED);
        else
            ui_set_color(CL_TITLE_FG);
        ui_draw_menu_item(d + 1, title);
    }
    ui_set_color(CL_TEXT);
    int y = g_ui.title_height + d * g_ui.item_height;
    gr_fill_rect(0, y + 2, w, std::min(y + 4, gr_screen_height()));
    gr_flip();
    // Each call holds its caller for this time after the flip.
    sleep_ms(100);
}

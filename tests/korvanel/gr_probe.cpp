// Drives the drawing layer inside the phone root, as the program does:
//   gr_probe text TEXT...   draws each text on its own row and shows the screen
//   gr_probe point          a white point at (0, 0) on black
//   gr_probe input N        prints N input events
//   gr_probe rows COL TEXT  draws TEXT with ui_show_text from column COL, prints the next row
//   gr_probe big PIXELS     loads a glyph at that pixel size, prints its metrics
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gr/graphics.h"
#include "ui/input.h"
#include "ui/ui.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (std::strcmp(argv[1], "input") == 0) {
        input_devices_open();
        int n = argc > 2 ? std::atoi(argv[2]) : 1;
        std::printf("ready\n");
        std::fflush(stdout);
        for (int i = 0; i < n;) {
            input_event ev;
            if (input_event_poll(&ev, 0) < 0) continue;
            std::printf("event %d %d %d\n", ev.type, ev.code, ev.value);
            std::fflush(stdout);
            ++i;
        }
        return 0;
    }
    int r = gr_setup();
    std::printf("setup %d %dx%d\n", r, gr_screen_width(), gr_screen_height());
    if (r != 0) return 0;
    gr_set_color(0, 0, 0, 255);
    gr_clear_surface();
    if (std::strcmp(argv[1], "rows") == 0 && argc > 3) {
        g_ui = ui_compute_metrics(gr_screen_width(), gr_screen_height());
        freetype_setsize(g_ui.font_size);
        gr_set_color(255, 255, 255, 255);
        std::printf("rows %d\n", ui_show_text(2, std::atoi(argv[2]), argv[3]));
        gr_flip();
        return 0;
    }
    if (std::strcmp(argv[1], "big") == 0 && argc > 2) {
        freetype_setsize(std::atoi(argv[2]));
        freetype_set_bold(true);
        int r = freetype_load_glyph('W');
        const freetype_glyph_metrics& m = freetype_glyph();
        std::printf("rest %d %d %d\n", r, m.width, m.rows);
        gr_set_color(255, 255, 255, 255);
        gr_text(0, gr_screen_height() - 1, "W");
        gr_flip();
        return 0;
    }
    if (std::strcmp(argv[1], "point") == 0) {
        gr_set_color(255, 255, 255, 255);
        gr_plot_point(0, 0);
        gr_flip();
        std::printf("done\n");
        return 0;
    }
    int f =
        gr_screen_width() < gr_screen_height() ? gr_screen_width() / 20 : gr_screen_height() / 20;
    freetype_setsize(f);
    int row = 1;
    for (int i = 2; i < argc; ++i, ++row) {
        freetype_set_bold(i == 2);
        gr_set_color(255, 255, 255, 255);
        const char* rest = gr_text(0, row * f * 2, argv[i]);
        std::printf("rest %s width %d\n", rest != nullptr ? rest : "(none)",
                    get_string_room_size(argv[i]));
    }
    gr_flip();
    std::printf("done\n");
    return 0;
}

// The drawing layer: one surface of 4-byte pixels (red, green, blue, unused), a current
// colour with alpha, fills, points, blits and UTF-8 text, shown through a display backend.
#pragma once

#include <cstdint>

struct gr_surface {
    int width;
    int height;
    int row_bytes;
    int pixel_bytes;
    unsigned char* data;
};

// Operations of a display backend, in this order.
struct gr_backend {
    gr_surface* (*init)(gr_backend* backend);  // first draw surface, or none
    gr_surface* (*flip)(gr_backend* backend);  // shows the draw surface, returns the next
    void (*blank)(gr_backend* backend, bool blank);
    void (*exit)(gr_backend* backend);
};

// Rotation from "ro.sf.hwrotation".
enum gr_rotation { GR_ROTATE_0 = 0, GR_ROTATE_90 = 1, GR_ROTATE_180 = 2, GR_ROTATE_270 = 3 };

int gr_setup();
// Sets up drawing on the given backend (its init is called); 0, or -1 without a surface.
int gr_setup_backend(gr_backend* backend);
void gr_exit();

void gr_set_color(unsigned char r, unsigned char g, unsigned char b, unsigned char a);
void gr_get_color(unsigned char out[4]);
void gr_clear_surface();
bool gr_out_of_bounds(int x, int y);
void gr_fill_rect(int x0, int y0, int x1, int y1);
void gr_plot_point(int x, int y);
void gr_blit_surface(const gr_surface* source, int sx, int sy, int w, int h, int dx, int dy);
int gr_surface_width(const gr_surface* surface);
int gr_surface_height(const gr_surface* surface);
void gr_flip();
void gr_set_single_buffer(bool on);
gr_backend* gr_get_backend();
gr_surface* gr_get_draw_surface();
int gr_screen_width();
int gr_screen_height();

void gr_initRotate();
gr_rotation gr_get_rotation();
void gr_rotate_180(const gr_surface* source, gr_surface* destination);
bool gr_get_single_buffer();

// Text (FreeType, loaded at run time).
const char* gr_text(int x, int baseline, const char* text);
int get_string_room_size(const char* text);
int utf8_decode(const unsigned char* text, uint32_t* value);
int freetype_init();
void freetype_setsize(int pixels);
int freetype_get_size();
void freetype_set_bold(bool on);
bool freetype_has_face();

struct freetype_glyph_metrics {
    int top;
    int rows;
    int left;
    int width;
};
constexpr int kGlyphBufferSize = 10000;
// Loads one glyph into the static coverage buffer; 0, or -1 (buffer and metrics unchanged).
int freetype_load_glyph(uint32_t code);
const freetype_glyph_metrics& freetype_glyph();
const unsigned char* freetype_glyph_bitmap();

gr_backend* adf_backend_create();
gr_backend* fbdev_backend_create();

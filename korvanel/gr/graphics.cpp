// Drawing on the current draw surface and showing it through the chosen backend.
#include "gr/graphics.h"

#include <cutils/properties.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "log.h"

namespace {

// Holds the drawing state and paints rectangles, points and images into the surface that the
// active backend handed out. A set-up function picks the backend and stores its first surface; the
// drawing calls then write there with the current colour. gr_flip shows the result and exchanges
// the surface for the next one. Without a surface, before set-up or after gr_exit, the drawing
// calls return without effect.
gr_backend* g_backend = nullptr;
gr_surface* g_draw = nullptr;
unsigned char g_color[4] = {255, 255, 255, 255};
bool g_single_buffer = false;
gr_rotation g_rotation = GR_ROTATE_0;

inline unsigned char* pixel_at(gr_surface* s, int x, int y) {
    return s->data + static_cast<long>(y) * s->row_bytes + static_cast<long>(x) * s->pixel_bytes;
}

// Mixes the current colour into one pixel by alpha and leaves any fourth byte alone. With alpha
// 128, colour 200 over 100 gives (200 * 128 + 100 * 127) / 255 = 150. Alpha 0 changes nothing.
inline void put_pixel(unsigned char* px) {
    unsigned a = g_color[3];
    if (a == 255) {
        px[0] = g_color[0];
        px[1] = g_color[1];
        px[2] = g_color[2];
    } else if (a != 0) {
        for (int c = 0; c < 3; ++c)
            px[c] = static_cast<unsigned char>((g_color[c] * a + px[c] * (255 - a)) / 255);
    }
}

// An opaque colour over `count` 4-byte pixels from `px`: the first three bytes of each become
// the colour's, the fourth stays. A pixel at a time as one 32-bit word, which the compiler
// turns into vector stores.
void fill_opaque_4(unsigned char* px, int count) {
    // Both masks are built as bytes in memory order and then copied into words, so the result does
    // not depend on the machine's byte order.
    const unsigned char colour[4] = {g_color[0], g_color[1], g_color[2], 0};
    const unsigned char fourth[4] = {0, 0, 0, 0xFF};
    uint32_t set, keep;
    std::memcpy(&set, colour, 4);
    std::memcpy(&keep, fourth, 4);
    for (int x = 0; x < count; ++x, px += 4) {
        uint32_t v;
        std::memcpy(&v, px, 4);
        v = (v & keep) | set;
        std::memcpy(px, &v, 4);
    }
}

}  // namespace

// Uses a backend supplied by the caller; a null one counts as a failed init. The rotation must be
// read before init, because adf_init chooses its draw surface by it.
int gr_setup_backend(gr_backend* backend) {
    freetype_init();
    gr_initRotate();
    g_backend = backend;
    g_draw = backend != nullptr ? backend->init(backend) : nullptr;
    if (g_draw == nullptr) {
        g_backend = nullptr;
        return -1;
    }
    return 0;
}

// Tries ADF first and falls back to the framebuffer if creation or init fails. The failed ADF
// backend is closed and deleted by its exit before the other one starts. Returns -1 only when
// neither gives a surface.
int gr_setup() {
    freetype_init();
    gr_initRotate();
    gr_backend* backend = adf_backend_create();
    gr_surface* surface = nullptr;
    if (backend != nullptr) {
        surface = backend->init(backend);
        if (surface == nullptr) backend->exit(backend);
    }
    if (surface == nullptr) {
        backend = fbdev_backend_create();
        surface = backend->init(backend);
        if (surface == nullptr) {
            backend->exit(backend);
            g_backend = nullptr;
            g_draw = nullptr;
            return -1;
        }
    }
    g_backend = backend;
    g_draw = surface;
    return 0;
}

void gr_exit() {
    if (g_backend != nullptr) g_backend->exit(g_backend);
    g_backend = nullptr;
    // The surface belongs to the backend and is gone after its exit, so the pointer is dropped as
    // well.
    g_draw = nullptr;
}

void gr_set_color(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    g_color[0] = r;
    g_color[1] = g;
    g_color[2] = b;
    g_color[3] = a;
}

void gr_clear_surface() {
    gr_surface* s = g_draw;
    if (s == nullptr) return;
    // With three equal channels one memset fills everything, including row padding and the fourth
    // byte, which the other path leaves as it was. Alpha plays no part in either.
    if (g_color[0] == g_color[1] && g_color[1] == g_color[2]) {
        std::memset(s->data, g_color[0], static_cast<size_t>(s->height) * s->row_bytes);
        return;
    }
    for (int y = 0; y < s->height; ++y) {
        unsigned char* px = pixel_at(s, 0, y);
        if (s->pixel_bytes == 4) {
            fill_opaque_4(px, s->width);
            continue;
        }
        for (int x = 0; x < s->width; ++x, px += s->pixel_bytes) {
            px[0] = g_color[0];
            px[1] = g_color[1];
            px[2] = g_color[2];
        }
    }
}

bool gr_out_of_bounds(int x, int y) {
    gr_surface* s = g_draw;
    return s == nullptr || x < 0 || y < 0 || x >= s->width || y >= s->height;
}

void gr_fill_rect(int x0, int y0, int x1, int y1) {
    gr_surface* s = g_draw;
    // x1 and y1 are exclusive, hence the - 1. A rectangle reaching over the edge is dropped whole,
    // not clipped: on a 720 pixel wide surface x1 = 720 is drawn, while 721 draws nothing.
    if (s == nullptr || gr_out_of_bounds(x0, y0) || gr_out_of_bounds(x1 - 1, y1 - 1)) return;
    if (g_color[3] == 0) return;
    if (g_color[3] == 255 && s->pixel_bytes == 4) {
        for (int y = y0; y < y1; ++y) fill_opaque_4(pixel_at(s, x0, y), x1 - x0);
        return;
    }
    for (int y = y0; y < y1; ++y) {
        unsigned char* px = pixel_at(s, x0, y);
        for (int x = x0; x < x1; ++x, px += s->pixel_bytes) put_pixel(px);
    }
}

void gr_plot_point(int x, int y) {
    if (gr_out_of_bounds(x, y)) return;
    put_pixel(pixel_at(g_draw, x, y));
}

// Copies pixels as they are, without blending or the current colour. Formats must match, and a
// rectangle that leaves either surface is not drawn at all.
void gr_blit_surface(const gr_surface* source, int sx, int sy, int w, int h, int dx, int dy) {
    gr_surface* s = g_draw;
    if (s == nullptr || source == nullptr || w <= 0 || h <= 0) return;
    if (source->pixel_bytes != s->pixel_bytes) {
        std::printf("gr_blit: source has wrong format\n");
        return;
    }
    if (gr_out_of_bounds(dx, dy) || gr_out_of_bounds(dx + w - 1, dy + h - 1)) return;
    // The source rectangle must lie inside the source as well.
    if (sx < 0 || sy < 0 || sx + w > source->width || sy + h > source->height) return;
    for (int row = 0; row < h; ++row) {
        const unsigned char* from = source->data + static_cast<long>(sy + row) * source->row_bytes +
                                    static_cast<long>(sx) * source->pixel_bytes;
        std::memcpy(pixel_at(s, dx, dy + row), from, static_cast<size_t>(w) * s->pixel_bytes);
    }
}

int gr_surface_width(const gr_surface* surface) { return surface != nullptr ? surface->width : 0; }
int gr_surface_height(const gr_surface* surface) {
    return surface != nullptr ? surface->height : 0;
}

void gr_flip() {
    if (g_backend == nullptr || g_draw == nullptr) return;
    // Remembered so that its picture can be carried over once the backend has switched surfaces.
    gr_surface* previous = g_draw;
    gr_surface* next = g_backend->flip(g_backend);
    if (next == nullptr) return;
    g_draw = next;
    // Callers may redraw only what changed, so the new surface must start with the picture just
    // shown; otherwise older content would reappear. The smaller of the two sizes bounds the copy.
    if (!g_single_buffer && next != previous) {
        size_t bytes = std::min(static_cast<size_t>(previous->height) * previous->row_bytes,
                                static_cast<size_t>(next->height) * next->row_bytes);
        std::memcpy(next->data, previous->data, bytes);
    }
}

void gr_set_single_buffer(bool on) { g_single_buffer = on; }
bool gr_get_single_buffer() { return g_single_buffer; }
gr_backend* gr_get_backend() { return g_backend; }
gr_surface* gr_get_draw_surface() { return g_draw; }
int gr_screen_width() { return g_draw != nullptr ? g_draw->width : 0; }
int gr_screen_height() { return g_draw != nullptr ? g_draw->height : 0; }

void gr_initRotate() {
    // An unknown value counts as no rotation instead of waiting for a known one forever.
    char value[PROPERTY_VALUE_MAX] = {};
    // The default "0" applies when the property is not set, so that case ends in the last branch
    // without an error message.
    property_get("ro.sf.hwrotation", value, "0");
    std::printf("in %s: ro.sf.hwrotation=%s\n", __func__, value);
    if (std::strcmp(value, "90") == 0) {
        std::printf("warning: rotate 90 not support\n");
        g_rotation = GR_ROTATE_90;
    } else if (std::strcmp(value, "180") == 0) {
        std::printf("rotate: rotate 180 support\n");
        g_rotation = GR_ROTATE_180;
    } else if (std::strcmp(value, "270") == 0) {
        std::printf("rotate: rotate 270 not support\n");
        g_rotation = GR_ROTATE_270;
    } else {
        if (std::strcmp(value, "0") != 0)
            LOGE("%s: unknown rotation %s, using 0\n", __func__, value);
        std::printf("rotate: rotate 0 support\n");
        g_rotation = GR_ROTATE_0;
    }
}

gr_rotation gr_get_rotation() { return g_rotation; }

// Turns the image by reversing both rows and columns: in 720 x 1280, pixel (0, 0) lands at (719,
// 1279). Both surfaces must use 4 bytes per pixel and be separate memory, since turning in place
// would overwrite pixels not yet read.
void gr_rotate_180(const gr_surface* source, gr_surface* destination) {
    int w = std::min(source->width, destination->width);
    int h = std::min(source->height, destination->height);
    for (int y = 0; y < h; ++y) {
        const unsigned char* from = source->data + static_cast<long>(y) * source->row_bytes;
        unsigned char* to =
            destination->data + static_cast<long>(h - 1 - y) * destination->row_bytes;
        for (int x = 0; x < w; ++x) {
            std::memcpy(to + static_cast<long>(w - 1 - x) * 4, from + static_cast<long>(x) * 4, 4);
        }
    }
}

void gr_get_color(unsigned char out[4]) { std::memcpy(out, g_color, 4); }

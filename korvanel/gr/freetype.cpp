// UTF-8 text through FreeType, which is loaded at run time from the system library path.
#include <dlfcn.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_OUTLINE_H

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "gr/graphics.h"
#include "log.h"

namespace {

// Turns UTF-8 strings into pixels with a FreeType library opened by dlopen, so the program still
// runs without it and merely draws no text. freetype_init has to find the library and the font
// face first, and a size must be set before text has any extent. gr_text then decodes a character,
// has its glyph rendered or fetched from the cache, and blends it onto the draw surface. The
// current glyph sits in one shared buffer with its metrics, so a further load replaces it.
constexpr const char* kFreetypeLibrary = "/system/lib/libft2.so";
constexpr const char* kFontFile = "/system/fonts/DroidSansFallback.ttf";

struct FreetypeApi {
    decltype(&::FT_Init_FreeType) Init_FreeType = nullptr;
    decltype(&::FT_New_Face) New_Face = nullptr;
    decltype(&::FT_Set_Char_Size) Set_Char_Size = nullptr;
    decltype(&::FT_Set_Pixel_Sizes) Set_Pixel_Sizes = nullptr;
    decltype(&::FT_Load_Glyph) Load_Glyph = nullptr;
    decltype(&::FT_Outline_Embolden) Outline_Embolden = nullptr;
    decltype(&::FT_Get_Char_Index) Get_Char_Index = nullptr;
    decltype(&::FT_Get_Glyph) Get_Glyph = nullptr;
    decltype(&::FT_Done_Glyph) Done_Glyph = nullptr;
    decltype(&::FT_Done_Face) Done_Face = nullptr;
    decltype(&::FT_Glyph_To_Bitmap) Glyph_To_Bitmap = nullptr;
};

FreetypeApi g_ft;
// Set at the first attempt, whatever its outcome: a failed load is not repeated, and g_face alone
// tells whether text can be drawn.
bool g_tried = false;
FT_Library g_library = nullptr;
FT_Face g_face = nullptr;
int g_font_size = 0;
bool g_bold = false;

// Coverage of the current glyph, one byte per pixel, with rows packed at g_glyph.width bytes and
// no padding.
unsigned char g_glyph_buffer[kGlyphBufferSize];
freetype_glyph_metrics g_glyph = {};

// Glyphs already rendered, by character, size and weight: a screen of text renders each
// character once instead of at every place it stands.
struct cached_glyph {
    freetype_glyph_metrics metrics;
    std::vector<unsigned char> bitmap;
};
constexpr size_t kGlyphCacheLimit = 1024;
std::unordered_map<uint64_t, cached_glyph> g_glyph_cache;

// Packs character, size and weight into separate bits. For 0x41 at size 24 in bold, the low half
// is 24 * 2 + 1 = 0x31 and the key is 0x4100000031. Masking the size to 31 bits keeps it out of
// the character's half after the shift.
uint64_t glyph_key(uint32_t code) {
    return (uint64_t{code} << 32) | (static_cast<uint64_t>(g_font_size & 0x7FFFFFFF) << 1) |
           (g_bold ? 1u : 0u);
}

template <typename F>
bool lookup(void* lib, const char* name, F& slot) {
    slot = reinterpret_cast<F>(dlsym(lib, name));
    return slot != nullptr;
}

// One row per sequence length: row n describes a lead byte followed by n continuation bytes.
// minimum is the smallest value that needs this length.
struct Utf8Row {
    unsigned lead_mask, lead_value, shift;
    uint32_t value_mask, minimum;
};
constexpr Utf8Row kUtf8Rows[] = {
    {0x80, 0x00, 0, 0x7F, 0},
    {0xE0, 0xC0, 6, 0x7FF, 0x80},
    {0xF0, 0xE0, 12, 0xFFFF, 0x800},
    {0xF8, 0xF0, 18, 0x1FFFFF, 0x10000},
    {0xFC, 0xF8, 24, 0x3FFFFFF, 0x200000},
    {0xFE, 0xFC, 30, 0x7FFFFFFF, 0x4000000},
};

}  // namespace

// Returns the number of bytes used, 1 to 6, or -1 for a malformed sequence, in which case *value
// is left alone. For E2 82 AC the lead matches row 2, the shifts give 0xE20AC, and the mask 0xFFFF
// removes the lead's marker bits to leave 0x20AC.
int utf8_decode(const unsigned char* text, uint32_t* value) {
    unsigned lead = text[0];
    for (int n = 0; n < 6; ++n) {
        const Utf8Row& row = kUtf8Rows[n];
        if ((lead & row.lead_mask) != row.lead_value) continue;
        uint32_t v = lead;
        for (int i = 1; i <= n; ++i) {
            unsigned c = text[i];
            if ((c & 0xC0) != 0x80) return -1;  // also stops at the terminating NUL
            v = (v << 6) | (c & 0x3F);
        }
        v &= row.value_mask;
        // Rejects overlong forms: C0 80 decodes to 0, which is below the 0x80 that a two-byte
        // sequence must reach.
        if (v < row.minimum) return -1;
        *value = v;
        return n + 1;
    }
    return -1;
}

int freetype_init() {
    if (g_tried) return g_face != nullptr ? 0 : -1;
    g_tried = true;
    void* lib = dlopen(kFreetypeLibrary, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        LOGE_ERRNO("%s: fail dlopen %s[%d][%s][%d]\n", __func__, kFreetypeLibrary);
        return -1;
    }
    // The chain stops at the first missing symbol and leaves the later pointers null, so no
    // FreeType call may be made unless ok is true.
    bool ok = lookup(lib, "FT_Init_FreeType", g_ft.Init_FreeType) &&
              lookup(lib, "FT_New_Face", g_ft.New_Face) &&
              lookup(lib, "FT_Set_Char_Size", g_ft.Set_Char_Size) &&
              lookup(lib, "FT_Set_Pixel_Sizes", g_ft.Set_Pixel_Sizes) &&
              lookup(lib, "FT_Load_Glyph", g_ft.Load_Glyph) &&
              lookup(lib, "FT_Get_Char_Index", g_ft.Get_Char_Index) &&
              lookup(lib, "FT_Get_Glyph", g_ft.Get_Glyph) &&
              lookup(lib, "FT_Done_Glyph", g_ft.Done_Glyph) &&
              lookup(lib, "FT_Done_Face", g_ft.Done_Face) &&
              lookup(lib, "FT_Glyph_To_Bitmap", g_ft.Glyph_To_Bitmap);
    // Looked up outside the chain, so that a library without it still works; bold text is then
    // drawn in normal weight.
    lookup(lib, "FT_Outline_Embolden", g_ft.Outline_Embolden);  // optional
    if (!ok) {
        LOGE_ERRNO("%s: fail dlopen %s[%d][%s][%d]\n", __func__, kFreetypeLibrary);
        return -1;
    }
    LOGD("%s: do FT_Init_FreeType\n", __func__);
    if (g_ft.Init_FreeType(&g_library) != 0) {
        LOGE_ERRNO("%s: Init Library error[%d][%s][%d]\n", __func__);
        return -1;
    }
    LOGD("%s: do FT_New_Face\n", __func__);
    FT_Error err = g_ft.New_Face(g_library, kFontFile, 0, &g_face);
    if (err != 0) {
        g_face = nullptr;
        if (err == FT_Err_Unknown_File_Format) {
            // Log readers match this text: "unsupport" stays as spelled.
            LOGE_ERRNO("%s: unsupport format[%d][%s][%d]\n", __func__);
        } else {
            LOGE_ERRNO("%s: New_Face error[%d][%s][%d]\n", __func__);
        }
        return -1;
    }
    LOGD("%s: total face nums = %d\n", __func__, static_cast<int>(g_face->num_faces));
    return 0;
}

bool freetype_has_face() { return g_face != nullptr; }

void freetype_setsize(int pixels) {
    if (g_face == nullptr) {
        LOGE_ERRNO("%s: do FT_Set_Char_Size error, pFTFace is NULL[%d][%s][%d]\n", __func__);
        return;
    }
    // A height of 0 makes FreeType use the same value as for the width.
    g_ft.Set_Pixel_Sizes(g_face, static_cast<FT_UInt>(pixels), 0);
    g_font_size = pixels;
    LOGD("%s: set font size = %d\n", __func__, pixels);
}

int freetype_get_size() { return g_font_size; }
void freetype_set_bold(bool on) { g_bold = on; }

// Leaves the glyph in g_glyph and g_glyph_buffer and returns 0. On -1 both may still describe an
// earlier character, so the caller must not draw them. Failures are not cached and are tried again
// at the next call.
int freetype_load_glyph(uint32_t code) {
    if (g_face == nullptr) return -1;
    const uint64_t key = glyph_key(code);
    if (auto hit = g_glyph_cache.find(key); hit != g_glyph_cache.end()) {
        g_glyph = hit->second.metrics;
        const std::vector<unsigned char>& bitmap = hit->second.bitmap;
        // The stored bitmap was cut to the buffer size when it was first rendered, so it fits here
        // without another check.
        if (!bitmap.empty()) std::memcpy(g_glyph_buffer, bitmap.data(), bitmap.size());
        return 0;
    }
    // A character the font lacks gets index 0, which is the font's own "missing" glyph, so it is
    // usually drawn as that and not treated as an error.
    FT_UInt index = g_ft.Get_Char_Index(g_face, code);
    if (g_ft.Load_Glyph(g_face, index, FT_LOAD_DEFAULT) != 0) return -1;
    if (g_bold && g_ft.Outline_Embolden != nullptr &&
        g_face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        // The strength is in 1/64 pixel and grows with the size: at size 32 it is 128, or 2
        // pixels.
        g_ft.Outline_Embolden(&g_face->glyph->outline, 4 * g_font_size);
    }
    FT_Glyph glyph = nullptr;
    if (g_ft.Get_Glyph(g_face->glyph, &glyph) != 0) return -1;
    // The last argument lets FreeType free the outline glyph once the bitmap replaces it. On
    // failure the original remains and has to be freed here.
    if (g_ft.Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0) {
        g_ft.Done_Glyph(glyph);
        return -1;
    }
    auto* bitmap_glyph = reinterpret_cast<FT_BitmapGlyph>(glyph);
    const FT_Bitmap& bitmap = bitmap_glyph->bitmap;
    int width = static_cast<int>(bitmap.width);
    int rows = static_cast<int>(bitmap.rows);
    // The copy stays inside the static buffer: rows that do not fit are left out.
    if (width > 0 && static_cast<long>(rows) * width > kGlyphBufferSize) {
        LOGE("%s: glyph %u of %dx%d cut to %d rows\n", __func__, code, width, rows,
             kGlyphBufferSize / width);
        rows = kGlyphBufferSize / width;
    }
    if (width > kGlyphBufferSize) width = 0;
    // FreeType rows may be padded to a longer pitch; copying width bytes of each gives the packed
    // layout that blend_glyph indexes.
    for (int r = 0; r < rows && width > 0; ++r) {
        const unsigned char* src = bitmap.buffer + static_cast<long>(r) * bitmap.pitch;
        if (bitmap.pitch < 0) src = bitmap.buffer + static_cast<long>(rows - 1 - r) * -bitmap.pitch;
        std::memcpy(g_glyph_buffer + static_cast<long>(r) * width, src, static_cast<size_t>(width));
    }
    g_glyph.top = bitmap_glyph->top;
    g_glyph.rows = width > 0 ? rows : 0;
    g_glyph.left = bitmap_glyph->left;
    g_glyph.width = width;
    g_ft.Done_Glyph(glyph);
    // A full cache is emptied as a whole, without tracking use. Glyphs still needed are simply
    // rendered again.
    if (g_glyph_cache.size() >= kGlyphCacheLimit) g_glyph_cache.clear();
    const size_t bytes = static_cast<size_t>(g_glyph.rows) * static_cast<size_t>(g_glyph.width);
    g_glyph_cache[key] = {g_glyph,
                          std::vector<unsigned char>(g_glyph_buffer, g_glyph_buffer + bytes)};
    return 0;
}

const freetype_glyph_metrics& freetype_glyph() { return g_glyph; }
const unsigned char* freetype_glyph_bitmap() { return g_glyph_buffer; }

namespace {

// Draws the current glyph with its top left corner at the given place. Pixels outside the surface
// are skipped one by one, so a glyph over the edge is cut, not dropped. The surface must exist;
// gr_text checks that.
void blend_glyph(int left, int top, const unsigned char color[4]) {
    gr_surface* s = gr_get_draw_surface();
    const freetype_glyph_metrics& m = g_glyph;
    for (int r = 0; r < m.rows; ++r) {
        int y = top + r;
        if (y < 0 || y >= s->height) continue;
        for (int c = 0; c < m.width; ++c) {
            int x = left + c;
            if (x < 0 || x >= s->width) continue;
            unsigned cov = g_glyph_buffer[r * m.width + c];
            // Alpha scales the coverage: alpha 128 with coverage 200 gives 128 * 200 / 255 = 100,
            // so the colour gets a weight of 100 out of 255.
            if (color[3] < 255) cov = color[3] * cov / 255;
            if (cov == 0) continue;
            unsigned char* px = s->data + static_cast<long>(y) * s->row_bytes +
                                static_cast<long>(x) * s->pixel_bytes;
            if (cov == 255) {
                px[0] = color[0];
                px[1] = color[1];
                px[2] = color[2];
            } else {
                for (int k = 0; k < 3; ++k)
                    px[k] =
                        static_cast<unsigned char>((color[k] * cov + px[k] * (255 - cov)) / 255);
            }
        }
    }
}

}  // namespace

// Returns the position of the first character that does not fit on the right, so that the caller
// can go on from there in another line. Null means the end was reached, the text was malformed or
// nothing can be drawn. If the first glyph is already too wide, the result equals the start of the
// text, so a wrapping loop needs its own check for progress.
const char* gr_text(int x, int baseline, const char* text) {
    gr_surface* s = gr_get_draw_surface();
    if (s == nullptr || g_face == nullptr || text == nullptr) return nullptr;
    unsigned char color[4];
    gr_get_color(color);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != '\0') {
        // Control characters such as line breaks count as blanks too, each half the font size
        // wide: 12 pixels at size 24.
        if (*p <= 32) {
            x += g_font_size / 2;
            ++p;
            continue;
        }
        uint32_t code = 0;
        int len = utf8_decode(p, &code);
        if (len <= 0) return nullptr;
        if (freetype_load_glyph(code) != 0) {
            // No glyph to draw: it takes the room of a blank instead of showing the
            // previous character again.
            x += g_font_size / 2;
            p += len;
            continue;
        }
        const freetype_glyph_metrics& m = g_glyph;
        int left = x + m.left;
        int top = baseline - m.top;
        // A glyph ending exactly at the edge counts as too wide: left 700 plus width 20 on a 720
        // pixel surface is returned, not drawn.
        if (left + m.width >= s->width) return reinterpret_cast<const char*>(p);
        if (left < 0 || top < 0 || top + m.rows > s->height) {
            LOGD("%s: char position: x = %d, y = %d, width = %d, height = %d\n", __func__, left,
                 top, m.width, m.rows);
        }
        blend_glyph(left, top, color);
        x = left + m.width;
        p += len;
    }
    return nullptr;
}

// Adds up bitmap widths, with the same half-size blanks as gr_text, and stops at malformed text
// with the sum so far. Every glyph is loaded for this, which replaces the current one but also
// fills the cache for the drawing that follows.
int get_string_room_size(const char* text) {
    if (g_face == nullptr || text == nullptr) return 0;
    int size = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != '\0') {
        if (*p <= 32) {
            size += g_font_size / 2;
            ++p;
        } else {
            uint32_t code = 0;
            int len = utf8_decode(p, &code);
            if (len <= 0) break;
            size += freetype_load_glyph(code) == 0 ? g_glyph.width : g_font_size / 2;
            p += len;
        }
        LOGD("%s: room_size = %d\n", __func__, size);
    }
    return size;
}

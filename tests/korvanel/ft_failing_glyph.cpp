// FreeType as the phone's library path offers it, except that the glyph of '@' cannot be
// loaded: the real library (FREETYPE_LIBRARY) does everything else.
#include <dlfcn.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_OUTLINE_H

namespace {

// Stands in for FreeType by forwarding its calls to the real library, which is opened on first use
// and searched by function name on every call. Only FT_Load_Glyph adds a decision of its own: it
// refuses one glyph before forwarding, so the caller meets a single load error in an otherwise
// working font.
void* real_library() {
    static void* lib = dlopen(FREETYPE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return lib;
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(real_library(), name));
}

// One name gives both the pointer type, taken from the FreeType header, and the string to look up,
// so the two cannot drift apart.
#define REAL(name) real<decltype(&::name)>(#name)

}  // namespace

extern "C" {

FT_Error FT_Init_FreeType(FT_Library* library) { return REAL(FT_Init_FreeType)(library); }

FT_Error FT_New_Face(FT_Library library, const char* path, FT_Long index, FT_Face* face) {
    return REAL(FT_New_Face)(library, path, index, face);
}

FT_Error FT_Set_Char_Size(FT_Face face, FT_F26Dot6 w, FT_F26Dot6 h, FT_UInt hr, FT_UInt vr) {
    return REAL(FT_Set_Char_Size)(face, w, h, hr, vr);
}

FT_Error FT_Set_Pixel_Sizes(FT_Face face, FT_UInt w, FT_UInt h) {
    return REAL(FT_Set_Pixel_Sizes)(face, w, h);
}

FT_UInt FT_Get_Char_Index(FT_Face face, FT_ULong code) {
    return REAL(FT_Get_Char_Index)(face, code);
}

FT_Error FT_Load_Glyph(FT_Face face, FT_UInt index, FT_Int32 flags) {
    // Loading goes by glyph index, so the character is mapped first. In a face without '@' that
    // index is 0, and loading the missing-character glyph then fails too.
    if (index == REAL(FT_Get_Char_Index)(face, '@')) return FT_Err_Invalid_Glyph_Index;
    return REAL(FT_Load_Glyph)(face, index, flags);
}

FT_Error FT_Outline_Embolden(FT_Outline* outline, FT_Pos strength) {
    return REAL(FT_Outline_Embolden)(outline, strength);
}

FT_Error FT_Get_Glyph(FT_GlyphSlot slot, FT_Glyph* glyph) {
    return REAL(FT_Get_Glyph)(slot, glyph);
}

void FT_Done_Glyph(FT_Glyph glyph) { REAL(FT_Done_Glyph)(glyph); }

FT_Error FT_Done_Face(FT_Face face) { return REAL(FT_Done_Face)(face); }

FT_Error FT_Glyph_To_Bitmap(FT_Glyph* glyph, FT_Render_Mode mode, const FT_Vector* origin,
                            FT_Bool destroy) {
    return REAL(FT_Glyph_To_Bitmap)(glyph, mode, origin, destroy);
}

}  // extern "C"

// The drawing layer on a memory surface: fills, blending, bounds, blits, rotation, flips
// and UTF-8 decoding.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <tuple>

#include "gr/graphics.h"
#include "memory_backend.hpp"

namespace {

using Pixel = std::array<unsigned char, 4>;

// Compares the drawing layer's results byte by byte on a small surface in memory, so rounding,
// edges and the fourth byte of a pixel can be checked exactly. The Drawing fixture installs an 8 x
// 6 backend before each test and removes it afterwards; the parameterised fixtures build on it.
// Tests set a colour, draw, and read pixels back through this helper, which steps by row_bytes and
// does no bounds check. The rotation and UTF-8 tests need no backend.
Pixel at(const gr_surface* s, int x, int y) {
    Pixel p;
    std::memcpy(p.data(), s->data + y * s->row_bytes + x * 4, 4);
    return p;
}

class Drawing : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(gr_setup_backend(&backend), 0);
        gr_set_single_buffer(false);
    }
    // Single-buffer mode belongs to the drawing layer and not to this fixture, so it is switched
    // off again for the tests that follow.
    void TearDown() override {
        gr_set_single_buffer(false);
        gr_exit();
    }
    // Asks for the surface on each call, because a flip can make another buffer the one to draw
    // on.
    gr_surface* draw() { return gr_get_draw_surface(); }
    // Leaves its colour set, so tests choose their own afterwards. With three equal values the
    // fourth byte is overwritten as well; otherwise it keeps its old content.
    void fill_all(unsigned char r, unsigned char g, unsigned char b) {
        gr_set_color(r, g, b, 255);
        gr_clear_surface();
    }
    MemoryBackend backend{8, 6};
};

TEST_F(Drawing, GreyClearSetsEveryByteIncludingTheFourth) {
    // The non-zero pattern makes a byte that the clear missed stand out.
    std::memset(draw()->data, 0x11, 8 * 6 * 4);
    gr_set_color(77, 77, 77, 0);  // alpha plays no part in clearing
    gr_clear_surface();
    for (int i = 0; i < 8 * 6 * 4; ++i) ASSERT_EQ(draw()->data[i], 77) << i;
}

TEST_F(Drawing, ColourClearLeavesTheFourthByte) {
    std::memset(draw()->data, 0x11, 8 * 6 * 4);
    gr_set_color(1, 2, 3, 255);
    gr_clear_surface();
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            ASSERT_EQ(at(draw(), x, y), (Pixel{1, 2, 3, 0x11}));
        }
}

struct BlendCase {
    unsigned char alpha;
    Pixel expected;  // over an old pixel of (100, 200, 50, 9) with colour (250, 0, 100)
};

// Uses WithParamInterface because Drawing is already a Test; TestWithParam would bring in a second
// Test base.
class Blend : public Drawing, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(Blend, FillAndPointFollowTheAlphaRules) {
    fill_all(100, 200, 50);
    // The coloured clear does not touch the fourth byte, so it gets a known value here, which the
    // blending must then preserve.
    for (int i = 0; i < 8 * 6; ++i) draw()->data[i * 4 + 3] = 9;
    gr_set_color(250, 0, 100, GetParam().alpha);
    gr_fill_rect(1, 1, 3, 2);
    gr_plot_point(5, 4);
    EXPECT_EQ(at(draw(), 1, 1), GetParam().expected);
    EXPECT_EQ(at(draw(), 2, 1), GetParam().expected);
    EXPECT_EQ(at(draw(), 5, 4), GetParam().expected);
    EXPECT_EQ(at(draw(), 3, 1), (Pixel{100, 200, 50, 9}));  // x1 is exclusive
    EXPECT_EQ(at(draw(), 1, 2), (Pixel{100, 200, 50, 9}));  // y1 is exclusive
}

// For alpha 128 the formula gives 44700 / 255 = 175, 25400 / 255 = 99 and 19150 / 255 = 75. For
// alpha 1 it gives 100, 199 and 50: truncation lets even the weakest blend lower the green value
// by one.
INSTANTIATE_TEST_SUITE_P(
    Alpha, Blend,
    ::testing::Values(
        BlendCase{255, {250, 0, 100, 9}}, BlendCase{0, {100, 200, 50, 9}},
        // (c * a + old * (255 - a)) / 255, integer division
        BlendCase{
            128,
            {(250 * 128 + 100 * 127) / 255, (200 * 127) / 255, (100 * 128 + 50 * 127) / 255, 9}},
        BlendCase{1, {(250 + 100 * 254) / 255, (200 * 254) / 255, (100 + 50 * 254) / 255, 9}}));

struct RectCase {
    int x0, y0, x1, y1;
    bool drawn;
};

class Bounds : public Drawing, public ::testing::WithParamInterface<RectCase> {};

TEST_P(Bounds, ARectangleWithACornerOutsideIsNotDrawnAtAll) {
    fill_all(0, 0, 0);
    gr_set_color(255, 255, 255, 255);
    const RectCase& c = GetParam();
    gr_fill_rect(c.x0, c.y0, c.x1, c.y1);
    int painted = 0;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) painted += at(draw(), x, y)[0] == 255;
    // Expects the full area or nothing, so a rectangle clipped to the surface would fail too.
    EXPECT_EQ(painted, c.drawn ? (c.x1 - c.x0) * (c.y1 - c.y0) : 0);
}

// The far corner is exclusive, so (8, 6) is still inside an 8 x 6 surface while 9 or 7 is not.
// Clipping (-1, 0, 2, 2) would leave four pixels visible; none may appear.
INSTANTIATE_TEST_SUITE_P(Rects, Bounds,
                         ::testing::Values(RectCase{0, 0, 8, 6, true}, RectCase{0, 0, 9, 6, false},
                                           RectCase{0, 0, 8, 7, false},
                                           RectCase{-1, 0, 2, 2, false}, RectCase{7, 5, 8, 6, true},
                                           RectCase{8, 0, 9, 1, false}));

TEST_F(Drawing, PointsOutsideAreIgnored) {
    fill_all(0, 0, 0);
    gr_set_color(255, 255, 255, 255);
    gr_plot_point(-1, 0);
    gr_plot_point(8, 0);
    gr_plot_point(0, 6);
    // All bytes are checked because x = 8 in row 0 would, without a bounds check, land on the
    // first pixel of row 1.
    for (int i = 0; i < 8 * 6 * 4; ++i) ASSERT_EQ(draw()->data[i], 0);
}

TEST_F(Drawing, BlitCopiesRowsAndRefusesWrongFormatOrOutsideTarget) {
    fill_all(0, 0, 0);
    std::vector<unsigned char> src_pixels(4 * 3 * 4);
    for (size_t i = 0; i < src_pixels.size(); ++i)
        src_pixels[i] = static_cast<unsigned char>(i + 1);
    // Each source byte holds its offset plus one. Pixel (1, 1) starts at 16 + 4 = 20 and so reads
    // 21 to 24; pixel (2, 2) starts at 32 + 8 = 40 and reads 41 to 44.
    gr_surface src{4, 3, 16, 4, src_pixels.data()};
    gr_blit_surface(&src, 1, 1, 2, 2, 5, 3);
    EXPECT_EQ(at(draw(), 5, 3), (Pixel{21, 22, 23, 24}));  // source (1, 1)
    EXPECT_EQ(at(draw(), 6, 4), (Pixel{41, 42, 43, 44}));  // source (2, 2)
    EXPECT_EQ(at(draw(), 4, 3), (Pixel{0, 0, 0, 0}));

    fill_all(0, 0, 0);
    gr_blit_surface(&src, 0, 0, 2, 2, 7, 5);  // last pixel outside
    gr_surface wrong{4, 3, 8, 2, src_pixels.data()};
    gr_blit_surface(&wrong, 0, 0, 2, 2, 0, 0);  // 2-byte pixels
    for (int i = 0; i < 8 * 6 * 4; ++i) ASSERT_EQ(draw()->data[i], 0);
    EXPECT_EQ(gr_surface_width(&src), 4);
    EXPECT_EQ(gr_surface_height(nullptr), 0);
}

TEST_F(Drawing, FlipShowsTheDrawnSurfaceAndCarriesItsPixelsOver) {
    fill_all(0, 0, 0);
    gr_set_color(9, 8, 7, 255);
    gr_plot_point(2, 2);
    gr_surface* before = draw();
    gr_flip();
    EXPECT_EQ(backend.shown, 0);
    EXPECT_NE(draw(), before);
    // The fourth byte is 0 from the black clear, since plotting a point leaves it alone.
    EXPECT_EQ(at(draw(), 2, 2), (Pixel{9, 8, 7, 0}));  // drawing goes on from what is shown
}

TEST_F(Drawing, SingleBufferModeKeepsDrawingIntoTheShownBuffer) {
    gr_set_single_buffer(true);
    gr_surface* before = draw();
    gr_flip();
    gr_flip();
    EXPECT_EQ(draw(), before);
    // Both flips still reach the backend, although the drawing surface stays the same.
    EXPECT_EQ(backend.flips, 2);
}

TEST(Rotate, HalfTurnMovesEachPixelKeepingItsBytes) {
    std::vector<unsigned char> a(3 * 2 * 4), b(3 * 2 * 4, 0);
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<unsigned char>(i);
    gr_surface src{3, 2, 12, 4, a.data()}, dst{3, 2, 12, 4, b.data()};
    gr_rotate_180(&src, &dst);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // In a 3 x 2 image (0, 0) goes to (2, 1). The four bytes of a pixel keep their order,
            // so reversing the whole buffer bytewise would fail.
            EXPECT_EQ(at(&dst, 2 - x, 1 - y), at(&src, x, y));
        }
    }
}

TEST(NoDisplay, DrawingWithoutABackendDoesNothing) {
    // The first callback returns no surface, which is what makes setup report -1. The calls below
    // must then cope with having no surface to draw on.
    gr_backend none{[](gr_backend*) -> gr_surface* { return nullptr; }, nullptr, nullptr,
                    [](gr_backend*) {}};
    EXPECT_EQ(gr_setup_backend(&none), -1);
    gr_set_color(1, 1, 1, 255);
    gr_clear_surface();
    gr_fill_rect(0, 0, 1, 1);
    gr_plot_point(0, 0);
    gr_flip();
    EXPECT_EQ(gr_text(0, 10, "x"), nullptr);
    EXPECT_EQ(gr_screen_width(), 0);
}

struct Utf8Case {
    std::string text;
    int length;
    uint32_t value;
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, DecodesOrRefuses) {
    // A starting value that no case expects exposes a decoder that returns a length without
    // storing the character.
    uint32_t v = 0xDEAD;
    int n = utf8_decode(reinterpret_cast<const unsigned char*>(GetParam().text.c_str()), &v);
    EXPECT_EQ(n, GetParam().length);
    // For refused sequences only the length counts; the 0 in their cases is never compared.
    if (n > 0) {
        EXPECT_EQ(v, GetParam().value);
    }
}

// C3 A9 decodes as (3 << 6) + 0x29 = 0xE9. C0 80 would give 0, which fits in one byte, so the
// longer form is refused. In the cut-off E4 B8 the string's terminating zero stands where the
// third byte should be.
INSTANTIATE_TEST_SUITE_P(Sequences, Utf8,
                         ::testing::Values(Utf8Case{"A", 1, 0x41}, Utf8Case{"\xC3\xA9", 2, 0xE9},
                                           Utf8Case{"\xE4\xB8\xAD", 3, 0x4E2D},
                                           Utf8Case{"\xF0\x9F\x98\x80", 4, 0x1F600},
                                           Utf8Case{"\xC0\x80", -1, 0},  // below the row minimum
                                           Utf8Case{"\xE4\xB8", -1, 0},  // missing continuation
                                           Utf8Case{"\xE4\x41\xAD", -1, 0},  // not 10xxxxxx
                                           Utf8Case{"\x80", -1, 0},          // no row matches
                                           Utf8Case{"\xFF", -1, 0}));

}  // namespace

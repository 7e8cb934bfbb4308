// The drawing layer in the phone root: the ADF display stand-in, FreeType loaded from the
// system library path, rotation, and input events from the phone's input devices.
#include <gtest/gtest.h>

#include "devices/node.hpp"
#include "input/input_device.hpp"
#include "phone_display.hpp"

using namespace korvanel_test;

namespace {

std::string probe() { return phone::program("gr_probe").string(); }

// The probe's own lines (the backends print theirs on the same output).
std::vector<std::string> probe_lines(phone::Process& p) {
    std::vector<std::string> out;
    for (auto& line : p.out_lines()) {
        // Lines of other kinds are dropped, and the tests index the result by position. A new kind
        // of probe line has to be added here before a test can see it.
        if (line.rfind("setup ", 0) == 0 || line.rfind("rest ", 0) == 0 || line == "done" ||
            line.rfind("event ", 0) == 0 || line == "ready" || line.rfind("rows ", 0) == 0)
            out.push_back(line);
    }
    return out;
}

TEST(Display, TextThroughFreetypeReachesTheShownScreen) {
    phone::Root root;
    link_text_libraries(root);
    add_display(root, 480, 800);
    phone::Process p(root, {probe(), "text", "Factory Test 0123", "\xE4\xB8\xAD PASS",
                            "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"});
    ASSERT_EQ(p.wait_exit(), 0);
    auto out = probe_lines(p);
    // One setup line, one rest line for each of the three texts, and done.
    ASSERT_EQ(out.size(), 5u) << testing::PrintToString(out);
    EXPECT_EQ(out[0], "setup 0 480x800");
    EXPECT_EQ(out[1].rfind("rest (none) width ", 0), 0u) << out[1];
    // The number starts at offset 18, the length of "rest (none) width ".
    EXPECT_GT(std::atoi(out[1].c_str() + 18), 100);
    // The row of W's is wider than the screen: the rest starts at the first W that no longer fits.
    ASSERT_EQ(out[3].rfind("rest W", 0), 0u) << out[3];
    // The rest begins at offset 5 and runs to the next space, so this difference is the number of
    // W's left over.
    EXPECT_LT(out[3].find(' ', 5) - 5, 44u);
    EXPECT_EQ(posts(root), 1);
    auto s = screen(root, 480, 800);
    ASSERT_TRUE(s);
    // The probe derives its font size the same way, from the shorter side: 480 / 20 = 24. Row 1
    // then has its baseline at y = 48, and the band counted below spans y = 24 to 60.
    int f = 480 / 20;
    // White text on the rows, black elsewhere.
    EXPECT_GT(s->count(0, f * 2 - f, 480, f * 2 + f / 2, {255, 255, 255}), 50);
    // The last of the three baselines is at y = 144, so everything from y = 500 down must be
    // untouched.
    EXPECT_EQ(s->count(0, 500, 480, 800, {0, 0, 0}), 480 * 300);
    EXPECT_TRUE(std::filesystem::file_size(root.host("/data/misc/display/screen.png")) > 100);
}

TEST(Display, TextThatCannotBeWrappedEndsInsteadOfLooping) {
    phone::Root root;
    link_text_libraries(root);
    add_display(root, 240, 320);
    // From column 19 (x = 228 of 240) not even one glyph fits on a row.
    phone::Process p(root, {probe(), "rows", "19", "WWWW"});
    ASSERT_EQ(p.wait_exit(), 0);
    auto out = probe_lines(p);
    ASSERT_EQ(out.size(), 2u);
    // The probe starts at row 2, so a next row of 3 means that the text used up just one row.
    EXPECT_EQ(out[1], "rows 3");
    // A long text from column 0 wraps onto further rows and ends.
    phone::Process q(root, {probe(), "rows", "0", std::string(60, 'W')});
    ASSERT_EQ(q.wait_exit(), 0);
    // Rows 2 to 5 were used, four in all.
    EXPECT_EQ(probe_lines(q).at(1), "rows 6");
}

TEST(Display, AGlyphLargerThanItsBufferIsCutToTheBuffer) {
    phone::Root root;
    link_text_libraries(root);
    add_display(root, 480, 800);
    phone::Process p(root, {probe(), "big", "300"});
    ASSERT_EQ(p.wait_exit(), 0);
    auto out = probe_lines(p);
    ASSERT_EQ(out.size(), 2u);
    int r = -1, width = 0, rows = 0;
    ASSERT_EQ(std::sscanf(out[1].c_str(), "rest %d %d %d", &r, &width, &rows), 3) << out[1];
    EXPECT_EQ(r, 0);
    EXPECT_GT(width, 100);
    // With the width above 100, this limit leaves fewer than 100 rows.
    EXPECT_LE(width * rows, 10000);
    EXPECT_TRUE(p.wait_line("cut to"));
}

TEST(Display, AGlyphThatCannotBeLoadedDrawsNothingAndTakesABlanksRoom) {
    phone::Root root;
    link_text_libraries(root, FAILING_GLYPH_LIBRARY);
    add_display(root, 480, 800);
    // The first text is drawn bold; rows 2 and 3 compare "W@" with "W".
    phone::Process p(root, {probe(), "text", "x", "W@", "W", " "});
    ASSERT_EQ(p.wait_exit(), 0);
    auto out = probe_lines(p);
    ASSERT_EQ(out.size(), 6u) << testing::PrintToString(out);
    int with = 0, without = 0, blank = 0;
    ASSERT_EQ(std::sscanf(out[2].c_str(), "rest (none) width %d", &with), 1) << out[2];
    ASSERT_EQ(std::sscanf(out[3].c_str(), "rest (none) width %d", &without), 1) << out[3];
    ASSERT_EQ(std::sscanf(out[4].c_str(), "rest (none) width %d", &blank), 1) << out[4];
    EXPECT_GT(without, 0);
    // The blank is measured in the same run and also not bold, so the sum holds for whatever font
    // is installed.
    EXPECT_EQ(with, without + blank);
    auto s = screen(root, 480, 800);
    ASSERT_TRUE(s);
    int f = 480 / 20;
    // Counts the pixels of a row that are not black. The band is 2 * f = 48 lines high, from 36
    // above the baseline to 12 below: y = 60 to 108 for row 2 and 108 to 156 for row 3.
    // Neighbouring bands touch without overlapping, so no pixel is counted for two rows.
    auto lit = [&](int row) {
        return 480 * 2 * f -
               s->count(0, row * f * 2 - f * 3 / 2, 480, row * f * 2 + f / 2, {0, 0, 0});
    };
    EXPECT_GT(lit(3), 20);
    EXPECT_EQ(lit(2), lit(3));  // no second W where the '@' stands
}

TEST(Display, HalfTurnRotationShowsTheOriginAtTheBottomRight) {
    phone::Root root;
    add_display(root, 64, 48);
    root.set_property("ro.sf.hwrotation", "180");
    phone::Process p(root, {probe(), "point"});
    ASSERT_EQ(p.wait_exit(), 0);
    auto s = screen(root, 64, 48);
    ASSERT_TRUE(s);
    // The probe draws at (0, 0), which a half turn of a 64 x 48 screen moves to (63, 47).
    EXPECT_EQ(s->at(63, 47), (Pixel{255, 255, 255}));
    EXPECT_EQ(s->at(0, 0), (Pixel{0, 0, 0}));
}

TEST(Display, WithoutRotationTheOriginStaysAndWithoutTextNothingIsDrawn) {
    phone::Root root;  // no FreeType at the system path
    add_display(root, 64, 48);
    phone::Process p(root, {probe(), "point"});
    ASSERT_EQ(p.wait_exit(), 0);
    EXPECT_TRUE(p.wait_line("fail dlopen /system/lib/libft2.so"));
    auto s = screen(root, 64, 48);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->at(0, 0), (Pixel{255, 255, 255}));
}

struct FramebufferCase {
    const char* what;
    int buffers;
    const char* yoffset;  // recorded by the last screen-information write, or null for none
};

class Framebuffer : public ::testing::TestWithParam<FramebufferCase> {};

TEST_P(Framebuffer, WithoutAnAdfDeviceTheFramebufferShowsTheDrawing) {
    phone::Root root;
    phone::add_framebuffer(root.dir(), 64, 48, GetParam().buffers);
    phone::Process p(root, {probe(), "point"});
    ASSERT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(probe_lines(p).at(0), "setup 0 64x48");
    EXPECT_TRUE(p.wait_out_line("framebuffer: "));
    EXPECT_EQ(root.read_file("/data/misc/display/fb0.power"), "on\n");
    auto yoffset = root.read_file("/data/misc/display/fb0.yoffset");
    // For a null expectation the file must not exist at all, which is stricter than holding an
    // offset of 0.
    if (GetParam().yoffset != nullptr)
        EXPECT_EQ(yoffset, std::string(GetParam().yoffset));
    else
        EXPECT_FALSE(yoffset);
    auto s = fb_screen(root, 64, 48);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->at(0, 0), (Pixel{255, 255, 255}));
    // Every pixel but the one drawn must be black.
    EXPECT_EQ(s->count(0, 0, 64, 48, {0, 0, 0}), 64 * 48 - 1);
}

// With two buffers the shown one is chosen by a vertical offset, here 48, the first line after a
// 48-line screen. With a single buffer no offset is written.
INSTANTIATE_TEST_SUITE_P(Buffers, Framebuffer,
                         ::testing::Values(FramebufferCase{"double", 2, "48\n"},
                                           FramebufferCase{"single", 1, nullptr}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(Display, NoDisplayAtAllGivesMinusOne) {
    phone::Root root;
    phone::Process p(root, {probe(), "point"});
    // The probe also returns 0 when setup fails, so the failure can be seen only in its setup
    // line.
    ASSERT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(probe_lines(p).at(0), "setup -1 0x0");
}

TEST(Input, EventsWrittenToTheDeviceReachThePoll) {
    phone::Root root;
    phone::InputDevice keys(root.dir(), "event0");
    phone::InputDevice other(root.dir(), "event3");
    phone::Process p(root, {probe(), "input", "5"});
    // The probe prints this after opening the devices, so the events below are written while it is
    // already reading.
    ASSERT_TRUE(p.wait_out_line("ready"));
    ASSERT_TRUE(keys.key(KEY_VOLUMEDOWN));
    ASSERT_TRUE(other.send(EV_REL, REL_Y, -2));
    ASSERT_EQ(p.wait_exit(), 0);
    auto out = probe_lines(p);
    // The ready line and five events: key() yields press, sync, release and sync, while send()
    // yields just its one event. The probe was asked for exactly five and exits after the last.
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[1], "event 1 114 1");
    EXPECT_EQ(out[2], "event 0 0 0");
    EXPECT_EQ(out[3], "event 1 114 0");
    EXPECT_EQ(out[4], "event 0 0 0");
    EXPECT_EQ(out[5], "event 2 1 -2");
}

}  // namespace

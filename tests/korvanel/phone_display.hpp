// A phone root for the factory test program: FreeType and the font at the phone's paths,
// a display of the given size, and a view of the screen that the display shows.
#pragma once

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "phone/sandbox.hpp"

namespace korvanel_test {

inline void link_text_libraries(const phone::Root& root,
                                const std::filesystem::path& freetype = FREETYPE_LIBRARY) {
    namespace fs = std::filesystem;
    fs::create_directories(root.host("/system/lib"));
    fs::create_directories(root.host("/system/fonts"));
    fs::create_symlink(freetype, root.host("/system/lib/libft2.so"));
    fs::create_symlink(FONT_FILE, root.host("/system/fonts/DroidSansFallback.ttf"));
}

inline void add_display(const phone::Root& root, int w, int h) {
    root.write_file("/dev/adf0", std::to_string(w) + "x" + std::to_string(h) + "\n");
}

using Pixel = std::array<unsigned char, 3>;

struct Screen {
    int width = 0, height = 0;
    std::vector<unsigned char> raw;
    Pixel at(int x, int y) const {
        const unsigned char* p = raw.data() + (static_cast<size_t>(y) * width + x) * 4;
        return {p[0], p[1], p[2]};
    }
    // How many pixels of the rectangle have the colour.
    int count(int x0, int y0, int x1, int y1, Pixel c) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += at(x, y) == c;
        return n;
    }
    // How many pixels of the rectangle lie near the colour (text edges are blended).
    int count_near(int x0, int y0, int x1, int y1, Pixel c) const {
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                Pixel p = at(x, y);
                bool near = true;
                for (int k = 0; k < 3; ++k) near = near && std::abs(int(p[k]) - int(c[k])) < 110;
                n += near;
            }
        }
        return n;
    }
};

inline int posts(const phone::Root& root) {
    auto text = root.read_file("/data/misc/display/posts");
    return text ? std::atoi(text->c_str()) : 0;
}

// What the framebuffer /dev/graphics/fb0 shows: the screen at the offset last written.
inline std::optional<Screen> fb_screen(const phone::Root& root, int w, int h) {
    auto memory = root.read_file("/dev/graphics/fb0");
    int yoffset = std::atoi(root.read_file("/data/misc/display/fb0.yoffset").value_or("0").c_str());
    size_t start = static_cast<size_t>(yoffset) * w * 4, size = static_cast<size_t>(w) * h * 4;
    if (!memory || memory->size() < start + size) return std::nullopt;
    Screen s;
    s.width = w;
    s.height = h;
    s.raw.assign(memory->begin() + static_cast<long>(start),
                 memory->begin() + static_cast<long>(start + size));
    return s;
}

inline std::optional<Screen> screen(const phone::Root& root, int w, int h) {
    auto raw = root.read_file("/data/misc/display/screen.raw");
    if (!raw || raw->size() != static_cast<size_t>(w) * h * 4) return std::nullopt;
    Screen s;
    s.width = w;
    s.height = h;
    s.raw.assign(raw->begin(), raw->end());
    return s;
}

}  // namespace korvanel_test

// The real korvanel in a phone root: its display (ADF or framebuffer), its key device,
// its configuration, and the waits on what it shows and writes.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "devices/node.hpp"
#include "input/input_device.hpp"
#include "phone_display.hpp"

namespace korvanel_test {

using namespace std::chrono_literals;

constexpr Pixel kTitleBar{62, 30, 51};
constexpr Pixel kHighlight{201, 143, 182};
constexpr Pixel kRed{255, 0, 0};
constexpr Pixel kGreen{0, 255, 0};
constexpr Pixel kWhite{255, 255, 255};

struct Phone {
    int w, h;
    bool framebuffer = false;  // the screen is the framebuffer's, not the ADF display's
    phone::Root root;
    std::optional<phone::InputDevice> keys;
    std::optional<phone::Process> app;

    Phone(int width, int height, const std::string& cmdline = "console=ttyS1")
        : w(width), h(height) {
        link_text_libraries(root);
        add_display(root, w, h);
        std::filesystem::copy_file(std::filesystem::path(DATA_DIR) / "PCBA.conf",
                                   root.host("/system/etc/PCBA.conf"));
        std::filesystem::create_directories(root.host("/data/quib"));
        std::filesystem::create_symlink(phone::program("logcat"), root.host("/system/bin/logcat"));
        std::filesystem::create_symlink(phone::program("modem-control"),
                                        root.host("/system/bin/modem-control"));
        root.set_cmdline(cmdline);
        keys.emplace(root.dir(), "event0");
    }
    // Takes the framebuffer in place of the ADF display.
    void use_framebuffer() {
        std::filesystem::remove(root.host("/dev/adf0"));
        phone::add_framebuffer(root.dir(), w, h, 2);
        framebuffer = true;
    }
    // Sets the enabled flags of the configuration's case lines (case id -> value).
    void enable_cases(const std::map<int, int>& cases) {
        std::string conf = root.read_file("/system/etc/PCBA.conf").value_or("");
        std::string out;
        size_t at = 0;
        while (at < conf.size()) {
            size_t end = conf.find('\n', at);
            std::string line = conf.substr(at, end == std::string::npos ? end : end - at);
            at = end == std::string::npos ? conf.size() : end + 1;
            int id = -1;
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
                id = std::atoi(line.c_str());
            auto it = cases.find(id);
            if (it != cases.end())
                line = std::to_string(id) + "\t" + std::to_string(it->second) + "\tcase";
            out += line + "\n";
        }
        root.write_file("/system/etc/PCBA.conf", out);
    }
    // Starts the program and opens row `index` of "> Board Single Test Item".
    void open_board_item(int index) {
        start();
        ASSERT_TRUE(shows_menu_with_highlight(0));
        press(KEY_DOWN);
        press(KEY_DOWN);
        press(KEY_ENTER);
        ASSERT_TRUE(app->wait_line("PCBA_TEST_MENU: item_total"));
        ASSERT_TRUE(shows_menu_with_highlight(0));
        for (int i = 0; i < index; ++i) press(KEY_DOWN);
        ASSERT_TRUE(shows_menu_with_highlight(index));
        press(KEY_ENTER);
    }
    // Leaves the board menu (back in it with row `row` highlighted) and returns the
    // case's result byte in the board file.
    int leave_board_menu(int row, int case_id) {
        if (!shows_menu_with_highlight(row)) return -1;
        press(KEY_POWER);
        if (!wait_file_size("/productinfo/PCBAtest.txt", 260)) return -1;
        return file("/productinfo/PCBAtest.txt")[static_cast<size_t>(case_id) * 4 + 3];
    }
    // Replaces the configuration's key lines.
    void set_keys(const std::string& key_lines) {
        std::string conf = root.read_file("/system/etc/PCBA.conf").value_or("");
        conf = conf.substr(0, conf.find("key\t")) + key_lines;
        root.write_file("/system/etc/PCBA.conf", conf);
    }
    void start(const std::string& before = "") {
        std::string korvanel = phone::program("korvanel").string();
        phone::Options options;
        options.isolated_net = true;
        app.emplace(root, std::vector<std::string>{"/bin/sh", "-c", before + "exec " + korvanel},
                    options);
    }
    // Runs another program of the build (a probe of the program's parts) in its place, with
    // `options` (its own network always).
    void run(const std::vector<std::string>& argv, phone::Options options = {}) {
        options.isolated_net = true;
        app.emplace(root, argv, options);
    }
    void press(int code) { ASSERT_TRUE(keys->key(code)); }
    // Waits for the screen to satisfy `check`.
    bool wait_screen(const std::function<bool(const Screen&)>& check,
                     phone::Duration deadline = 10s) {
        return phone::wait_until(
            [&] {
                auto s = framebuffer ? fb_screen(root, w, h) : screen(root, w, h);
                return s && check(*s);
            },
            deadline);
    }
    int title() const { return std::min(w, h) / 20 * 33 / 10; }
    int item() const { return std::min(w, h) / 20 * 22 / 10; }
    // The row of the shown page whose band is the highlight colour, or -1.
    int highlighted_row(const Screen& s) const {
        for (int d = 0; title() + (d + 1) * item() <= h; ++d) {
            int y0 = title() + d * item() + 1, y1 = title() + (d + 1) * item() - 1;
            if (s.count(0, y0, w, y1, kHighlight) * 2 > w * (y1 - y0)) return d;
        }
        return -1;
    }
    bool shows_menu_with_highlight(int row, phone::Duration deadline = 10s) {
        return wait_screen(
            [&](const Screen& s) {
                return s.at(w - 2, 1) == kTitleBar && highlighted_row(s) == row;
            },
            deadline);
    }
    bool full_screen(Pixel c) {
        return wait_screen([&](const Screen& s) { return s.count(0, 0, w, h, c) == w * h; });
    }
    // Waits until the n-th prompt of the run waits for its key.
    bool prompt(size_t n, phone::Duration deadline = 10s) {
        return phone::wait_until([&] { return app->count_lines("mmitest waite key") >= n; },
                                 deadline);
    }
    std::string file(const char* path) { return root.read_file(path).value_or(""); }
    bool wait_file_size(const char* path, size_t size) {
        return phone::wait_until([&] { return file(path).size() == size; });
    }
};

// The band of text row r (rows counted from 2 under the title bar).
struct Rows {
    const Phone& p;
    int line() const { return std::min(p.w, p.h) / 20 * 13 / 10; }
    int top(int r) const { return p.title() + line() * (r - 2); }
    // The band less its first pixels, where the row above may reach with its descenders.
    int count(const Screen& s, int r, Pixel c) const {
        return s.count_near(0, top(r) + 3, p.w, top(r) + line(), c);
    }
    // The colour of the text in row r: the only one of white, green and red seen there.
    std::string colour(const Screen& s, int r) const {
        std::string out;
        if (count(s, r, kWhite) > 20) out += "white";
        if (count(s, r, kGreen) > 20) out += "green";
        if (count(s, r, kRed) > 20) out += "red";
        return out.empty() ? "none" : out;
    }
};

}  // namespace korvanel_test

// Helpers of the test-case model tests: configurations, a scratch directory and the
// bytes of files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "config.h"
#include "result.h"

namespace model_test {

// A configuration text with one case line for each id 0 to 63 (value 0 unless given).
inline std::string case_lines(const std::map<int, int>& enabled) {
    std::string text = "# cases\n";
    for (int i = 0; i < 64; ++i) {
        auto it = enabled.find(i);
        text += std::to_string(i) + "\t" + std::to_string(it == enabled.end() ? 0 : it->second) +
                "\tcase\n";
    }
    return text;
}

// The same value for every case id 0 to 63.
inline std::map<int, int> every(int value) {
    std::map<int, int> m;
    for (int i = 0; i < 64; ++i) m[i] = value;
    return m;
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch directory, removed at the end.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        std::string tmpl = (std::filesystem::path(::testing::TempDir()) / "model.XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

// Loads a configuration text as the program's case table.
inline void load_config(const std::string& text) {
    ScratchDir dir;
    write_bytes(dir / "PCBA.conf", text);
    parse_config_file((dir / "PCBA.conf").c_str());
}

// Empties both images and selects the phone.
inline void clear_images() {
    g_phone_image = {};
    g_board_image = {};
    pcba_phone = 0;
}

}  // namespace model_test

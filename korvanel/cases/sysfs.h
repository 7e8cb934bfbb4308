// Reading the drivers' sysfs files and showing a test's lines: the helpers the charger,
// storage, OTG and RTC tests share.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "log.h"
#include "ui/ui.h"
#include "util.h"

// Up to `max` bytes of a file, or nothing when it cannot be opened or read.
inline std::optional<std::string> sysfs_read(const char* path, size_t max = 63) {
    UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string text(max, '\0');
    ssize_t n = read(fd.get(), text.data(), max);
    if (n < 0) return std::nullopt;
    text.resize(static_cast<size_t>(n));
    return text;
}

// A file's number (decimal, or hexadecimal after "0x"), or `fallback` when it cannot be read.
inline long sysfs_read_long(const char* path, long fallback = 0) {
    auto text = sysfs_read(path);
    if (!text || text->empty()) return fallback;
    return std::strtol(text->c_str(), nullptr, 0);
}

inline bool sysfs_contains(const char* path, const char* word) {
    auto text = sysfs_read(path);
    return text && text->find(word) != std::string::npos;
}

inline bool path_exists(const char* path) { return access(path, F_OK) == 0; }

// Shows `text` in `colour` at `row` and logs it under the test's name; the next row.
inline int show_logged(const char* func, int row, int colour, const char* text) {
    LOGD("%s: %s\n", func, text);
    ui_set_color(colour);
    return ui_show_text(row, 0, text);
}

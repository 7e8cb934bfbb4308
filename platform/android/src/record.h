// Small helpers shared by the stand-ins of this folder.
#pragma once

#include <cstddef>
#include <string_view>

bool platform_write_all(int fd, const void* data, size_t len);
// Appends `line` and a newline to `path` in one write, creating the file and its
// directory when missing.
bool platform_append_record(const char* path, std::string_view line);

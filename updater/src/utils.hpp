// Small helpers shared by the daemon's modules.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace updater::utils {

// The temporary download directory, emptied at every start.
inline constexpr std::string_view kTempStoragePath = "/data/local/tmp/updater";
std::string temp_storage_path();

// Free bytes for an unprivileged user on the file system of the temporary directory
// (block size times available blocks); 0 when it cannot be queried.
uint64_t available_space();

struct ReadError {
    bool opened;       // false: the file could not be opened at all
    std::string text;  // the system's error text and number
};
// The whole content of a file.
std::expected<std::string, ReadError> read_file(const std::string& path);
// "<strerror> (os error N)".
std::string os_error(int err);

bool valid_utf8(std::string_view text);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);
// A text in double quotation marks with quotation marks, backslashes and control
// characters escaped, as debug output shows strings.
std::string quoted(std::string_view text);

}  // namespace updater::utils

namespace updater::network_utils {
class HttpClient;
}

namespace updater::utils {

struct DownloadError {
    enum class Kind { Request, Http, Io };
    Kind kind;
    std::string text;
};
std::string debug_text(const DownloadError& e);
// Downloads `url` with `client` into the file at `path`; the number of bytes written.
std::expected<uint64_t, DownloadError> download_file(const network_utils::HttpClient& client,
                                                     const std::string& url,
                                                     const std::string& path);

}  // namespace updater::utils

// Downloading a file of an update (a description or an archive) with the HTTP client.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "http_client.hpp"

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

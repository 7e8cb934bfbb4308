#include "download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "logging.hpp"
#include "utils.hpp"

namespace updater::utils {

std::string debug_text(const DownloadError& e) {
    switch (e.kind) {
        case DownloadError::Kind::Request:
            return "Request(" + e.text + ")";
        case DownloadError::Kind::Http:
            return "Http(" + quoted(e.text) + ")";
        case DownloadError::Kind::Io:
            return "Io(" + e.text + ")";
    }
    return {};
}

std::expected<uint64_t, DownloadError> download_file(const network_utils::HttpClient& client,
                                                     const std::string& url,
                                                     const std::string& path) {
    ULOG_DEBUG("updater::utils") << "Downloading " << url << " -> " << path;
    auto response = client.get(url);
    if (!response)
        return std::unexpected(DownloadError{DownloadError::Kind::Request, response.error().text});
    if (response->status < 200 || response->status > 299) {
        char code[8];
        std::snprintf(code, sizeof code, "%03u", response->status);
        return std::unexpected(DownloadError{DownloadError::Kind::Http, code});
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(DownloadError{DownloadError::Kind::Io, os_error(errno)});
    const std::string& body = response->body;
    uint64_t written = 0;
    while (written < body.size()) {
        const size_t chunk = std::min<size_t>(8192, body.size() - written);
        const ssize_t n = ::write(fd, body.data() + written, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(DownloadError{DownloadError::Kind::Request, os_error(err)});
        }
        written += static_cast<uint64_t>(n);
    }
    ::close(fd);
    return written;
}

}  // namespace updater::utils

#include "download.hpp"

#include <cstdio>
#include <optional>

#include "logging.hpp"
#include "utils.hpp"

namespace updater::utils {

namespace {

// Writes a successful response's body, as it arrives, to the file that replaces `path`.
class FileSink : public network_utils::BodySink {
  public:
    explicit FileSink(const std::string& path) : path_(path) {}

    bool start(const network_utils::HttpResponse& head) override {
        if (head.status < 200 || head.status > 299) return false;
        auto file = ReplacingFile::create(path_);
        if (!file) {
            error = DownloadError{DownloadError::Kind::Io, os_error(file.error())};
            return false;
        }
        file_.emplace(std::move(*file));
        return true;
    }

    std::expected<void, std::string> write(std::string_view piece) override {
        if (auto w = file_->write(piece); !w) return std::unexpected(os_error(w.error()));
        written += piece.size();
        return {};
    }

    std::optional<ReplacingFile> file_;
    std::optional<DownloadError> error;
    uint64_t written = 0;

  private:
    const std::string& path_;
};

}  // namespace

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
    // The body goes to a temporary file in chunks as it arrives; only a whole body is
    // synced and renamed to `path`, so a failed or cut download leaves nothing there.
    FileSink sink(path);
    auto response = client.get(url, sink);
    if (!response)
        return std::unexpected(DownloadError{DownloadError::Kind::Request, response.error().text});
    if (sink.error) return std::unexpected(*sink.error);
    if (response->status < 200 || response->status > 299) {
        char code[8];
        std::snprintf(code, sizeof code, "%03u", response->status);
        return std::unexpected(DownloadError{DownloadError::Kind::Http, code});
    }
    if (auto done = sink.file_->commit(); !done)
        return std::unexpected(DownloadError{DownloadError::Kind::Io, os_error(done.error())});
    return sink.written;
}

}  // namespace updater::utils

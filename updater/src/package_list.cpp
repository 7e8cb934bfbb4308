/*
 * Fetches a TOML table of name and version strings over HTTP into a list of pairs, and separately
 * replaces a file on disk with new text. A download goes through request, entity tag check, text
 * conversion and parsing, and the first step that fails or finds nothing new ends it with a
 * PackageListError. The two jobs share no state, so either can be called without the other.
 */
#include "package_list.hpp"

#include <fcntl.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <cerrno>

#include "http_client.hpp"
#include "logging.hpp"
#include "toml_text.hpp"
#include "utils.hpp"

namespace updater::package_list {

namespace {
constexpr const char* kTarget = "updater::package_list";

// Accepts space through tilde, so DEL and non-ASCII bytes fail. An empty string passes, which is
// why the caller tests for emptiness itself.
bool visible_ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}
}  // namespace

std::string debug_text(const PackageListError& e) {
    switch (e.kind) {
        case PackageListError::Kind::Unchanged:
            return "Unchanged";
        case PackageListError::Kind::Request:
            return "Request(" + e.text + ")";
        case PackageListError::Kind::Toml:
            return "Toml(" + utils::quoted(e.text) + ")";
    }
    return {};
}

std::expected<PackageList, PackageListError> download_package_list(const std::string& url,
                                                                   const std::string& remembered) {
    using Kind = PackageListError::Kind;
    auto client = network_utils::HttpClient::build();
    if (!client) return std::unexpected(PackageListError{Kind::Request, client.error().text});
    auto response = client->get(url);
    if (!response) return std::unexpected(PackageListError{Kind::Request, response.error().text});
    PackageList list;
    if (auto it = response->headers.find("etag");
        it != response->headers.end() && visible_ascii(it->second))
        list.etag = it->second;
    // Without the emptiness test, a response lacking a usable tag would equal an empty
    // `remembered` and a first download would be reported as Unchanged. The request is already
    // done here, so a match saves only the parsing.
    if (!list.etag.empty() && list.etag == remembered)
        return std::unexpected(PackageListError{Kind::Unchanged, {}});
    const std::string text = utils::lossy_utf8(response->body);
    // Stays empty on success; both a syntax error and a wrongly typed value fill it, so one test
    // after the parsing covers both. An empty document is therefore a valid, empty list.
    std::string message;
    try {
        toml::table t = toml::parse(text);
        for (auto&& [key, value] : t) {
            if (!value.is_string()) {
                message =
                    "invalid type for key `" + std::string(key.str()) + "`: expected a string";
                // One bad value rejects the whole list: with a = "1.0.0" and b = 2, the pair for
                // `a` is dropped and the error names `b`.
                break;
            }
            list.packages.emplace_back(std::string(key.str()), value.as_string()->get());
        }
    } catch (const toml::parse_error& e) {
        message = toml_error_text(e);
    }
    if (!message.empty()) {
        ULOG_ERROR(kTarget) << "Failure decoding toml document: " << message;
        return std::unexpected(PackageListError{Kind::Toml, message});
    }
    return list;
}

bool store_description(const std::string& path, const std::string& text) {
    auto file = utils::ReplacingFile::create(path);
    if (!file) {
        ULOG_ERROR(kTarget) << "Failed to create file " << path << ": "
                            << utils::os_error(file.error());
        return false;
    }
    auto written = file->write(text);
    // The commit runs only after a complete write, so a partial text never replaces the existing
    // file. Its result overwrites `written`, letting the test below handle either failure.
    if (written) written = file->commit();
    if (!written) {
        ULOG_ERROR(kTarget) << "Failed to write file " << path << ": "
                            << utils::os_error(written.error());
        return false;
    }
    return true;
}

}  // namespace updater::package_list

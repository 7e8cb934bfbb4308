// The update server's package list and the storing of descriptions.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace updater::package_list {

struct PackageList {
    std::vector<std::pair<std::string, std::string>> packages;  // (name, version text)
    std::string etag;
};

struct PackageListError {
    enum class Kind { Unchanged, Request, Toml };
    Kind kind;
    std::string text;
};
std::string debug_text(const PackageListError& e);

// Downloads the list at `url`; `Unchanged` when its entity tag equals `remembered`.
std::expected<PackageList, PackageListError> download_package_list(const std::string& url,
                                                                   const std::string& remembered);

// Writes a description's `text` to `path` through a temporary file renamed into place, so
// that a failed write never destroys the good copy; logs and gives false on failure.
bool store_description(const std::string& path, const std::string& text);

}  // namespace updater::package_list

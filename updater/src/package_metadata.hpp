// One package description: a TOML file per package and version.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "semver.hpp"

namespace updater::package_metadata {

struct PackageDependency {
    std::string package_name;
    semver::VersionReq version;
};

struct PackageMetadata {
    std::string name;
    std::optional<std::string> description;
    semver::Version version;
    uint32_t download_size = 0;
    uint32_t disk_size = 0;
    std::map<std::string, semver::VersionReq> dependencies;
    std::vector<std::string> files;
    std::optional<std::string> service;

    // Descriptions are the same package when their names are equal.
    bool operator==(const PackageMetadata& other) const { return name == other.name; }
    // name "-" canonical version: the stem of the description's and the archive's files
    std::string stem() const;
    // stem ".toml"
    std::string file_name() const;
};

// name "-" version, as the update server and the set directories name a package's files.
std::string package_stem(std::string_view name, std::string_view version);

// Every failure is logged here; callers only skip the description.
std::optional<PackageMetadata> parse_package_metadata(std::string_view text);
std::optional<PackageMetadata> read_package_metadata(const std::string& path);

}  // namespace updater::package_metadata

// The descriptions of one directory, their dependency graph and update plans.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "package_metadata.hpp"

namespace updater::package_set {

using package_metadata::PackageMetadata;

class PackageSet {
  public:
    bool contains(std::string_view name) const { return packages_.contains(std::string(name)); }
    const PackageMetadata* get(std::string_view name) const;
    size_t size() const { return packages_.size(); }
    auto begin() const { return packages_.begin(); }
    auto end() const { return packages_.end(); }
    void insert(PackageMetadata m) {
        auto n = m.name;
        packages_.insert_or_assign(std::move(n), std::move(m));
    }
    void erase(std::string_view name) { packages_.erase(std::string(name)); }

  private:
    std::unordered_map<std::string, PackageMetadata> packages_;
};

// Fails with the I/O error text ("NoSuchPath" when `dir` does not exist).
std::expected<PackageSet, std::string> load_package_set(const std::string& dir);

// (name, canonical version text) for each package, in the set's order.
std::vector<std::pair<std::string, std::string>> name_version_pair(const PackageSet& set);

struct Update {
    PackageMetadata from;
    PackageMetadata to;
};
struct Add {
    PackageMetadata package;
};
struct Remove {
    PackageMetadata package;
};
using Operation = std::variant<Update, Add, Remove>;

struct PackageSetError {
    enum class Kind { NoSuchPackage, IncompatibleVersions, CycleDetected };
    Kind kind;
    std::string name;
    semver::Version installed;
    semver::Version available;
};
std::string debug_text(const PackageSetError& e);

enum class GraphError { NoSuchNode, CycleDetected };
std::string debug_text(GraphError e);

// Nodes borrowed from one set, in registration order; edges point at dependencies.
class DependencyGraph {
  public:
    size_t add_node(const PackageMetadata& m);
    void add_edge(size_t from, size_t to);
    std::optional<size_t> find(std::string_view name) const;
    // Every package reachable from `root`, each after its dependencies, `root` last.
    // A cycle is an error.
    std::expected<std::vector<const PackageMetadata*>, GraphError> walk(
        std::string_view root) const;

  private:
    std::vector<const PackageMetadata*> nodes_;
    std::vector<std::vector<size_t>> edges_;
    std::unordered_map<std::string_view, size_t> index_;  // node by name
};

// With `root_as_node`, the set's package `root_name` is a node even without edges.
DependencyGraph build_dependency_graph(const PackageSet& set, std::string_view root_name = {});

std::expected<std::vector<Operation>, PackageSetError> compute_operations(
    const PackageSet& installed, std::string_view root, const PackageSet& available);

enum class MatchError { VersionMismatch, NoPackage };
std::string debug_text(MatchError e);
std::expected<const PackageMetadata*, MatchError> match_package(const PackageSet& set,
                                                                std::string_view name,
                                                                const semver::VersionReq& req);

struct PackageInfo {
    std::string name;
    std::optional<std::string> description;
    std::string version;
    uint32_t download_size = 0;
    uint32_t disk_size = 0;
};
PackageInfo package_status_entry(const PackageMetadata& m);

}  // namespace updater::package_set

/*
 * Loads a directory of package descriptions into a set with one version per name, and plans how to
 * bring an installed root package and its dependencies to the state found in another set. A plan
 * comes from two dependency graphs, one per set, both walked from the same root; the walks are
 * merged by package name and turned into adds, updates and removals. Graphs and lookups hand out
 * pointers into the sets, so a set must stay alive and unchanged while they are in use, whereas a
 * finished plan holds copies. Loading also changes the disk: it deletes the file of a superseded
 * version.
 */
#include "package_set.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "logging.hpp"
#include "utils.hpp"

namespace updater::package_set {

namespace {
constexpr const char* kTarget = "updater::package_set";

std::string last_component(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

// The result points into the map and stays valid until that entry is erased; adding other packages
// does not move it. The key is copied to a std::string because the map's default hash takes no
// string_view.
const PackageMetadata* PackageSet::get(std::string_view name) const {
    auto it = packages_.find(std::string(name));
    return it == packages_.end() ? nullptr : &it->second;
}

std::expected<PackageSet, std::string> load_package_set(const std::string& dir) {
    struct stat st {};
    // Only a missing path gets this fixed text. Another stat failure falls through to opendir,
    // whose own errno is then reported.
    if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT)
        return std::unexpected(std::string("NoSuchPath"));
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return std::unexpected(utils::os_error(errno));
    // The names are collected and the directory closed first, because the loop further down may
    // delete files from this same directory.
    std::vector<std::string> entries;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        entries.push_back(dir + "/" + n);
    }
    ::closedir(d);

    PackageSet set;
    for (const auto& path : entries) {
        auto m = package_metadata::read_package_metadata(path);
        // An entry that yields no metadata is passed over, so one bad file does not fail the whole
        // load.
        if (!m) continue;
        const std::string expected = m->file_name();
        const std::string got = last_component(path);
        // readdir promises no order, so either version may come first. With 1.2.0 held, 1.3.0 goes
        // on to replace it; with 1.3.0 held, 1.2.0 is skipped, as is an equal version, and the
        // skipped file stays on disk.
        if (const PackageMetadata* held = set.get(m->name)) {
            if (!(held->version < m->version)) {
                ULOG_ERROR(kTarget)
                    << "Can't add two packages for " << m->name << ", skipping " << path;
                continue;
            }
            // Only a description that is taken itself replaces (and deletes) the held one.
            if (expected == got) {
                // This path must be built before the erase below, which destroys what held points
                // to. The held package passed the file name check when it was inserted, so
                // file_name() is its real name on disk. A failed unlink is only logged: the newer
                // version still takes over in memory.
                const std::string old = dir + "/" + held->file_name();
                if (::unlink(old.c_str()) != 0)
                    ULOG_ERROR(kTarget)
                        << "Failed to remove file at " << old << " : " << utils::os_error(errno);
                set.erase(m->name);
            }
        }
        if (expected != got) {
            ULOG_ERROR(kTarget) << "Invalid file name: expected " << m->stem() << " but got "
                                << got;
            continue;
        }
        set.insert(std::move(*m));
    }
    return set;
}

std::vector<std::pair<std::string, std::string>> name_version_pair(const PackageSet& set) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, m] : set) out.emplace_back(name, m.version.to_string());
    return out;
}

std::string debug_text(const PackageSetError& e) {
    // Only an incompatible version carries a name and two versions; the other kinds leave those
    // fields empty and print their bare name.
    switch (e.kind) {
        case PackageSetError::Kind::NoSuchPackage:
            return "NoSuchPackage";
        case PackageSetError::Kind::CycleDetected:
            return "CycleDetected";
        case PackageSetError::Kind::IncompatibleVersions:
            return "IncompatibleVersions((\"" + e.name + "\", " + e.installed.debug() + ", " +
                   e.available.debug() + "))";
    }
    return {};
}

std::string debug_text(GraphError e) {
    return e == GraphError::NoSuchNode ? "NoSuchNode" : "CycleDetected";
}

std::string debug_text(MatchError e) {
    return e == MatchError::NoPackage ? "NoPackage" : "VersionMismatch";
}

// Adding a name twice returns the first index. nodes_ and edges_ grow together, so one index
// serves both. The index_ key is a view of m.name, so m has to outlive the graph.
size_t DependencyGraph::add_node(const PackageMetadata& m) {
    if (auto i = find(m.name)) return *i;
    nodes_.push_back(&m);
    edges_.emplace_back();
    index_.emplace(m.name, nodes_.size() - 1);
    return nodes_.size() - 1;
}

void DependencyGraph::add_edge(size_t from, size_t to) {
    auto& e = edges_[from];
    if (std::find(e.begin(), e.end(), to) == e.end()) e.push_back(to);
}

std::optional<size_t> DependencyGraph::find(std::string_view name) const {
    auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

// An explicit stack replaces recursion, so a long dependency chain cannot exhaust the call stack.
// Each stack entry holds a node and the position of its next edge to follow. If A needs B and C,
// and B needs C, the result is C, B, A.
std::expected<std::vector<const PackageMetadata*>, GraphError> DependencyGraph::walk(
    std::string_view root) const {
    auto r = find(root);
    if (!r) return std::unexpected(GraphError::NoSuchNode);
    enum Mark : uint8_t { New, OnPath, Done };
    std::vector<Mark> mark(nodes_.size(), New);
    std::vector<const PackageMetadata*> out;
    // Depth-first, each package after its dependencies; the stack is the current path.
    std::vector<std::pair<size_t, size_t>> stack{{*r, 0}};
    mark[*r] = OnPath;
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next < edges_[node].size()) {
            // The position is advanced before the push below, since emplace_back may reallocate
            // the stack and leave node and next dangling.
            const size_t dep = edges_[node][next++];
            // Meeting a node that is still on the path closes a cycle, and a package that depends
            // on itself counts too. A node marked Done is a shared dependency already in the
            // output, so it is not visited again.
            if (mark[dep] == OnPath) return std::unexpected(GraphError::CycleDetected);
            if (mark[dep] == New) {
                mark[dep] = OnPath;
                stack.emplace_back(dep, 0);
            }
        } else {
            mark[node] = Done;
            out.push_back(nodes_[node]);
            stack.pop_back();
        }
    }
    return out;
}

DependencyGraph build_dependency_graph(const PackageSet& set, std::string_view root_name) {
    DependencyGraph g;
    // The loop below registers only packages that take part in a dependency. Without this step a
    // root with no dependencies and no dependents would be missing, and walk would return
    // NoSuchNode instead of the root alone.
    if (const PackageMetadata* root = set.get(root_name); root != nullptr && !root_name.empty())
        g.add_node(*root);
    for (const auto& [name, p] : set) {
        for (const auto& [dep, req] : p.dependencies) {
            const PackageMetadata* d = set.get(dep);
            // An unmet dependency is logged and gets no edge, so the walk goes on without it.
            if (d == nullptr) {
                ULOG_ERROR(kTarget)
                    << "Unmet dependency: can't find " << dep << " needed by " << p.name;
                continue;
            }
            const size_t from = g.add_node(p);
            const size_t to = g.add_node(*d);
            g.add_edge(from, to);
        }
    }
    return g;
}

std::expected<std::vector<Operation>, PackageSetError> compute_operations(
    const PackageSet& installed, std::string_view root, const PackageSet& available) {
    if (!available.contains(root))
        return std::unexpected(PackageSetError{PackageSetError::Kind::NoSuchPackage, {}, {}, {}});
    const DependencyGraph installed_graph = build_dependency_graph(installed, root);
    const DependencyGraph available_graph = build_dependency_graph(available, root);

    struct Pair {
        const PackageMetadata* installed = nullptr;
        const PackageMetadata* available = nullptr;
    };
    // Entries in walk order: the installed closure first, then what the target adds.
    std::vector<std::string> order;
    std::map<std::string, Pair> table;
    auto cycle = [] {
        return std::unexpected(PackageSetError{PackageSetError::Kind::CycleDetected, {}, {}, {}});
    };

    if (installed.contains(root)) {
        auto walk = installed_graph.walk(root);
        if (!walk) {
            if (walk.error() == GraphError::CycleDetected) return cycle();
            ULOG_ERROR(kTarget) << "No dependencies in current graph - "
                                << debug_text(walk.error());
        } else {
            // Everything reachable from the installed root enters the table without a target side;
            // what the second walk does not fill in becomes a removal.
            for (const PackageMetadata* p : *walk) {
                if (table.emplace(p->name, Pair{p, nullptr}).second) order.push_back(p->name);
            }
        }
    }
    std::vector<std::string> target_order;
    auto walk = available_graph.walk(root);
    if (!walk) {
        if (walk.error() == GraphError::CycleDetected) return cycle();
        ULOG_ERROR(kTarget) << "No dependencies in target graph - " << debug_text(walk.error());
    } else {
        for (const PackageMetadata* a : *walk) {
            // The lookup covers the whole installed set, not just the root's closure. A package
            // installed for another reason is therefore compared by version instead of being added
            // a second time.
            auto [it, fresh] = table.emplace(a->name, Pair{installed.get(a->name), a});
            if (!fresh) it->second.available = a;
            target_order.push_back(a->name);
        }
    }

    // Additions and updates in the target's walk order (dependencies first), then the
    // removals, dependents before what they depended on.
    std::vector<Operation> ops;
    for (const auto& name : target_order) {
        const Pair& p = table.at(name);
        if (p.installed == nullptr) {
            ops.emplace_back(Add{*p.available});
        } else if (p.installed->version.major != p.available->version.major) {
            return std::unexpected(PackageSetError{PackageSetError::Kind::IncompatibleVersions,
                                                   name, p.installed->version,
                                                   p.available->version});
        } else if (p.available->version > p.installed->version) {
            ops.emplace_back(Update{*p.installed, *p.available});
        }
    }
    // order holds names from the installed walk only, so installed packages outside the root's
    // closure are left alone, and p.installed is set for each entry.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const Pair& p = table.at(*it);
        if (p.available == nullptr) ops.emplace_back(Remove{*p.installed});
    }
    return ops;
}

// Tells a missing package from one whose version does not fit. The pointer returned on success is
// borrowed from the set.
std::expected<const PackageMetadata*, MatchError> match_package(const PackageSet& set,
                                                                std::string_view name,
                                                                const semver::VersionReq& req) {
    const PackageMetadata* m = set.get(name);
    if (m == nullptr) return std::unexpected(MatchError::NoPackage);
    if (req.matches(m->version)) return m;
    return std::unexpected(MatchError::VersionMismatch);
}

PackageInfo package_status_entry(const PackageMetadata& m) {
    return PackageInfo{m.name, m.description, m.version.to_string(), m.download_size, m.disk_size};
}

}  // namespace updater::package_set

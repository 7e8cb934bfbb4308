// Package descriptions and the plan: the input holds descriptions separated by lines
// "---"; each that reads goes into the installed set (even places) or the available set
// (odd places), then the dependency graphs, the update plan from "root" and matches.
#include <string>
#include <string_view>

#include "package_metadata.hpp"
#include "package_set.hpp"
#include "semver.hpp"
#include "utils.hpp"

using namespace updater;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    package_set::PackageSet sets[2];
    size_t place = 0;
    for (size_t at = 0; at <= text.size(); ++place) {
        size_t end = text.find("\n---\n", at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(at, end - at);
        at = end + 5;
        if (!utils::valid_utf8(part)) continue;
        if (auto m = package_metadata::parse_package_metadata(part)) {
            (void)m->stem();
            (void)m->file_name();
            sets[place % 2].insert(std::move(*m));
        }
    }
    for (const auto& set : sets) {
        (void)package_set::build_dependency_graph(set, "root");
        (void)package_set::name_version_pair(set);
        for (const auto& [name, m] : set) {
            (void)package_set::package_status_entry(m);
            for (const auto& [dep, req] : m.dependencies)
                (void)package_set::match_package(sets[0], dep, req);
        }
    }
    (void)package_set::compute_operations(sets[0], "root", sets[1]);
    return 0;
}

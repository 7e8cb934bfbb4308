// Installing a package from a downloaded archive (the input, as the zip file): extraction
// under a scratch root. The oracle fails when anything was written outside the root, or
// when a link under the root resolves outside it.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "config.hpp"
#include "operation.hpp"
#include "package_metadata.hpp"
#include "semver.hpp"

using namespace updater;
namespace fs = std::filesystem;

namespace {

const fs::path kBase = "/tmp/archive";
const fs::path kRoot = kBase / "root/a/b";
const fs::path kTemp = kBase / "temp";
const fs::path kRunning = kBase / "running";
config::Config g_config;
package_metadata::PackageMetadata g_package;
std::set<fs::path> g_outside;  // what stands outside the scratch tree before the run

std::set<fs::path> listing(const fs::path& dir) {
    std::set<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path());
    return out;
}

std::set<fs::path> outside() {
    std::set<fs::path> all;
    for (const char* dir : {"/", "/tmp", "/data", "/system"}) all.merge(listing(dir));
    return all;
}

bool under(const fs::path& path, const fs::path& dir) {
    const auto rel = path.lexically_normal().lexically_relative(dir);
    return !rel.empty() && *rel.begin() != "..";
}

void check_tree() {
    std::error_code ec;
    const fs::path root = fs::canonical(kRoot, ec);
    for (auto it = fs::recursive_directory_iterator(kBase, fs::directory_options::none, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path p = it->path();
        if (!under(p, kRoot) && !under(p, kTemp) && !under(p, kRunning) && p != kBase / "root" &&
            p != kBase / "root/a" && p != kRoot)
            __builtin_trap();  // written beside the root
        if (it->is_symlink(ec)) {
            const fs::path target = fs::read_symlink(p, ec);
            const fs::path lexical = target.is_absolute() ? target : p.parent_path() / target;
            if (!under(lexical, kRoot) || !under(fs::weakly_canonical(p, ec), root))
                __builtin_trap();  // a link under the root that leads out of it
        }
    }
    if (outside() != g_outside) __builtin_trap();  // written elsewhere on the phone
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fs::create_directories(kRoot);
    fs::create_directories(kTemp);
    fs::create_directories(kRunning / "installed");
    fs::create_directories(kRunning / "available");
    g_package.name = "pkg";
    g_package.version = *semver::Version::parse("1.0.0");
    std::ofstream(kRunning / "available" / g_package.file_name())
        << "name = \"pkg\"\nversion = \"1.0.0\"\ndownload_size = 0\ndisk_size = 0\n";
    g_config.root_path = kRoot;
    g_config.running_path = kRunning;
    g_config.factory_path = kBase / "factory";
    g_outside = outside();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string archive = operation::archive_path(kTemp, g_package);
    std::ofstream(archive, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    operation::apply_install(g_config, g_package, kTemp);
    check_tree();
    std::error_code ec;
    fs::remove_all(kBase / "root", ec);
    fs::create_directories(kRoot, ec);
    fs::remove(kRunning / "installed" / g_package.file_name(), ec);
    return 0;
}

// Prints the time to load an installed and an available set of N descriptions each from
// their directories and compute the update plan of their root, for N = 5,000 and 10,000.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "logging.hpp"
#include "package_set.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A tree of packages under "root": p<i> depends on p<2i+1> and p<2i+2>.
void write_set(const fs::path& dir, size_t n, int minor) {
    fs::create_directories(dir);
    for (size_t i = 0; i < n; ++i) {
        const std::string name = i == 0 ? "root" : "p" + std::to_string(i);
        // The patch number cycles through 0 to 6. With minor 0 for the installed set and 1 for the
        // available one, p8 is 1.0.1 installed and 1.1.1 available, so every package has a newer
        // version that still satisfies ^1.0.
        const std::string version = "1." + std::to_string(minor) + "." + std::to_string(i % 7);
        std::ofstream out(dir / (name + "-" + version + ".toml"));
        out << "name = \"" << name << "\"\nversion = \"" << version
            << "\"\ndescription = \"package " << i
            << "\"\ndownload_size = 1000\ndisk_size = 2000\nfiles = [\"usr/" << name << "\"]\n";
        // Leaves get no dependencies table. With n = 5,000 the last package with a dependency is
        // p2499, which names p4999 and drops p5000 as out of range; p2500 and later are leaves.
        if (2 * i + 1 < n || 2 * i + 2 < n) {
            out << "[dependencies]\n";
            for (size_t d : {2 * i + 1, 2 * i + 2})
                if (d < n) out << "p" << d << " = \"^1.0\"\n";
        }
    }
}

}  // namespace

int main() {
    updater::logging::install(updater::logging::Level::Off);
    const fs::path base =
        fs::temp_directory_path() / ("updater-package-bench-" + std::to_string(::getpid()));
    double per_package[2] = {};
    int k = 0;
    for (size_t n : {5000, 10000}) {
        // Removing the previous size's files and writing the new ones both happen before the clock
        // starts.
        fs::remove_all(base);
        write_set(base / "installed", n, 0);
        write_set(base / "available", n, 1);
        const auto start = Clock::now();
        auto installed = updater::package_set::load_package_set((base / "installed").string());
        auto available = updater::package_set::load_package_set((base / "available").string());
        const auto loaded = Clock::now();
        auto ops = updater::package_set::compute_operations(*installed, "root", *available);
        const auto planned = Clock::now();
        const double load_s = std::chrono::duration<double>(loaded - start).count();
        const double plan_s = std::chrono::duration<double>(planned - loaded).count();
        // A plan that fails is shown as 0 operations.
        std::printf(
            "%5zu descriptions per set: load both %.3f s, plan %.4f s (%zu operations), total %.3f "
            "s\n",
            n, load_s, plan_s, ops ? ops->size() : 0, load_s + plan_s);
        // Dividing by n makes the two sizes comparable: if doubling n doubles the time the final
        // ratio is 1, and if it quadruples the time the ratio is 2.
        per_package[k++] = (load_s + plan_s) / double(n);
    }
    std::printf("cost per description, 10,000 vs 5,000: ratio %.2f (about 1 when linear)\n",
                per_package[1] / per_package[0]);
    fs::remove_all(base);
    return 0;
}

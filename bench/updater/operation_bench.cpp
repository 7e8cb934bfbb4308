// Installing a 100 MB archive of 5,000 entries next to `unzip` of the same archive, in the
// same run; prints both times and their ratio.
#include <spawn.h>
#include <sys/wait.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "config.hpp"
#include "operation.hpp"
#include "package_metadata.hpp"

// Each of the three rounds times apply_install, then unzip, then an apply_operation call with an
// Update, all working from the one archive that make_archive writes before the loop. The smallest
// time of each kind is kept, and both installer times are printed as ratios to unzip's. Every
// round has its own root and unzip folder, removed at its end, while the folder of descriptions
// stays for all rounds. The update runs in the root the install has just filled, so the steps of a
// round cannot be reordered. environ passes this process's environment on to unzip.
extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr int kEntries = 5000;
constexpr size_t kEntrySize = 20 * 1024;  // 5,000 x 20 KiB = 100 MB of content

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool make_archive(const std::string& path) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    // The fixed seed makes the archive's contents the same on every run, so separate runs measure
    // the same work.
    std::mt19937 rng(7);
    // libzip does not copy these buffers and reads them only in zip_close, so all of them must
    // stay alive and unmoved until then. The vector gets its full size up front for that reason.
    std::vector<std::string> contents(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        auto& c = contents[i];
        c.resize(kEntrySize);
        // Half random, half text: compresses to about half, like binaries and resources.
        for (size_t j = 0; j < kEntrySize; ++j)
            c[j] = j % 2 ? static_cast<char>(rng()) : static_cast<char>('a' + j % 26);
        // A hundred files share a folder, so entry 250 becomes dir2/file250 and the 5,000 entries
        // fill 50 folders.
        const std::string name = "dir" + std::to_string(i / 100) + "/file" + std::to_string(i);
        zip_source_t* src = zip_source_buffer(z, c.data(), c.size(), 0);
        const zip_int64_t idx = zip_file_add(z, name.c_str(), src, 0);
        if (idx < 0) return false;
        // The upper 16 bits of the external attributes hold the Unix mode, here a regular file
        // with permissions 0644.
        zip_file_set_external_attributes(z, idx, 0, ZIP_OPSYS_UNIX, 0100644u << 16);
    }
    // The entries are compressed and written only here, so a full disk or a write error shows up
    // in this result.
    return zip_close(z) == 0;
}

bool run_unzip(const std::string& archive, const std::string& dir) {
    std::string a = archive, d = dir;
    // With -o unzip overwrites without asking, so it cannot stop at a prompt. The arguments are
    // arrays and string copies because argv takes pointers to non-const characters.
    char p0[] = "unzip", p1[] = "-qq", p2[] = "-o", p3[] = "-d";
    char* argv[] = {p0, p1, p2, a.data(), p3, d.data(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "unzip", nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // An unzip ended by a signal counts as a failure, just like a non-zero exit status.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
    const fs::path base =
        fs::temp_directory_path() / ("updater-op-bench-" + std::to_string(getpid()));
    fs::create_directories(base / "tmp");
    fs::create_directories(base / "running/installed");
    fs::create_directories(base / "running/available");
    const std::string text =
        "name = \"big\"\nversion = \"1.0.0\"\ndownload_size = 1\ndisk_size = 1\n";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(base / "running/available/big-1.0.0.toml") << text;
    auto package = updater::package_metadata::parse_package_metadata(text);
    const std::string archive = (base / "tmp/big-1.0.0.zip").string();
    if (!package || !make_archive(archive)) {
        std::fprintf(stderr, "cannot make the archive\n");
        return 1;
    }
    updater::config::Config config;
    config.running_path = (base / "running").string();

    const std::string old_text =
        "name = \"big\"\nversion = \"0.9.0\"\ndownload_size = 1\ndisk_size = 1\n";
    auto old_package = updater::package_metadata::parse_package_metadata(old_text);
    if (!old_package) return 1;

    // The starting values lie far above any real time, so the first round always replaces them.
    double best_apply = 1e9, best_unzip = 1e9, best_update = 1e9;
    for (int round = 0; round < 3; ++round) {
        config.root_path = (base / ("root" + std::to_string(round))).string();
        auto t0 = std::chrono::steady_clock::now();
        if (!updater::operation::apply_install(config, *package, (base / "tmp").string())) return 1;
        best_apply = std::min(best_apply, seconds_since(t0));
        t0 = std::chrono::steady_clock::now();
        if (!run_unzip(archive, (base / ("unzip" + std::to_string(round))).string())) {
            std::fprintf(stderr, "unzip failed\n");
            return 1;
        }
        best_unzip = std::min(best_unzip, seconds_since(t0));
        // An update reads the new archive through once more before removing the old version.
        std::ofstream(base / "running/installed/big-0.9.0.toml") << old_text;
        t0 = std::chrono::steady_clock::now();
        if (!updater::operation::apply_operation(
                config, updater::package_set::Update{*old_package, *package},
                (base / "tmp").string()))
            return 1;
        best_update = std::min(best_update, seconds_since(t0));
        // Clearing up comes after the last clock reading, so it is not timed, and the disk holds
        // the output of one round at a time.
        fs::remove_all(config.root_path);
        fs::remove_all(base / ("unzip" + std::to_string(round)));
    }
    std::printf("apply_install: %.3f s  unzip: %.3f s  ratio: %.2f (target <= 1.30)\n", best_apply,
                best_unzip, best_apply / best_unzip);
    std::printf("update (check, remove, install): %.3f s  ratio to unzip: %.2f\n", best_update,
                best_update / best_unzip);
    fs::remove_all(base);
    return 0;
}

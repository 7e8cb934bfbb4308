// Writes 256 MB of log lines through an entry's 64 KB buffered log file with the size check
// and rotation after every write, as the capture threads do, and copies the same bytes
// with cat into one file of the same file system; prints both rates and their ratio.
//   wemb_writer_bench [DIR] [MB]   (default: /tmp, 256)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "wemb.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string make_lines(size_t bytes) {
    std::string out;
    out.reserve(bytes + 256);
    for (size_t i = 0; out.size() < bytes; ++i)
        out += "12-26 10:00:00.123 <6>[ " + std::to_string(i) +
               "] wlan: scan done, 12 results, best rssi -51 on channel 6\n";
    out.resize(bytes);
    return out;
}

double run_cat(const fs::path& source, const fs::path& dest) {
    posix_spawn_file_actions_t a;
    posix_spawn_file_actions_init(&a);
    posix_spawn_file_actions_addopen(&a, 1, dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char* argv[] = {"cat", source.c_str(), nullptr};
    const auto t = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "cat", &a, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    int status;
    waitpid(pid, &status, 0);
    const double s = seconds_since(t);
    posix_spawn_file_actions_destroy(&a);
    return s;
}

// Writes `data` through an entry's log file in kernel-read pieces; seconds.
double run_writer(const std::string& data) {
    config_entry entry;
    entry.name = entry.base_name = "kernel";
    entry.folder = "kernel";
    const auto t = Clock::now();
    gen_outfd(&entry);
    // The external limit applies off "/data/wemb"; the run passes it once, so one rotation
    // happens on the way.
    entry.bytes_written = kExternalLogSize - static_cast<long long>(data.size()) / 2;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t n = std::min<size_t>(5120, data.size() - pos);
        const size_t nl = data.rfind('\n', pos + n - 1);
        if (nl != std::string::npos && nl >= pos) n = nl + 1 - pos;
        if (std::fwrite(data.data() + pos, 1, n, entry.fp) != n) std::exit(1);
        entry.bytes_written += static_cast<long long>(n);
        check_logfile_size(&entry);
        pos += n;
    }
    close_stream(&entry);
    return seconds_since(t);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? argv[1] : "/tmp";
    const size_t mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
    const fs::path dir = base / ("wemb-bench." + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string data = make_lines(mb << 20);
    const fs::path source = dir / "source.txt";
    {
        FILE* f = std::fopen(source.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }

    const std::string root = (dir / "logs").string();
    current_log_path = root.c_str();
    // Each side runs three times, alternating; the best time of each counts, so that a
    // passing load on the machine does not decide the ratio.
    double writer = 1e9, cat = 1e9;
    for (int round = 0; round < 3; ++round) {
        fs::remove_all(root);
        std::snprintf(log_dir_name, sizeof log_dir_name, "2026-12-26-10-00-%02d", round);
        fs::create_directories(fs::path(root) / log_dir_name);
        writer = std::min(writer, run_writer(data));
        cat = std::min(cat, run_cat(source, dir / "cat.out"));
    }

    const double writer_mbs = static_cast<double>(mb) / writer;
    const double cat_mbs = static_cast<double>(mb) / cat;
    std::printf("writer %.1f MB/s, cat %.1f MB/s, ratio %.2f (target 0.80)\n", writer_mbs, cat_mbs,
                writer_mbs / cat_mbs);
    fs::remove_all(dir);
    return 0;
}

// A phone with the fake update server serving /data/server, and runs of the download
// probe (download_probe.cpp) inside it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "phone/sandbox.hpp"
#include "update_server.hpp"

namespace updater_test {

// The outcome of one finished probe process. A run that timed out or printed no result line has
// none.
struct ProbeRun {
    std::string result;  // after "result "
    long peak_growth_kb = 0;
    // Wall-clock time of the whole process, including its start in the sandbox, not of the
    // transfer alone.
    double seconds = 0;
};

class DownloadRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // The HTTP client's build needs a trust store.
        ASSERT_TRUE(make_server_certificate(root));
        install_fake_server(root);
        std::filesystem::create_directories(root.host("/data/server"));
    }
    // A file of `size` bytes of a repeating 251-byte pattern.
    void serve_pattern(const std::string& name, uint64_t size) {
        std::string block;
        // 251 does not divide 65536, as 261 repeats leave 25 bytes over, so the pattern starts
        // again at each block boundary.
        for (int i = 0; i < 65536; ++i) block += static_cast<char>(i % 251);
        std::ofstream out(root.host("/data/server/" + name), std::ios::binary);
        for (uint64_t left = size; left > 0;) {
            // The last piece may be shorter: a size of 100000 is written as 65536 and then 34464
            // bytes.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
            out.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
    // Must run before `url` or `download` is used with a server path, since the port is learnt
    // from the running server. A failed assertion leaves just this function, so callers need
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void start_server() {
        server = std::make_unique<phone::Process>(
            root,
            std::vector<std::string>{"/usr/bin/python3", "/data/fake_server.py", "/data/server"});
        auto listening = listening_port(*server);
        ASSERT_TRUE(listening);
        port = *listening;
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + port + path; }
    // Runs the probe on `url` (or the server's `path`) into the phone's `out`.
    std::optional<ProbeRun> download(const std::string& path, const std::string& out,
                                     const std::optional<std::string>& full_url = std::nullopt,
                                     phone::Duration deadline = std::chrono::seconds(120)) {
        std::filesystem::create_directories(root.host(out).parent_path());
        const std::string target = full_url.value_or(url(path));
        const auto start = std::chrono::steady_clock::now();
        phone::Process probe(root,
                             {phone::program("updater_download_probe").string(), target, out});
        // Past the deadline there is no result to read, and callers see an empty optional rather
        // than a partial run.
        if (!probe.wait_exit(deadline)) return std::nullopt;
        ProbeRun run;
        run.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bool got = false;
        for (const auto& line : probe.out_lines()) {
            if (line.starts_with("result ")) {
                run.result = line.substr(7);
                got = true;
            } else if (line.starts_with("peak-growth-kb ")) {
                run.peak_growth_kb = std::stol(line.substr(15));
            }
        }
        // The URL stands as "URL" in the result, so that cases can be written ahead.
        for (size_t at; (at = run.result.find(target)) != std::string::npos;)
            run.result.replace(at, target.size(), "URL");
        // A probe that ended without its result line, for example by crashing, counts as no run;
        // the exit status is not looked at.
        if (!got) return std::nullopt;
        return run;
    }
    // Compares in blocks of 64 KiB, so large files are never held whole. A differing byte count in
    // a block reveals unequal lengths, and a block of zero bytes on both sides means that both
    // ended together.
    static bool same_files(const std::filesystem::path& a, const std::filesystem::path& b) {
        std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
        std::string ba(1 << 16, '\0'), bb(1 << 16, '\0');
        for (;;) {
            fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
            fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
            if (fa.gcount() != fb.gcount()) return false;
            if (fa.gcount() == 0) return true;
            if (ba.compare(0, static_cast<size_t>(fa.gcount()), bb, 0,
                           static_cast<size_t>(fb.gcount())) != 0)
                return false;
        }
    }

    // Declared before `server` because members are destroyed in reverse order: the server process
    // goes first, while the file tree it runs in still exists.
    phone::Root root;
    std::unique_ptr<phone::Process> server;
    std::string port;
};

}  // namespace updater_test

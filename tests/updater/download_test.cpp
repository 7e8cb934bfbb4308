// download_file run by a probe in the phone against the fake server: the body streams to
// a temporary file that replaces the target only when whole, in bounded memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "download_run.hpp"

using namespace updater_test;
namespace fs = std::filesystem;

namespace {

struct DownloadCase {
    std::string label;
    uint64_t size;        // of the served file; 0: none is served
    std::string control;  // the fake server's control.json
    std::string result;   // the probe's result line, after "result "
    bool replaced;        // the target then holds the served file
};
void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.label; }

class Download : public DownloadRun, public ::testing::WithParamInterface<DownloadCase> {};

constexpr uint64_t kBig = 96ull << 20;

TEST_P(Download, ReplacesTheTargetOnlyWhenWholeInBoundedMemory) {
    const DownloadCase& c = GetParam();
    if (c.size != 0) serve_pattern("file.bin", c.size);
    root.write_file("/data/server/control.json", c.control);
    ASSERT_NO_FATAL_FAILURE(start_server());
    root.write_file("/data/out/file.bin", "old");
    const auto run = download("/file.bin", "/data/out/file.bin");
    ASSERT_TRUE(run) << "the probe printed no result";
    EXPECT_EQ(run->result, c.result);
    if (c.replaced) {
        EXPECT_EQ(fs::file_size(root.host("/data/out/file.bin")), c.size);
        EXPECT_TRUE(
            same_files(root.host("/data/server/file.bin"), root.host("/data/out/file.bin")));
    } else {
        EXPECT_EQ(root.read_file("/data/out/file.bin"), "old");
    }
    // Nothing else is left beside the target (no temporary file).
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(root.host("/data/out")))
        entries += !e.path().empty();
    EXPECT_EQ(entries, 1u);
    // The body is never held whole: the peak grows by far less than its size.
    EXPECT_LT(run->peak_growth_kb, 24 * 1024)
        << "peak resident size grew by " << run->peak_growth_kb << " KiB";
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, Download,
    ::testing::Values(
        DownloadCase{"Plain96MiB", kBig, "{}", "ok " + std::to_string(kBig), true},
        DownloadCase{"Gzip96MiB", kBig, R"({"gzip": true})", "ok " + std::to_string(kBig), true},
        DownloadCase{"CutBody", 1 << 20, R"({"cut": {"/file.bin": 500000}})",
                     "error Request(error sending request for url (URL): partial message)", false},
        DownloadCase{"NotFound", 0, "{}", "error Http(\"404\")", false}),
    [](const auto& info) { return info.param.label; });

}  // namespace

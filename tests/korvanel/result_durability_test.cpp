// The result files' durable writes, seen through the fault-injection seam: a failed write
// leaves the previous file whole, the new file and its directory are synced around the
// rename, and creation never replaces a file that appeared meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "faults/faults.hpp"
#include "model_support.hpp"
#include "phone/sandbox.hpp"

namespace {

using namespace model_test;

const std::string kConfig = case_lines({{0, 1}, {1, 1}, {3, 1}}) + "key\tPower\t116\n";
const std::string kPhoneFile = "/productinfo/wholephonetest.txt";

class ResultDurability : public ::testing::Test {
  protected:
    void SetUp() override { root.write_file("/system/etc/PCBA.conf", kConfig); }
    // Runs the probe's steps with the seam watching `watch` (failing `fail`, making
    // `appear` at a rename's target when not empty).
    int run(std::vector<std::string> steps, const std::string& fail = "",
            const std::string& watch = "/productinfo", const std::string& appear = "") {
        steps.insert(steps.begin(), phone::program("result_probe").string());
        phone::Options options;
        faults::Request r;
        r.watch = watch;
        r.record = "/data/faults.log";
        r.fail = fail;
        r.appear = appear;
        options.env = faults::environment(r);
        phone::Process p(root, steps, options);
        return p.wait_exit().value_or(-1);
    }
    std::vector<std::string> recorded() { return faults::record(root.host("/data/faults.log")); }
    // The position of `line` in the record (its size when absent).
    size_t at(const std::string& line) {
        const auto r = recorded();
        return static_cast<size_t>(std::find(r.begin(), r.end(), line) - r.begin());
    }
    phone::Root root;
};

TEST_F(ResultDurability, AFailedWriteLeavesThePreviousFileWhole) {
    ASSERT_EQ(run({"start"}), 0);
    const auto before = root.read_file(kPhoneFile);
    ASSERT_TRUE(before);
    ASSERT_EQ(run({"start", "phone", "save", "0", "1", "write", "phone"}, "write:ENOSPC"), 0);
    EXPECT_EQ(root.read_file(kPhoneFile), before);
    EXPECT_FALSE(std::filesystem::exists(root.host(kPhoneFile + ".tmp")));
    EXPECT_LT(at("write " + kPhoneFile + ".tmp failed"), recorded().size());
}

TEST_F(ResultDurability, TheNewFileIsSyncedBeforeTheRenameAndTheDirectoryAfter) {
    ASSERT_EQ(run({"start"}), 0);
    std::filesystem::remove(root.host("/data/faults.log"));
    ASSERT_EQ(run({"start", "phone", "save", "0", "1", "write", "phone"}), 0);
    const size_t synced = at("fsync " + kPhoneFile + ".tmp");
    const size_t renamed = at("rename " + kPhoneFile + ".tmp " + kPhoneFile);
    const size_t dir = at("fsync /productinfo");
    const size_t end = recorded().size();
    ASSERT_LT(synced, end);
    ASSERT_LT(renamed, end);
    ASSERT_LT(dir, end);
    EXPECT_LT(at("write " + kPhoneFile + ".tmp"), synced);
    EXPECT_LT(synced, renamed);
    EXPECT_LT(renamed, dir);
}

TEST_F(ResultDurability, CreationKeepsAFileThatAppearedBeforeTheRename) {
    ASSERT_EQ(run({"start"}, "", kPhoneFile, "made by the PC link"), 0);
    EXPECT_EQ(root.read_file(kPhoneFile), "made by the PC link");
    EXPECT_LT(at("appear " + kPhoneFile),
              at("rename " + kPhoneFile + ".tmp " + kPhoneFile + " noreplace"));
    EXPECT_FALSE(std::filesystem::exists(root.host(kPhoneFile + ".tmp")));
}

}  // namespace

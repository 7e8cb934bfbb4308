// The result files on the phone: made at start-up from "/system/etc/PCBA.conf" in
// "/productinfo", read back at the next start, and written by the report screens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "model_support.hpp"
#include "phone/sandbox.hpp"

namespace {

using namespace model_test;

// Case lines enabling 1, 3, 25 and 41; case 8 with the steady flash mode.
const std::string kConfig = case_lines({{0, 1}, {1, 1}, {3, 1}, {8, 2}, {25, 1}, {41, 1}}) +
                            "sensor\tLux\tltr_als\nkey\tPower\t116\n";

// The bytes of a file of `kind` under kConfig with the given results {id, result}.
std::string file_of(uint8_t kind, std::map<int, int> results, const std::string& tail = "") {
    std::map<int, int> enabled{{0, 1}, {1, 1}, {3, 1}, {8, 2}, {25, 1}, {41, 1}};
    if (kind == CASE_KIND_BOARD) enabled.erase(0);
    std::string s;
    for (int i = 0; i < 64; ++i) {
        s += static_cast<char>(kind);
        s += static_cast<char>(i);
        s += static_cast<char>(enabled.count(i) ? enabled[i] : 0);
        s += static_cast<char>(results.count(i) ? results[i] : 0);
    }
    return s + tail;
}

int run(const phone::Root& root, std::vector<std::string> steps) {
    steps.insert(steps.begin(), phone::program("result_probe").string());
    phone::Process p(root, steps);
    return p.wait_exit().value_or(-1);
}

class ResultFiles : public ::testing::Test {
  protected:
    phone::Root root;
    void SetUp() override { root.write_file("/system/etc/PCBA.conf", kConfig); }
};

TEST_F(ResultFiles, StartUpMakesBothFilesAndOpensTheDirectory) {
    ::chmod(root.host("/productinfo").c_str(), 0755);
    ASSERT_EQ(run(root, {"start"}), 0);
    EXPECT_EQ(root.read_file("/productinfo/wholephonetest.txt"), file_of(CASE_KIND_PHONE, {}));
    EXPECT_EQ(root.read_file("/productinfo/PCBAtest.txt"), file_of(CASE_KIND_BOARD, {}));
    struct stat st;
    ASSERT_EQ(::stat(root.host("/productinfo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
}

TEST_F(ResultFiles, AReportRerunWritesBothFilesWithTheirOverallResults) {
    // Phone: 0, 1 and 3 passed, proposed 25 failed (also a board result): pass.
    ASSERT_EQ(run(root, {"start", "phone", "save", "0", "1", "save", "1", "1", "save", "3", "1",
                         "save", "25", "2", "report", "16", "1"}),
              0);
    EXPECT_EQ(
        root.read_file("/productinfo/wholephonetest.txt"),
        file_of(CASE_KIND_PHONE, {{0, 1}, {1, 1}, {3, 1}, {25, 2}}, std::string("\0\0\0\x01", 4)));
    // Board: 1 and 3 untested: not a pass.
    EXPECT_EQ(root.read_file("/productinfo/PCBAtest.txt"),
              file_of(CASE_KIND_BOARD, {{25, 2}}, std::string("\0\0\0\0", 4)));

    // The next start reads them back; a board fail then makes the board file say fail.
    ASSERT_EQ(run(root, {"start", "board", "save", "1", "1", "save", "3", "2", "write", "board"}),
              0);
    EXPECT_EQ(root.read_file("/productinfo/PCBAtest.txt"),
              file_of(CASE_KIND_BOARD, {{1, 1}, {3, 2}, {25, 2}}, std::string("\0\0\0\x02", 4)));
}

TEST_F(ResultFiles, AFileOfThePcLinkIsReadAndKeepsItsBytes) {
    // Made by the PC link with 256 bytes, then given bytes 256-258 of its own.
    std::string pc_link = file_of(CASE_KIND_BOARD, {{1, 1}});
    root.write_file("/productinfo/PCBAtest.txt", pc_link);
    ASSERT_EQ(run(root, {"start", "board", "save", "3", "1"}), 0);
    EXPECT_EQ(root.read_file("/productinfo/PCBAtest.txt"), pc_link);
    root.write_file("/productinfo/PCBAtest.txt", pc_link + "PC\x09");
    ASSERT_EQ(run(root, {"start", "board", "save", "3", "1", "write", "board"}), 0);
    EXPECT_EQ(root.read_file("/productinfo/PCBAtest.txt"),
              file_of(CASE_KIND_BOARD, {{1, 1}, {3, 1}}, "PC\x09\x01"));
}

TEST_F(ResultFiles, AMissingFileIsNotMadeByAWrite) {
    ASSERT_EQ(run(root, {"start"}), 0);
    std::filesystem::remove(root.host("/productinfo/wholephonetest.txt"));
    phone::Process p(root, {phone::program("result_probe").string(), "phone", "write", "phone"});
    ASSERT_TRUE(p.wait_line("write_bin: mmitest open /productinfo/wholephonetest.txt failed."));
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(p.out_lines(), std::vector<std::string>{"write -1"});
    EXPECT_FALSE(std::filesystem::exists(root.host("/productinfo/wholephonetest.txt")));
}

}  // namespace

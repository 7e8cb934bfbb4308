// Log file naming, continuation and rotation, and the utilities under them, on a log root
// in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "wemb.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty, so a test that must tell the two apart checks
// existence separately.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Points the log code's global path and folder name at a fresh temporary folder, and shares one
// entry for the log kind "main". Because those are globals, tests of this fixture cannot run at
// the same time in one process.
class LogTree : public testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/wemb-logtree.XXXXXX";
        // mkdtemp replaces the X's in place, so the template must be a writable array.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        root_ = dir_.string();
        // root_ is a member rather than a local, so the characters handed over here live as long
        // as the test.
        current_log_path = root_.c_str();
        std::snprintf(log_dir_name, sizeof log_dir_name, "2026-12-26-10-00-00");
        entry_.name = entry_.base_name = "main";
        entry_.folder = "android";
        folder_ = dir_ / log_dir_name / "android";
    }
    void TearDown() override {
        // The stream is closed before its folder is removed, and the global path is set back
        // before root_ goes away.
        close_stream(&entry_);
        current_log_path = kInternalLogPath;
        fs::remove_all(dir_);
    }
    // Sorted as text, so "10-main" stands before "2-main". A folder that does not exist throws and
    // fails the test.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(folder_)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Writes `text` as one generation of the log and rotates after it.
    void write_generation(const std::string& text) {
        // Opens a file only when the entry has none, so it works whether or not the last rotation
        // left a stream open.
        if (entry_.fp == nullptr) {
            ASSERT_NE(gen_outfd(&entry_), nullptr);
        }
        std::fwrite(text.data(), 1, text.size(), entry_.fp);
        rotatelogs(kExternalKeep, &entry_);
    }
    std::string file_numbered(int n) const {
        // The dashes on both sides make the match exact: "1-main-" fits neither "10-main-..." nor
        // "1-main_x-...".
        for (auto& name : names())
            if (name.starts_with(std::to_string(n) + "-main-")) return slurp(folder_ / name);
        // Tells an absent file from an empty one, which slurp alone cannot.
        return "<none>";
    }

    fs::path dir_;
    std::string root_;
    fs::path folder_;
    config_entry entry_;
};

TEST_F(LogTree, ExternalRotationKeepsTwentyOlderFilesInOrder) {
    // Generations 0 to 22 are written, and each rotation moves finished files up by one, so file n
    // ends up with generation 23 - n. File 20 holds generation 3, and 0 to 2 are gone.
    for (int g = 0; g < 23; ++g) write_generation("generation " + std::to_string(g) + "\n");
    // The current file and 1..20 remain; 1 holds the newest finished generation.
    std::vector<std::string> numbers;
    for (auto& name : names()) numbers.push_back(name.substr(0, name.find('-')));
    // Compared as numbers, since text order would put 10 before 2.
    std::sort(numbers.begin(), numbers.end(),
              [](auto& a, auto& b) { return std::stoi(a) < std::stoi(b); });
    std::vector<std::string> expected;
    for (int i = 0; i <= 20; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(numbers, expected);
    EXPECT_EQ(file_numbered(1), "generation 22\n");
    EXPECT_EQ(file_numbered(9), "generation 14\n");
    EXPECT_EQ(file_numbered(10), "generation 13\n");
    EXPECT_EQ(file_numbered(20), "generation 3\n");
    // The last rotation has already begun a new current file, which is still empty.
    EXPECT_EQ(file_numbered(0), "");
}

TEST_F(LogTree, RotationLeavesOtherKindsAlone) {
    fs::create_directories(folder_);
    // Names that share the number and the start "main" but belong to other kinds. Each file holds
    // its own name, so a rename or an overwrite shows up in the check below.
    for (const char* other : {"0-main_x-01-02-03.log", "1-main_x-01-02-03.log", "10-mainx.log"})
        std::ofstream(folder_ / other) << other;
    write_generation("mine\n");
    write_generation("mine again\n");
    for (const char* other : {"0-main_x-01-02-03.log", "1-main_x-01-02-03.log", "10-mainx.log"})
        EXPECT_EQ(slurp(folder_ / other), other) << other;
    EXPECT_EQ(file_numbered(1), "mine again\n");
    EXPECT_EQ(file_numbered(2), "mine\n");
}

TEST_F(LogTree, CurrentFileContinuesAfterARestart) {
    fs::create_directories(folder_);
    std::ofstream(folder_ / "0-main_x-01-02-03.log") << "other kind\n";
    std::ofstream(folder_ / "0-main-01-02-03.log") << "before\n";
    ASSERT_NE(gen_outfd(&entry_), nullptr);
    // "before\n" is 7 bytes: the count starts from what the file already holds, so the size limit
    // covers text from before the restart.
    EXPECT_EQ(entry_.bytes_written, 7);
    std::fputs("after\n", entry_.fp);
    close_stream(&entry_);
    EXPECT_EQ(slurp(folder_ / "0-main-01-02-03.log"), "before\nafter\n");
    EXPECT_EQ(slurp(folder_ / "0-main_x-01-02-03.log"), "other kind\n");
}

TEST_F(LogTree, SizeCheckRotatesAtTheExternalLimitOnly) {
    ASSERT_NE(gen_outfd(&entry_), nullptr);
    // The count is set by hand to avoid writing a file of full size. One byte below the limit
    // nothing happens; exactly at the limit the log rotates, leaving two files and a count of
    // zero.
    entry_.bytes_written = kExternalLogSize - 1;
    check_logfile_size(&entry_);
    EXPECT_EQ(names().size(), 1u);
    entry_.bytes_written = kExternalLogSize;
    check_logfile_size(&entry_);
    EXPECT_EQ(names().size(), 2u);
    EXPECT_EQ(entry_.bytes_written, 0);
}

TEST_F(LogTree, FilesAndFoldersAreNeverWorldWritable) {
    ASSERT_NE(gen_outfd(&entry_), nullptr);
    const std::string file = folder_ / names().front();
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0002, 0u);
    ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0002, 0u);
    ASSERT_EQ(mkdirs((dir_ / "a/b/c").c_str()), 0);
    // The check after this looks at "a/b", a folder made on the way to "c", so the mode of
    // intermediate folders is covered too.
    ASSERT_EQ(::stat((dir_ / "a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0770u & ~static_cast<unsigned>(::umask(::umask(0))));
}

TEST_F(LogTree, LinkedFileIsNotOpenedThrough) {
    fs::create_directories(folder_);
    const fs::path outside = dir_ / "outside";
    std::ofstream(outside) << "keep";
    // The link bears a name that the current log would be continued under, so gen_outfd meets it
    // as its own file.
    fs::create_symlink(outside, folder_ / "0-main-01-02-03.log");
    EXPECT_EQ(gen_outfd(&entry_), nullptr);
    // Unchanged content shows that the target was neither truncated nor appended to.
    EXPECT_EQ(slurp(outside), "keep");
}

// Reuses the temporary folder of LogTree under a suite name of its own.
class Utilities : public LogTree {};

TEST_F(Utilities, RemovalStaysInsideTheTree) {
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "precious") << "x";
    fs::create_directories(dir_ / "tree/sub");
    std::ofstream(dir_ / "tree/sub/file") << "y";
    // A removal that followed this link would delete "precious"; only the link itself may go.
    fs::create_directory_symlink(outside, dir_ / "tree/link");
    ASSERT_EQ(rm_rf((dir_ / "tree").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir_ / "tree"));
    EXPECT_TRUE(fs::exists(outside / "precious"));
}

TEST_F(Utilities, CommandThatWouldBeCutIsRefused) {
    const fs::path made = dir_ / "made";
    // Padding with spaces is deliberate: a command cut short would still be a valid touch and
    // would create the file, so the existence check below catches it.
    const std::string pad(4100, ' ');
    EXPECT_EQ(do_cmd(nullptr, 0, 0, "touch %s%s", made.c_str(), pad.c_str()), -1);
    EXPECT_FALSE(fs::exists(made));
    char out[64] = {};
    // One byte of the zeroed buffer is held back, so the output stays terminated. The answer is
    // the number of bytes read, 5 for "hello".
    EXPECT_EQ(do_cmd(out, sizeof out - 1, 0, "printf %s", "hello"), 5);
    EXPECT_STREQ(out, "hello");
}

TEST_F(Utilities, WriteAllAnswersItsEdgeCases) {
    EXPECT_EQ(write_all(-1, "x", 1), -1);
    EXPECT_EQ(write_all(1, nullptr, 1), -1);
    EXPECT_EQ(write_all(1, "x", 0), 0);
    const fs::path p = dir_ / "all";
    FILE* f = std::fopen(p.c_str(), "w");
    const std::string big(1 << 20, 'z');
    // Writes 1 MiB straight to the descriptor, past the stream's buffer, and expects the full
    // length as the answer.
    EXPECT_EQ(write_all(fileno(f), big.data(), big.size()), static_cast<long>(big.size()));
    std::fclose(f);
    EXPECT_EQ(fs::file_size(p), big.size());
}

}  // namespace

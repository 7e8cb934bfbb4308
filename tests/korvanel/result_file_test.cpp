// The MMI result files byte for byte: creation, reading into the images, the results of
// the cases, the overall result byte, and a write that is never seen half done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model_support.hpp"

namespace {

using namespace model_test;
namespace fs = std::filesystem;

// The 64 records a new file holds: {kind, i, enabled[i], 0}.
std::string created_file(uint8_t kind, const std::vector<int>& enabled) {
    // Sixty-four records of four bytes, 256 in all; the overall record, number 64, is not part of
    // a new file. `enabled` is indexed unchecked, so it needs 64 entries.
    std::string s;
    for (int i = 0; i < 64; ++i) {
        s += static_cast<char>(kind);
        s += static_cast<char>(i);
        s += static_cast<char>(enabled[i]);
        s += '\0';
    }
    return s;
}

// Compares an image as raw memory, bytes 256 to 259 included, so a byte changed by accident shows
// up as well as a wrong field.
std::string bytes_of(const mmi_result_file& image) {
    return std::string(reinterpret_cast<const char*>(&image), sizeof image);
}

int make_files(const ScratchDir& dir) {
    return test_result_mkdir_in(dir.path.c_str(), (dir / "wholephonetest.txt").c_str(),
                                (dir / "PCBAtest.txt").c_str());
}

// Input shorter than the image leaves the rest zero, and longer input is cut at the image's size.
mmi_result_file image_of(const std::string& bytes) {
    mmi_result_file image{};
    std::memcpy(&image, bytes.data(), std::min(bytes.size(), sizeof image));
    return image;
}

// --- Creation --------------------------------------------------------------------------

struct CreateCase {
    const char* what;
    std::string config;
    std::vector<int> phone_enabled;  // enabled byte of records 0 to 63 in the phone file
};

std::ostream& operator<<(std::ostream& os, const CreateCase& c) { return os << c.what; }

// Ids left out of the map get 0. An id indexes the vector unchecked and so has to lie in 0 to 63.
std::vector<int> enabled_bytes(const std::map<int, int>& m) {
    std::vector<int> v(64, 0);
    for (auto [id, value] : m) v[id] = value;
    return v;
}

class Create : public ::testing::TestWithParam<CreateCase> {
  protected:
    ScratchDir dir;
};

TEST_P(Create, WritesThe64RecordsOfEachMissingFile) {
    const CreateCase& c = GetParam();
    // The configuration has to be loaded before the files are made, since the enabled bytes come
    // from it.
    load_config(c.config);
    ::chmod(dir.path.c_str(), 0700);
    ASSERT_EQ(make_files(dir), 0);

    EXPECT_EQ(read_bytes(dir / "wholephonetest.txt"), created_file(0, c.phone_enabled));
    std::vector<int> board = c.phone_enabled;
    board[0] = 0;  // case 0 is never a board case
    EXPECT_EQ(read_bytes(dir / "PCBAtest.txt"), created_file(1, board));

    struct stat st;
    ASSERT_EQ(::stat(dir.path.c_str(), &st), 0);
    // The directory was set to 0700 above, so 0777 can only come from the creation call. The mask
    // drops the file type bits and keeps the permission and special ones.
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    // Exactly the two result files: a temporary file left behind would be a third entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
}

// In lines_by_position the first column (9, 0, 7) is not the id: the line's place is. The second
// columns 1, 0, 1 go to cases 0, 1 and 2, which enables 0 and 2.
INSTANTIATE_TEST_SUITE_P(
    Configurations, Create,
    ::testing::Values(CreateCase{"every_case", case_lines(every(1)), enabled_bytes(every(1))},
                      CreateCase{"no_case", case_lines({}), enabled_bytes({})},
                      CreateCase{"no_configuration", "", enabled_bytes({})},
                      // The configured value is copied as it is (case 8: the flash mode).
                      CreateCase{"values_copied", case_lines({{0, 1}, {8, 2}, {25, 1}, {63, 1}}),
                                 enabled_bytes({{0, 1}, {8, 2}, {25, 1}, {63, 1}})},
                      CreateCase{"lines_by_position", "9\t1\t\n0\t0\t\n7\t1\t\n",
                                 enabled_bytes({{0, 1}, {2, 1}})}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(CreateResultFiles, LeavesAnExistingFileAlone) {
    ScratchDir dir;
    load_config(case_lines(every(1)));
    // A creation never yields 260 bytes of 7, so any rewrite of the board file would be noticed.
    // The phone file is missing and must still be created beside it.
    std::string pc_link_file(260, '\x07');
    write_bytes(dir / "PCBAtest.txt", pc_link_file);
    ASSERT_EQ(make_files(dir), 0);
    EXPECT_EQ(read_bytes(dir / "PCBAtest.txt"), pc_link_file);
    EXPECT_EQ(read_bytes(dir / "wholephonetest.txt"), created_file(0, enabled_bytes(every(1))));
}

// Both paths lie under a directory that does not exist. The call has to fail and must not make the
// directory itself.
TEST(CreateResultFiles, CreatesNothingWithoutTheDirectory) {
    ScratchDir dir;
    std::string missing = (dir / "productinfo").string();
    EXPECT_EQ(
        test_result_mkdir_in(missing.c_str(), (missing + "/p").c_str(), (missing + "/b").c_str()),
        -1);
    EXPECT_FALSE(fs::exists(missing));
}

// --- Reading ---------------------------------------------------------------------------

struct ReadCase {
    const char* what;
    std::optional<std::string> phone_file, board_file;  // none: missing
    // Expected return of the read: -1 as soon as one of the two files is missing, though the other
    // one is still loaded.
    int status;
};

std::ostream& operator<<(std::ostream& os, const ReadCase& c) { return os << c.what; }

class Read : public ::testing::TestWithParam<ReadCase> {};

// What an image holds after reading `file` over `before`.
std::string after_read(const std::optional<std::string>& file, const std::string& before) {
    // A missing file leaves its image as it was, not cleared.
    if (!file) return before;
    std::string s = before;
    // The replaced and the inserted part have the same length, so the image stays at 260 bytes. A
    // file of 256 bytes over 'b's gives its 256 bytes and then "bbbb"; one of 300 bytes gives its
    // first 260.
    s.replace(0, std::min<size_t>(file->size(), 260), file->substr(0, 260));
    return s;
}

TEST_P(Read, LoadsUpTo260BytesOfEachFile) {
    const ReadCase& c = GetParam();
    ScratchDir dir;
    if (c.phone_file) write_bytes(dir / "phone", *c.phone_file);
    if (c.board_file) write_bytes(dir / "board", *c.board_file);
    // Different fillers for the two images show both untouched bytes and a file loaded into the
    // wrong image.
    std::string phone_before(260, 'p'), board_before(260, 'b');
    g_phone_image = image_of(phone_before);
    g_board_image = image_of(board_before);

    EXPECT_EQ(read_bin_from((dir / "phone").c_str(), (dir / "board").c_str()), c.status);
    EXPECT_EQ(bytes_of(g_phone_image), after_read(c.phone_file, phone_before));
    EXPECT_EQ(bytes_of(g_board_image), after_read(c.board_file, board_before));
}

INSTANTIATE_TEST_SUITE_P(
    Files, Read,
    ::testing::Values(ReadCase{"both_created", created_file(0, enabled_bytes(every(1))),
                               created_file(1, enabled_bytes({{3, 1}})), 0},
                      ReadCase{"both_written", std::string(260, '\x01'), std::string(260, '\x02'),
                               0},
                      ReadCase{"longer_files", std::string(300, 'x'), std::string(261, 'y'), 0},
                      ReadCase{"phone_missing", std::nullopt, std::string(256, '\x01'), -1},
                      ReadCase{"board_missing", std::string(260, '\x01'), std::nullopt, -1},
                      ReadCase{"both_missing", std::nullopt, std::nullopt, -1}),
    [](const auto& info) { return std::string(info.param.what); });

// --- Results of the cases ----------------------------------------------------------------

struct SaveCase {
    const char* what;
    uint8_t mode;
    int id, result;
    int phone_result, board_result;  // the record's result byte afterwards in each image
};

std::ostream& operator<<(std::ostream& os, const SaveCase& c) { return os << c.what; }

class Save : public ::testing::TestWithParam<SaveCase> {};

TEST_P(Save, StoresFinalResultsInTheCurrentImage) {
    const SaveCase& c = GetParam();
    clear_images();
    pcba_phone = c.mode;
    save_case_result(c.id, c.result);
    std::string phone(260, '\0'), board(260, '\0');
    // The result is the fourth byte of a record: case 3 has byte 15, and record 64 byte 259, the
    // last one. Ids 65 and -1 would index outside the strings, and for them both images must stay
    // zero.
    if (c.id >= 0 && c.id <= 64) {
        phone[4 * c.id + 3] = static_cast<char>(c.phone_result);
        board[4 * c.id + 3] = static_cast<char>(c.board_result);
    }
    EXPECT_EQ(bytes_of(g_phone_image), phone);
    EXPECT_EQ(bytes_of(g_board_image), board);
    // Reading back goes through the image the mode selects. For an id outside the records the
    // expected answer is 0.
    EXPECT_EQ(get_case_result(c.id), c.mode == 1 ? c.board_result : c.phone_result);
}

// Just 1 and 2 are stored; 3, 4 and 5 leave the byte at 0. The copying of proposed cases goes one
// way: case 25 saved in phone mode lands in both images, while case 27 saved in board mode stays
// out of the phone image.
INSTANTIATE_TEST_SUITE_P(
    Results, Save,
    ::testing::Values(SaveCase{"phone_pass", 0, 3, 1, 1, 0}, SaveCase{"phone_fail", 0, 63, 2, 2, 0},
                      SaveCase{"board_pass", 1, 3, 1, 0, 1},
                      // A proposed case tested in phone mode counts for the board as well.
                      SaveCase{"phone_proposed_otg", 0, 25, 1, 1, 1},
                      SaveCase{"phone_proposed_proximity", 0, 54, 2, 2, 2},
                      SaveCase{"phone_proposed_fingerprint", 0, 41, 1, 1, 1},
                      SaveCase{"board_proposed", 1, 27, 2, 0, 2},
                      SaveCase{"no_result", 0, 3, 0, 0, 0}, SaveCase{"next_key", 0, 3, 4, 0, 0},
                      SaveCase{"other_key", 1, 3, 5, 0, 0}, SaveCase{"ns", 0, 3, 3, 0, 0},
                      SaveCase{"beyond_the_records", 0, 65, 1, 0, 0},
                      SaveCase{"negative_id", 0, -1, 1, 0, 0}),
    [](const auto& info) { return std::string(info.param.what); });

// Addresses are compared, so the call must return the record inside the global image, not a copy.
// The mode is looked up at each call. Id 64, the overall record, is the last valid one; beyond it
// and below 0 the result is null.
TEST(CaseRecords, StopAtTheOverallRecord) {
    clear_images();
    pcba_phone = 1;
    EXPECT_EQ(get_case_record(0), &g_board_image.records[0]);
    EXPECT_EQ(get_case_record(64), &g_board_image.records[64]);
    EXPECT_EQ(get_case_record(65), nullptr);
    EXPECT_EQ(get_case_record(-1), nullptr);
    pcba_phone = 0;
    EXPECT_EQ(get_case_record(5), &g_phone_image.records[5]);
}

// --- Writing and the overall result --------------------------------------------------------

struct Record {
    int id, enabled, result;
};

struct OverallCase {
    const char* what;
    uint8_t mode;
    std::vector<Record> records;  // the others are disabled and untested
    int before;                   // byte 259 before the write
    int overall;                  // byte 259 written
};

std::ostream& operator<<(std::ostream& os, const OverallCase& c) { return os << c.what; }

class Overall : public ::testing::TestWithParam<OverallCase> {};

TEST_P(Overall, IsRecomputedFromTheRecordsOnEachWrite) {
    const OverallCase& c = GetParam();
    ScratchDir dir;
    clear_images();
    pcba_phone = c.mode;
    // The same choice by mode that write_bin makes, taken by reference so that the last check sees
    // what the write changed in memory.
    mmi_result_file& image = c.mode == 1 ? g_board_image : g_phone_image;
    // Resets the 64 case records, so a case the row does not name counts as disabled and untested.
    for (int i = 0; i < 64; ++i) image.records[i] = {c.mode, static_cast<uint8_t>(i), 0, 0};
    for (const Record& r : c.records)
        image.records[r.id] = {c.mode, static_cast<uint8_t>(r.id), static_cast<uint8_t>(r.enabled),
                               static_cast<uint8_t>(r.result)};
    // Record 64's result is byte 4 * 64 + 3 = 259. Image and file start with the same old value
    // there, so the outcome cannot depend on which of the two is looked at.
    image.records[64].result = static_cast<uint8_t>(c.before);
    std::string on_disk = bytes_of(image);
    on_disk[259] = static_cast<char>(c.before);
    write_bytes(dir / "result", on_disk);

    ASSERT_EQ(write_bin((dir / "result").c_str()), 0);
    std::string expected = on_disk;
    expected[259] = static_cast<char>(c.overall);
    EXPECT_EQ(read_bytes(dir / "result"), expected);
    // The write also updates the image, not just the file.
    EXPECT_EQ(image.records[64].result, c.overall);
}

// Enabled and passed records for the given ids.
std::vector<Record> passed(std::initializer_list<int> ids) {
    std::vector<Record> v;
    for (int id : ids) v.push_back({id, 1, 1});
    return v;
}

// Takes its list by value, so the caller's stays as it is. The test stores records in order, so an
// added one with an id already listed would win.
std::vector<Record> with(std::vector<Record> v, std::initializer_list<Record> more) {
    v.insert(v.end(), more);
    return v;
}

// The rows fix an order of precedence among the counted records: a failure gives 2, even with
// untested cases beside it (5 failed, 6 untested); otherwise a result other than 1 gives 0;
// otherwise the overall result is 1, also when nothing is counted at all. The old byte never
// matters: the same empty list gives 1 after 0 and after 2.
INSTANTIATE_TEST_SUITE_P(
    Records, Overall,
    ::testing::Values(
        OverallCase{"nothing_enabled", 0, {}, 0, 1},
        OverallCase{"nothing_enabled_after_a_fail", 0, {}, 2, 1},
        OverallCase{"all_passed", 0, passed({0, 3, 14, 63}), 0, 1},
        OverallCase{"one_failed_first", 0, with(passed({3, 14}), {{0, 1, 2}}), 1, 2},
        OverallCase{"one_failed_last", 1, with(passed({1, 3, 14}), {{63, 1, 2}}), 1, 2},
        OverallCase{"failed_then_untested", 0, {{5, 1, 2}, {6, 1, 0}}, 0, 2},
        // Not all tested yet: no longer says what the last write said.
        OverallCase{"untested_after_pass", 0, with(passed({1}), {{2, 1, 0}}), 1, 0},
        OverallCase{"cleared_after_pass", 1, {{1, 1, 0}, {2, 1, 0}}, 1, 0},
        OverallCase{"cleared_after_fail", 0, {{1, 1, 0}}, 2, 0},
        OverallCase{"ns_is_not_a_pass", 0, with(passed({1}), {{2, 1, 3}}), 1, 0},
        // Proposed cases never count.
        OverallCase{"proposed_failed", 0,
                    with(passed({1}), {{25, 1, 2},
                                       {27, 1, 2},
                                       {41, 1, 2},
                                       {51, 1, 2},
                                       {52, 1, 2},
                                       {53, 1, 2},
                                       {54, 1, 2}}),
                    0, 1},
        OverallCase{"proposed_untested", 1, with(passed({1}), {{25, 1, 0}}), 0, 1},
        // Only an enabled byte of 1 counts; disabled failures do not.
        OverallCase{"disabled_failed", 0, with(passed({1}), {{2, 0, 2}}), 0, 1},
        OverallCase{"enabled_2_failed", 0, with(passed({1}), {{8, 2, 2}}), 0, 1},
        OverallCase{"board_record_0_failed_disabled", 1, with(passed({1}), {{0, 0, 2}}), 0, 1}),
    [](const auto& info) { return std::string(info.param.what); });

// Bytes of a file: `n` bytes, byte i = i * 7 + 1.
std::string pattern(size_t n) {
    // The values wrap at 256: bytes 256 to 258 are 1, 8 and 15, and byte 259 is 22. As 22 is not a
    // result the write produces, a stale overall byte cannot pass for a new one.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 1);
    return s;
}

class Write : public ::testing::Test {
  protected:
    ScratchDir dir;
    // Built from `dir`, so it has to stay declared after it: members are initialised in the order
    // of their declaration.
    fs::path file = dir / "PCBAtest.txt";
    void SetUp() override {
        clear_images();
        pcba_phone = 1;
        // Every case is enabled and passed, so a write of this image has the overall result 1.
        for (int i = 0; i < 64; ++i) g_board_image.records[i] = {1, static_cast<uint8_t>(i), 1, 1};
        // The letters mark bytes 256 to 258 as coming from memory; the pattern never has them
        // there, so a test can tell which source the write used.
        g_board_image.records[64] = {'i', 'm', 'g', 0};
    }
    // The records 0-63 of the image and a passed overall result.
    std::string image_part() const { return bytes_of(g_board_image).substr(0, 256); }
};

// A 256-byte file has no bytes 256 to 258 to preserve, so the image's own "img" is written,
// followed by the overall byte.
TEST_F(Write, GrowsA256ByteFileTo260Bytes) {
    write_bytes(file, pattern(256));
    ASSERT_EQ(write_bin(file.c_str()), 0);
    EXPECT_EQ(read_bytes(file), image_part() + "img\x01");
}

TEST_F(Write, KeepsTheBytesItDoesNotOwn) {
    // The PC link wrote bytes 256-258 and more after the program read the file.
    std::string on_disk = pattern(270);
    write_bytes(file, on_disk);
    ASSERT_EQ(write_bin(file.c_str()), 0);
    // Of the old 270 bytes, 256 to 258 and 260 to 269 survive; the records and byte 259 come from
    // the program.
    std::string expected = image_part() + on_disk.substr(256, 3) + "\x01" + on_disk.substr(260);
    EXPECT_EQ(read_bytes(file), expected);
    // The bytes found on disk also replace "img" in the image, so memory and file agree after the
    // write.
    EXPECT_EQ(bytes_of(g_board_image).substr(256, 3), on_disk.substr(256, 3));
}

TEST_F(Write, NeverCreatesAMissingFile) {
    EXPECT_EQ(write_bin(file.c_str()), -1);
    EXPECT_FALSE(fs::exists(file));
    // No temporary file may remain either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 0);
}

TEST_F(Write, ReplacesTheFileWholeWithItsModeAndOwner) {
    std::string old = pattern(260);
    write_bytes(file, old);
    // The file is replaced by a new one, which does not inherit the old mode by itself; the write
    // has to carry 0751 over.
    ASSERT_EQ(::chmod(file.c_str(), 0751), 0);
    struct stat before;
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    // A reader that opened the old file goes on reading the old file whole.
    int reader = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);

    ASSERT_EQ(write_bin(file.c_str()), 0);

    // One byte larger than the old file, so a read of 260 proves its length as well.
    char seen[261] = {};
    // The open descriptor keeps the old file alive after the rename. Had the write changed the
    // file in place, the new bytes would show up here.
    EXPECT_EQ(::pread(reader, seen, sizeof seen, 0), 260);
    ::close(reader);
    EXPECT_EQ(std::string(seen, 260), old);
    EXPECT_EQ(read_bytes(file), image_part() + old.substr(256, 3) + "\x01");
    struct stat after;
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0751u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST_F(Write, ClearsWhatAnInterruptedWriteLeftBeside) {
    write_bytes(file, pattern(260));
    // Stands for a write that stopped before its rename. The leftover must neither block the next
    // write nor stay in the directory.
    write_bytes(dir / "PCBAtest.txt.tmp", "torn");
    ASSERT_EQ(write_bin(file.c_str()), 0);
    EXPECT_EQ(read_bytes(file).size(), 260u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
    // Nor does it write through a link put there in its place.
    ScratchDir elsewhere;
    // The link's target lies in another directory: opening the temporary name and following the
    // link would overwrite "kept".
    write_bytes(elsewhere / "victim", "kept");
    fs::create_symlink(elsewhere / "victim", dir / "PCBAtest.txt.tmp");
    ASSERT_EQ(write_bin(file.c_str()), 0);
    EXPECT_EQ(read_bytes(elsewhere / "victim"), "kept");
    EXPECT_FALSE(fs::is_symlink(dir / "PCBAtest.txt.tmp"));
}

// Files this process writes are cut short past `limit` bytes while it lives.
class FileSizeLimit {
  public:
    // The limit holds for the whole process, so an instance should live only around the call under
    // test.
    explicit FileSizeLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with
        // an error the code under test can handle, so this has to come before the limit is
        // lowered.
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit changes. The hard one stays as saved, so the destructor can raise
        // the soft limit again without privileges.
        rlimit l = saved_;
        l.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &l);
    }
    // The limit goes back before the signal handler, so the default action is never in force
    // together with the low limit.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit saved_{};
    sighandler_t old_handler_;
};

TEST_F(Write, ACutShortWriteLeavesTheOldFile) {
    std::string old = pattern(260);
    write_bytes(file, old);
    {
        FileSizeLimit limit(100);  // as when the storage fills up in the middle
        EXPECT_EQ(write_bin(file.c_str()), -1);
    }
    EXPECT_EQ(read_bytes(file), old);
    // The partly written temporary file must be gone too.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
    // The next write goes through.
    ASSERT_EQ(write_bin(file.c_str()), 0);
    EXPECT_EQ(read_bytes(file), image_part() + old.substr(256, 3) + "\x01");
}

TEST_F(Write, ACutShortCreationLeavesNoFile) {
    load_config(case_lines(every(1)));
    {
        // Each new file needs 256 bytes, so neither can be completed under a limit of 100. The
        // retry below, with the limit lifted, shows that the failure left nothing in the way.
        FileSizeLimit limit(100);
        EXPECT_EQ(make_files(dir), -1);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 0);
    ASSERT_EQ(make_files(dir), 0);
    EXPECT_EQ(read_bytes(dir / "wholephonetest.txt"), created_file(0, enabled_bytes(every(1))));
}

TEST_F(Write, ReadBackGivesWhatWasWritten) {
    write_bytes(file, pattern(256));
    ASSERT_EQ(write_bin(file.c_str()), 0);
    std::string written = read_bytes(file);
    // Cleared so that the final comparison can only be met by bytes read from the file.
    clear_images();
    // The read reports -1 if either file is missing, so the phone file has to exist although only
    // the board image is checked.
    write_bytes(dir / "phone", std::string(256, '\0'));
    ASSERT_EQ(read_bin_from((dir / "phone").c_str(), file.c_str()), 0);
    EXPECT_EQ(bytes_of(g_board_image), written);
}

// Results saved from several threads while the file is written again and again: every
// result reaches the image and the file, and each write is of one whole image.
TEST_F(Write, ResultsSavedDuringWritesAllReachTheFile) {
    write_bytes(file, pattern(260));
    for (auto& r : g_board_image.records) r.result = 0;
    // Ids divisible by 3 fail and the others pass, so a result stored under a neighbouring id is
    // likely to show.
    auto result_of = [](int id) { return id % 3 == 0 ? RESULT_FAIL : RESULT_PASS; };
    std::atomic<int> savers_left{4}, writes{0};
    std::vector<std::thread> savers;
    for (int t = 0; t < 4; ++t)
        savers.emplace_back([&, t] {
            // Saving goes on until a few writes have run beside it.
            do {
                // Thread t saves t, t + 4, t + 8 and so on, 16 cases each with no overlap, so the
                // threads never compete over one record's value.
                for (int id = t; id < 64; id += 4) save_case_result(id, result_of(id));
            } while (writes < 10);
            --savers_left;
        });
    // The savers wait for 10 writes and this loop waits for the savers. It ends because the count
    // rises on every turn, even when a write fails.
    while (savers_left > 0) {
        // Must not be an ASSERT: that would return from the test with threads still running, and
        // destroying a joinable std::thread terminates the program.
        EXPECT_EQ(write_bin(file.c_str()), 0);
        ++writes;
    }
    for (auto& s : savers) s.join();
    // Results saved after the last write of the loop are only in the image, so one more write is
    // needed once the threads have ended.
    ASSERT_EQ(write_bin(file.c_str()), 0);
    const std::string on_disk = read_bytes(file);
    ASSERT_EQ(on_disk.size(), 260u);
    for (int id = 0; id < 64; ++id)
        EXPECT_EQ(on_disk[4 * id + 3], static_cast<char>(result_of(id))) << "case " << id;
    EXPECT_EQ(on_disk.substr(0, 256), image_part());
    // The overall byte on disk has to be the one the last write left in the image.
    EXPECT_EQ(on_disk[259], static_cast<char>(g_board_image.records[64].result));
}

}  // namespace

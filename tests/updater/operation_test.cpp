// Applying operations: archive extraction rules, removals, updates and the service commands.
// The operations run in this process against a scratch root; `start` and `stop` are found
// through a PATH whose first folder holds recording stand-ins, so that the argument vector
// each receives is recorded exactly as the daemon's service manager would get it.
#include "operation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config.hpp"
#include "logging.hpp"
#include "package_metadata.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using updater::package_metadata::PackageMetadata;
namespace op = updater::operation;
namespace ps = updater::package_set;
using updater_test::read_file;
using updater_test::StderrCapture;

namespace {

// One entry to write. A name ending in "/" makes a directory and its content is ignored. How the
// attributes are read depends on opsys: for Unix the mode stands in the upper 16 bits, for MS-DOS
// the flags stand in the low ones. Attributes of 0 record no mode at all.
struct ZipEntry {
    std::string name;
    std::string content;
    int opsys = ZIP_OPSYS_UNIX;
    unsigned attributes = 0;
    int32_t method = ZIP_CM_DEFLATE;
};

// Builds the archive in the order given, which matters for the cases where one entry prepares the
// ground for a later one. An ASSERT here leaves only this helper: the test is marked as failed,
// but its caller goes on.
void write_zip(const std::string& path, const std::vector<ZipEntry>& entries) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& e : entries) {
        zip_int64_t idx;
        if (e.name.ends_with("/")) {
            idx = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The last argument 0 leaves the buffer with the caller. libzip reads it when the
            // archive is closed, so the entries must stay alive and unchanged until then.
            zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
            idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
            // A failed add gives a negative index, which must not reach the compression call; the
            // check after the branch reports it with the entry's name.
            if (idx >= 0) {
                ASSERT_EQ(zip_set_file_compression(z, idx, e.method, 0), 0) << e.name;
            }
        }
        ASSERT_GE(idx, 0) << e.name << ": " << zip_strerror(z);
        ASSERT_EQ(zip_file_set_external_attributes(z, idx, 0, static_cast<zip_uint8_t>(e.opsys),
                                                   e.attributes),
                  0);
    }
    // The file is written here; the calls before it only collect changes.
    ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

// Replaces the whole content and makes the parent folders. The mode is set with chmod after
// writing, so the umask does not reduce it. A file that already exists gets the mode as well:
// rewriting a 0755 file without naming a mode leaves it at 0644.
void spit(const std::string& path, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}
// Gives the permission bits with set-id and sticky bits, or nothing when the path is absent. A
// link is reported as itself and not as its target.
std::optional<mode_t> perms_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mode & 07777;
}
// Uses lstat because a check that follows links would call a dangling link absent, and the tests
// must notice a link that was wrongly left behind.
bool exists_nofollow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Gives each test its own base folder with a root, the installed and available descriptions, a
// folder for archives and one for the recording commands. A test usually calls describe, then
// write_zip on archive(m), then install, and looks at the root, the descriptions, the log and
// recorded(). PATH and the umask belong to the whole process, so TearDown puts both back.
class Operations : public ::testing::Test {
  protected:
    // Debug level is needed because several tests look for "D/" lines. It runs once for each suite
    // built on this fixture, the derived ones included.
    static void SetUpTestSuite() { updater::logging::install(updater::logging::Level::Debug); }

    void SetUp() override {
        // mkdtemp writes the final name over the Xs, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/updater-op-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        base_ = tmpl;
        config_.root_path = base_ + "/root";
        config_.running_path = base_ + "/running";
        temp_ = base_ + "/tmp";
        for (const auto& d : {config_.root_path, config_.running_path + "/installed",
                              config_.running_path + "/available", temp_, base_ + "/bin"})
            fs::create_directories(d);
        record_ = base_ + "/init.log";
        stand_in("start", 0);
        stand_in("stop", 0);
        // Copied into a string before setenv, which may invalidate the pointer that getenv
        // returned. An unset PATH becomes the empty string, since a string cannot be built from
        // null.
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (base_ + "/bin:" + old_path_).c_str(), 1);
        // Fixes the bits of newly created files whatever the caller's mask is: 0666 without 022 is
        // 0644, the value expected where an archive records no mode.
        old_mask_ = ::umask(022);
    }
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        ::umask(old_mask_);
        std::error_code ec;
        // The error_code form does not throw, so a failed cleanup cannot turn into a test failure.
        fs::remove_all(base_, ec);
    }

    // A stand-in for `name` that records "name ARG" for each argument it gets, one per line.
    void stand_in(const std::string& name, int status) {
        // "$@" keeps the arguments apart, so one line stands for one argument: "svc; touch pwned"
        // passed whole gives a single line, while a command split at the spaces would give three.
        // A call without arguments records nothing. The name and the record path stand in single
        // quotes in the script and must not contain any.
        spit(base_ + "/bin/" + name,
             "#!/bin/sh\nfor a in \"$@\"; do printf '%s %s\\n' '" + name + "' \"$a\" >> '" +
                 record_ + "'; done\nexit " + std::to_string(status) + "\n",
             0755);
    }
    std::vector<std::string> recorded() {
        std::vector<std::string> out;
        std::istringstream in(read_file(record_));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

    // The description text, written as the available one; the parsed form is returned.
    PackageMetadata describe(const std::string& name, const std::string& version,
                             const std::vector<std::string>& files = {},
                             const std::optional<std::string>& service = std::nullopt) {
        // The values are put in without escaping, so names, files and services must not contain
        // quotes or backslashes. Without a service the key is left out altogether.
        std::string text = "name = \"" + name + "\"\nversion = \"" + version +
                           "\"\ndownload_size = 10\ndisk_size = 20\nfiles = [";
        // The separator goes before every item but the first: {"a", "b"} becomes "a", "b" and an
        // empty list leaves files = [].
        for (size_t i = 0; i < files.size(); ++i) text += (i ? ", \"" : "\"") + files[i] + "\"";
        text += "]\n";
        if (service) text += "service = \"" + *service + "\"\n";
        auto m = updater::package_metadata::parse_package_metadata(text);
        // EXPECT is used because ASSERT returns without a value and so cannot stand in a function
        // that returns one.
        EXPECT_TRUE(m.has_value()) << text;
        // 0640 differs from the 0644 a new file would get here, so a test can tell whether the
        // mode was carried over to the installed copy.
        spit(available(*m), text, 0640);
        return *m;
    }
    std::string available(const PackageMetadata& m) {
        return config_.running_path + "/available/" + m.file_name();
    }
    std::string installed(const PackageMetadata& m) {
        return config_.running_path + "/installed/" + m.file_name();
    }
    // Must be the name under which the install looks for the archive in the folder it is given,
    // for example pkg-1.0.0.zip; another name would make the install fail as if nothing had been
    // downloaded.
    std::string archive(const PackageMetadata& m) {
        return temp_ + "/" + m.name + "-" + m.version.to_string() + ".zip";
    }
    std::string root(const std::string& rel) { return config_.root_path + "/" + rel; }

    bool install(const PackageMetadata& m) { return op::apply_install(config_, m, temp_); }

    std::string base_, temp_, record_, old_path_;
    mode_t old_mask_ = 0;
    updater::config::Config config_;
};

// ---------------------------------------------------------------------------------------
// Extraction rules: one archive per case, then what stands under the root.

struct Expect {
    // Taken from the base folder and not from the root, so that a case can also name places an
    // entry must not reach: "../escaped" would land at "escaped" beside the root.
    std::string path;  // below the base folder ("root/..." or outside it)
    enum { Absent, File, Dir, Link } kind;
    std::string content;         // file content or link target
    // When empty, the mode is not compared.
    std::optional<mode_t> mode;  // permission bits with set-id and sticky bits
};
struct ExtractCase {
    std::string label;
    std::vector<ZipEntry> entries;
    std::vector<Expect> expect;
};
void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.label; }

// Moves a Unix mode, file type included, to the upper half of the external attributes: 0100755 is
// 0x81ED and becomes 0x81ED0000.
constexpr unsigned unix_mode(unsigned m) { return m << 16; }

// Operations is already a Test, so the parameter comes from the interface alone; TestWithParam
// would bring in a second Test base.
class Extraction : public Operations, public ::testing::WithParamInterface<ExtractCase> {};

TEST_P(Extraction, WritesOnlyWhatTheRulesAllow) {
    const auto& c = GetParam();
    // A link already below the root that leads out of it.
    fs::create_directories(base_ + "/outside");
    fs::create_symlink(base_ + "/outside", root("ext"));
    auto m = describe("pkg", "1.0.0");
    write_zip(archive(m), c.entries);
    // The install must succeed in the cases with refused entries too: such an entry is skipped and
    // the others are still written.
    ASSERT_TRUE(install(m));
    EXPECT_EQ(read_file(installed(m)), read_file(available(m)));
    for (const auto& e : c.expect) {
        const std::string path = base_ + "/" + e.path;
        SCOPED_TRACE(e.path);
        struct stat st {};
        // lstat, so that a link is judged as a link and not as the file or folder it points to.
        const bool present = ::lstat(path.c_str(), &st) == 0;
        switch (e.kind) {
            case Expect::Absent:
                EXPECT_FALSE(present);
                // Goes on to the next expectation, past the mode check, because st holds nothing
                // for an absent path.
                continue;
            case Expect::File:
                ASSERT_TRUE(present && S_ISREG(st.st_mode));
                EXPECT_EQ(read_file(path), e.content);
                break;
            case Expect::Dir:
                ASSERT_TRUE(present && S_ISDIR(st.st_mode));
                break;
            case Expect::Link:
                ASSERT_TRUE(present && S_ISLNK(st.st_mode));
                EXPECT_EQ(fs::read_symlink(path).string(), e.content);
                break;
        }
        if (e.mode) {
            EXPECT_EQ(st.st_mode & 07777, *e.mode) << std::oct << (st.st_mode & 07777);
        }
    }
    // The folder behind root/ext must stay empty. Listing it also catches names that the case did
    // not foresee.
    for (const auto& entry : fs::directory_iterator(base_ + "/outside"))
        ADD_FAILURE() << entry.path();
}

// In MsDosModes 0x10 marks a directory and 0x01 read-only, giving 0775 or 0555 for folders and
// 0664 or 0444 for files. 0775 and 0664 keep the group write bit that umask 022 would remove, so
// these modes are set after creation. Attributes from other systems are ignored, hence 0644 in
// spite of a recorded 0700. For set-id and sticky bits, 0106755 becomes 0755 and 041777 becomes
// 0777. The order of entries matters in the link cases: "self" has to stand before "sneak" can
// lead through it.
INSTANTIATE_TEST_SUITE_P(
    Archives, Extraction,
    ::testing::Values(
        ExtractCase{"SignatureSkippedDirectoryAndToolMade",
                    {{"META-INF/CERT.SF", "sig", ZIP_OPSYS_UNIX, unix_mode(0100644)},
                     {"bin/", "", ZIP_OPSYS_UNIX, unix_mode(040755)},
                     {"bin/tool", "#!tool", ZIP_OPSYS_UNIX, unix_mode(0100755)}},
                    {{"root/META-INF", Expect::Absent, "", {}},
                     {"root/bin", Expect::Dir, "", 0755},
                     {"root/bin/tool", Expect::File, "#!tool", 0755}}},
        ExtractCase{
            "NoAttributesKeepCreationBits",
            {{"etc/a.conf", "a=1", ZIP_OPSYS_UNIX, 0}, {"deep/er/b", "b", ZIP_OPSYS_DOS, 0}},
            {{"root/etc/a.conf", Expect::File, "a=1", 0644},
             {"root/deep/er/b", Expect::File, "b", 0644}}},
        ExtractCase{"MsDosModes",
                    {{"rw/", "", ZIP_OPSYS_DOS, 0x10},
                     {"ro/", "", ZIP_OPSYS_DOS, 0x11},
                     {"rw/f", "f", ZIP_OPSYS_DOS, 0x20},
                     {"rw/g", "g", ZIP_OPSYS_DOS, 0x21}},
                    {{"root/rw", Expect::Dir, "", 0775},
                     {"root/ro", Expect::Dir, "", 0555},
                     {"root/rw/f", Expect::File, "f", 0664},
                     {"root/rw/g", Expect::File, "g", 0444}}},
        ExtractCase{
            "OtherSystemsNoChange",
            {{"mac", "m", ZIP_OPSYS_MACINTOSH, unix_mode(0100700) | 0x01},
             {"ntfs", "n", ZIP_OPSYS_WINDOWS_NTFS, unix_mode(0100700)}},
            {{"root/mac", Expect::File, "m", 0644}, {"root/ntfs", Expect::File, "n", 0644}}},
        ExtractCase{
            "StoredAndDeflatedContent",
            {{"s", std::string(20000, 's'), ZIP_OPSYS_UNIX, unix_mode(0100600), ZIP_CM_STORE},
             {"d", std::string(30000, 'd') + "end", ZIP_OPSYS_UNIX, unix_mode(0100640),
              ZIP_CM_DEFLATE}},
            {{"root/s", Expect::File, std::string(20000, 's'), 0600},
             {"root/d", Expect::File, std::string(30000, 'd') + "end", 0640}}},
        ExtractCase{"SetIdAndStickyBitsDropped",
                    {{"suid", "x", ZIP_OPSYS_UNIX, unix_mode(0106755)},
                     {"tmp/", "", ZIP_OPSYS_UNIX, unix_mode(041777)}},
                    {{"root/suid", Expect::File, "x", 0755}, {"root/tmp", Expect::Dir, "", 0777}}},
        ExtractCase{"DotDotNotWrittenAbsoluteNamesUnderTheRoot",
                    {{"../escaped", "e"},
                     {"a/../../escaped2", "e"},
                     {"/abs", "a"},
                     {"//etc/deep", "d"},
                     {"ok/..x", "fine"}},
                    {{"escaped", Expect::Absent, "", {}},
                     {"escaped2", Expect::Absent, "", {}},
                     {"root/abs", Expect::File, "a", {}},
                     {"root/etc/deep", Expect::File, "d", {}},
                     {"root/ok/..x", Expect::File, "fine", {}}}},
        // Each link passes alone: x -> y/.. while y does not exist is the root itself; then
        // y -> . makes root/x the root's parent.
        ExtractCase{"LinkChainThatWouldLeaveTheRootLater",
                    {{"x", "y/..", ZIP_OPSYS_UNIX, unix_mode(0120777)},
                     {"y", ".", ZIP_OPSYS_UNIX, unix_mode(0120777)},
                     {"x/f", "escaped", ZIP_OPSYS_UNIX, unix_mode(0100644)},
                     {"up/", "", ZIP_OPSYS_UNIX, 0},
                     {"up/link", "../y", ZIP_OPSYS_UNIX, unix_mode(0120777)}},
                    {{"root/x", Expect::Dir, "", {}},  // the refused link's name is free
                     {"root/x/f", Expect::File, "escaped", {}},
                     {"root/y", Expect::Link, ".", {}},
                     {"f", Expect::Absent, "", {}},
                     {"root/up/link", Expect::Link, "../y", {}}}},
        ExtractCase{"AFileReplacesALinkStandingAtItsPath",
                    {{"ext", "now a file", ZIP_OPSYS_UNIX, unix_mode(0100644)}},
                    {{"root/ext", Expect::File, "now a file", 0644}}},
        ExtractCase{"LinksInsideKeptAsLinks",
                    {{"bin/tool", "t", ZIP_OPSYS_UNIX, unix_mode(0100755)},
                     {"lib/tool", "../bin/tool", ZIP_OPSYS_UNIX, unix_mode(0120777)},
                     {"here", ".", ZIP_OPSYS_UNIX, unix_mode(0120777)}},
                    {{"root/lib/tool", Expect::Link, "../bin/tool", {}},
                     {"root/here", Expect::Link, ".", {}}}},
        ExtractCase{"LinksLeadingOutRefused",
                    {{"up", "../..", ZIP_OPSYS_UNIX, unix_mode(0120777)},
                     {"abs", "/etc", ZIP_OPSYS_UNIX, unix_mode(0120777)},
                     {"self", ".", ZIP_OPSYS_UNIX, unix_mode(0120777)},
                     {"sneak", "self/..", ZIP_OPSYS_UNIX, unix_mode(0120777)},
                     {"via", "ext", ZIP_OPSYS_UNIX, unix_mode(0120777)}},
                    {{"root/up", Expect::Absent, "", {}},
                     {"root/abs", Expect::Absent, "", {}},
                     {"root/sneak", Expect::Absent, "", {}},
                     {"root/via", Expect::Absent, "", {}}}},
        ExtractCase{
            "NoWritingThroughAnExistingLink",
            {{"ext/f", "through", ZIP_OPSYS_UNIX, unix_mode(0100644)},
             {"ext/d/", "", ZIP_OPSYS_UNIX, 0}},
            {{"outside/f", Expect::Absent, "", {}}, {"outside/d", Expect::Absent, "", {}}}}),
    [](const auto& info) { return info.param.label; });

TEST_F(Operations, ExtractionLogsEachEntryAndItsTarget) {
    auto m = describe("pkg", "1.0.0");
    write_zip(archive(m), {{"META-INF/MANIFEST.MF", "m"},
                           {"bin/tool", "t", ZIP_OPSYS_UNIX, unix_mode(0100755)}});
    // Started after the archive is built, so that the captured text comes from the install.
    StderrCapture log;
    ASSERT_TRUE(install(m));
    const std::string text = log.text();
    // The fixed lines are wrapped in std::string because the list needs one element type, and two
    // of its items are already strings.
    for (const std::string& line :
         {"D/updater::operation: Extracting content from " + archive(m),
          std::string("D/updater::operation: Extracting META-INF/MANIFEST.MF"),
          std::string("D/updater::operation: Extracting bin/tool"),
          "D/updater::operation: Will extract to " + root("bin/tool")})
        EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
    // A signature entry is still named in the log as it is met, but gets no target line, since it
    // is skipped before a target is used.
    EXPECT_EQ(text.find("Will extract to " + root("META-INF")), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Archives that cannot be applied: the install fails with the reader's or system's text,
// nothing more is extracted and the description is not installed.

struct BadArchive {
    std::string label;
    // Chooses how the test prepares the archive; the damage itself is done in the switch.
    enum { Missing, NotZip, CorruptCrc, Unsupported, Encrypted } kind;
    // The text after the "E/updater::operation: " prefix, compared up to the end of the line.
    std::string log;
};
void PrintTo(const BadArchive& c, std::ostream* os) { *os << c.label; }

class Unreadable : public Operations, public ::testing::WithParamInterface<BadArchive> {};

// In the cases with a damaged entry, it comes second after a good one, so the archive opens and
// the fault lies further in. The service is named so that the record shows how far the install
// got.
TEST_P(Unreadable, InstallFailsWithTheErrorText) {
    const auto& c = GetParam();
    auto m = describe("pkg", "1.0.0", {}, "svc");
    const std::string path = archive(m);
    switch (c.kind) {
        case BadArchive::Missing:
            break;
        case BadArchive::NotZip:
            spit(path, "this is not an archive at all, just text long enough to be looked at");
            break;
        case BadArchive::CorruptCrc: {
            // Stored without compression, so that the payload stands in the file as written and
            // can be found there.
            write_zip(path, {{"first", "ok"},
                             {"second", "PAYLOAD-PAYLOAD", ZIP_OPSYS_UNIX, 0, ZIP_CM_STORE}});
            std::string bytes = read_file(path);
            const auto at = bytes.find("PAYLOAD-PAYLOAD");
            ASSERT_NE(at, std::string::npos);
            // Changes one byte and keeps the length, so the offsets and sizes in the archive still
            // hold and only the checksum disagrees.
            bytes[at] = 'X';
            spit(path, bytes);
            break;
        }
        case BadArchive::Unsupported: {
            int32_t method = -1;
            // Takes the first method that this libzip can write; the argument 1 asks about
            // compressing and not about reading. Without one the case is skipped, since the
            // archive could not be made.
            for (int32_t cand : {ZIP_CM_BZIP2, ZIP_CM_XZ})
                if (zip_compression_method_supported(cand, 1)) {
                    method = cand;
                    break;
                }
            if (method < 0) GTEST_SKIP() << "this libzip writes no method beyond deflate";
            write_zip(path, {{"first", "ok"},
                             {"second", std::string(100, 'z'), ZIP_OPSYS_UNIX, 0, method}});
            break;
        }
        case BadArchive::Encrypted: {
            if (!zip_encryption_method_supported(ZIP_EM_AES_256, 1))
                GTEST_SKIP() << "no AES in this libzip";
            write_zip(path, {{"first", "ok"}, {"second", "secret"}});
            // Encryption is added by opening the finished archive again. Index 1 is "second";
            // "first" stays readable.
            int err = 0;
            zip_t* z = zip_open(path.c_str(), 0, &err);
            ASSERT_NE(z, nullptr);
            // The password serves for writing here and is not passed to the install, which
            // therefore reports that none was provided.
            ASSERT_EQ(zip_file_set_encryption(z, 1, ZIP_EM_AES_256, "pw"), 0);
            ASSERT_EQ(zip_close(z), 0);
            break;
        }
    }
    StderrCapture log;
    EXPECT_FALSE(install(m));
    EXPECT_NE(log.text().find("E/updater::operation: " + c.log + "\n"), std::string::npos)
        << log.text();
    EXPECT_FALSE(exists_nofollow(installed(m)));
    // A bad CRC shows only once the entry was copied out; what was written then stays.
    if (c.kind != BadArchive::CorruptCrc) {
        EXPECT_FALSE(exists_nofollow(root("second")));
    }
    EXPECT_EQ(recorded(), std::vector<std::string>{"stop svc"});  // stopped, not started again
    // The separate check must refuse the same archive that the install could not apply.
    EXPECT_FALSE(op::check_archive(path));
}

INSTANTIATE_TEST_SUITE_P(
    Archives, Unreadable,
    ::testing::Values(
        BadArchive{"Missing", BadArchive::Missing,
                   "Unexpected IO error: No such file or directory (os error 2)"},
        BadArchive{"NotZip", BadArchive::NotZip, "Unexpected ZIP error: Not a zip archive"},
        BadArchive{"CorruptCrc", BadArchive::CorruptCrc, "Unexpected IO error: CRC error"},
        BadArchive{"Unsupported", BadArchive::Unsupported,
                   "Unexpected ZIP error: Compression method not supported"},
        BadArchive{"Encrypted", BadArchive::Encrypted,
                   "Unexpected ZIP error: No password provided"}),
    [](const auto& info) { return info.param.label; });

// ---------------------------------------------------------------------------------------
// Removal.

TEST_F(Operations, RemovalDeletesListedFilesAndDescriptionOnly) {
    // The four entries take different ways: bin/tool is deleted, gone is missing and only logged,
    // ../victim lies outside the root, and bin is a directory. None of the last three makes the
    // removal fail.
    auto m = describe("pkg", "1.0.0", {"bin/tool", "gone", "../victim", "bin"}, "svc");
    spit(root("bin/tool"), "t");
    spit(root("keep"), "k");
    spit(base_ + "/victim", "v");
    spit(installed(m), "described");
    StderrCapture log;
    ASSERT_TRUE(op::apply_remove(config_, m));
    const std::string text = log.text();
    EXPECT_FALSE(exists_nofollow(root("bin/tool")));
    EXPECT_TRUE(fs::is_directory(root("bin")));  // directories are never deleted
    EXPECT_TRUE(exists_nofollow(root("keep")));
    EXPECT_TRUE(exists_nofollow(base_ + "/victim"));
    EXPECT_FALSE(exists_nofollow(installed(m)));
    EXPECT_TRUE(exists_nofollow(available(m)));
    EXPECT_NE(text.find("E/updater::operation: Failed to remove package file " + root("gone") +
                        " : No such file or directory (os error 2)\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(recorded(), std::vector<std::string>{"stop svc"});
}

// The listed file is deleted before the missing description is noticed, so a failed removal does
// not mean that nothing was changed.
TEST_F(Operations, RemovalFailsWithoutTheInstalledDescription) {
    auto m = describe("pkg", "1.0.0", {"f"});
    spit(root("f"), "f");
    StderrCapture log;
    EXPECT_FALSE(op::apply_remove(config_, m));
    EXPECT_NE(
        log.text().find(
            "E/updater::operation: Unexpected IO error: No such file or directory (os error 2)\n"),
        std::string::npos);
    EXPECT_FALSE(exists_nofollow(root("f")));
}

// ---------------------------------------------------------------------------------------
// Service commands.

TEST_F(Operations, InstallStopsAndStartsTheServiceWithOneArgument) {
    // A service name that a shell would split into two commands. The recorded lines show that it
    // arrives as one argument.
    auto m = describe("pkg", "1.0.0", {}, "svc; touch pwned");
    write_zip(archive(m), {{"f", "f"}});
    StderrCapture log;
    ASSERT_TRUE(install(m));
    EXPECT_EQ(recorded(),
              (std::vector<std::string>{"stop svc; touch pwned", "start svc; touch pwned"}));
    // A relative path, because a shell started by the install would inherit this process's working
    // directory and create the file there.
    EXPECT_FALSE(exists_nofollow("pwned"));
    const std::string text = log.text();
    EXPECT_NE(text.find("D/updater::operation: Running `stop svc; touch pwned`\n"),
              std::string::npos)
        << text;
    // The positions in the log give the order: the service is stopped before the first file is
    // touched and started after extraction.
    EXPECT_LT(text.find("Running `stop"), text.find("Extracting content from"));
    EXPECT_LT(text.find("Extracting content from"), text.find("Running `start"));
}

// The package names a service, so an install and a removal would otherwise record stop and start
// lines as in the test above.
TEST_F(Operations, TheUpdaterItselfIsNeverStoppedOrStarted) {
    auto m = describe("updater", "1.0.0", {"bin/updater"}, "updater");
    write_zip(archive(m), {{"bin/updater", "u"}});
    ASSERT_TRUE(install(m));
    ASSERT_TRUE(op::apply_remove(config_, m));
    EXPECT_TRUE(recorded().empty());
}

TEST_F(Operations, FailingServiceCommandsAreLoggedOnly) {
    stand_in("stop", 3);
    fs::remove(base_ + "/bin/start");  // not found anywhere on PATH
    ::setenv("PATH", (base_ + "/bin").c_str(), 1);
    auto m = describe("pkg", "1.0.0", {}, "svc");
    write_zip(archive(m), {{"f", "f"}});
    StderrCapture log;
    EXPECT_TRUE(install(m));
    const std::string text = log.text();
    EXPECT_NE(text.find("E/updater::operation: Failed to run `stop svc`\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("E/updater::operation: Failed to run `start svc`\n"), std::string::npos)
        << text;
    // stop did run and was recorded before it returned 3; start could not be launched and left no
    // line.
    EXPECT_EQ(recorded(), std::vector<std::string>{"stop svc"});
}

// ---------------------------------------------------------------------------------------
// Operations of a plan.

TEST_F(Operations, UpdateReplacesTheOldVersion) {
    // bin/tool belongs to both versions, share/old to the first and share/new to the second, so
    // the test sees a file replaced, one removed and one added.
    auto from = describe("pkg", "1.0.0", {"bin/tool", "share/old"}, "svc");
    auto to = describe("pkg", "2.0.0", {"bin/tool", "share/new"}, "svc");
    spit(root("bin/tool"), "old tool", 0755);
    spit(root("share/old"), "old");
    spit(root("other"), "stays");
    // Makes the old version count as installed; removing it would fail without this description.
    spit(installed(from), read_file(available(from)));
    write_zip(archive(to),
              {{"bin/tool", "new tool", ZIP_OPSYS_UNIX, unix_mode(0100750)}, {"share/new", "new"}});
    StderrCapture log;
    ASSERT_TRUE(op::apply_operation(config_, ps::Update{from, to}, temp_));
    EXPECT_NE(log.text().find("D/updater::operation: Updating pkg 1.0.0 -> 2.0.0\n"),
              std::string::npos);
    EXPECT_EQ(read_file(root("bin/tool")), "new tool");
    // The old file had 0755, so 0750 can only come from the new archive's entry.
    EXPECT_EQ(perms_of(root("bin/tool")), 0750u);
    EXPECT_FALSE(exists_nofollow(root("share/old")));
    EXPECT_EQ(read_file(root("share/new")), "new");
    EXPECT_EQ(read_file(root("other")), "stays");
    EXPECT_FALSE(exists_nofollow(installed(from)));
    EXPECT_EQ(read_file(installed(to)), read_file(available(to)));
    EXPECT_EQ(perms_of(installed(to)), 0640u);
    // The first stop belongs to the removal of the old version, the second to the install of the
    // new one. The service is started once, after the new files are in place.
    EXPECT_EQ(recorded(), (std::vector<std::string>{"stop svc", "stop svc", "start svc"}));
}

class UpdateWithBadArchive : public Operations, public ::testing::WithParamInterface<bool> {};

// The parameter is true for an archive that does not exist and false for one with a damaged entry.
// A plain install stops the service before it finds the fault, but an update must find it before
// anything is stopped, removed or written.
TEST_P(UpdateWithBadArchive, LeavesTheOldVersionInstalledAndRunning) {
    const bool missing = GetParam();
    auto from = describe("pkg", "1.0.0", {"bin/tool"}, "svc");
    auto to = describe("pkg", "2.0.0", {"bin/tool"}, "svc");
    spit(root("bin/tool"), "old tool");
    spit(installed(from), read_file(available(from)));
    if (!missing) {
        // The damaged entry comes second on purpose: the good bin/tool before it would replace the
        // old one if the archive were not read through first.
        write_zip(archive(to), {{"bin/tool", "new tool"},
                                {"lib/x", "XXXXXXXXXXXXXXXX", ZIP_OPSYS_UNIX, 0, ZIP_CM_STORE}});
        std::string bytes = read_file(archive(to));
        bytes[bytes.find("XXXXXXXXXXXXXXXX")] = 'Y';
        spit(archive(to), bytes);
    }
    EXPECT_FALSE(op::apply_operation(config_, ps::Update{from, to}, temp_));
    EXPECT_EQ(read_file(root("bin/tool")), "old tool");
    EXPECT_TRUE(exists_nofollow(installed(from)));
    EXPECT_FALSE(exists_nofollow(installed(to)));
    EXPECT_TRUE(recorded().empty());
}
INSTANTIATE_TEST_SUITE_P(Archives, UpdateWithBadArchive, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Missing" : "CorruptEntry"; });

// The same description serves for both steps: its file list tells the removal what to delete from
// the root.
TEST_F(Operations, AddInstallsAndRemoveRemoves) {
    auto a = describe("a", "0.1.0", {"a.bin"});
    write_zip(archive(a), {{"a.bin", "a"}});
    ASSERT_TRUE(op::apply_operation(config_, ps::Add{a}, temp_));
    EXPECT_EQ(read_file(root("a.bin")), "a");
    EXPECT_TRUE(exists_nofollow(installed(a)));
    ASSERT_TRUE(op::apply_operation(config_, ps::Remove{a}, temp_));
    EXPECT_FALSE(exists_nofollow(root("a.bin")));
    EXPECT_FALSE(exists_nofollow(installed(a)));
}

TEST_F(Operations, InstallOverwritesAnInstalledDescriptionAndReplacesFiles) {
    auto m = describe("pkg", "1.0.0");
    // Both old contents are longer than the new ones, so a write that did not truncate would leave
    // a visible tail.
    spit(installed(m), "stale description that is longer than the new one, by far", 0600);
    spit(root("f"), "an older and longer content");
    write_zip(archive(m), {{"f", "new"}});
    ASSERT_TRUE(install(m));
    EXPECT_EQ(read_file(installed(m)), read_file(available(m)));
    EXPECT_EQ(read_file(root("f")), "new");
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Removal stays beneath the root: links on disk that lead out of it are not followed.

struct BeneathCase {
    std::string label;
    std::vector<std::pair<std::string, std::string>> links;  // below the root: name, target
    // Used as the package lists it, with the links still in the path.
    std::string listed;                                      // the entry of `files`
    std::string file;  // below the base folder: the file the entry would reach
    // True when the entry stays within the root after its links are followed.
    bool removed;
};
void PrintTo(const BeneathCase& c, std::ostream* os) { *os << c.label; }
class RemovalBeneath : public Operations, public ::testing::WithParamInterface<BeneathCase> {};

TEST_P(RemovalBeneath, FollowsNoLinkOutOfTheRoot) {
    const auto& c = GetParam();
    fs::create_directories(config_.root_path + "/real");
    // BASE stands for the base folder because the parameters are built before SetUp has created it
    // and its name is not yet known.
    for (const auto& [name, target] : c.links)
        fs::create_symlink(target == "BASE" ? base_ : target, root(name));  // BASE: the base folder
    spit(base_ + "/" + c.file, "victim");
    auto m = describe("pkg", "1.0.0", {c.listed});
    spit(installed(m), "described");
    StderrCapture log;
    // An entry that is refused is logged and passed over; the removal as a whole still succeeds.
    ASSERT_TRUE(op::apply_remove(config_, m));
    EXPECT_EQ(exists_nofollow(base_ + "/" + c.file), !c.removed);
    if (!c.removed) {
        // The message gives the path as listed under the root, not the place to which the links
        // lead.
        EXPECT_NE(log.text().find("E/updater::operation: Not removing " + root(c.listed) +
                                  ": it leads outside the root\n"),
                  std::string::npos)
            << log.text();
    }
}

// In the first case y is the root itself, so y/.. is the base folder and x/victim reaches
// base/victim. In the last case lnk leads to root/real, which is inside, so the link is followed
// and root/real/f is deleted: links as such are not refused, only those that lead out.
INSTANTIATE_TEST_SUITE_P(
    Links, RemovalBeneath,
    ::testing::Values(
        // The pair an archive could once leave: x -> y/.., y -> . (root/x is the base).
        BeneathCase{
            "LinkChainToTheParent", {{"x", "y/.."}, {"y", "."}}, "x/victim", "victim", false},
        BeneathCase{"AbsoluteLinkOut", {{"out", "BASE"}}, "out/victim", "victim", false},
        BeneathCase{"LinkWithinTheRoot", {{"lnk", "real"}}, "lnk/f", "root/real/f", true}),
    [](const auto& info) { return info.param.label; });

// A stored link entry whose data reads back shorter than its header says (here: empty).
TEST_F(Operations, ALinkEntryWhoseTargetReadsEmptyIsSkipped) {
    auto m = describe("pkg", "1.0.0");
    // Given as bytes because write_zip cannot make such an entry: libzip works out the sizes in
    // the header from the data itself.
    const std::string hex =
        "504b0304140000000000000021008316dc8c0000000001000000010000006c78504b01021403140000000000"
        "000021008316dc8c0000000001000000010000000000000000000000ffa1000000006c504b050600000000"
        "010001002f000000200000000000";
    std::string bytes;
    // Takes two hex digits for each byte: "ff" becomes 255 and is then narrowed to a char.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    spit(archive(m), bytes);
    StderrCapture log;
    // The result is left unchecked; what counts is that no link appears and that the empty target
    // never reaches the system as a failed call.
    install(m);
    EXPECT_FALSE(exists_nofollow(root("l")));
    EXPECT_EQ(log.text().find("Unexpected IO error: No such file"), std::string::npos)
        << log.text();
}

// A file that moves from a removed package to an added one stays.
TEST_F(Operations, APlanNeverRemovesAFileThatItInstalls) {
    auto old_pkg = describe("old", "1.0.0", {"shared/f", "old/only"});
    auto new_pkg = describe("new", "1.0.0", {"shared/f"});
    spit(installed(old_pkg), read_file(available(old_pkg)));
    spit(root("shared/f"), "from old");
    spit(root("old/only"), "old");
    write_zip(archive(new_pkg), {{"shared/f", "from new"}});
    const std::vector<ps::Operation> plan{ps::Add{new_pkg}, ps::Remove{old_pkg}};
    const auto outcome = op::apply_operations(config_, plan, temp_);
    EXPECT_TRUE(outcome.applied);
    // Both operations of the plan were reached.
    EXPECT_EQ(outcome.reached, 2u);
    EXPECT_EQ(read_file(root("shared/f")), "from new");
    // A file listed only by the removed package still goes.
    EXPECT_FALSE(exists_nofollow(root("old/only")));
    EXPECT_FALSE(exists_nofollow(installed(old_pkg)));
    EXPECT_TRUE(exists_nofollow(installed(new_pkg)));
}

// A mode that cannot be set (here: a directory below a file, which cannot be made) is
// logged with the entry's whole mode in octal, and the install goes on.
TEST_F(Operations, AModeThatCannotBeSetIsLoggedWithTheEntrysWholeMode) {
    auto m = describe("pkg", "1.0.0");
    const std::string name = "f/sub/";
    // The first entry makes f a regular file, so the folder f/sub/ cannot be created below it and
    // there is nothing to set a mode on.
    write_zip(archive(m), {{"f", "f", ZIP_OPSYS_UNIX, unix_mode(0100600)},
                           {name, "", ZIP_OPSYS_UNIX, unix_mode(040755)}});
    StderrCapture log;
    EXPECT_TRUE(install(m));
    // 40755 is the directory type 040000 together with 0755, printed in octal without a leading
    // zero. The path keeps the entry's trailing slash.
    EXPECT_NE(
        log.text().find("E/updater::operation: Failed to chmod " + root(name) + " to 40755\n"),
        std::string::npos)
        << log.text();
    // The file in the way is not replaced to make room for the folder.
    EXPECT_EQ(read_file(root("f")), "f");
}

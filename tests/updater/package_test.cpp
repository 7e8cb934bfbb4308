// Versions, requirements, package descriptions, set directories and update plans.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "logging.hpp"
#include "package_metadata.hpp"
#include "package_set.hpp"
#include "semver.hpp"
#include "support.hpp"

using namespace updater;
using namespace updater::package_set;
using semver::Version;
using semver::VersionReq;
namespace fs = std::filesystem;
using updater_test::logged;

namespace {

// The environment's SetUp runs once before the first test, so the logger is in place at its most
// verbose level before a test compares log text.
class LogAtTrace : public testing::Environment {
    void SetUp() override { logging::install(logging::Level::Trace); }
};
// Registration happens while globals are initialised, before the tests run. googletest takes
// ownership of the object, so it must not be deleted here; the pointer exists to give the call a
// place at namespace scope.
const auto* const kEnv = testing::AddGlobalTestEnvironment(new LogAtTrace);

// For literals known to parse: value() throws on a refused text. Tests of refusal call
// Version::parse themselves.
Version v(const std::string& text) { return Version::parse(text).value(); }

}  // namespace

// Rows with valid false leave canonical empty, because it is compared only after a successful
// parse.
struct VersionCase {
    std::string text;
    bool valid;
    std::string canonical;
};
// googletest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as VersionCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }
class Versions : public testing::TestWithParam<VersionCase> {};

TEST_P(Versions, ParseAndCanonicalText) {
    auto parsed = Version::parse(GetParam().text);
    // Compares both outcomes at once, so a text that is wrongly accepted fails just like one that
    // is wrongly refused.
    ASSERT_EQ(parsed.has_value(), GetParam().valid);
    if (parsed) {
        EXPECT_EQ(parsed->to_string(), GetParam().canonical);
    }
}

// 18446744073709551615 is the largest unsigned 64-bit value, so the row one above it must fail
// rather than wrap. A leading zero is refused in 01.0.0 and in the numeric pre-release identifier
// 01, yet build.05 keeps its zero. Empty identifiers, as in a..b or after a bare - or +, are
// refused too.
INSTANTIATE_TEST_SUITE_P(
    Cases, Versions,
    testing::Values(VersionCase{"1.2.0", true, "1.2.0"}, VersionCase{"0.0.0", true, "0.0.0"},
                    VersionCase{"1.2.3-beta.1+build.05", true, "1.2.3-beta.1+build.05"},
                    VersionCase{"18446744073709551615.0.0", true, "18446744073709551615.0.0"},
                    VersionCase{"18446744073709551616.0.0", false, ""},
                    VersionCase{"1.0", false, ""}, VersionCase{"1", false, ""},
                    VersionCase{"01.0.0", false, ""}, VersionCase{"1.0.0-01", false, ""},
                    VersionCase{"1.0.0-", false, ""}, VersionCase{"1.0.0-a..b", false, ""},
                    VersionCase{"1.0.0+", false, ""}, VersionCase{" 1.0.0", false, ""},
                    VersionCase{"1.0.0-é", false, ""}, VersionCase{"", false, ""},
                    VersionCase{"a.b.c", false, ""}));

// A plain TEST may share the word Versions with the parameterised class because the instantiated
// suite is called Cases/Versions. The test names must still differ, since the generated class
// names combine both words.
TEST(Versions, PrecedenceOfSemanticVersioning) {
    // Each lower than the next, from the published precedence example.
    const std::vector<std::string> order{"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                         "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                         "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                         "1.1.0",       "2.0.0",         "10.0.0"};
    // Twelve entries give eleven neighbouring pairs, each checked in both directions. beta.2
    // before beta.11 and 2.0.0 before 10.0.0 would fail if numbers were compared as text.
    for (size_t i = 0; i + 1 < order.size(); ++i) {
        EXPECT_LT(v(order[i]), v(order[i + 1])) << order[i] << " < " << order[i + 1];
        EXPECT_GT(v(order[i + 1]), v(order[i]));
    }
    // Build metadata takes no part in precedence, so versions differing only after the + rank
    // alike. EqualVersionUnderTwoNamesKeepsOne relies on this.
    EXPECT_TRUE(semver::same_precedence(v("1.0.0+a"), v("1.0.0+b")));
}

TEST(Versions, DebugForm) {
    EXPECT_EQ(v("1.4.0").debug(), "Version { major: 1, minor: 4, patch: 0, pre: [], build: [] }");
    // An all-digit identifier is Numeric in the pre-release part but stays AlphaNumeric in the
    // build part, which is why 3 and 7 print differently. The Incompatible plan case embeds this
    // same debug form in its expected error.
    EXPECT_EQ(v("2.0.0-beta.3+x.7").debug(),
              "Version { major: 2, minor: 0, patch: 0, pre: [AlphaNumeric(\"beta\"), Numeric(3)], "
              "build: [AlphaNumeric(\"x\"), AlphaNumeric(\"7\")] }");
}

struct ReqCase {
    std::string req;
    std::string version;
    bool matches;
};
void PrintTo(const ReqCase& c, std::ostream* os) { *os << "'" << c.req << "' on " << c.version; }
class Requirements : public testing::TestWithParam<ReqCase> {};

TEST_P(Requirements, Match) {
    auto req = VersionReq::parse(GetParam().req);
    // Stops the test on a parse error, since the next line dereferences req. The parser's message
    // is printed with the failure.
    ASSERT_TRUE(req) << req.error();
    EXPECT_EQ(req->matches(v(GetParam().version)), GetParam().matches);
}

// A partial version stands for its whole range: >1.2 refuses 1.2.9 and first accepts 1.3.0, while
// <=1.2 still accepts 1.2.9. Caret keeps the leftmost non-zero number fixed, so ^0.2.3 stops
// before 0.3.0 and ^0.0.3 before 0.0.4. A pre-release matches only if a comparator with the same
// three numbers has a pre-release itself: ^1.2.0-alpha takes 1.2.0-beta but not 1.3.0-beta. The
// empty requirement is exempt from that rule, whereas * is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, Requirements,
    testing::Values(
        // Empty: every version, pre-releases too.
        ReqCase{"", "0.0.1", true}, ReqCase{"", "3.0.0-rc.1", true},
        // Exact, full and partial.
        ReqCase{"=1.2.3", "1.2.3", true}, ReqCase{"=1.2.3", "1.2.4", false},
        ReqCase{"=1.2", "1.2.9", true}, ReqCase{"=1.2", "1.3.0", false},
        ReqCase{"=1", "1.9.9", true}, ReqCase{"=1.2.3-a", "1.2.3-a", true},
        // Greater and less.
        ReqCase{">1.2.3", "1.2.4", true}, ReqCase{">1.2.3", "1.2.3", false},
        ReqCase{">1.2", "1.2.9", false}, ReqCase{">1.2", "1.3.0", true},
        ReqCase{">1", "2.0.0", true}, ReqCase{">1", "1.9.0", false},
        ReqCase{">=1.2.3", "1.2.3", true}, ReqCase{">=1.2", "1.2.0", true},
        ReqCase{">=1.2", "1.1.9", false}, ReqCase{"<1.2.3", "1.2.2", true},
        ReqCase{"<1.2.3", "1.2.3", false}, ReqCase{"<1.2", "1.1.9", true},
        ReqCase{"<1.2", "1.2.0", false}, ReqCase{"<1", "0.9.9", true},
        ReqCase{"<=1.2.3", "1.2.3", true}, ReqCase{"<=1.2", "1.2.9", true},
        ReqCase{"<=1.2", "1.3.0", false}, ReqCase{"<=1", "1.9.0", true},
        // Tilde.
        ReqCase{"~1.2.3", "1.2.9", true}, ReqCase{"~1.2.3", "1.3.0", false},
        ReqCase{"~1.2.3", "1.2.2", false}, ReqCase{"~1.2", "1.2.0", true},
        ReqCase{"~1", "1.9.0", true}, ReqCase{"~1", "2.0.0", false},
        // Caret, also without an operator.
        ReqCase{"^1.2.3", "1.9.0", true}, ReqCase{"^1.2.3", "2.0.0", false},
        ReqCase{"^1.2.3", "1.2.2", false}, ReqCase{"1.2.3", "1.5.0", true},
        ReqCase{"^0.2.3", "0.2.9", true}, ReqCase{"^0.2.3", "0.3.0", false},
        ReqCase{"^0.0.3", "0.0.3", true}, ReqCase{"^0.0.3", "0.0.4", false},
        ReqCase{"^0.0", "0.0.7", true}, ReqCase{"^0.0", "0.1.0", false},
        ReqCase{"^0", "0.9.0", true}, ReqCase{"^1.2", "1.2.0", true}, ReqCase{"1.0", "1.2.0", true},
        ReqCase{">=1.0", "1.2.0", true},
        // Wildcards.
        ReqCase{"*", "7.1.0", true}, ReqCase{"1.*", "1.5.2", true}, ReqCase{"1.*", "2.0.0", false},
        ReqCase{"1.2.x", "1.2.7", true}, ReqCase{"1.2.X", "1.3.0", false},
        ReqCase{"1.x.x", "1.0.0", true},
        // Several comparators.
        ReqCase{">=1.2, <1.5", "1.4.9", true}, ReqCase{">=1.2, <1.5", "1.5.0", false},
        ReqCase{" >= 1.2 ,< 2 ", "1.9.0", true},
        // The pre-release rule.
        ReqCase{">=1.2", "1.2.0-beta", false}, ReqCase{"^1.2.0-alpha", "1.2.0-beta", true},
        ReqCase{"^1.2.0-alpha", "1.3.0-beta", false}, ReqCase{"^1.2.0-alpha", "1.3.0", true},
        ReqCase{">1.2.3-alpha.3", "1.2.3-alpha.7", true},
        ReqCase{">1.2.3-alpha.3", "3.4.5-alpha.9", false}, ReqCase{"*", "1.0.0-rc.1", false},
        ReqCase{"=1.2.3-rc", "1.2.3-rc", true}, ReqCase{"<1.2.3", "1.2.3-rc", false}));

class BadRequirements : public testing::TestWithParam<std::string> {};
TEST_P(BadRequirements, AreRefused) { EXPECT_FALSE(VersionReq::parse(GetParam())) << GetParam(); }
// Among the refused forms are a number after a wildcard (1.*.3), an operator with a bare wildcard
// (>=*), a pre-release on a partial version (1.2-beta) and a trailing comma. These must fail to
// parse, not merely match nothing.
INSTANTIATE_TEST_SUITE_P(Cases, BadRequirements,
                         testing::Values("hello", ">=", "1.2.3.4", "1.*.3", ">=*", "1.2-beta",
                                         "01.2", "1,", "=>1", "1.2.3-", "^ ", "1.2.3-a..b"));

struct DescriptionCase {
    // Used as the test name suffix, so it must be unique within the suite and made of letters,
    // digits or underscores.
    const char* label;
    std::string text;
    // A single "-" is a third state: the text is refused but nothing is logged.
    std::string log;  // the start of the logged line, empty: parses
};
void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.label; }
class Descriptions : public testing::TestWithParam<DescriptionCase> {};

// Holds the four keys the accepted cases build on. Cases append to it, and top-level keys must be
// appended before any [table] header, because TOML assigns later keys to that table.
const std::string kBase =
    "name = \"clock\"\nversion = \"1.0.0\"\ndownload_size = 10\ndisk_size = 20\n";

TEST_P(Descriptions, ParseOrLogWhy) {
    // Declared outside the lambda so that one parse yields both the result and the log text to
    // check.
    std::optional<package_metadata::PackageMetadata> m;
    const std::string log =
        logged([&] { m = package_metadata::parse_package_metadata(GetParam().text); });
    if (GetParam().log.empty()) {
        EXPECT_TRUE(m);
        EXPECT_EQ(log, "");
    } else if (GetParam().log == "-") {
        EXPECT_FALSE(m);
        EXPECT_EQ(log, "");
    } else {
        EXPECT_FALSE(m);
        // Only the start is compared, because the rest may carry the parser's own wording. The
        // text is that of an error line under the module's target.
        EXPECT_TRUE(log.starts_with("E/updater::package_metadata: " + GetParam().log)) << log;
        // Exactly one newline means one log line per refusal, so a detailed parser message must
        // not spread over several lines.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
}

// Sizes must fit an unsigned 32-bit number: 4294967295 parses and 4294967296 is refused, as is -1.
// Unknown keys such as extra are tolerated. An integer inside [dependencies] is logged, but an
// array in place of the table is the silent "-" case.
INSTANTIATE_TEST_SUITE_P(
    Cases, Descriptions,
    testing::Values(
        DescriptionCase{"Minimal", kBase, ""},
        DescriptionCase{
            "Full",
            kBase + "description = \"Clock app\"\nfiles = [\"bin/clock\"]\nservice = \"clockd\"\n"
                    "extra = 1\n[dependencies]\nroot = \">=1.0\"\n",
            ""},
        DescriptionCase{"NegativeSize",
                        "name = \"c\"\nversion = \"1.0.0\"\ndownload_size = -1\ndisk_size = 1\n",
                        "Failed to read TOML package description: "},
        DescriptionCase{
            "SizeTooLarge",
            "name = \"c\"\nversion = \"1.0.0\"\ndownload_size = 4294967296\ndisk_size = 1\n",
            "Failed to read TOML package description: "},
        DescriptionCase{
            "LargestSize",
            "name = \"c\"\nversion = \"1.0.0\"\ndownload_size = 4294967295\ndisk_size = 1\n", ""},
        DescriptionCase{"MissingDiskSize", "name = \"c\"\nversion = \"1.0.0\"\ndownload_size = 1\n",
                        "Failed to read TOML package description: "},
        DescriptionCase{"RepeatedKey", kBase + "name = \"again\"\n",
                        "Failed to read TOML package description: "},
        DescriptionCase{"FileNotString", kBase + "files = [\"a\", 2]\n",
                        "Failed to read TOML package description: "},
        DescriptionCase{"SyntaxError", "name = ", "Failed to read TOML package description: "},
        DescriptionCase{"TwoNumberVersion",
                        "name = \"c\"\nversion = \"1.0\"\ndownload_size = 1\ndisk_size = 1\n",
                        "Invalid package version: "},
        DescriptionCase{"IntegerDependency", kBase + "[dependencies]\nclock = 2\n",
                        "Depencies version are strings, not Integer(2)"},
        DescriptionCase{"DependencyArray", kBase + "dependencies = [\"a\"]\n", "-"},
        DescriptionCase{"BadDependency", kBase + "[dependencies]\nclock = \"hello\"\n",
                        "Invalid dependency version: "}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Descriptions, OptionalFieldsStayAbsent) {
    auto m = package_metadata::parse_package_metadata(kBase);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->dependencies.empty());
    EXPECT_TRUE(m->files.empty());
    EXPECT_FALSE(m->description);
    EXPECT_FALSE(m->service);
    // The name and version determine the file name. The set directory tests depend on this
    // pattern, since a description stored under another name is skipped.
    EXPECT_EQ(m->file_name(), "clock-1.0.0.toml");
}

// A set directory written by the test.
class SetDir : public testing::Test {
  protected:
    // The process id and test name keep directories apart when tests run in parallel. Clearing the
    // path first removes anything left by an interrupted run whose process id has been reused.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("updater-set-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // googletest calls this even after a fatal assertion in the test body, so a failed test does
    // not leave its directory behind.
    void TearDown() override { fs::remove_all(dir); }
    // The file name is passed separately from the package name and version so that a test can make
    // them disagree. The stream is a temporary, closed at the end of the statement, so the content
    // is written out before load() reads the directory.
    void put(const std::string& file, const std::string& name, const std::string& version,
             const std::string& extra = "") {
        std::ofstream(dir / file) << "name = \"" << name << "\"\nversion = \"" << version
                                  << "\"\ndownload_size = 1\ndisk_size = 2\n"
                                  << extra;
    }
    // Throws if the directory can't be loaded, so the missing-directory test calls
    // load_package_set directly.
    PackageSet load() { return load_package_set(dir.string()).value(); }
    fs::path dir;
};

TEST_F(SetDir, MissingDirectoryIsNoSuchPath) {
    EXPECT_EQ(load_package_set((dir / "none").string()).error(), "NoSuchPath");
}

TEST_F(SetDir, MisnamedFileIsSkippedAndStays) {
    put("clock.toml", "clock", "1.0.0");
    PackageSet set;
    const std::string log = logged([&] { set = load(); });
    EXPECT_EQ(set.size(), 0u);
    // The whole log is compared, so no second line may appear. The expected name is printed
    // without its extension while the found name includes it.
    EXPECT_EQ(
        log,
        "E/updater::package_set: Invalid file name: expected clock-1.0.0 but got clock.toml\n");
    EXPECT_TRUE(fs::exists(dir / "clock.toml"));
}

TEST_F(SetDir, NewerVersionWinsAndTheOlderFileGoesOrStaysByListingOrder) {
    put("clock-1.0.0.toml", "clock", "1.0.0");
    put("clock-1.1.0.toml", "clock", "1.1.0");
    // Its content carries the invalid version x. The test requires that it neither joins the set
    // nor is deleted.
    put("junk.txt", "", "x");
    PackageSet set;
    const std::string log = logged([&] { set = load(); });
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set.get("clock")->version.to_string(), "1.1.0");
    // The listing order decides: the older file is deleted when it came first, else kept
    // with the "Can't add" line.
    if (fs::exists(dir / "clock-1.0.0.toml")) {
        EXPECT_NE(log.find("E/updater::package_set: Can't add two packages for clock, skipping " +
                           (dir / "clock-1.0.0.toml").string() + "\n"),
                  std::string::npos)
            << log;
    } else {
        EXPECT_EQ(log.find("Can't add"), std::string::npos);
    }
    // Whichever file is listed first, the one describing the version that is kept must survive.
    EXPECT_TRUE(fs::exists(dir / "clock-1.1.0.toml"));
    EXPECT_TRUE(fs::exists(dir / "junk.txt"));
}

// Newer descriptions under wrong names are skipped whatever the listing order: the held,
// well-named description is neither replaced nor deleted (with thirty of them, some come
// after it in the listing).
TEST_F(SetDir, NewerDescriptionsUnderWrongNamesLeaveTheHeldOne) {
    put("clock-1.0.0.toml", "clock", "1.0.0");
    // All thirty describe 1.1.0, which would beat the held 1.0.0 if versions were compared before
    // file names were checked.
    for (int i = 0; i < 30; ++i) put("clock-wrong" + std::to_string(i) + ".toml", "clock", "1.1.0");
    PackageSet set;
    const std::string log = logged([&] { set = load(); });
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set.get("clock")->version.to_string(), "1.0.0");
    EXPECT_TRUE(fs::exists(dir / "clock-1.0.0.toml"));
    // A removal attempt that failed would also leave the held file in place, so the log is checked
    // to show that none was reported.
    EXPECT_EQ(log.find("Failed to remove"), std::string::npos) << log;
    size_t invalid = 0;
    // The search text ends before the running number, so one pattern finds all thirty names.
    // Continuing from p + 1 moves past the start of the last match; without it the loop would find
    // the same line forever.
    for (size_t p = log.find("Invalid file name: expected clock-1.1.0 but got clock-wrong");
         p != std::string::npos;
         p = log.find("Invalid file name: expected clock-1.1.0 but got clock-wrong", p + 1))
        ++invalid;
    EXPECT_EQ(invalid, 30u) << log;
}

// Both versions have equal precedence, so neither replaces the other. Which one is held may depend
// on the listing order, so only the set size and the start of the skip message are checked, and
// both files must remain.
TEST_F(SetDir, EqualVersionUnderTwoNamesKeepsOne) {
    put("clock-1.0.0.toml", "clock", "1.0.0");
    put("clock-1.0.0+b.toml", "clock", "1.0.0+b");
    PackageSet set;
    const std::string log = logged([&] { set = load(); });
    EXPECT_EQ(set.size(), 1u);
    EXPECT_NE(log.find("Can't add two packages for clock, skipping "), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "clock-1.0.0.toml"));
    EXPECT_TRUE(fs::exists(dir / "clock-1.0.0+b.toml"));
}

// Plans over sets built in memory.
PackageSet make_set(const std::vector<std::string>& specs) {
    // Each spec: "name version dep1 dep2 ..."
    PackageSet set;
    // Specs go through the real description parser, without touching the disk. "root 1.0.0 a b"
    // becomes a package root with a = "*" and b = "*" under [dependencies].
    for (const auto& spec : specs) {
        std::istringstream in(spec);
        std::string name, version, dep;
        in >> name >> version;
        std::string text = "name = \"" + name + "\"\nversion = \"" + version +
                           "\"\ndownload_size = 1\ndisk_size = 1\n";
        // The requirement * accepts ordinary versions but not pre-releases, so a dependency given
        // a pre-release version in a spec would not satisfy it.
        std::string deps;
        while (in >> dep) deps += dep + " = \"*\"\n";
        // The table goes last because keys written after its header would belong to it. It is left
        // out when there are no dependencies.
        if (!deps.empty()) text += "[dependencies]\n" + deps;
        // value() throws on a malformed spec, so a mistake in a case shows up at once rather than
        // as a smaller set.
        set.insert(package_metadata::parse_package_metadata(text).value());
    }
    return set;
}

std::string describe(const Operation& op) {
    if (auto* u = std::get_if<Update>(&op))
        return "Update " + u->from.name + " " + u->from.version.to_string() + " " +
               u->to.version.to_string();
    if (auto* a = std::get_if<Add>(&op))
        return "Add " + a->package.name + " " + a->package.version.to_string();
    const auto& r = std::get<Remove>(op).package;
    return "Remove " + r.name + " " + r.version.to_string();
}

struct PlanCase {
    const char* label;
    // Both sets use the spec format of make_set.
    std::vector<std::string> installed;
    std::vector<std::string> available;
    std::vector<std::string> plan;  // in order; or the error's debug text as the only item
};
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.label; }
class Plans : public testing::TestWithParam<PlanCase> {};

TEST_P(Plans, ComputeOperationsForRoot) {
    const auto installed = make_set(GetParam().installed);
    const auto available = make_set(GetParam().available);
    std::vector<std::string> got;
    // The returned log text is dropped; the wrapper keeps expected messages, such as the one for
    // an unmet dependency, out of the test output. Results leave the lambda through got.
    logged([&] {
        auto ops = compute_operations(installed, "root", available);
        // An error becomes the only item, so failures and plans share one comparison. An empty
        // expected list therefore means success with nothing to do, as in NoDowngrade.
        if (!ops) {
            got.push_back(debug_text(ops.error()));
        } else {
            for (const auto& op : *ops) got.push_back(describe(op));
        }
    });
    // Comparing vectors checks order as well as content, which matters because dependencies must
    // be handled before the packages that need them.
    EXPECT_EQ(got, GetParam().plan);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Plans,
    testing::Values(
        PlanCase{
            "UpdateAddRemove",
            {"root 1.0.0 a b", "a 1.0.0", "b 1.0.0"},
            {"root 1.1.0 a c", "a 1.2.0", "c 1.0.0", "b 1.0.0"},
            {"Update a 1.0.0 1.2.0", "Add c 1.0.0", "Update root 1.0.0 1.1.0", "Remove b 1.0.0"}},
        PlanCase{"Incompatible",
                 {"root 1.0.0 a", "a 1.4.0"},
                 {"root 1.0.0 a", "a 2.0.0"},
                 {"IncompatibleVersions((\"a\", Version { major: 1, minor: 4, patch: 0, pre: [], "
                  "build: [] }, "
                  "Version { major: 2, minor: 0, patch: 0, pre: [], build: [] }))"}},
        PlanCase{"NoDowngrade", {"root 1.0.0 a", "a 1.4.0"}, {"root 1.0.0 a", "a 1.3.0"}, {}},
        PlanCase{"NoRoot", {"root 1.0.0"}, {"other 1.0.0"}, {"NoSuchPackage"}},
        PlanCase{"RootAloneIsUpdated",
                 {"root 1.0.0", "x 1.0.0"},
                 {"root 1.1.0", "x 1.5.0"},
                 {"Update root 1.0.0 1.1.0"}},
        PlanCase{"RootAloneIsInstalled", {}, {"root 1.0.0"}, {"Add root 1.0.0"}},
        PlanCase{"RootLosesItsDependency",
                 {"root 1.0.0 a", "a 1.0.0"},
                 {"root 1.1.0"},
                 {"Update root 1.0.0 1.1.0", "Remove a 1.0.0"}},
        PlanCase{"DependentRemovedBeforeItsDependency",
                 {"root 1.0.0 a", "a 1.0.0 b", "b 1.0.0"},
                 {"root 1.1.0"},
                 {"Update root 1.0.0 1.1.0", "Remove a 1.0.0", "Remove b 1.0.0"}},
        PlanCase{"NotInstalledRootPairsInstalledDeps",
                 {"a 1.0.0"},
                 {"root 1.0.0 a", "a 1.1.0"},
                 {"Update a 1.0.0 1.1.0", "Add root 1.0.0"}},
        PlanCase{"ChainDependenciesFirst",
                 {},
                 {"root 1.0.0 b", "b 1.0.0 c", "c 1.0.0"},
                 {"Add c 1.0.0", "Add b 1.0.0", "Add root 1.0.0"}},
        PlanCase{"Cycle", {}, {"root 1.0.0 a", "a 1.0.0 b", "b 1.0.0 a"}, {"CycleDetected"}},
        PlanCase{"UnmetDependencyLeftOut", {}, {"root 1.0.0 ghost"}, {"Add root 1.0.0"}}),
    [](const auto& info) { return std::string(info.param.label); });

// UnmetDependencyLeftOut checks that the plan still succeeds without ghost; this checks that the
// omission is reported with both the missing package and the one needing it.
TEST(Plans, UnmetDependencyIsLogged) {
    const auto available = make_set({"root 1.0.0 ghost"});
    const std::string log =
        logged([&] { (void)compute_operations(PackageSet{}, "root", available); });
    EXPECT_NE(
        log.find("E/updater::package_set: Unmet dependency: can't find ghost needed by root\n"),
        std::string::npos);
}

// Package c is reached through both a and b but must be added once. The order of a and b is left
// open, so only the ends of the list are fixed: c first and root last.
TEST(Plans, DiamondYieldsEachPackageOnceAfterItsDependencies) {
    const auto available = make_set({"root 1.0.0 a b", "a 1.0.0 c", "b 1.0.0 c", "c 1.0.0"});
    auto ops = compute_operations(PackageSet{}, "root", available).value();
    std::vector<std::string> names;
    // With nothing installed each operation must be an Add; std::get throws on any other kind.
    for (const auto& op : ops) names.push_back(std::get<Add>(op).package.name);
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names.front(), "c");
    EXPECT_EQ(names.back(), "root");
    // Together with the size check above, four distinct names among four entries rule out
    // duplicates.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 4u);
}

struct MatchCase {
    std::string version;
    std::string req;
    std::string result;  // matched version, or the error's debug text
};
class Matching : public testing::TestWithParam<MatchCase> {};
TEST_P(Matching, MatchPackage) {
    // The set holds just clock at the given version, so a failed match can only come from the
    // version and not from a missing package.
    const auto set = make_set({"clock " + GetParam().version});
    auto m = match_package(set, "clock", VersionReq::parse(GetParam().req).value());
    EXPECT_EQ(m ? (*m)->version.to_string() : debug_text(m.error()), GetParam().result);
}
// The pre-release rule applies here too: 1.2.0-beta is a mismatch for >=1.2 but is found with
// ^1.2.0-alpha. An empty requirement accepts 1.2.0.
INSTANTIATE_TEST_SUITE_P(Cases, Matching,
                         testing::Values(MatchCase{"1.2.0-beta", ">=1.2", "VersionMismatch"},
                                         MatchCase{"1.2.0-beta", "^1.2.0-alpha", "1.2.0-beta"},
                                         MatchCase{"1.2.0", ">=1.0", "1.2.0"},
                                         MatchCase{"1.2.0", "", "1.2.0"},
                                         MatchCase{"1.2.0", "<1.0", "VersionMismatch"}));

// A missing package has its own error, distinct from VersionMismatch, so callers can tell the two
// apart.
TEST(Matching, MissingPackage) {
    EXPECT_EQ(match_package(PackageSet{}, "clock", VersionReq::parse("*").value()).error(),
              MatchError::NoPackage);
}

// The log stays text: bytes that are not UTF-8 (an archive entry's name, a server's
// answer) are written escaped, valid sequences as they are.
TEST(Logging, BytesThatAreNotUtf8AreEscaped) {
    // The bytes ff and fe never occur in UTF-8. The pair c3 a9 is a complete two-byte character,
    // while the last c3 is a lead byte with nothing after it.
    const std::string text = logged([] {
        ULOG_ERROR("updater::test") << "entry \xff\xfe"
                                    << "ok \xc3\xa9 \xc3";
    });
    // Doubled backslashes stand for the four visible characters of an escape such as \xff, while
    // the single ones around c3 a9 are the raw bytes, which must pass through unchanged.
    EXPECT_EQ(text, "E/updater::test: entry \\xff\\xfeok \xc3\xa9 \\xc3\n");
}

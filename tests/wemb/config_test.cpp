// The configuration grammar and the state report, over a table of configuration texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wemb.h"

namespace {

// Runs the wemb configuration parser directly in the test process, without a daemon. A text goes
// through an in-memory stream into parse_config_file, and the outcome is read back from the state
// report or from the global lists and settings that parsing changed. These globals outlive a
// single test, so both fixtures put them back to a known start before and after each one. That
// start has capture state 1, which is why texts without a mode line report "state: 1".
void reset_globals() {
    free_config();
    capture_state = 1;
    screenshot_enabled = 1;
    kmemleak_enabled = 0;
    config_log_path = kInternalLogPath;
    current_log_path = kInternalLogPath;
    std::memset(external_log_path, 0, sizeof external_log_path);
}

// The stream reads straight from text, which must stay alive until fclose. It is opened for
// reading only, so the const_cast leads to no write. The size leaves out the final zero byte, so
// the parser sees the text alone.
int parse_text(const std::string& text) {
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    const int rc = parse_config_file(f);
    std::fclose(f);
    return rc;
}

std::string report() {
    char text[2048];
    gen_state_report(text, sizeof text);
    return text;
}

// All zero because only the parser runs here and no capture thread is started.
const std::string kHead = "backend threads(stream snapshot notify bt tcp modem): 0 0 0 0 0 0\n";
const std::string kPaths =
    "current logpath,/data/wemb,\nconfig logpath,/data/wemb,\ninternal storage,/data/wemb,\n"
    "external storage,,\n";

struct ConfigCase {
    const char* label;
    std::string text;
    int result;
    std::string report;
};
std::ostream& operator<<(std::ostream& o, const ConfigCase& c) { return o << c.label; }

class ConfigText : public testing::TestWithParam<ConfigCase> {
  protected:
    void SetUp() override { reset_globals(); }
    void TearDown() override { reset_globals(); }
};

TEST_P(ConfigText, ParsesToTheStateReport) {
    const ConfigCase& c = GetParam();
    // The report is compared even when parsing returns -1, since entries read before the bad line
    // stay in force.
    EXPECT_EQ(parse_text(c.text), c.result);
    EXPECT_EQ(report(), c.report);
}

// The order case shows how entries are kept: the first stays at the head and each later one goes
// in right behind it, so kernel, main, cp0 come back as kernel, cp0, main. A missing field ends
// reading with -1, while an unknown line such as bogus is passed over with 0. The state word yes
// counts as off for a stream but as on for misc.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigText,
    testing::Values(
        ConfigCase{"low_power_first", "low_power\nstream\tkernel\ton\t100\t5\n", 0,
                   "state: 2\n" + kHead + kPaths + "stream\tkernel\ton\t100\t5\n"},
        ConfigCase{"low_pow_prefix_is_enough", "low_powX\n", 0, "state: 2\n" + kHead + kPaths},
        ConfigCase{"disable_then_comment", "disable\n#enable\nbogus\tline\n", 0,
                   "state: 0\n" + kHead + kPaths},
        ConfigCase{"second_misc_wins", "misc\tmisc\ton\t1\t3\nmisc\tmisc2\toff\t2\t4\n", 0,
                   "state: 1\n" + kHead + kPaths + "misc\tmisc2\toff\t2\t4\n"},
        ConfigCase{"list_order_first_then_reverse",
                   "stream\tkernel\ton\t1\t1\nstream\tmain\ton\t2\t2\nstream\tcp0\ton\t3\t3\n", 0,
                   "state: 1\n" + kHead + kPaths +
                       "stream\tkernel\ton\t1\t1\nstream\tcp0\ton\t3\t3\nstream\tmain\ton\t2\t2\n"},
        ConfigCase{"missing_field_stops_reading",
                   "stream\tkernel\ton\t1\t1\nstream\tmain\ton\t2\nstream\tcp0\ton\t3\t3\n", -1,
                   "state: 1\n" + kHead + kPaths + "stream\tkernel\ton\t1\t1\n"},
        ConfigCase{
            "states_tested_differently", "stream\tmain\tyes\t1\t2\nmisc\tmisc\tyes\t0\t3\n", 0,
            "state: 1\n" + kHead + kPaths + "stream\tmain\toff\t1\t2\nmisc\tmisc\ton\t0\t3\n"},
        ConfigCase{"tab_runs_and_line_ends",
                   "snap\tgetprop\t\tcmd\t\t\t3\t30\tgetprop\r\n"
                   "snap\tmeminfo\tfile\t7\t0\t/proc/meminfo\n"
                   "notify\tanr\t2\t/data/anr\n",
                   0,
                   "state: 1\n" + kHead + kPaths +
                       "snap\tgetprop\tcmd\t3\t30\tgetprop\n"
                       "snap\tmeminfo\tfile\t7\t0\t/proc/meminfo\n"
                       "notify\tanr\t2\t/data/anr\n"},
        ConfigCase{"logpath_internal", "var\tlogpath\tinternal\n", 0,
                   "state: 1\n" + kHead + kPaths},
        ConfigCase{"logpath_external", "var\tlogpath\texternal\n", 0,
                   "state: 1\n" + kHead +
                       "current logpath,,\nconfig logpath,,\ninternal storage,/data/wemb,\n"
                       "external storage,,\n"},
        ConfigCase{"var_without_value", "var\tlogpath\nstream\tkernel\ton\t1\t1\n", -1,
                   "state: 1\n" + kHead + kPaths}),
    [](const testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.label); });

class ConfigEntries : public testing::Test {
  protected:
    void SetUp() override { reset_globals(); }
    void TearDown() override { reset_globals(); }
};

TEST_F(ConfigEntries, StreamFolderFollowsTheNamePrefix) {
    // The cp entry keeps the digit in its folder, so cp2_wcn gives cp2. The name main has none of
    // the other prefixes and goes to android.
    ASSERT_EQ(parse_text("stream\tkernel_extra\ton\t0\t1\nstream\tmain\ton\t0\t1\n"
                         "stream\tcp2_wcn\ton\t0\t1\nstream\ttcpdump\toff\t0\t1\n"),
              0);
    std::vector<std::pair<std::string, std::string>> got;
    for (config_entry* e = stream_list; e != nullptr; e = e->next)
        got.emplace_back(e->name, e->folder);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"kernel_extra", "kernel"},
                                                                     {"tcpdump", "tcp"},
                                                                     {"cp2_wcn", "cp2"},
                                                                     {"main", "android"}}));
}

TEST_F(ConfigEntries, SettingsChangeTheirGlobals) {
    ASSERT_EQ(parse_text("var\tscreenshot\tdisable\nvar\tkmemleak\ton\nvar\tunknown\ton\n"), 0);
    EXPECT_EQ(screenshot_enabled, 0);
    EXPECT_EQ(kmemleak_enabled, 1);
    // Parsed without a reset in between, so the values really have to change back. The unknown
    // name in the first text did not fail the parse.
    ASSERT_EQ(parse_text("var\tkmemleak\toff\nvar\tscreenshot\tenable\n"), 0);
    EXPECT_EQ(kmemleak_enabled, 0);
    EXPECT_EQ(screenshot_enabled, 1);
}

TEST_F(ConfigEntries, ReportIsCutAtItsLimit) {
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "snap\titem" + std::to_string(i) + "\tcmd\t1\t10\techo some long command text\n";
    // Ten lines of 48 bytes and fifty of 49 make 480 + 2450 = 2930 bytes, more than the 2048-byte
    // buffer in report. What remains is 2047 characters and the closing zero.
    ASSERT_EQ(parse_text(text), 0);
    const std::string r = report();
    EXPECT_EQ(r.size(), 2047u);
    EXPECT_TRUE(r.starts_with("state: 1\n"));
}

}  // namespace

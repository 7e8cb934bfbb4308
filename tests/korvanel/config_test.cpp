// The test configuration file: a table of file texts and the case, sensor and key tables
// each one gives.
#include "config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Checks the configuration parser by writing a text to a temporary file, parsing it and comparing
// the global tables it fills. A ConfigCase row holds the text, the return value and the expected
// tables; the parameterized test copies the globals into vectors of the same shape, so one
// comparison covers order, count and content. The tables are shared by the whole process, so
// whatever an earlier text left must be gone after the next parse. Separate tests cover the key
// limit, lookups by position and a file that does not exist.
struct Key {
    int code;
    std::string name, label;
    bool operator==(const Key&) const = default;
};

struct ConfigCase {
    const char* what;
    std::string text;
    // 0 when the text was read to its end, -1 when a malformed line stopped the parser. Entries
    // before that line stay in the tables and are still compared.
    int result;
    std::vector<std::pair<int, int>> cases;  // {id, enabled} of the entries in order
    std::vector<std::pair<int, std::string>> sensors;
    std::vector<Key> keys;
};

// The upper bound is left out: all_cases(0, 64) gives 64 lines with ids 0 to 63, matching ids(0,
// 64).
std::string all_cases(int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s += std::to_string(i) + "\t1\tcase\n";
    return s;
}

std::vector<std::pair<int, int>> ids(int from, int to) {
    std::vector<std::pair<int, int>> v;
    for (int i = from; i < to; ++i) v.push_back({i, 1});
    return v;
}

// The suite has no name generator, so its tests are numbered and this text tells which row failed.
std::ostream& operator<<(std::ostream& os, const ConfigCase& c) { return os << c.what; }

class Config : public ::testing::TestWithParam<ConfigCase> {
  protected:
    // The process id keeps test processes that run at the same time from sharing a file.
    std::string path = ::testing::TempDir() + "pcba_" + std::to_string(::getpid()) + ".conf";
    void TearDown() override { std::remove(path.c_str()); }
};

TEST_P(Config, GivesTheExactTables) {
    const ConfigCase& c = GetParam();
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before the parser opens the file.
    std::ofstream(path, std::ios::binary) << c.text;
    EXPECT_EQ(parse_config_file(path.c_str()), c.result);
    std::vector<std::pair<int, int>> cases;
    for (int i = 0; i < g_case_count; ++i)
        cases.push_back({g_case_table[i].id, g_case_table[i].enabled});
    EXPECT_EQ(cases, c.cases);
    // Entries past the count must be cleared too, or flags from a longer text parsed earlier would
    // remain.
    for (int i = g_case_count; i < kCaseCount; ++i) EXPECT_EQ(g_case_table[i].enabled, 0);
    std::vector<std::pair<int, std::string>> sensors;
    // Goes by kind, not by line, and takes an empty name as not configured. Lines for Lux, Ts and
    // Acc come out as 0 (Ts), 1 (Acc) and 3 (Lux).
    for (int k = 0; k < kSensorKinds; ++k)
        if (g_sensor_names[k][0] != '\0') sensors.push_back({k, g_sensor_names[k]});
    EXPECT_EQ(sensors, c.sensors);
    std::vector<Key> keys;
    for (int i = 0; i < g_key_count; ++i) {
        EXPECT_EQ(g_key_info[i].seen, 0);
        keys.push_back({g_key_info[i].code, g_key_info[i].name, g_key_info[i].label});
    }
    EXPECT_EQ(keys, c.keys);
}

const std::string kLong(300, 'x');

// An entry belongs to a line, not to an id: the refused ids 64 and 300 and an over-long case line
// each leave {0, 0}, so later lines keep their positions. A line of 255 characters without its
// line end still fits, here 4 for the id, the flag and their TABs plus 251 for the name. A missing
// TAB ends parsing with -1, while unknown lines are skipped. A sensor name needs its line end; a
// key line does not.
INSTANTIATE_TEST_SUITE_P(
    Texts, Config,
    ::testing::Values(
        ConfigCase{"full", "# comment\n" + all_cases(0, 64), 0, ids(0, 64), {}, {}},
        ConfigCase{"cases beyond the 64th are ignored",
                   all_cases(0, 64) + "64\t1\tx\n",
                   0,
                   ids(0, 64),
                   {},
                   {}},
        ConfigCase{"flags by line order",
                   "0\t1\ta\n1\t0\tb\n2\t2\tflash\n3\t7\t\n",
                   0,
                   {{0, 1}, {1, 0}, {2, 2}, {3, 7}},
                   {},
                   {}},
        ConfigCase{"no TAB after the enabled value stops with -1",
                   "0\t1\tx\n1\t1\n2\t1\tx\n",
                   -1,
                   {{0, 1}},
                   {},
                   {}},
        ConfigCase{"nothing after the case id", "0\t1\tx\n1\t", -1, {{0, 1}}, {}, {}},
        ConfigCase{"a refused case id keeps its line's entry, disabled",
                   "0\t1\tx\n64\t1\tx\n300\t1\tx\n3\t1\tx\n",
                   0,
                   {{0, 1}, {0, 0}, {0, 0}, {3, 1}},
                   {},
                   {}},
        ConfigCase{"long line skipped whole, not split; its entry stays disabled",
                   "0\t1\t" + kLong + "\n1\t1\tok\nkey\tPower\t116" + kLong + "\n",
                   0,
                   {{0, 0}, {1, 1}},
                   {},
                   {}},
        ConfigCase{"a line of 255 characters is kept",
                   "0\t1\t" + std::string(251, 'y') + "\n",
                   0,
                   {{0, 1}},
                   {},
                   {}},
        ConfigCase{
            "sensors, runs of TABs as one",
            "sensor\t\tLux\tltr_als\nsensor\tTs\t\tmsg2138\nsensor\tAcc\tbma\nsensor\tNose\tx\n",
            0,
            {},
            {{0, "msg2138"}, {1, "bma"}, {3, "ltr_als"}},
            {}},
        ConfigCase{
            "sensor name without line end is empty", "sensor\tGyroscope\tgyro", 0, {}, {}, {}},
        ConfigCase{"sensor name too long for its slot is refused",
                   "sensor\tPxy\t" + std::string(64, 'n') + "\nsensor\tHde\theadset\n",
                   0,
                   {},
                   {{4, "headset"}},
                   {}},
        ConfigCase{"sensor line without separator ends parsing",
                   "sensor Lux\nkey\tPower\t116\n",
                   -1,
                   {},
                   {},
                   {}},
        ConfigCase{"keys with labels",
                   "key\tPower\t116\nkey\t\tVolumeDown\t\t114\nkey\tMenu\t139\nkey\tPound\t523\nkey"
                   "\tZero\t11\n",
                   0,
                   {},
                   {},
                   {{116, "Power", "Power Key"},
                    {114, "VolumeDown", "Volumedown Key"},
                    {139, "Menu", "Menu Key"},
                    {523, "Pound", "#"},
                    {11, "Zero", "0"}}},
        ConfigCase{"unknown key word still adds a row",
                   "key\tJoystick\t200\n",
                   0,
                   {},
                   {},
                   {{200, "Joystick", ""}}},
        ConfigCase{"last key line without line end",
                   "key\tHome\t102",
                   0,
                   {},
                   {},
                   {{102, "Home", "Homepage Key"}}},
        ConfigCase{"key word too long is refused",
                   "key\t" + std::string(64, 'k') + "\t5\nkey\tBack\t158\n",
                   0,
                   {},
                   {},
                   {{158, "Back", "Back Key"}}},
        ConfigCase{"unknown lines are skipped", "\nfoo\tbar\n0\t1\tx\n", 0, {{0, 1}}, {}, {}}));

TEST(ConfigLimits, AtMost32KeysAndLookupsByPosition) {
    std::string path = ::testing::TempDir() + "pcba_keys_" + std::to_string(::getpid()) + ".conf";
    std::string text = "0\t1\tx\n1\t1\tx\n2\t1\tx\n3\t1\tx\n5\t0\tx\n4\t1\tx\n";
    for (int i = 0; i < 40; ++i) text += "key\tOne\t" + std::to_string(i + 2) + "\n";
    std::ofstream(path) << text;
    EXPECT_EQ(parse_config_file(path.c_str()), 0);
    std::remove(path.c_str());
    EXPECT_EQ(g_key_count, 32);
    // The 40 key lines carry codes 2 to 41 and the first 32 are kept, so the last row holds 31 + 2
    // = 33.
    EXPECT_EQ(g_key_info[31].code, 33);
    // Id 5 listed before id 4: entry 4 holds id 5's flag, and lookups go by position.
    EXPECT_FALSE(is_case_enabled(4));
    EXPECT_TRUE(is_case_enabled(5));
    // Ids outside the table, on either side, must be refused before they serve as an index.
    EXPECT_FALSE(is_case_enabled(64));
    EXPECT_FALSE(is_case_enabled(-1));
}

TEST(ConfigLimits, MissingFileEnablesNothing) {
    EXPECT_EQ(parse_config_file("/nonexistent/PCBA.conf"), -1);
    // An earlier test may have filled the tables, so a failed open must still leave them empty.
    EXPECT_EQ(g_case_count, 0);
    EXPECT_EQ(g_key_count, 0);
    EXPECT_FALSE(is_case_enabled(0));
}

}  // namespace

// Reading the configuration text: strict types, required keys, the two checks after.
#include "config.hpp"

#include <gtest/gtest.h>

#include <string>

using updater::config::parse_config;

namespace {

// A good configuration with `replace` put in place of the line that starts with its key
// (or appended when `replace` names a key not in the text).
std::string config_with(const std::string& key = "", const std::string& line = "") {
    // Each entry is a complete line, and together they form a configuration that loads, so a case
    // that fails does so because of its one change.
    std::string lines[] = {"factory_path = \"/system/updater/factory\"",
                           "running_path = \"/data/updater\"",
                           "root_path = \"/data/root\"",
                           "base_url = \"https://updates.example/v1\"",
                           "verbose = false",
                           "update_interval = 3600",
                           "reconnect_interval = 10",
                           "socket_path = \"/dev/socket/updater\"",
                           "cert_type = \"production\"",
                           "auto_update = true"};
    std::string out;
    bool replaced = false;
    for (auto& l : lines) {
        // The added space makes the whole key match: "update" would not hit the update_interval
        // line.
        if (!key.empty() && l.starts_with(key + " ")) {
            // An empty `line` leaves a blank line here, which is how a case removes a key.
            out += line + "\n";
            replaced = true;
        } else {
            out += l + "\n";
        }
    }
    // Goes at the end, so that a table header such as [extras] takes in none of the keys above.
    // With both arguments empty nothing is added and the good text comes back unchanged.
    if (!replaced && !line.empty()) out += line + "\n";
    return out;
}

}  // namespace

TEST(Config, GoodFileGivesEveryField) {
    auto c = parse_config(config_with());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->factory_path, "/system/updater/factory");
    EXPECT_EQ(c->running_path, "/data/updater");
    EXPECT_EQ(c->root_path, "/data/root");
    EXPECT_EQ(c->base_url, "https://updates.example/v1");
    EXPECT_FALSE(c->verbose);
    EXPECT_EQ(c->update_interval, 3600u);
    EXPECT_EQ(c->reconnect_interval, 10u);
    EXPECT_EQ(c->socket_path, "/dev/socket/updater");
    EXPECT_EQ(c->cert_type, "production");
    EXPECT_TRUE(c->auto_update);
}

// One change to the good configuration and whether the result still loads. The key "x" matches no
// line, so `line` is then appended.
struct Case {
    const char* label;
    std::string key;
    std::string line;  // empty: the key's line is removed
    bool loads;
};
// GoogleTest finds this by the argument's type and prints the label in place of the object's raw
// bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class ConfigCases : public ::testing::TestWithParam<Case> {};

TEST_P(ConfigCases, LoadsOrRefuses) {
    const auto& c = GetParam();
    EXPECT_EQ(parse_config(config_with(c.key, c.line)).has_value(), c.loads);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigCases,
    ::testing::Values(
        Case{"MissingAutoUpdate", "auto_update", "", false},
        Case{"MissingSocketPath", "socket_path", "", false},
        Case{"IntervalAsString", "update_interval", "update_interval = \"60\"", false},
        Case{"NegativeInterval", "update_interval", "update_interval = -5", false},
        Case{"FloatInterval", "reconnect_interval", "reconnect_interval = 1.5", false},
        Case{"ZeroUpdateInterval", "update_interval", "update_interval = 0", false},
        Case{"ZeroReconnectInterval", "reconnect_interval", "reconnect_interval = 0", true},
        Case{"HugeInterval", "update_interval", "update_interval = 9223372036854775807", true},
        Case{"VerboseAsString", "verbose", "verbose = \"yes\"", false},
        Case{"RepeatedKey", "x", "verbose = true", false},
        Case{"BadUrl", "base_url", "base_url = \"not a url\"", false},
        Case{"RelativeUrl", "base_url", "base_url = \"/just/a/path\"", false},
        Case{"NulInPath", "root_path", "root_path = \"/data/root\\u0000/etc\"", false},
        Case{"ExtraKey", "x", "colour = 12", true},
        Case{"ExtraTable", "x", "[extras]\nanything = [1, 2]", true},
        Case{"SyntaxError", "x", "= broken", false}),
    [](const auto& info) { return std::string(info.param.label); });

// `written` is the value in the text and `kept` the one expected after parsing.
struct CertCase {
    std::string written;
    std::string kept;
};
// The quotes keep the empty value visible in a failure message.
void PrintTo(const CertCase& c, std::ostream* os) { *os << "'" << c.written << "'"; }

class CertType : public ::testing::TestWithParam<CertCase> {};

TEST_P(CertType, UnknownValuesBecomeTest) {
    auto c = parse_config(config_with("cert_type", "cert_type = \"" + GetParam().written + "\""));
    // An unknown type must not refuse the file: it still loads, with "test" in its place. The
    // match is case-sensitive, so "Production" becomes "test" too.
    ASSERT_TRUE(c);
    EXPECT_EQ(c->cert_type, GetParam().kept);
}

// Without a name function the cases are numbered; the written values could not all serve as names,
// since one is empty.
INSTANTIATE_TEST_SUITE_P(Values, CertType,
                         ::testing::Values(CertCase{"production", "production"},
                                           CertCase{"stage", "stage"}, CertCase{"test", "test"},
                                           CertCase{"Production", "test"}, CertCase{"", "test"},
                                           CertCase{"dev", "test"}));

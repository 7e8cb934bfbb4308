// The kernel command line's "modem=" value and the search for "Modem Alive" over reads.
#include "startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modem_wait.h"

namespace {

// Feeds table rows to two parsers without a phone. factrory_parse_cmdline judges one complete
// text, while modem_alive_feed gets a text in pieces and carries its progress in a
// modem_alive_scan.
struct CmdlineCase {
    const char* cmdline;
    bool shutdown;
};

class Cmdline : public ::testing::TestWithParam<CmdlineCase> {};

TEST_P(Cmdline, OnlyTheValueShutdownAsksToWait) {
    EXPECT_EQ(factrory_parse_cmdline(GetParam().cmdline), GetParam().shutdown);
}

// The value must end at a space, a line end or the end of the text, so "shutdownx" is refused; a
// null line counts as no request.
INSTANTIATE_TEST_SUITE_P(
    Lines, Cmdline,
    ::testing::Values(CmdlineCase{"console=ttyS1 modem=shutdown", true},
                      CmdlineCase{"modem=shutdown\n", true},  // the file's line end
                      CmdlineCase{"modem=shutdown androidboot.mode=normal", true},
                      CmdlineCase{"a=1 modem=shutdown \n", true},
                      CmdlineCase{"modem=shutdownx", false}, CmdlineCase{"modem=normal\n", false},
                      CmdlineCase{"modem=", false}, CmdlineCase{"console=ttyS1\n", false},
                      CmdlineCase{"", false}, CmdlineCase{nullptr, false}));

struct SplitCase {
    std::vector<std::string> reads;
    int alive_at;  // index of the read that completes the text, -1 for none
};

class ModemAlive : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ModemAlive, IsFoundAcrossReads) {
    // One scan serves all reads of a row; a fresh one per read would lose the "Modem Al" before
    // "ive".
    modem_alive_scan scan;
    int found = -1;
    for (size_t i = 0; i < GetParam().reads.size() && found < 0; ++i) {
        const std::string& r = GetParam().reads[i];
        if (modem_alive_feed(&scan, r.data(), r.size())) found = static_cast<int>(i);
    }
    EXPECT_EQ(found, GetParam().alive_at);
}

// "Modem Al" then "xive" fails because the stray byte breaks the match. The explicit length 4
// keeps the NUL, which must not hide the "Mod" behind it.
INSTANTIATE_TEST_SUITE_P(
    Reads, ModemAlive,
    ::testing::Values(SplitCase{{"Modem Alive"}, 0}, SplitCase{{"Modem Al", "ive"}, 1},
                      SplitCase{{"M", "o", "dem ", "Aliv", "e\n"}, 4},
                      SplitCase{{"Modem Assert\n", "Modem Blocked"}, -1},
                      SplitCase{{std::string(200, 'x') + "Modem", " Alive"}, 1},
                      SplitCase{{"Modem Al", "xive"}, -1},
                      SplitCase{{std::string("\0Mod", 4), "em Alive"}, 1}));

}  // namespace

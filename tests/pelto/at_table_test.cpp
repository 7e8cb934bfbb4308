// The built-in AT table's lookup rule and the AT parameter scanner.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "at/eng_at.h"
#include "at/eng_at_cmds.h"
#include "at/eng_eut.h"

namespace {

// Calls the AT table lookup, its row handlers, the parameter scanner, the hex and flash-size
// helpers and the radio test lookups directly, with fixed inputs and expected results. No phone
// process is started and the tests share no state. The lookup cases feed one parameterised test;
// the other tests run a series of calls in their own body. Within a scanner test the order
// matters, because successive calls move the same cursor through the text.
struct LookupCase {
    const char* label;
    const char* text;
    int row;
};
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.label; }
class AtLookup : public ::testing::TestWithParam<LookupCase> {};

// Table order decides, not position in the text: AT+QXBLETEST followed by AT+QXBTTEST gives row
// 19. For AT+TEMPTEST the third parameter counts: 2 gives row 25, while 1 or 4 gives -1 even when
// AT+GSNR, which alone is row 10, follows.
TEST_P(AtLookup, FirstRowWhosePrefixOccurs) {
    EXPECT_EQ(eng_at2linux(GetParam().text), GetParam().row);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AtLookup,
    ::testing::Values(LookupCase{"ChargeCurrent", "AT+GETICH?", 1},
                      LookupCase{"ChargeCurrentWithoutQuestionMark", "AT+GETICH", -1},
                      LookupCase{"LowerCase", "at+gsnr", 10},
                      LookupCase{"AnywhereInTheText", "xx AT+GETANDROIDVER?", 36},
                      LookupCase{"FirstRowWins", "AT+GSNW AT+SENDKEY=3", 0},
                      LookupCase{"BtTestBeforeBleTest", "AT+QXBLETEST AT+QXBTTEST", 19},
                      LookupCase{"WithoutAtPrefix", "+QXBTWIFICALI:7e00", 23},
                      LookupCase{"DdrSizeIsItsOwnRow", "AT+EMMCDDRSIZE", 34},
                      LookupCase{"TempTestOnThePhone", "AT+TEMPTEST=1,0,2", 25},
                      LookupCase{"TempTestForTheModem", "AT+TEMPTEST=1,0,1", -1},
                      LookupCase{"TempTestForTheModemAmongOthers", "AT+TEMPTEST=1,1,4;AT+GSNR", -1},
                      LookupCase{"NotInTheTable", "AT+CGSN", -1}),
    [](const auto& info) { return std::string(info.param.label); });

// The row count is itself the first number past the table. For it the kind is 0 and the handler
// call returns -1, as it does for row -1.
TEST(AtTable, KindsAndRowsPastTheTable) {
    EXPECT_EQ(eng_at2linux_kind(17), AT_KIND_PHONE_AND_MODEM);
    EXPECT_EQ(eng_at2linux_kind(0), AT_KIND_PHONE);
    EXPECT_EQ(eng_at2linux_kind(ENG_LINUXCMD_ROWS), 0);
    std::string answer;
    EXPECT_EQ(eng_linuxcmd_hdlr(ENG_LINUXCMD_ROWS, "AT", &answer), -1);
    EXPECT_EQ(eng_linuxcmd_hdlr(-1, "AT", &answer), -1);
    // A row runs its own handler: the connectivity chip query answers "ERROR" with result 0.
    EXPECT_EQ(eng_linuxcmd_hdlr(35, "AT+GETWCNCHIP?", &answer), 0);
    EXPECT_EQ(answer, "ERROR");
    EXPECT_EQ(eng_linuxcmd_hdlr(35, "AT+GETWCNCHIP", &answer), -1);
}

// One cursor walks the fields after the colon. The quoted field keeps its comma, and x12, having
// no leading digits, still returns 0 but sets the value to -1, so the return code reports a
// missing field and not a bad number.
TEST(AtScanner, FieldsQuotedAndPlain) {
    const char* text = "AT+PROP: 1, \"a,b\" ,x12, ,7";
    const char* cur = text;
    ASSERT_EQ(eng_at_tok_start(&cur), 0);
    int v = 0;
    std::string s;
    ASSERT_EQ(eng_at_tok_nextint(&cur, &v), 0);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(eng_at_tok_nextstr(&cur, &s), 0);
    EXPECT_EQ(s, "a,b");
    ASSERT_EQ(eng_at_tok_nextint(&cur, &v), 0);
    EXPECT_EQ(v, -1);  // no digits
    ASSERT_EQ(eng_at_tok_nextstr(&cur, &s), 0);
    EXPECT_EQ(s, "");
    ASSERT_EQ(eng_at_tok_nextint(&cur, &v), 0);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(eng_at_tok_next(&cur, &s), -1);
    const char* none = "AT+PROP";
    EXPECT_EQ(eng_at_tok_start(&none), -1);
}

// Without a closing quote the field runs to the terminator. The cursor must stop there, or the
// following call would read past the string.
TEST(AtScanner, UnclosedQuoteStopsAtTheEnd) {
    const char* cur = ": \"abc";
    ASSERT_EQ(eng_at_tok_start(&cur), 0);
    std::string s;
    ASSERT_EQ(eng_at_tok_nextstr(&cur, &s), 0);
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(eng_at_tok_next(&cur, &s), -1);
}

// 7e, A0 and fF are taken and z1 ends the conversion, giving 3. The bound counts output bytes, so
// ten digits stop at 4; a lone digit makes no pair.
TEST(AtHex, PairsUpToTheFirstOtherCharacterAndTheBound) {
    uint8_t out[4] = {};
    EXPECT_EQ(eng_ascii2hex("7eA0fFz1", out, sizeof out), 3);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0x7E, 0xA0, 0xFF}));
    EXPECT_EQ(eng_ascii2hex("0102030405", out, sizeof out), 4);
    EXPECT_EQ(eng_ascii2hex("1", out, sizeof out), 0);
}

TEST(NandFlash, PartitionSizesRoundToTheirClass) {
    constexpr uint64_t mib = 1024 * 1024;
    // 500 MiB lies below the 512 class (501 to 529) and counts as itself.
    EXPECT_EQ(eng_nand_flash_mb({250 * mib, 500 * mib, 5 * mib}), 256 + 500 + 0);
    EXPECT_EQ(eng_nand_flash_mb({250 * mib, 501 * mib, 5 * mib}), 256 + 512 + 0);
    // Both edges of the 256 class, 231 and 269, become 256 and 529 becomes 512, while 270 and 530
    // count as themselves.
    EXPECT_EQ(eng_nand_flash_mb({231 * mib, 269 * mib, 270 * mib, 529 * mib, 530 * mib}),
              256 + 256 + 270 + 512 + 530);
    EXPECT_EQ(eng_nand_flash_mb({10 * mib - 1, 10 * mib}), 10);
}

// A query and its setting have separate numbers in no fixed order: EUT? is 0 and EUT is 1, but
// TXGAININDEX? is 24 and its setting 23. Parameters start after the first comma, at most four of
// 32 characters.
TEST(RadioTestNames, SubCommandNumbersAndParameters) {
    EXPECT_EQ(get_cmd_index("AT+QXWIFITEST=EUT?"), 0);
    EXPECT_EQ(get_cmd_index("AT+QXWIFITEST=EUT,1"), 1);
    EXPECT_EQ(get_cmd_index("AT+QXWIFITEST=TXGAININDEX?"), 24);
    EXPECT_EQ(get_cmd_index("AT+QXWIFITEST=TXGAININDEX,3"), 23);
    EXPECT_EQ(get_cmd_index("AT+QXWIFITEST=DECODEMODE\r"), 49);
    EXPECT_EQ(get_cmd_index("AT+QXWIFITEST=EU"), -1);
    EXPECT_EQ(get_cmd_index("AT+QXWIFITEST"), -1);
    EXPECT_EQ(get_sub_str("AT+QXWIFITEST=TX,1,1,100"), (std::vector<std::string>{"1", "1", "100"}));
    EXPECT_EQ(get_sub_str("AT+X=A,1,2,3,4,5"), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(get_sub_str(("AT+X=A," + std::string(40, 'z')).c_str()),
              (std::vector<std::string>{std::string(32, 'z')}));
    EXPECT_TRUE(get_sub_str("AT+X=A").empty());
}

// The whole name has to be compared: quellin4 begins with a known name but gives 0, the result for
// an unknown chip.
TEST(RadioTestNames, ChipKinds) {
    EXPECT_EQ(get_wcn_hw_type("quellin"), 1);
    EXPECT_EQ(get_wcn_hw_type("quellin2"), 2);
    EXPECT_EQ(get_wcn_hw_type("quellin3"), 3);
    EXPECT_EQ(get_wcn_hw_type("kw7730"), 4);
    EXPECT_EQ(get_wcn_hw_type("quellin4"), 0);
}

// The frequency in a 40 or 80 MHz row's name belongs to the centre channel, not the primary:
// 36-5190MHz has centre 38, and 5000 + 5 * 38 = 5190.
TEST(RadioTestTables, ChannelRows) {
    const auto& t = eng_wifi_channel_table();
    ASSERT_EQ(t.size(), 105u);
    auto row = [&](const std::string& name) {
        for (const auto& c : t)
            if (c.name == name) return std::pair{c.primary, c.center};
        return std::pair{-1, -1};
    };
    EXPECT_EQ(t[0].name, "1-2412MHz(bgn)");
    EXPECT_EQ(row("14-2484MHz(bgn)"), std::pair(14, 14));
    EXPECT_EQ(row("1-2422MHz(n40H)"), std::pair(1, 3));
    EXPECT_EQ(row("13-2462MHz(n40L)"), std::pair(13, 11));
    EXPECT_EQ(row("165-5825MHz(a/n/ac)"), std::pair(165, 165));
    EXPECT_EQ(row("36-5190MHz(n/ac40H)"), std::pair(36, 38));
    EXPECT_EQ(row("40-5190MHz(n/ac40L)"), std::pair(40, 38));
    EXPECT_EQ(row("36-5210MHz(ac80H)"), std::pair(36, 42));
    EXPECT_EQ(row("161-5775MHz(ac80L)"), std::pair(161, 155));
    EXPECT_EQ(row("165-5835MHz(n/ac40H)"), std::pair(-1, -1));  // 40 MHz ends at 161
    std::set<std::string> names;
    for (const auto& c : t) names.insert(c.name);
    EXPECT_EQ(names.size(), t.size());
}

// Codes depend on the chip kind: MCS-15 is 30 for kind 3, but MCS-7 is 65 for kind 1. An unknown
// name gives -1 and an unknown code a null pointer.
TEST(RadioTestTables, RatesPerChipKind) {
    EXPECT_EQ(eng_wifi_rate_code("DSSS-1", 3), 0);
    EXPECT_EQ(eng_wifi_rate_code("OFDM-6", 3), 7);
    EXPECT_EQ(eng_wifi_rate_code("MCS-15", 3), 30);
    EXPECT_EQ(eng_wifi_rate_code("VHT_MCS9_2SS", 3), 50);
    EXPECT_EQ(eng_wifi_rate_code("MCS-7", 1), 65);
    EXPECT_EQ(eng_wifi_rate_code("CCK-5.5", 0), 5);
    EXPECT_EQ(eng_wifi_rate_code("DSSS-2S", 1), -1);
    EXPECT_EQ(eng_wifi_rate_code("null", 3), -1);
    EXPECT_STREQ(eng_wifi_rate_name(31, 3), "VHT_MCS0_1SS");
    EXPECT_STREQ(eng_wifi_rate_name(52, 2), "MCS-5");
    EXPECT_EQ(eng_wifi_rate_name(51, 3), nullptr);
    EXPECT_EQ(eng_wifi_rate_name(-1, 1), nullptr);
}

}  // namespace

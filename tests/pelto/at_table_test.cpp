// The built-in AT table's lookup rule and the AT parameter scanner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "at/eng_at.h"

namespace {

struct LookupCase {
    const char* label;
    const char* text;
    int row;
};
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.label; }
class AtLookup : public ::testing::TestWithParam<LookupCase> {};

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

TEST(AtTable, KindsAndRowsPastTheTable) {
    EXPECT_EQ(eng_at2linux_kind(17), AT_KIND_PHONE_AND_MODEM);
    EXPECT_EQ(eng_at2linux_kind(0), AT_KIND_PHONE);
    EXPECT_EQ(eng_at2linux_kind(ENG_LINUXCMD_ROWS), 0);
    std::string answer;
    EXPECT_EQ(eng_linuxcmd_hdlr(ENG_LINUXCMD_ROWS, "AT", &answer), -1);
    // A row whose handler is not built answers the error form.
    EXPECT_EQ(eng_linuxcmd_hdlr(10, "AT+GSNR", &answer), -1);
    EXPECT_EQ(answer, "ERROR\r\n");
}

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

TEST(AtScanner, UnclosedQuoteStopsAtTheEnd) {
    const char* cur = ": \"abc";
    ASSERT_EQ(eng_at_tok_start(&cur), 0);
    std::string s;
    ASSERT_EQ(eng_at_tok_nextstr(&cur, &s), 0);
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(eng_at_tok_next(&cur, &s), -1);
}

TEST(AtHex, PairsUpToTheFirstOtherCharacterAndTheBound) {
    uint8_t out[4] = {};
    EXPECT_EQ(eng_ascii2hex("7eA0fFz1", out, sizeof out), 3);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0x7E, 0xA0, 0xFF}));
    EXPECT_EQ(eng_ascii2hex("0102030405", out, sizeof out), 4);
    EXPECT_EQ(eng_ascii2hex("1", out, sizeof out), 0);
}

}  // namespace

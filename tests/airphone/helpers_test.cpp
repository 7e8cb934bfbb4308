// The shared helpers in-process: country codes and PLMNs, flag sets, text tokens and
// lists, the code patterns, the SIM's authentication answers, MNC lists, video levels and
// the rules of the security and account settings that need no file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AccountSettings.h"
#include "AuthResult.h"
#include "BaseConfiguration.h"
#include "CodeRegExp.h"
#include "S2bRequest.h"
#include "SecurityConfiguration.h"
#include "UtConfiguration.h"
#include "VideoLevel.h"
#include "VowifiS2bService.h"
#include "VowifiUtils.h"

using namespace zelk_vowifi;

namespace {

// A PLMN held as a number can't say whether its MNC had two or three digits, so the size of the
// number decides. 31026 splits into 310 and 26 and becomes 310 * 1000 + 26 = 310026. 100000 is the
// smallest six-digit value and pins the boundary: from there on the number passes through
// unchanged.
TEST(Plmn, FiveDigitsGetAZeroBeforeTheMncSixStayAsTheyAre) {
    EXPECT_EQ(getFullPlmn(31026), 310026);
    EXPECT_EQ(getFullPlmn(46001), 460001);
    EXPECT_EQ(getFullPlmn(405854), 405854);
    EXPECT_EQ(getFullPlmn(100000), 100000);
}

// Some MCCs, such as 425 and 340, are shared by more than one country or territory, so these
// expectations fix which one the lookup settles on. Reordering rows that share a code would change
// the answer. Text behind the three digits does not spoil a match (310abc), and an unknown code
// gives an empty string, which callers have to expect.
TEST(CountryIso, FirstRowWinsUnknownAndEmptyGiveNothing) {
    EXPECT_EQ(getMccCountryIso("425"), "IL");
    EXPECT_EQ(getMccCountryIso("340"), "GP");
    EXPECT_EQ(getMccCountryIso("460"), "CN");
    EXPECT_EQ(getMccCountryIso("648"), "ZW");
    EXPECT_EQ(getMccCountryIso("412"), "AF");
    EXPECT_EQ(getMccCountryIso("310abc"), "US");
    EXPECT_EQ(getMccCountryIso("999"), "");
    EXPECT_EQ(getMccCountryIso(""), "");
}

// Valid flag numbers are 0 to 31, the bits of a 32-bit int. Setting 32 or -1 must leave the set
// alone, because shifting by such an amount is undefined in C++.
TEST(Flags, SetClearTestAndOutOfRange) {
    int set = 0;
    flag_set(&set, 0);
    flag_set(&set, 31);
    flag_set(&set, 32);
    flag_set(&set, -1);
    // Flag 31 is the sign bit, so the set is negative as an int; the cast allows a comparison with
    // the plain bit pattern of flags 0 and 31.
    EXPECT_EQ(static_cast<unsigned>(set), 0x80000001u);
    EXPECT_EQ(flag_isSet(&set, 31), 1);
    EXPECT_EQ(flag_isSet(&set, 30), 0);
    EXPECT_EQ(flag_isSet(&set, 40), 0);
    flag_clr(&set, 31);
    EXPECT_EQ(set, 1);
    flag_zero(&set);
    EXPECT_EQ(set, 0);
}

TEST(Texts, RealmTypesListsTokensAndFormatting) {
    EXPECT_EQ(getRealmType("impi"), 1);
    EXPECT_EQ(getRealmType("impu"), 2);
    EXPECT_EQ(getRealmType("domain"), 3);
    EXPECT_EQ(getRealmType("static"), 4);
    // Realm names are compared with their case, and 0 stands for a name that is not recognised.
    EXPECT_EQ(getRealmType("Static"), 0);

    EXPECT_EQ(getStringFromList({"AMR", "AMR-WB"}, ", "), "AMR, AMR-WB");
    EXPECT_EQ(getStringFromList({}, ", "), "");

    // Empty fields are not counted: a;b;;c holds the tokens a, b and c, so index 2 is c and index
    // 3 is already past the end. An index that is past the end or negative gives an empty string.
    EXPECT_EQ(getStringWithSepIndex("a;b;;c", ";", 2), "c");
    EXPECT_EQ(getStringWithSepIndex("a;b;;c", ";", 3), "");
    EXPECT_EQ(getStringWithSepIndex("user@ims.example", "@", 1), "ims.example");
    EXPECT_EQ(getStringWithSepIndex("", ";", 0), "");
    EXPECT_EQ(getStringWithSepIndex("a", ";", -1), "");
    // Only the first 127 characters count.
    EXPECT_EQ(getStringWithSepIndex(std::string(126, 'x') + ";yz", ";", 1), "");
    // 125 fill characters and the separator use 126 of the 127, so y is the last character that
    // counts and z is dropped. With one more fill character, as above, y itself falls outside.
    EXPECT_EQ(getStringWithSepIndex(std::string(125, 'x') + ";yz", ";", 1), "y");

    // On success the old content of the output is replaced, not extended, and the tokens missing
    // from the allowed list (H264) are left out.
    std::vector<std::string> out{"old"};
    EXPECT_TRUE(getListFromString("AMR,H264,AMR-WB", {"AMR", "AMR-WB"}, out));
    EXPECT_EQ(out, (std::vector<std::string>{"AMR", "AMR-WB"}));
    // Tokens are split at the comma alone and not trimmed, so the second one is " AMR-WB" with its
    // blank and matches nothing in the allowed list.
    EXPECT_TRUE(getListFromString("AMR, AMR-WB", {"AMR", "AMR-WB"}, out));
    EXPECT_EQ(out, std::vector<std::string>{"AMR"});
    // An empty text or an empty allowed list returns false and leaves the caller's list as it was.
    out = {"kept"};
    EXPECT_FALSE(getListFromString("", {"AMR"}, out));
    EXPECT_FALSE(getListFromString("AMR", {}, out));
    EXPECT_EQ(out, std::vector<std::string>{"kept"});

    EXPECT_EQ(formatString("%s-%d", "a", 7), "a-7");
    // The result is cut to 255 characters instead of failing, so longer text is lost without any
    // sign to the caller.
    EXPECT_EQ(formatString("%s", std::string(1000, 'z').c_str()), std::string(255, 'z'));
}

struct PatternCase {
    const char* label;
    std::string pattern;
    std::string code;
    bool matched;
};
// GoogleTest finds this overload through the argument's type and prints the label in failure
// messages; without it the parameter would show up as raw bytes.
void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.label; }

class CodePatterns : public ::testing::TestWithParam<PatternCase> {};

// The same matcher is reached in two ways: with the pattern given to the constructor, and with the
// pattern passed along with the code to an object built without one. Each case must give the same
// answer both ways.
TEST_P(CodePatterns, MatchAnywhereInTheCode) {
    const auto& c = GetParam();
    CodeRegExp re(c.pattern);
    EXPECT_EQ(re.isMatched(c.code), c.matched);
    CodeRegExp empty;
    EXPECT_EQ(empty.isMatched(c.code, c.pattern), c.matched);
}

// A pattern is a set in square brackets or a literal in round ones, followed by a character class
// with a count. The match may start anywhere: 1503 matches [3-6]\d{2} from its second character. A
// failed attempt must not end the search, as 40x404 shows: the first 40 is followed by x, the
// second by the digit 4. A pattern whose suffix is missing, has no class or follows an unclosed
// bracket matches nothing and raises no error. The labels become test names, so they must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodePatterns,
    ::testing::Values(PatternCase{"RangeThenDigits", R"([3-6]\d{2})", "503", true},
                      PatternCase{"TooShort", R"([3-6]\d{2})", "5", false},
                      PatternCase{"NotAnchored", R"([3-6]\d{2})", "1503", true},
                      PatternCase{"OutOfRange", R"([3-6]\d{2})", "703", false},
                      PatternCase{"SingleChoices", R"([47]\d{2})", "486", true},
                      PatternCase{"Literal", R"((40)\d{1})", "403", true},
                      PatternCase{"LiteralMissing", R"((40)\d{1})", "50", false},
                      PatternCase{"LiteralSecondOccurrence", R"((40)\d{1})", "40x404", true},
                      PatternCase{"NonDigits", R"((5)\D{2})", "5ab", true},
                      PatternCase{"NonDigitsRefused", R"((5)\D{2})", "5a1", false},
                      PatternCase{"Word", R"([a-c]\w{3})", "xbA9z", true},
                      PatternCase{"NoSuffixPart", "[3-6]", "503", false},
                      PatternCase{"NoClass", "[3-6]x{2}", "503", false},
                      PatternCase{"Unclosed", R"([3-6\d{2})", "503", false},
                      PatternCase{"Mixed", R"([3-6)\d{2})", "503", false}),
    [](const auto& info) { return std::string(info.param.label); });

// Repeated opening braces are skipped before the number is read, so {{12}} gives 12. Without an
// opening brace or without digits the length is 0.
TEST(CodePatterns, SuffixLengthReadsTheFirstNumberInBraces) {
    EXPECT_EQ(CodeRegExp::getSuffixLen("{2}"), 2);
    EXPECT_EQ(CodeRegExp::getSuffixLen("{{12}}"), 12);
    EXPECT_EQ(CodeRegExp::getSuffixLen("2}"), 0);
    EXPECT_EQ(CodeRegExp::getSuffixLen(""), 0);
    EXPECT_EQ(CodeRegExp::getSuffixLen("{}"), 0);
}

// Builds binary text from ints, since values such as 0xDB would be a narrowing error in a list of
// signed chars. Appending one character at a time also keeps zero bytes, at which a string built
// from a literal would end.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

TEST(AuthAnswers, SuccessSyncFailureAndShortAnswers) {
    AuthResult ok;
    // After the tag 0xDB come three fields, each a length byte followed by that many bytes: 2
    // bytes AB 01 for RES, 1 byte FF for CK and 3 bytes 00 10 7F for IK. The fields are stored as
    // lower-case hex with leading zeros kept, so IK has six characters.
    ok.parseAuthResult(bytes({0xDB, 2, 0xAB, 0x01, 1, 0xFF, 3, 0x00, 0x10, 0x7F}));
    EXPECT_EQ(ok.mTag, 1);
    EXPECT_EQ(ok.mRes, "ab01");
    EXPECT_EQ(ok.mCk, "ff");
    EXPECT_EQ(ok.mIk, "00107f");
    // The printed form masks RES, CK and IK, so text made by toString does not carry the key
    // material.
    EXPECT_EQ(ok.toString(), "TAG = DB, RES = ******, CK = ******, IK = ******");

    // The tag 0xDC marks a synchronisation failure, which has a single field, AUTS. mTag tells the
    // outcomes apart: 1 for success, 0 for this one, and -1 as long as nothing was parsed.
    AuthResult sync;
    sync.parseAuthResult(bytes({0xDC, 2, 0x12, 0x34}));
    EXPECT_EQ(sync.mTag, 0);
    EXPECT_EQ(sync.mAuts, "1234");
    EXPECT_TRUE(sync.mRes.empty());
    EXPECT_EQ(sync.toString(), "TAG = DC, AUTS = 1234");

    // A length that points past the end leaves the record as it was.
    for (const auto& shortAnswer :
         {bytes({0xDB, 5, 1, 2}), bytes({0xDB, 1, 1, 4, 1}), bytes({0xDB}), bytes({0xDC, 9, 1}),
          bytes({0x00, 1, 1}), std::string()}) {
        // A new record for each answer, so that nothing left by an earlier one can hide a partial
        // write. The answer DB 1 1 4 1 is the telling one: its RES is complete, but CK claims 4
        // bytes with 1 left, and even then RES must stay empty. Fields may therefore be stored
        // only once the whole answer has been checked.
        AuthResult r;
        r.parseAuthResult(shortAnswer);
        EXPECT_EQ(r.mTag, -1);
        EXPECT_TRUE(r.mRes.empty() && r.mCk.empty() && r.mIk.empty() && r.mAuts.empty());
        EXPECT_EQ(r.toString(), "");
    }
    // The arguments after the text are a start offset and a count: from offset 1, two bytes are
    // converted, so the leading 01 does not appear.
    EXPECT_EQ(AuthResult::byte2HexString("\x01\xA0\x0F", 1, 2), "a00f");
}

struct MncCase {
    const char* label;
    std::string pattern;
    std::string expanded;
};
void PrintTo(const MncCase& c, std::ostream* os) { *os << c.label; }

class MncLists : public ::testing::TestWithParam<MncCase> {};

TEST_P(MncLists, ExpandRangesAndKeepTheRest) {
    EXPECT_EQ(BaseConfiguration::parserMnc(GetParam().pattern), GetParam().expanded);
}

// A range is written out with its prefix: 40[0-3] becomes 400,401,402,403, where each value brings
// its own comma and the comma that follows the range in the pattern is not doubled. A range at the
// end therefore leaves a comma before the closing brace, and code that splits the result meets an
// empty last entry. Text before the opening brace is dropped, and without a brace the result is
// empty. A pattern that breaks off inside a range yields just the opening brace, and the parser
// must not read past its end.
INSTANTIATE_TEST_SUITE_P(
    Cases, MncLists,
    ::testing::Values(MncCase{"Plain", "{01, 02}", "{01, 02}"},
                      MncCase{"Range", "{40[0-3], 854}", "{400,401,402,403, 854}"},
                      MncCase{"RangeLast", "{01, 4[5-7]}", "{01, 45,46,47,}"},
                      MncCase{"Empty", "", ""}, MncCase{"Braces", "{}", "{}"},
                      MncCase{"NoBrace", "01, 02", ""}, MncCase{"TextBeforeBrace", "x{03}", "{03}"},
                      MncCase{"DashAtTheEnd", "{40[0-", "{"},
                      MncCase{"BracketAtTheEnd", "{40-[", "{"}),
    [](const auto& info) { return std::string(info.param.label); });

// Width, height and rate must all agree with a table entry. 1280x720 at 30 frames gives 31, but at
// 15 frames it falls back to the default level 12, not to the nearest entry.
TEST(VideoLevels, ExactSizeAndRateElseTheDefault) {
    VideoLevel levels;
    EXPECT_EQ(levels.getVideoLevel(480, 640, 30), 30);
    EXPECT_EQ(levels.getVideoLevel(240, 320, 30), 13);
    EXPECT_EQ(levels.getVideoLevel(1280, 720, 30), 31);
    EXPECT_EQ(levels.getVideoLevel(1280, 720, 15), 12);
    // ASSERT and not EXPECT, because the next check dereferences the pointer. An unknown level
    // gives null, so callers have to test the result before using it.
    ASSERT_NE(levels.getVideoQuailty(14), nullptr);
    EXPECT_EQ(levels.getVideoQuailty(14)->toString(),
              "[ width=352, height=288, frameRate=30, bitRate=300000, BrHi=400000, "
              "BrLo=100000, FrHi=30, FrLo=1 ]");
    EXPECT_EQ(levels.getVideoQuailty(99), nullptr);
}

TEST(UtMask, DefaultsEncodeTo0xFDAndDecodeIsTheInverse) {
    UtConfiguration ut;
    EXPECT_EQ(ut.utCnfSupportEncode(), 0xFD);
    // A mask of 0 is accepted but changes nothing, which the encode that follows proves: it still
    // gives the default 0xFD. A non-zero mask, even 0x2 further down, is applied in full and
    // overwrites the fields.
    EXPECT_EQ(ut.utCnfSupportDecode(0), 1);
    EXPECT_EQ(ut.utCnfSupportEncode(), 0xFD);
    ut.utCLIR = 2;
    ut.utCOLP = 1;
    ut.utCW = 1;
    const int mask = ut.utCnfSupportEncode();
    // Worked out, 0xFD without 0x08 is 0xF5, and adding 0x200 and 0x4000 gives 0x42F5. Encoder and
    // decoder must share this bit layout; a field moved in one of them alone breaks the round trip
    // below.
    EXPECT_EQ(mask, (0xFD & ~0x08) | (2 << 8) | (1 << 14));
    UtConfiguration back;
    EXPECT_EQ(back.utCnfSupportDecode(mask), 1);
    EXPECT_EQ(back.utCW, 1);
    EXPECT_EQ(back.utCLIR, 2);
    EXPECT_EQ(back.utCOLP, 1);
    EXPECT_EQ(back.utCnfSupportEncode(), mask);
    EXPECT_EQ(back.utCnfSupportDecode(0x2), 1);  // support bit off, all values 0
    EXPECT_EQ(back.utSupport, 0);
    EXPECT_EQ(back.utCW, 0);
}

TEST(Apns, TypesNamesAndLookup) {
    // The types are bits that add up: normal 1, sos 2, ut 4 and mms 8, so sos,normal is 3. A name
    // that is not known adds nothing.
    EXPECT_EQ(SecurityConfiguration::apnTypeValue("sos,normal"), 3);
    EXPECT_EQ(SecurityConfiguration::apnTypeValue("ut"), 4);
    EXPECT_EQ(SecurityConfiguration::apnTypeValue("internet"), 0);
    SecurityConfiguration sec;
    EXPECT_EQ(sec.buildApnsInfo(), "[]");
    EXPECT_EQ(sec.getApn(1), nullptr);
    // The defaults are one entry that serves all four types, which is why looking up 2 and 8 finds
    // the same name. Before this call the list is empty and lookups return null.
    sec.setDefaultApns();
    EXPECT_EQ(sec.buildApnsInfo(), "[normal,sos,ut,mms:ims;]");
    EXPECT_EQ(sec.getApn(3), nullptr);  // not one type
    ASSERT_NE(sec.getApn(2), nullptr);
    EXPECT_EQ(sec.getApn(2)->name, "ims");
    APNDetail copy;
    copy = sec.getApn(8);
    EXPECT_EQ(copy.toString(), "normal,sos,ut,mms:ims");
    // Assigning from a null pointer keeps the target's content, so the result of a failed lookup
    // can be assigned without a check. The cast gives the null its pointer type and so selects
    // that assignment.
    copy = static_cast<const APNDetail*>(nullptr);
    EXPECT_EQ(copy.name, "ims");
    APNDetail none;
    EXPECT_EQ(none.toString(), "");
    // A valid type is exactly one known bit; 6 is ut and sos together and is refused, like 0.
    EXPECT_TRUE(APNDetail::isValidType(8));
    EXPECT_FALSE(APNDetail::isValidType(0));
    EXPECT_FALSE(APNDetail::isValidType(6));
}

TEST(SecurityNames, TransformTablesAndSwitches) {
    // Names are matched with their case and 0 means unknown. The name NULL is a real entry, the
    // cipher that does not encrypt, with the value 11; it must not be confused with the 0 of a
    // failed lookup.
    EXPECT_EQ(SecurityConfiguration::getEncryptType("AES_CBC"), 12);
    EXPECT_EQ(SecurityConfiguration::getEncryptType("aes_cbc"), 0);
    EXPECT_EQ(SecurityConfiguration::getEncryptType("NULL"), 11);
    EXPECT_EQ(SecurityConfiguration::getIntegType("HMAC_SHA2_512_256"), 14);
    SecurityConfiguration sec;
    // These are the values of an untouched configuration. They are what a connection uses when the
    // profile names nothing else.
    EXPECT_EQ(sec.getPrfType(), 2);
    EXPECT_EQ(sec.getDhType(), 2);
    EXPECT_EQ(sec.getAuthType(), 0);
    EXPECT_EQ(sec.getFQDNPriorityType(), 0);
    EXPECT_EQ(sec.getIdentifyIDrType(), 2);
    sec.mProfile.fqdnPriorityType = "static";
    sec.mProfile.identifyIDrType = "KEY_ID";
    sec.mProfile.dhType = "DHGROUP_8192";
    sec.mProfile.authType = "EAP_SIM";
    EXPECT_EQ(sec.getFQDNPriorityType(), 2);
    EXPECT_EQ(sec.getIdentifyIDrType(), 11);
    EXPECT_EQ(sec.getDhType(), 18);
    EXPECT_EQ(sec.getAuthType(), 2);
    // Case matters here too: STATIC gives 1 where static gave 2 above.
    sec.mProfile.fqdnPriorityType = "STATIC";
    EXPECT_EQ(sec.getFQDNPriorityType(), 1);

    EXPECT_FALSE(sec.isWithoutInitNotify(2));
    // The list turns into a mask, sos 2 plus mms 8 = 10, and the type asked for is tested against
    // it, so 2 and 8 are in and 1 is not.
    sec.mProfile.withoutInitNotify = "sos,mms";
    EXPECT_TRUE(sec.isWithoutInitNotify(2));
    EXPECT_TRUE(sec.isWithoutInitNotify(8));
    EXPECT_FALSE(sec.isWithoutInitNotify(1));
    // The second argument is the fallback, returned unchanged when the text is empty or holds no
    // known type name.
    EXPECT_EQ(SecurityConfiguration::getAPNTypesAsWithoutInitNotify("", 5), 5u);
    EXPECT_EQ(SecurityConfiguration::getAPNTypesAsWithoutInitNotify("xyz", 5), 5u);

    // Addresses are appended behind those already in the list. Blanks around an address are
    // trimmed and the empty item between two commas is skipped.
    std::vector<std::string> ping{"first"};
    sec.mProfile.preTunnelAddrs = "a.example, b.example,,c.example ";
    sec.getPingAddress(ping);
    EXPECT_EQ(ping, (std::vector<std::string>{"first", "a.example", "b.example", "c.example"}));
}

// updateBySimType rewrites parts of the profile for a test SIM, while a commercial SIM has no
// static address and asks for 3,10,20,21. The sequences matter later: convertConfReqType turns the
// test SIM's into type 1 and the commercial one into type 0.
TEST(SecurityNames, TestSimProfiles) {
    SecurityConfiguration sec;
    sec.updateBySimType(SecurityConfiguration::SIM_TEST_3);
    EXPECT_EQ(sec.mProfile.staticIp, "192.168.0.168");
    EXPECT_EQ(sec.mProfile.supportMobike, 1);
    EXPECT_EQ(sec.mProfile.DNSPrefIPv4, 0);
    EXPECT_EQ(sec.mProfile.confPayloadSequence, "3,10,16389,16390");
    SecurityConfiguration plain;
    plain.updateBySimType(SecurityConfiguration::SIM_COMMERCIAL);
    EXPECT_EQ(plain.mProfile.staticIp, "");
    EXPECT_EQ(plain.mProfile.confPayloadSequence, "3,10,20,21");
    // The MNC slot comes before the MCC slot in both templates, and the NAI has the subscriber's
    // identity in front. The values must be supplied in that order, because the slots carry no
    // names.
    EXPECT_EQ(plain.mEpdgTemplate, "epdg.epc.mnc%s.mcc%s.pub.3gppnetwork.org");
    EXPECT_EQ(plain.mNaiTemplate, "0%s@nai.epc.mnc%s.mcc%s.3gppnetwork.org");
}

TEST(AccountRules, FallbackActionsCodesAndCodecs) {
    AccountSettings s;
    // Each action is one bit: CsfbCall and Dereg give 1 + 4 = 5. Commas and blanks both separate
    // the names, and an unknown name is ignored without spoiling the others.
    EXPECT_EQ(s.csfbMode2Bitset("CsfbCall,Dereg"), 5);
    EXPECT_EQ(s.csfbMode2Bitset("NtfUsr WaitTmrB, Bogus"), (1 << 1) | (1 << 4));
    EXPECT_EQ(s.csfbMode2Bitset(""), 0);
    // An excluded code loses even if it is also listed. Otherwise a code counts when it is in the
    // list or matches the pattern: 600 passes through the pattern alone, while 486 is in neither.
    s.mRetryCodes = {503, 408};
    s.mRetryExcludes = {408};
    s.mRetryPattern = R"([5-6]\d{2})";
    EXPECT_TRUE(s.isValidCsfbCode(503));
    EXPECT_FALSE(s.isValidCsfbCode(408));  // in both sets
    EXPECT_TRUE(s.isValidCsfbCode(600));
    EXPECT_FALSE(s.isValidCsfbCode(486));
    std::set<unsigned> codes;
    AccountSettings::csfbCodeLst2Vector(codes, "503, 480,,x");
    // The empty item is skipped, but x, which is not a number, is stored as 0, so a set read from
    // bad text can contain 0.
    EXPECT_EQ(codes, (std::set<unsigned>{0, 480, 503}));
    EXPECT_FALSE(s.isEnabledAudioCodec("opus"));
    EXPECT_TRUE(s.isEnabledAudioCodec("AMR-WB"));
    EXPECT_FALSE(s.isEnabledVideoCodec("VP8"));
    EXPECT_FALSE(s.isEnabledAudioCodec(""));
    // Without a codec table there is no restriction and every name passes, in contrast to the
    // account's own tables, which refuse opus.
    EXPECT_TRUE(AccountSettings::isEnabledCodec("opus", nullptr, 0));
    std::set<std::string> payloads;
    // The last argument is a set of separator characters, not one separator string. The colon is
    // not among them, so codec and payload number stay together.
    AccountSettings::splitPayloadLst(payloads, "[AMR-WB:104], [AMR:102]", ", []");
    EXPECT_EQ(payloads, (std::set<std::string>{"AMR-WB:104", "AMR:102"}));
}

TEST(AccountRules, ARealmWithoutMccOrMncIsRefused) {
    // Each realm fails in its own way: no MCC or MNC at all, an MNC without an MCC, and both
    // labels present but a single digit after mnc.
    for (std::string realm : {"ims.example.org", "ims.mnc01", "ims.mcc001.mnc0"}) {
        AccountSettings s;
        std::string spn = "op", imei = "35", user = "u", auth = "u@x", pass = "p", impu = "";
        EXPECT_FALSE(s.updateSettings(0, spn, imei, user, auth, pass, realm, impu)) << realm;
    }
}

}  // namespace

namespace {

using zelk_vowifi::VowifiS2bService;

TEST(S2bAddressing, FqdnsIdentitiesProfilesAndPlmns) {
    // The first argument selects normal (0) or emergency (1) attach, the latter with sos in front
    // of the same host. The PLMN is brought to three-digit parts first: 20801 gives mnc001 and
    // mcc208.
    EXPECT_EQ(VowifiS2bService::getEpdg(0, 20801), "epdgpp.epc.mnc001.mcc208.pub.3gppnetwork.org");
    EXPECT_EQ(VowifiS2bService::getEpdg(1, 20801),
              "sos.epdgpp.epc.mnc001.mcc208.pub.3gppnetwork.org");
    EXPECT_EQ(VowifiS2bService::getEpdg(0, 231005),
              "epdg-test.epc.mnc005.mcc231.pub.3gppnetwork.org");
    EXPECT_EQ(VowifiS2bService::getEpdg(0, 334020), "epdg.ims.mnc020.mcc334.pub.3gppnetwork.org");
    EXPECT_EQ(VowifiS2bService::getEpdg(0, 45400), "epdg.epc.mnc000.mcc454.pub.3gppnetwork.org");
    // The user part is the subscriber's identity with a 0 in front. The hardware address is passed
    // for every network, but of those checked here just 334020 shows it in the result.
    EXPECT_EQ(VowifiS2bService::getIdUri(0, "4540012345", "02:00:00:00:00:00", 45400),
              "04540012345@nai.epc.mnc000.mcc454.3gppnetwork.org");
    EXPECT_EQ(VowifiS2bService::getIdUri(1, "4540012345", "m", 45400),
              "04540012345@sos.wlan.mnc000.mcc454.3gppnetwork.org");
    EXPECT_EQ(VowifiS2bService::getIdUri(0, "338", "m", 338180),
              "0338@ims.mnc180.mcc338.3gppnetwork.org");
    EXPECT_EQ(VowifiS2bService::getIdUri(0, "334", "m", 334020),
              "0334@m:nai.epc.mnc020.mcc334.3gppnetwork.org");
    EXPECT_EQ(VowifiS2bService::getIkeConfiguration(52000),
              "/etc/com.dravinelto.vowifi/conf/ike_true.xml");
    // A PLMN without a file of its own gets the same fallback file as PLMN 0, so the caller still
    // receives a path.
    EXPECT_EQ(VowifiS2bService::getIkeConfiguration(310260),
              "/etc/com.dravinelto.vowifi/conf/ike_unknow.xml");
    EXPECT_EQ(VowifiS2bService::getIkeConfiguration(0),
              "/etc/com.dravinelto.vowifi/conf/ike_unknow.xml");
    EXPECT_EQ(VowifiS2bService::getIkeConfiguration(405860),
              "/etc/com.dravinelto.vowifi/conf/ike_kastomel.xml");
    EXPECT_EQ(VowifiS2bService::getIkeConfiguration(101),
              "/etc/com.dravinelto.vowifi/conf/ike_spirent.xml");
    EXPECT_EQ(VowifiS2bService::getIkeConfiguration(724003),
              "/etc/com.dravinelto.vowifi/conf/ike_tim.xml");
    EXPECT_EQ(VowifiS2bService::getIkeProfile(364390), "ike_lime_all.xml");
    int mcc = 0, mnc = 0;
    // Leading zeros are lost in a number: 101 means MCC 001 and MNC 01, so the parts come back as
    // 1 and 1 and recombine to 1001.
    EXPECT_TRUE(VowifiS2bService::getMccMnc(101, &mcc, &mnc));
    EXPECT_EQ(mcc * 1000 + mnc, 1001);
    EXPECT_TRUE(VowifiS2bService::getMccMnc(46000, &mcc, &mnc));
    EXPECT_EQ(mcc * 1000 + mnc, 460000);
    EXPECT_TRUE(VowifiS2bService::getMccMnc(405854, &mcc, &mnc));
    EXPECT_EQ(mcc * 1000 + mnc, 405854);
    EXPECT_FALSE(VowifiS2bService::getMccMnc(20199, &mcc, &mnc));
    // Domestic roaming needs the same MCC but a different network: 208 with 10 and 01 qualifies,
    // another country does not, and neither does the home network itself.
    EXPECT_TRUE(VowifiS2bService::isDomesticRoaming(20810, 20801));
    EXPECT_FALSE(VowifiS2bService::isDomesticRoaming(20810, 45400));
    EXPECT_FALSE(VowifiS2bService::isDomesticRoaming(20810, 20810));
}

TEST(S2bAddressing, ConfigRequestSequencesMapToTheirTypes) {
    // The sequence is recognised as a whole, with commas, blanks or both between the numbers. Type
    // 0 is also the answer for a sequence that is not known, such as 3,99, so it can't serve as an
    // error sign.
    EXPECT_EQ(VowifiS2bService::convertConfReqType("3,10,20,21"), 0u);
    EXPECT_EQ(VowifiS2bService::convertConfReqType("3,10,16389,16390"), 1u);
    EXPECT_EQ(VowifiS2bService::convertConfReqType("2, 3, 16384"), 2u);
    EXPECT_EQ(VowifiS2bService::convertConfReqType("3 16384"), 3u);
    EXPECT_EQ(VowifiS2bService::convertConfReqType("3,10,16386,16389"), 4u);
    EXPECT_EQ(VowifiS2bService::convertConfReqType("10,21"), 5u);
    EXPECT_EQ(VowifiS2bService::convertConfReqType("3,20"), 6u);
    EXPECT_EQ(VowifiS2bService::convertConfReqType("3,10,16384,16390"), 7u);
    EXPECT_EQ(VowifiS2bService::convertConfReqType("3,16389"), 8u);
    EXPECT_EQ(VowifiS2bService::convertConfReqType("3,99"), 0u);
    // Longer than 63 characters: only the first 63 count.
    EXPECT_EQ(VowifiS2bService::convertConfReqType(std::string(60, ' ') + "3,16389"), 0u);
}

TEST(S2bAddressing, TemplatesTakeOnlyTheirValuesAndRequestsTheirPlmn) {
    EXPECT_EQ(fillTemplate("epdg.mnc%s.mcc%s", {"001", "460"}), "epdg.mnc001.mcc460");
    // Only %s is a slot and %% becomes a single percent sign. Other sequences such as %n are
    // copied as text, so a template never reaches printf rules, and a slot without a value is left
    // empty.
    EXPECT_EQ(fillTemplate("%s.%n.%x.%%.%s", {"a"}), "a.%n.%x.%.");
    S2bRequest r;
    // The order is init, then loadConfig, then the getters: the MCC, MNC and host name checked
    // below are read after both have succeeded.
    ASSERT_TRUE(r.init(1, 1, 0, 46000, 0, "460001234", "acc", ""));
    ASSERT_TRUE(r.loadConfig());
    EXPECT_EQ(r.mMcc, "460");
    EXPECT_EQ(r.mMnc, "000");
    EXPECT_EQ(r.getEpdg(), "epdg.epc.mnc000.mcc460.pub.3gppnetwork.org");
    EXPECT_EQ(r.getNai(), "0460001234@nai.epc.mnc000.mcc460.3gppnetwork.org");
    EXPECT_EQ(r.getVisitEpdg(20801), "epdg.epc.mnc001.mcc208.pub.3gppnetwork.org");
    // The slots are filled in a fixed order: subscriber identity, hardware address, MNC, MCC. A
    // first argument of 4 gives an empty string.
    EXPECT_EQ(r.formatUri(3, "%s/%s/%s/%s"), "460001234/02:00:00:00:00:00/000/460");
    EXPECT_EQ(r.formatUri(4, "%s"), "");
    S2bRequest test;
    ASSERT_TRUE(test.init(2, 1, 0, 101, 0, "001010000", "acc", ""));
    ASSERT_TRUE(test.loadConfig());
    EXPECT_EQ(test.mApn.name, "ims");
    // The test PLMN 101 leads to the same static address that updateBySimType sets for SIM_TEST_3.
    EXPECT_EQ(test.mpConfig->mProfile.staticIp, "192.168.0.168");
    S2bRequest empty;
    // Without a subscriber identity init refuses the request; loadConfig then fails as well and
    // getNai gives an empty string.
    EXPECT_FALSE(empty.init(1, 1, 0, 46000, 0, "", "acc", ""));
    EXPECT_FALSE(empty.loadConfig());
    EXPECT_EQ(empty.getNai(), "");
}

TEST(S2bAddressing, TheVolteAddressGoesOnlyToNormalAttaches) {
    VowifiS2bService s2b(nullptr);
    // The stored address is handed out for attach type 1 and withheld for type 2, whatever the
    // first argument is. For type 1, 405854 yields it when the first argument is 1 and not when it
    // is 0, whereas 310260 yields it even with 0.
    s2b.updateUsedLocalAddr("10.0.0.9");
    EXPECT_EQ(s2b.getUsedLocalAddr(0, 405854, 1), "");
    EXPECT_EQ(s2b.getUsedLocalAddr(1, 405854, 1), "10.0.0.9");
    EXPECT_EQ(s2b.getUsedLocalAddr(0, 46692, 1), "");
    EXPECT_EQ(s2b.getUsedLocalAddr(0, 310260, 1), "10.0.0.9");
    EXPECT_EQ(s2b.getUsedLocalAddr(1, 310260, 2), "");
}

}  // namespace

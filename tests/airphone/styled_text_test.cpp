// The library writes the styled layout itself: every text must be byte for byte what
// JsonCpp's styled writer makes of the same value, the layout the adapter has always read.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "VowifiJsonArgs.h"
#include "VowifiJsonHelper.h"
#include "VowifiKeys.h"

using namespace zelk_vowifi;

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::string jsoncppStyled(const Json::Value& v) {
    Json::StyledWriter writer;
    return writer.write(v);
}
#pragma GCC diagnostic pop

// Uses EXPECT_TRUE because GoogleTest's ASSERT macros return without a value and cannot be used in
// a function that returns one. The default Reader accepts any kind of root, so "null" and "-42"
// parse as well.
Json::Value parse(const std::string& text) {
    Json::Reader reader;  // keeps comments, as the library's own reader does
    Json::Value v;
    EXPECT_TRUE(reader.parse(text, v, true)) << text;
    return v;
}

struct Layout {
    const char* label;
    const char* json;
};

class StyledLayouts : public ::testing::TestWithParam<Layout> {};

// Parses the text once and gives the same value to both writers, so a difference can only come
// from the writing.
TEST_P(StyledLayouts, SameBytesAsJsonCpp) {
    const Json::Value v = parse(GetParam().json);
    EXPECT_EQ(vowifiStyledText(v), jsoncppStyled(v));
}

// The array cases sit around the points where the layout changes. ArrayAtTheMargin has items of 42
// and 26 characters with their quotes; with 4 for the brackets and 2 for the separator that is 74,
// the first width broken over lines. TwentyFiveElements is short, but 25 items counted at 3 each
// make 75, which breaks it too. Empty containers may stay on one line, filled ones force many. In
// Reals, 12345678901234567890 is beyond the signed 64-bit range yet fits the unsigned one.
INSTANTIATE_TEST_SUITE_P(
    Values, StyledLayouts,
    ::testing::Values(
        Layout{"Null", "null"}, Layout{"Number", "-42"}, Layout{"Text", R"("a b")"},
        Layout{"EmptyObject", "{}"}, Layout{"EmptyArray", "[]"},
        Layout{"Event", R"({"groupId":"mtcCallGrp","eventId":142,"eventName":"call_rtcp_changed",
                        "args":{"id":5,"rtcp_lose":3,"rtcp_jitter":20,"rtcp_rtt":80,"is_video":0}})"},
        Layout{"NullArgs", R"({"groupId":"g","eventId":1,"eventName":"n","args":null})"},
        Layout{"ShortArrayOneLine", R"({"a":[1,"x",true,null,[],{}]})"},
        Layout{
            "LongArrayManyLines",
            R"({"a":["0123456789012345678901234567890123456789","01234567890123456789012345678901"]})"},
        Layout{"ArrayAtTheMargin",
               R"(["0123456789012345678901234567890123456789","012345678901234567890123"])"},
        Layout{"TwentyFiveElements", "[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]"},
        Layout{"NestedContainers", R"([[1,2],{"k":[{"x":{}}]},[[]],{"e":{}}])"},
        Layout{"Escapes", R"({"q\"b\\s/":"tab\there\nnew \u0001 \u007f"})"},
        Layout{"NonAscii", R"({"name":"Jos\u00e9 \ud83d\ude00"})"},
        Layout{"NulInText", R"({"k":"a\u0000b"})"}, Layout{"NulInName", R"({"a\u0000b":1})"},
        Layout{"Reals", R"([0.5,-1e300,3.0,1.0000000000000002,12345678901234567890])"},
        Layout{"Extremes", "[-9223372036854775808,18446744073709551615,true,false]"},
        Layout{"Comments", "{\n// before\n\"a\" : 1, // after\n\"b\" : [1, /* in */ 2]\n}"}),
    [](const auto& info) { return std::string(info.param.label); });

// Random values of every kind the adapter's events can hold.
class RandomValue {
  public:
    // A fixed seed gives the same values on each run of a build, so the index in a failure message
    // is enough to find the value again.
    explicit RandomValue(uint32_t seed) : mRng(seed) {}

    // `depth` is the number of container levels still allowed. At 0 the draw is limited to cases 0
    // to 6, which are all leaves, so the recursion ends; otherwise 7 gives an array and 8 an
    // object.
    Json::Value any(int depth) {
        switch (pick(depth > 0 ? 9 : 7)) {
            case 0:
                return {};
            case 1:
                // Moves the generator's range of 0 to 4294967295 down to -2147483648 to
                // 2147483647. The cast to a signed 64-bit type must come before the subtraction,
                // which would otherwise wrap.
                return Json::Value(static_cast<Json::Int64>(static_cast<Json::Int64>(mRng()) -
                                                            (Json::Int64{1} << 31)));
            case 2:
                // The shift is 0 to 32, so a 32-bit draw reaches at most the top of the 64-bit
                // range and loses no bits.
                return Json::Value(static_cast<Json::UInt64>(mRng()) << pick(33));
            case 3:
                return Json::Value(pick(2) == 0);
            case 4:
                // The divisor runs from 1 to 1000 and so is never zero; most quotients have a
                // fraction that tests the digits of a real.
                return Json::Value(static_cast<double>(mRng()) / (1 + pick(1000)));
            case 5:
            case 6:
                return Json::Value(text());
            case 7: {
                Json::Value a(Json::arrayValue);
                // One array in four may have up to 29 elements, which reaches the 25 where the
                // count alone forces many lines; the rest have at most 5.
                const int n = pick(4) == 0 ? pick(30) : pick(6);
                for (int i = 0; i < n; ++i) a.append(any(depth - 1));
                return a;
            }
            default: {
                Json::Value o(Json::objectValue);
                // text() can return the same name twice, also the empty one. The later value then
                // replaces the earlier, so the object may end up with fewer members than were
                // drawn.
                for (int i = pick(6); i > 0; --i) o[text()] = any(depth - 1);
                return o;
            }
        }
    }

    // Joins pieces that are mostly single letters and, about one time in eight, an entry of
    // `parts`. Multi-byte characters are whole entries, so the result stays valid UTF-8 while
    // quotes, backslashes and control characters still turn up next to plain text.
    std::string text() {
        static const std::vector<std::string> parts = {"a",
                                                       "Zq",
                                                       "call_id",
                                                       "+8613800138000",
                                                       " ",
                                                       "\"",
                                                       "\\",
                                                       "/",
                                                       "\n",
                                                       "\t",
                                                       "\x01",
                                                       "\x7f",
                                                       "\xc3\xa9",
                                                       "\xe2\x82\xac",
                                                       "\xf0\x9f\x98\x80",
                                                       "sip:u@h;x=1"};
        std::string s;
        // Counts pieces, not bytes: usually 0 to 4, and in one text out of four up to 39, which
        // makes lines long enough to meet the margin.
        for (int i = pick(4) == 0 ? pick(40) : pick(5); i > 0; --i) {
            if (pick(8) == 0)
                s += parts[static_cast<size_t>(pick(static_cast<int>(parts.size())))];
            else
                s += static_cast<char>('a' + pick(26));
        }
        return s;
    }

    // Gives 0 to n - 1. n must be positive, since 0 would divide by zero.
    int pick(int n) { return static_cast<int>(mRng() % static_cast<uint32_t>(n)); }

  private:
    // All draws advance this one state, so adding, removing or moving a draw changes the values
    // that come after it for the same seed.
    std::mt19937 mRng;
};

// The depth cycles through 0 to 3, so a quarter of the values are plain leaves and the rest may
// nest up to three levels.
TEST(StyledText, RandomValuesSameBytesAsJsonCpp) {
    RandomValue random(20261226);
    for (int i = 0; i < 4000; ++i) {
        const Json::Value v = random.any(i % 4);
        ASSERT_EQ(vowifiStyledText(v), jsoncppStyled(v)) << "value " << i;
    }
}

// An argument that carries a comment is written with it, as JsonCpp writes it.
TEST(StyledText, EventWithACommentedArgumentSameBytesAsJsonCpp) {
    // The line break before the closing brace ends the // comment; without it the brace would be
    // part of the comment and the text would not parse.
    const Json::Value commented = parse("{\"v\" : 7 // seven\n}")["v"];
    // Guards the premise: if the reader had dropped the comment, both sides would agree without
    // testing it.
    ASSERT_TRUE(commented.hasComment(Json::commentAfterOnSameLine));
    VowifiJsonArgs args;
    args.addArg("id", 5u);
    args.addArg("v", commented);
    Json::Value event;
    event[VowifiKeys::kGroupId] = "g";
    event[VowifiKeys::kEventId] = 1;
    event[VowifiKeys::kEventName] = "n";
    event[VowifiKeys::kArgs]["id"] = 5u;
    event[VowifiKeys::kArgs]["v"] = commented;
    EXPECT_EQ(vowifiEventText("g", 1, "n", args), jsoncppStyled(event));
}

// An event text from collected arguments is what JsonCpp writes of the same event built as
// one value, also when a name comes again (its last value stands) or nothing was collected.
TEST(StyledText, RandomEventsSameBytesAsJsonCpp) {
    // One VowifiJsonArgs serves all the rounds, which works because it is found empty after each
    // event text; the check at the end of the loop holds it to that.
    RandomValue random(4242);
    VowifiJsonArgs args;
    for (int i = 0; i < 3000; ++i) {
        Json::Value expected;
        const int n = random.pick(7);
        for (int k = 0; k < n; ++k) {
            // A third of the names are "id", so repeated names are common and not left to chance.
            const std::string key = random.pick(3) == 0 ? "id" : random.text();
            switch (random.pick(5)) {
                case 0:
                    args.addArg(key, static_cast<int32_t>(random.pick(2000) - 1000));
                    // `expected` serves for its member names alone, so the values stored in it are
                    // placeholders.
                    expected[key] = static_cast<Json::Int>(0);
                    break;
                case 1:
                    args.addArg(key, std::numeric_limits<uint32_t>::max());
                    expected[key] = std::numeric_limits<Json::UInt>::max();
                    break;
                case 2:
                    args.addArg(key, random.pick(2) == 0);
                    expected[key] = false;
                    break;
                case 3:
                    args.addArg(key, random.text());
                    expected[key] = "";
                    break;
                default:
                    args.addArg(key, random.any(2));
                    expected[key] = 0;
                    break;
            }
        }
        // The same arguments through JsonCpp: read back what was collected.
        Json::Value collected;
        // Copied out before the event text is made, because args is empty afterwards.
        for (const auto& [key, value] : args.members()) collected[key] = value;
        // JsonCpp returns names sorted and without repeats, so this shows that no name was lost or
        // invented. With nothing collected both values are null and give empty lists.
        ASSERT_EQ(collected.getMemberNames(), expected.getMemberNames()) << "event " << i;

        Json::Value event;
        const std::string name = random.text();
        const std::string group = random.pick(2) == 0 ? VowifiKeys::kMtcCallGrp : random.text();
        event[VowifiKeys::kGroupId] = group;
        event[VowifiKeys::kEventId] = random.pick(200) - 100;
        event[VowifiKeys::kEventName] = name;
        // No arguments means a null args member and not an empty object.
        event[VowifiKeys::kArgs] = n == 0 ? Json::Value() : collected;
        ASSERT_EQ(vowifiEventText(group.c_str(), event[VowifiKeys::kEventId].asInt(), name, args),
                  jsoncppStyled(event))
            << "event " << i;
        // Without this, arguments left over from one event would show up in the next.
        EXPECT_TRUE(args.members().empty());
    }
}

}  // namespace

// The argument collector of outgoing events and the readers of command arguments.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <algorithm>
#include <memory>
#include <string>

#include "VowifiJsonArgs.h"
#include "VowifiJsonHelper.h"
#include "VowifiKeys.h"

using namespace zelk_vowifi;

namespace {

// EXPECT is used because ASSERT returns without a value and so compiles only in void functions. On
// bad text the failure is recorded and the caller goes on with whatever was parsed.
Json::Value parse(const std::string& text) {
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    Json::Value v;
    std::string err;
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &err)) << text;
    return v;
}

TEST(VowifiJsonArgs, CollectsEveryTypeKeepsTheLastValueAndStartsOverWhenTaken) {
    VowifiJsonArgs args;
    Json::Value nested(Json::arrayValue);
    nested.append("x");
    EXPECT_TRUE(args.addArg(VowifiKeys::kSessionId, int32_t{-7}));
    EXPECT_TRUE(args.addArg(VowifiKeys::kRetryAfter, uint32_t{4000000000u}));
    EXPECT_TRUE(args.addArg(VowifiKeys::kIsVideo, true));
    EXPECT_TRUE(args.addArg(VowifiKeys::kPhoneNum, std::string("+4912345")));
    // A plain literal must be stored as text: C++ prefers converting a pointer to bool over
    // building a std::string, so without a const char* overload this would become true.
    EXPECT_TRUE(args.addArg(VowifiKeys::kSipUri, "sip:a@b"));
    EXPECT_TRUE(args.addArg(VowifiKeys::kUtCfRules, nested));
    EXPECT_TRUE(args.addArg(VowifiKeys::kStateCode, int32_t{1}));
    EXPECT_TRUE(args.addArg(VowifiKeys::kStateCode, int32_t{2}));

    Json::Value out;
    args.takeArgs(out);
    ASSERT_TRUE(out.isObject());
    // Eight calls but seven members, since the second kStateCode replaced the first.
    EXPECT_EQ(out.size(), 7u);
    EXPECT_EQ(out["session_id"].asInt(), -7);
    EXPECT_TRUE(out["retry_after"].isUInt());
    // 4000000000 is above the int32 maximum of 2147483647, so it survives only if the unsigned
    // type is kept all the way.
    EXPECT_EQ(out["retry_after"].asUInt(), 4000000000u);
    EXPECT_TRUE(out["is_video"].isBool());
    EXPECT_EQ(out["phone_num"].asString(), "+4912345");
    EXPECT_EQ(out["sip_uri"].asString(), "sip:a@b");
    EXPECT_EQ(out["ut_cf_rules"], nested);
    EXPECT_EQ(out["state_code"].asInt(), 2);

    // The 123 proves that takeArgs overwrites its target. The first take emptied the collector, so
    // arguments of one event can't leak into the next.
    Json::Value again(123);
    args.takeArgs(again);
    EXPECT_TRUE(again.isNull());
}

TEST(VowifiJsonArgs, NothingAddedGivesNullArgs) {
    VowifiJsonArgs args;
    // Starts as an object so that the check can tell null from an empty object; an event without
    // arguments must carry null.
    Json::Value out(Json::objectValue);
    args.takeArgs(out);
    EXPECT_TRUE(out.isNull());
}

// One reader case: the "args" text, the key, whether the reader finds it, and what the
// value must be then (as JSON text, compared after parsing).
struct ReadCase {
    const char* label;
    const char* kind;  // int, uint, double, str
    std::string args;
    std::string key;
    bool found;
    std::string expect;
};
// Makes GoogleTest print the label instead of the bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

class JsonReaders : public ::testing::TestWithParam<ReadCase> {};

TEST_P(JsonReaders, FindConvertOrRefuseWithoutThrowing) {
    const auto& c = GetParam();
    // An empty text stands for a command without args. It becomes a null value directly, because
    // parsing empty text would fail.
    const Json::Value args = c.args.empty() ? Json::Value() : parse(c.args);
    const std::string kind = c.kind;
    bool found = false;
    Json::Value got;
    if (kind == "int") {
        // 4242, like the other starting values below, is a marker: a reader that finds nothing
        // must leave the caller's variable alone, so that callers can preset a default.
        int32_t v = 4242;
        EXPECT_NO_THROW(found = getJsonIntValue(args, c.key, v));
        if (!found) {
            EXPECT_EQ(v, 4242);
        }
        got = v;
    } else if (kind == "uint") {
        uint32_t v = 4242;
        EXPECT_NO_THROW(found = getJsonUIntValue(args, c.key, v));
        if (!found) {
            EXPECT_EQ(v, 4242u);
        }
        got = v;
    } else if (kind == "double") {
        double v = 42.5;
        EXPECT_NO_THROW(found = getJsonDoubleValue(args, c.key, v));
        if (!found) {
            EXPECT_EQ(v, 42.5);
        }
        got = v;
    } else {
        std::string v = "untouched";
        EXPECT_NO_THROW(found = getJsonStrValue(args, c.key, v));
        if (!found) {
            EXPECT_EQ(v, "untouched");
        }
        got = v;
    }
    EXPECT_EQ(found, c.found);
    if (c.found) {
        // Compared as text because Json::Value equality also looks at the number type, and an
        // unsigned 4000000000 need not have the type the parser picks. For doubles the expected
        // text therefore needs its fraction, 7.0 and not 7.
        EXPECT_EQ(vowifiFastText(got), vowifiFastText(parse(c.expect)));
    }
}

// Conversion is one-sided: a number is accepted as text (310 gives "310"), but text is not
// accepted as a number. A real is cut, not rounded (3.9 gives 3), and a value outside the target's
// range is refused instead of wrapped, as with 4294967295 for int or -1 for unsigned. Args that
// are an array or text matter because JsonCpp throws on a lookup by name there, so the readers
// must check the type first.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReaders,
    ::testing::Values(
        ReadCase{"IntPresent", "int", R"({"arg1":-12})", "arg1", true, "-12"},
        ReadCase{"IntMissing", "int", R"({"arg2":1})", "arg1", false, ""},
        ReadCase{"IntNullArgs", "int", "", "arg1", false, ""},
        ReadCase{"IntFromBool", "int", R"({"arg1":true})", "arg1", true, "1"},
        ReadCase{"IntFromReal", "int", R"({"arg1":3.9})", "arg1", true, "3"},
        ReadCase{"IntFromString", "int", R"({"arg1":"12"})", "arg1", false, ""},
        ReadCase{"IntFromObject", "int", R"({"arg1":{"a":1}})", "arg1", false, ""},
        ReadCase{"IntTooLarge", "int", R"({"arg1":4294967295})", "arg1", false, ""},
        ReadCase{"ArgsIsArray", "int", R"([1,2])", "arg1", false, ""},
        ReadCase{"ArgsIsText", "str", R"("arg1")", "arg1", false, ""},
        ReadCase{"UIntPresent", "uint", R"({"arg1":4000000000})", "arg1", true, "4000000000"},
        ReadCase{"UIntNegative", "uint", R"({"arg1":-1})", "arg1", false, ""},
        ReadCase{"DoublePresent", "double", R"({"arg2":51.25})", "arg2", true, "51.25"},
        ReadCase{"DoubleFromInt", "double", R"({"arg2":7})", "arg2", true, "7.0"},
        ReadCase{"DoubleFromString", "double", R"({"arg2":"7"})", "arg2", false, ""},
        ReadCase{"StrPresent", "str", R"({"arg1":"310"})", "arg1", true, R"("310")"},
        ReadCase{"StrFromInt", "str", R"({"arg1":310})", "arg1", true, R"("310")"},
        ReadCase{"StrFromArray", "str", R"({"arg1":["a"]})", "arg1", false, ""},
        ReadCase{"StrFromObject", "str", R"({"arg1":{}})", "arg1", false, ""},
        ReadCase{"StrEmptyKeyMissing", "str", R"({})", "arg1", false, ""}),
    [](const auto& info) { return std::string(info.param.label); });

struct ListCase {
    const char* label;
    std::string args;
    bool found;
    std::vector<std::string> after;  // out starts as {"kept"}
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.label; }

class JsonStrList : public ::testing::TestWithParam<ListCase> {};

// The list starts with one item, so a reader that clears it, or that adds something before it
// fails, shows up in the comparison.
TEST_P(JsonStrList, AppendsInOrderWithoutClearing) {
    const auto& c = GetParam();
    std::vector<std::string> out{"kept"};
    bool found = false;
    EXPECT_NO_THROW(found = getJsonStrListValue(parse(c.args), "arg3", out));
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(out, c.after);
}

// ObjectElement fixes the all-or-nothing rule: "+1" could be converted, but the object after it
// can't, so not even "+1" is appended. An empty array still counts as found, which lets callers
// tell it from a missing key.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStrList,
    ::testing::Values(ListCase{"Texts", R"({"arg3":["+1","+2"]})", true, {"kept", "+1", "+2"}},
                      ListCase{"EmptyArray", R"({"arg3":[]})", true, {"kept"}},
                      ListCase{"Missing", R"({"arg1":["+1"]})", false, {"kept"}},
                      ListCase{"NumbersAsText", R"({"arg3":[1,2]})", true, {"kept", "1", "2"}},
                      ListCase{"NotAnArray", R"({"arg3":"+1"})", false, {"kept"}},
                      ListCase{"ObjectElement", R"({"arg3":["+1",{"a":1}]})", false, {"kept"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(EventText, StyledSpansLinesFastIsOneLineAndBothReadBack) {
    Json::Value event;
    event[VowifiKeys::kGroupId] = VowifiKeys::kMtcSmsGrp;
    event[VowifiKeys::kEventId] = 5;
    event[VowifiKeys::kEventName] = VowifiKeys::kSmsRecvMsg;
    event[VowifiKeys::kArgs][VowifiKeys::kSmsMsgPdu] = "07911326040000F0";
    event[VowifiKeys::kArgs][VowifiKeys::kSmsMsgCount] = 1;

    const std::string fast = vowifiFastText(event);
    ASSERT_FALSE(fast.empty());
    EXPECT_EQ(fast.back(), '\n');
    // The first newline is also the last character, so one event is exactly one line and a
    // line-based consumer can split the output there.
    EXPECT_EQ(fast.find('\n'), fast.size() - 1);
    // This holds because no value in the event contains a blank; the writer adds none of its own,
    // but one inside a text would be kept.
    EXPECT_EQ(fast.find(' '), std::string::npos);
    EXPECT_EQ(parse(fast), event);

    const std::string styled = vowifiStyledText(event);
    // Only a lower bound on the lines, so the exact layout can vary; the indent is checked
    // separately and reading the text back proves the content.
    EXPECT_GT(std::count(styled.begin(), styled.end(), '\n'), 4);
    EXPECT_NE(styled.find("\n   \"args\" : {"), std::string::npos);  // three-space indent
    EXPECT_EQ(parse(styled), event);

    Json::Value none;
    none[VowifiKeys::kGroupId] = VowifiKeys::kMtcUtGrp;
    none[VowifiKeys::kArgs] = Json::Value();
    // Null arguments are written out as null and not dropped, so a receiver finds the key even in
    // an event for which nothing was collected.
    EXPECT_NE(vowifiFastText(none).find("\"args\":null"), std::string::npos);
}

}  // namespace

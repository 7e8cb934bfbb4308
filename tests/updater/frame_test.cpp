// The Message envelope: what the daemon accepts and how it writes it.
#include "frame.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace updater::frame;

// The initializer gives version, success, name, while the expected text has name, success,
// version, so the inner keys are sorted. The envelope keeps its own fixed order name, id, data,
// which is not alphabetical. The id is the largest u32, so a signed or narrower conversion on the
// way out would show.
TEST(Message, WrittenCompactWithNameIdDataAndSortedInnerKeys) {
    Message m{"can_update", 4294967295u,
              Json{{"version", "1.2.0"}, {"success", true}, {"name", "clock"}}};
    EXPECT_EQ(
        message_to_json(m),
        R"({"name":"can_update","id":4294967295,"data":{"name":"clock","success":true,"version":"1.2.0"}})");
}

TEST(Message, ReadRoundTripsThePingExample) {
    const std::string text = R"({"name":"ping_pong","id":7,"data":{"what":3}})";
    auto m = deserialize(text);
    ASSERT_TRUE(m) << debug_text(m.error());
    EXPECT_EQ(m->name, "ping_pong");
    EXPECT_EQ(m->id, 7u);
    EXPECT_EQ(message_to_json(*m), text);
}

// The unknown key x holds nested values that have to be skipped as a whole. A null data counts as
// present, unlike the MissingData case below, where the key itself is absent.
TEST(Message, KeysInAnyOrderAndExtraKeysAreAccepted) {
    auto m = deserialize(R"({"id":9,"data":null,"x":{"deep":[1,{"y":2}]},"name":"status"})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, "status");
    EXPECT_EQ(m->id, 9u);
    EXPECT_TRUE(m->data.is_null());
}

struct BadPayload {
    // Names the test instance and is printed in place of the payload, whose bytes may not be valid
    // UTF-8.
    const char* label;
    std::string payload;
    std::string error_part;  // a piece of the error text
};
// GoogleTest finds this by argument type; without it a failing case would be printed as the raw
// bytes of the struct.
void PrintTo(const BadPayload& c, std::ostream* os) { *os << c.label; }

class InvalidMessage : public ::testing::TestWithParam<BadPayload> {};

TEST_P(InvalidMessage, IsRefusedAsJsonError) {
    auto m = deserialize(GetParam().payload);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind, FrameError::Kind::Json);
    // A fragment is compared, so the rest of the message may change without breaking the case.
    EXPECT_NE(m.error().text.find(GetParam().error_part), std::string::npos) << m.error().text;
    EXPECT_TRUE(debug_text(m.error()).starts_with("Json(\""));
}

// 4294967296 is one above the largest u32. 7.0 is a whole number but is written as a float, so the
// refusal goes by the type and not by the value. In the UTF-8 case C3 opens a two-byte sequence
// and 28 is no continuation byte; that payload is an ordinary literal because a raw string would
// keep the escapes as text.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidMessage,
    ::testing::Values(
        BadPayload{"Empty", "", "parse error"}, BadPayload{"NotObject", "[1,2]", "expected a map"},
        BadPayload{"NegativeId", R"({"name":"a","id":-1,"data":{}})", "expected u32"},
        BadPayload{"IdTooLarge", R"({"name":"a","id":4294967296,"data":{}})", "expected u32"},
        BadPayload{"FractionalId", R"({"name":"a","id":1.5,"data":{}})", "expected u32"},
        BadPayload{"WholeFloatId", R"({"name":"a","id":7.0,"data":{}})", "expected u32"},
        BadPayload{"NumericName", R"({"name":5,"id":1,"data":{}})", "expected a string"},
        BadPayload{"MissingData", R"({"name":"a","id":1})", "missing field `data`"},
        BadPayload{"MissingId", R"({"name":"a","data":{}})", "missing field `id`"},
        BadPayload{"RepeatedName", R"({"name":"a","name":"b","id":1,"data":{}})",
                   "duplicate field `name`"},
        BadPayload{"RepeatedId", R"({"name":"a","id":1,"id":1,"data":{}})", "duplicate field `id`"},
        BadPayload{"RepeatedData", R"({"name":"a","id":1,"data":{},"data":{}})",
                   "duplicate field `data`"},
        BadPayload{"InvalidUtf8", "{\"name\":\"\xC3\x28\",\"id\":1,\"data\":{}}", "UTF-8"},
        BadPayload{"TrailingGarbage", R"({"name":"a","id":1,"data":{}} x)", "parse error"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FrameError, DebugTextQuotesAndEscapes) {
    EXPECT_EQ(debug_text(FrameError{FrameError::Kind::Json, "bad \"x\"\n\\"}),
              R"(Json("bad \"x\"\n\\"))");
}

// parse_json and open both accept the repeated key; the error comes from asking for it with u32.
// The repeated "other" is never asked for and does no harm.
TEST(RecordReader, RepeatedListedKeyFailsButRepeatedOtherKeyIsIgnored) {
    auto doc = parse_json(R"({"what":3,"other":1,"other":2})");
    ASSERT_TRUE(doc);
    auto r = RecordReader::open(*doc);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->u32("what"), 3u);
    auto dup = parse_json(R"({"what":3,"what":3})");
    ASSERT_TRUE(dup);
    EXPECT_EQ(RecordReader::open(*dup)->u32("what").error(), "duplicate field `what`");
}

TEST(RecordReader, OptionalTextMissingOrNullIsNone) {
    for (const char* text :
         {R"({"path":"p","success":true})", R"({"path":"p","success":true,"error":null})"}) {
        auto doc = parse_json(text);
        auto r = RecordReader::open(*doc);
        // The outer value() is the success of the read and the inner optional is the answer, so a
        // missing key and a null are both successful reads of nothing.
        EXPECT_EQ(r->optional_string("error").value(), std::optional<std::string>{}) << text;
    }
    auto doc = parse_json(R"({"error":"bad"})");
    EXPECT_EQ(RecordReader::open(*doc)->optional_string("error").value(),
              std::optional<std::string>("bad"));
    // A document that is not an object is refused at open, before any key can be asked for.
    EXPECT_FALSE(RecordReader::open(Json("s")));
    EXPECT_FALSE(RecordReader::open(Json(nullptr)));
}

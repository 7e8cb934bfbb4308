// The exported base64 helpers: the standard alphabet with padding, and a decoder that
// stops at padding or at the first character outside the alphabet.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "VowifiBase64.h"

namespace {

struct Vector {
    std::string raw;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup; failures then show the raw text instead of
// the object's bytes.
void PrintTo(const Vector& v, std::ostream* os) { *os << '"' << v.raw << '"'; }

class Base64Vectors : public ::testing::TestWithParam<Vector> {};

// The test vectors of RFC 4648, section 10.
TEST_P(Base64Vectors, EncodeAndDecode) {
    auto v = GetParam();
    EXPECT_EQ(base64_encode(v.raw.data(), static_cast<unsigned>(v.raw.size())), v.text);
    EXPECT_EQ(base64_decode(v.text), v.raw);
}

INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Vectors,
                         ::testing::Values(Vector{"", ""}, Vector{"f", "Zg=="},
                                           Vector{"fo", "Zm8="}, Vector{"foo", "Zm9v"},
                                           Vector{"foob", "Zm9vYg=="}, Vector{"fooba", "Zm9vYmE="},
                                           Vector{"foobar", "Zm9vYmFy"}));

struct Truncated {
    const char* label;
    std::string text;
    std::string decoded;
};
void PrintTo(const Truncated& c, std::ostream* os) { *os << c.label; }

class Base64Stops : public ::testing::TestWithParam<Truncated> {};

TEST_P(Base64Stops, DecodesOnlyWhatComesBeforeTheStop) {
    auto c = GetParam();
    EXPECT_EQ(base64_decode(c.text), c.decoded);
}

// In Zm8=Zm9v decoding ends at the padding, so the valid group after it is ignored and the result
// is fo. In Zm9vZ the last character brings only six bits, less than a byte, and adds nothing,
// while Zg brings twelve and gives f without its padding.
INSTANTIATE_TEST_SUITE_P(Cases, Base64Stops,
                         ::testing::Values(Truncated{"AfterPadding", "Zm8=Zm9v", "fo"},
                                           Truncated{"Space", "Zm9v Zm9v", "foo"},
                                           Truncated{"LineBreak", "Zm9v\nZm9v", "foo"},
                                           Truncated{"SingleFinalChar", "Zm9vZ", "foo"},
                                           Truncated{"NoPaddingTwoChars", "Zg", "f"},
                                           Truncated{"Empty", "", ""},
                                           Truncated{"OutsideAlphabet", "Zm9v*Zm9v", "foo"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Base64, EveryLengthAndByteValueRoundTrips) {
    // A fixed seed gives the same bytes on each run, so a failing length can be repeated.
    std::mt19937 gen(7);
    // Lengths up to 70 cover the three remainders of a division by 3, so texts with no, one and
    // two padding characters all occur.
    for (size_t len = 0; len <= 70; ++len) {
        std::string raw(len, '\0');
        for (auto& c : raw) c = static_cast<char>(gen() & 0xFF);
        std::string text = base64_encode(raw.data(), static_cast<unsigned>(raw.size()));
        // Three bytes become four characters, rounded up: lengths 1 and 3 give 4, and length 4
        // gives (4 + 2) / 3 * 4 = 8.
        EXPECT_EQ(text.size(), (len + 2) / 3 * 4);
        EXPECT_EQ(base64_decode(text), raw) << "length " << len;
    }
}

}  // namespace

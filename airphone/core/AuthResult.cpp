/*
 * Decodes the binary answer to an AKA challenge into hex strings. The first byte tells whether
 * RES, CK and IK follow or only AUTS, and each value is preceded by its length in one byte.
 * parseAuthResult picks the layout and stores the values, which toString then prints with the keys
 * masked.
 */
#include "AuthResult.h"

#include <optional>
#include <vector>

#include "VowifiLog.h"

namespace zelk_vowifi {

namespace {

constexpr unsigned char kTagSuccess = 0xDB;
constexpr unsigned char kTagSync = 0xDC;
constexpr const char* kMasked = "******";

// Reads length-prefixed values from `text` starting at `pos`; nullopt when a length
// points past the end.
std::optional<std::vector<std::string>> lengthPrefixed(const std::string& text, size_t pos,
                                                       int count) {
    // The bytes 02 AB CD 01 EF, read with a count of 2, give "abcd" and "ef". A length of 0 is
    // valid and gives an empty string.
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        if (pos >= text.size()) return std::nullopt;
        // Where char is signed, a length from 128 up would turn negative without the cast and
        // become a huge size_t.
        const size_t len = static_cast<unsigned char>(text[pos]);
        ++pos;
        // pos is at most the size here, so the subtraction cannot wrap, whereas adding pos and len
        // is avoided altogether.
        if (len > text.size() - pos) return std::nullopt;
        out.push_back(
            AuthResult::byte2HexString(text.data(), static_cast<int>(pos), static_cast<int>(len)));
        pos += len;
    }
    return out;
}

}  // namespace

// Writes two lower-case digits per byte, high half first. Bad arguments give an empty string, but
// the end of the buffer is unknown here, so the caller must make sure that start + length lies
// within it.
std::string AuthResult::byte2HexString(const char* data, int start, int length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    if (data == nullptr || start < 0 || length <= 0) return out;
    out.reserve(static_cast<size_t>(length) * 2);
    for (int i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(data[start + i]);
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

// Changes this object and returns a copy of it. An empty or cut-off response, or an unknown tag,
// leaves the earlier values in place.
AuthResult AuthResult::parseAuthResult(const std::string& response) {
    VLOGD("parseAuthResult the auth result from response");
    if (response.empty()) {
        VLOGE("Can not get the auth result as the response is null.");
        return *this;
    }
    const auto tag = static_cast<unsigned char>(response[0]);
    if (tag == kTagSuccess) {
        // Fields are assigned only after all three values were read, so a cut-off response cannot
        // leave a mix of old and new. Bytes after the last value are ignored.
        if (auto values = lengthPrefixed(response, 1, 3)) {
            mTag = kSuccess;
            mRes = (*values)[0];
            mCk = (*values)[1];
            mIk = (*values)[2];
        } else {
            VLOGE("parseAuthResult: the response is shorter than its lengths say.");
        }
    } else if (tag == kTagSync) {
        if (auto values = lengthPrefixed(response, 1, 1)) {
            mTag = kSyncFailure;
            mAuts = (*values)[0];
        } else {
            VLOGE("parseAuthResult: the response is shorter than its lengths say.");
        }
    }
    return *this;
}

std::string AuthResult::toString() const {
    // An empty value stays empty, so the text still shows which one is absent.
    auto masked = [](const std::string& v) { return v.empty() ? std::string() : kMasked; };
    if (mTag == kSuccess)
        return "TAG = DB, RES = " + masked(mRes) + ", CK = " + masked(mCk) +
               ", IK = " + masked(mIk);
    if (mTag == kSyncFailure) return "TAG = DC, AUTS = " + mAuts;
    return {};
}

}  // namespace zelk_vowifi

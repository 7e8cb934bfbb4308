/*
 * Finds one parameter in a URL's query and decodes its value. The query is split at "&" and "="
 * while still encoded, and only the value found is decoded, so an encoded "%26" inside a value
 * does not split it. Names are compared as they stand, without decoding.
 */
#include "UrlParam.h"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string getUrlParam(const std::string& url, const std::string& name) {
    const size_t q = url.find('?');
    // A URL without "?" is searched whole, as if it were the query.
    std::string rest = q == std::string::npos ? url : url.substr(q + 1);
    rest = rest.substr(0, rest.find('#'));
    std::string value;
    for (bool last = false; !last;) {
        std::string pair;
        const size_t amp = rest.find('&');
        // An "&" at the very start is not split off; the remainder is then taken as the last pair.
        if (amp != std::string::npos && amp > 0) {
            pair = rest.substr(0, amp);
            rest.erase(0, amp + 1);
        } else {
            pair = rest;
            last = true;
        }
        const size_t eq = pair.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        if (pair.compare(0, eq, name) == 0 && eq == name.size()) {
            value = pair.substr(eq + 1);
            break;
        }
    }
    return urlDecode(value);
}

std::string urlDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must lie inside the text, so "%4" at its end is copied unchanged.
        if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else if (c == '+') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

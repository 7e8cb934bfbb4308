#include "HTTPRequest.h"

#include "StdOut.h"

namespace {

int method_number(const std::string& m) {
    if (m == "GET") return HTTPRequest::kGet;
    if (m == "PUT") return HTTPRequest::kPut;
    if (m == "POST") return HTTPRequest::kPost;
    if (m == "OPTIONS") return HTTPRequest::kOptions;
    return HTTPRequest::kMethodOther;
}

int version_number(const std::string& v) {
    if (v == "HTTP/1.0") return HTTPRequest::kVersion10;
    if (v == "HTTP/1.1") return HTTPRequest::kVersion11;
    return HTTPRequest::kVersionOther;
}

}  // namespace

int HTTPRequest::parse() {
    const std::string& r = raw_;
    const size_t sp1 = r.find(' ');
    method_ = method_number(r.substr(0, sp1));
    if (method_ == kMethodOther || sp1 == std::string::npos) return 0;
    const size_t sp2 = r.find(' ', sp1 + 1);
    url_ = r.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    if (sp2 == std::string::npos) {
        version_ = kVersionOther;
        return 0;
    }
    const size_t eol = r.find("\r\n", sp2 + 1);
    version_ = version_number(
        r.substr(sp2 + 1, eol == std::string::npos ? std::string::npos : eol - sp2 - 1));
    if (version_ == kVersionOther || eol == std::string::npos) return 0;
    // Header lines up to the empty line; a request cut short ends with its last line.
    for (size_t pos = eol + 2; pos < r.size();) {
        const size_t end = r.find("\r\n", pos);
        if (end == pos) {
            body_ = r.substr(pos + 2);
            break;
        }
        const std::string line =
            r.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // The value starts two characters after the colon (": "), never past the line's end.
        const size_t colon = line.find(':');
        const std::string name = line.substr(0, colon);
        const std::string value = colon == std::string::npos || colon + 2 > line.size()
                                      ? std::string()
                                      : line.substr(colon + 2);
        addHeader(name, value);
        if (end == std::string::npos) break;
        pos = end + 2;
    }
    return 0;
}

std::string HTTPRequest::getHeader(const std::string& name) const {
    for (const auto& [n, v] : headers_)
        if (n == name) return v;
    return {};
}

void HTTPRequest::addHeader(const std::string& name, const std::string& value) {
    headers_.emplace_back(name, value);
}

void HTTPRequest::print() const {
    printOut({"---Request Begin---\n", raw_, "---Request End---\n"});
}

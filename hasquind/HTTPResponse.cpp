#include "HTTPResponse.h"

#include <charconv>
#include <string_view>

#include "StdOut.h"

void HTTPResponse::setReason() {
    switch (status_) {
        case 200:
            reason_ = "OK";
            break;
        case 201:
            reason_ = "Created";
            break;
        case 400:
            reason_ = "Bad Request";
            break;
        case 403:
            reason_ = "Forbidden";
            break;
        case 404:
            reason_ = "Not Found";
            break;
        case 411:
            reason_ = "Length Required";
            break;
        case 500:
            reason_ = "Internal Server Error";
            break;
        case 501:
            reason_ = "Not Implemented";
            break;
        case 502:
            reason_ = "Bad Gateway";
            break;
        case 505:
            reason_ = "HTTP Version Not Supported";
            break;
        default:
            reason_.clear();
    }
}

void HTTPResponse::addHeader(const std::string& name, const std::string& value) {
    headers_.emplace_back(name, value);
}

int HTTPResponse::serialize() {
    if (version_ != 0 && version_ != 1) return -1;
    char status[16];
    const char* const status_end = std::to_chars(status, status + sizeof status, status_).ptr;
    const std::string_view code(status, static_cast<size_t>(status_end - status));
    // Measured first, so that the text is allocated once and never grows.
    size_t size = 8 + 1 + code.size() + 1 + reason_.size() + 2 + 2 + body_.size();
    for (const auto& [name, value] : headers_) size += name.size() + 2 + value.size() + 2;
    text_.clear();
    text_.reserve(size);
    text_.append(version_ == 0 ? "HTTP/1.0" : "HTTP/1.1").append(" ").append(code).append(" ");
    text_.append(reason_).append("\r\n");
    for (const auto& [name, value] : headers_)
        text_.append(name).append(": ").append(value).append("\r\n");
    text_.append("\r\n").append(body_);
    return 0;
}

void HTTPResponse::print() const {
    printOut({"---Response Begin---\n", text_, "---Response End---\n"});
}

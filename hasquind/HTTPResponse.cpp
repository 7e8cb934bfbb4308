#include "HTTPResponse.h"

#include <cstdio>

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
    text_ = version_ == 0 ? "HTTP/1.0" : "HTTP/1.1";
    text_ += " " + std::to_string(status_) + " " + reason_ + "\r\n";
    for (const auto& [name, value] : headers_) text_ += name + ": " + value + "\r\n";
    text_ += "\r\n";
    text_ += body_;
    return 0;
}

void HTTPResponse::print() const {
    std::fputs("---Response Begin---\n", stdout);
    std::fwrite(text_.data(), 1, text_.size(), stdout);
    std::fputs("---Response End---\n", stdout);
}

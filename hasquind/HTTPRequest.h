// One HTTP request as received: the raw bytes and what the parser took from them.
//
//   HTTPRequest req;
//   req.raw() = bytes;  req.parse();
//   if (req.getVersion() != HTTPRequest::kVersionOther) ... req.getHeader("User-Agent");
#pragma once

#include <string>
#include <utility>
#include <vector>

class HTTPRequest {
  public:
    // Method numbers (POST and OPTIONS share one).
    static constexpr int kGet = 0, kPut = 1, kPost = 3, kOptions = 3, kMethodOther = 4;
    // Version numbers.
    static constexpr int kVersion10 = 0, kVersion11 = 1, kVersionOther = 2;

    // Takes the method, URL, version, headers and body from the raw request; always 0.
    int parse();
    int getMethod() const { return method_; }
    const std::string& getURL() const { return url_; }
    int getVersion() const { return version_; }
    // The value of the first header named exactly `name`; empty text when there is none.
    std::string getHeader(const std::string& name) const;
    void addHeader(const std::string& name, const std::string& value);
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
    const std::string& body() const { return body_; }
    std::string& raw() { return raw_; }
    // Prints the raw request to standard output between its markers.
    void print() const;

  private:
    int method_ = kMethodOther;
    std::string url_;
    // A request whose method is not known stops parsing before its version: it is answered
    // in HTTP/1.1 (and fails the User-Agent gate, which it never reached).
    int version_ = kVersion11;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string body_;
    std::string raw_;
};

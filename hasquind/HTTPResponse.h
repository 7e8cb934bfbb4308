// The response to one request: status line, headers in the order added, body, and the
// serialised bytes.
#pragma once

#include <string>
#include <utility>
#include <vector>

class HTTPResponse {
  public:
    void setVersion(int version) { version_ = version; }
    void setStatus(int status) { status_ = status; }
    int getStatus() const { return status_; }
    // The reason phrase of the status; empty for a status without one.
    void setReason();
    void addHeader(const std::string& name, const std::string& value);
    void setBody(const std::string& body) { body_ = body; }
    const std::string& getBody() const { return body_; }
    // Writes the serialised text; -1 for a version other than HTTP/1.0 (0) and 1.1 (1).
    int serialize();
    const std::string& text() const { return text_; }
    // Prints the serialised response to standard output between its markers.
    void print() const;

  private:
    int version_ = 0;
    int status_ = 0;
    std::string reason_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string body_;
    std::string text_;
};

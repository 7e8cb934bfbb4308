// The HTTP client of network_utils: one GET at a time over plain TCP or the TLS client.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace updater::network_utils {

// A failure of the HTTP client, with its text.
struct HttpError {
    std::string text;
};

struct HttpResponse {
    unsigned status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                            // gzip already decoded
    std::string url;                             // after redirects
};

// Receives a response's body as it arrives, decoded when it came as gzip.
class BodySink {
  public:
    virtual ~BodySink() = default;
    // The status and headers of the final response (after redirects), before its body;
    // false: the body is not wanted and the request ends there.
    virtual bool start(const HttpResponse& head) = 0;
    // The next piece of the body, at most 8192 bytes; an error ends the request with it.
    virtual std::expected<void, std::string> write(std::string_view piece) = 0;
};

// A blocking HTTP/1.1 client for "http" and "https" URLs, built anew for each use (the
// TLS client's context is shared with the last build while the trust store is unchanged on
// disk, since loading every root again costs far more than the rest of a use): asks
// for gzip and decodes it, sends Accept "*/*" and its User-Agent, follows at most 10
// redirects. It gives up when the server keeps it waiting 30 seconds for a connection, a
// write or a read, and starts no further redirect once 30 seconds have passed; a body
// that keeps arriving is read to its end. HTTPS goes through the daemon's TLS client.
class HttpClient {
  public:
    static std::expected<HttpClient, HttpError> build();
    // The response with its whole body.
    std::expected<HttpResponse, HttpError> get(const std::string& url) const;
    // The response without its body, which went to `sink` as it arrived.
    std::expected<HttpResponse, HttpError> get(const std::string& url, BodySink& sink) const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace updater::network_utils

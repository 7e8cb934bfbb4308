// The HTTP client of network_utils: plain TCP or the TLS client, Beast's message parser.
#include "http_client.hpp"

#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "tls/tls_client.hpp"
#include "utils.hpp"

namespace updater::network_utils {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// Compared after a response is in: the tenth redirect is still followed (redirects is 9), while a
// redirect in answer to the eleventh request (redirects is 10) fails.
constexpr int kMaxRedirects = 10;
// Used twice: as the limit of each single wait on a socket, and as the deadline that is looked at
// before each request of a redirect chain.
constexpr auto kTimeout = std::chrono::seconds(30);
constexpr const char* kUserAgent = "updater/1.0.4";
// Pieces of the body handed on.
constexpr size_t kChunk = 8192;

// One connection: a socket, with TLS on top for https.
class Link {
  public:
    // get holds the connection as a unique_ptr<Link>, so the virtual destructor is what closes the
    // right kind of link on every return path.
    virtual ~Link() = default;
    // Returns the number of bytes placed in `data`; 0 means that the peer has ended the stream,
    // which get hands to the parser as the end of the message.
    virtual std::expected<size_t, std::string> read(std::span<char> data) = 0;
    virtual std::expected<void, std::string> write_all(std::string_view data) = 0;
};

// Owns the descriptor from construction on and closes it exactly once, so the creator must not
// close it too.
class PlainLink : public Link {
  public:
    explicit PlainLink(int fd) : fd_(fd) {}
    ~PlainLink() override { ::close(fd_); }
    std::expected<size_t, std::string> read(std::span<char> data) override {
        for (;;) {
            const ssize_t n = ::recv(fd_, data.data(), data.size(), 0);
            if (n >= 0) return static_cast<size_t>(n);
            if (errno == EINTR) continue;
            // A receive timeout set with SO_RCVTIMEO shows up as EAGAIN on this blocking socket,
            // hence the text.
            return std::unexpected(errno == EAGAIN ? std::string("operation timed out")
                                                   : utils::os_error(errno));
        }
    }
    std::expected<void, std::string> write_all(std::string_view data) override {
        while (!data.empty()) {
            // Without MSG_NOSIGNAL, writing to a connection that the peer has closed would raise
            // SIGPIPE and could end the process; with it the call fails with EPIPE.
            const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(utils::os_error(errno));
            }
            // send may take only part of the data, so the loop goes on with the rest.
            data.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }

  private:
    int fd_;
};

class TlsLink : public Link {
  public:
    explicit TlsLink(tls::TlsChannel channel) : channel_(std::move(channel)) {}
    std::expected<size_t, std::string> read(std::span<char> data) override {
        auto n = channel_.read(data);
        if (!n) return std::unexpected(tls::ssl_error_display(n.error()));
        return *n;
    }
    std::expected<void, std::string> write_all(std::string_view data) override {
        while (!data.empty()) {
            auto n = channel_.write(std::span<const char>(data.data(), data.size()));
            if (!n) return std::unexpected(tls::ssl_error_display(n.error()));
            data.remove_prefix(*n);
        }
        return {};
    }

  private:
    tls::TlsChannel channel_;
};

// Tries the resolved addresses in the resolver's order and returns the first socket that connects,
// which the caller then owns. If none does, the error is that of the last failed connect, or "no
// address" when no socket could even be made.
std::expected<int, std::string> connect_tcp(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* list = nullptr;
    // Literal IPv6 addresses come in brackets.
    std::string name = host;
    // "[::1]" becomes "::1", the form that getaddrinfo understands.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    if (int rc = ::getaddrinfo(name.c_str(), port.c_str(), &hints, &list); rc != 0)
        return std::unexpected(std::string("failed to lookup address information: ") +
                               ::gai_strerror(rc));
    std::string last = "no address";
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        // Set before connect because on Linux the send timeout also bounds the connection attempt.
        // It counts per address, so a host with several dead addresses can take several times as
        // long.
        timeval tv{static_cast<time_t>(kTimeout.count()), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::freeaddrinfo(list);
            return fd;
        }
        // errno is read before close, which may overwrite it.
        last = utils::os_error(errno);
        ::close(fd);
    }
    ::freeaddrinfo(list);
    return std::unexpected(last);
}

// Passes the body on as it arrives: as it is, inflated (gzip), or nowhere (a redirect).
class BodyFilter {
  public:
    enum class Mode { Discard, Plain, Gzip };
    // `sink` is borrowed and must outlive the filter. In Discard mode it is never written to.
    BodyFilter(Mode mode, BodySink* sink) : mode_(mode), sink_(sink) {
        // 16 added to the window bits makes zlib expect a gzip wrapper instead of a zlib one.
        // After a failed init the mode becomes Discard so that the destructor does not call
        // inflateEnd on a stream that was never set up; the stored error still makes put and
        // finish fail.
        if (mode_ == Mode::Gzip && inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) {
            error_ = "error decoding response body: gzip: init failed";
            mode_ = Mode::Discard;
        }
    }
    ~BodyFilter() {
        if (mode_ == Mode::Gzip) inflateEnd(&z_);
    }
    // A copied z_stream would share zlib's inner state, and both destructors would free it.
    BodyFilter(const BodyFilter&) = delete;
    BodyFilter& operator=(const BodyFilter&) = delete;

    // Errors raised by the filter stick: once decoding has failed, later calls return the same
    // text without touching the stream again.
    std::expected<void, std::string> put(std::string_view piece) {
        if (!error_.empty()) return std::unexpected(error_);
        if (mode_ == Mode::Discard || piece.empty()) return {};
        if (mode_ == Mode::Plain) return sink_->write(piece);
        if (ended_) return {};  // bytes after the gzip stream are ignored
        // zlib's input pointer is not const by default, though inflate does not change the input.
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        z_.avail_in = static_cast<uInt>(piece.size());
        // One piece can inflate to many times its size, so the output goes out in rounds of at
        // most kChunk bytes: 20000 inflated bytes reach the sink as 8192, 8192 and 3616. Output
        // that zlib still owes when the input runs out comes with the next piece.
        while (z_.avail_in > 0 && !ended_) {
            z_.next_out = reinterpret_cast<Bytef*>(out_.data());
            z_.avail_out = static_cast<uInt>(out_.size());
            const int rc = inflate(&z_, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that no progress was possible with the buffers given, which
            // more input can cure.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return fail(std::string("gzip: ") + (z_.msg ? z_.msg : "invalid data"));
            ended_ = rc == Z_STREAM_END;
            const size_t n = out_.size() - z_.avail_out;
            if (n > 0)
                if (auto w = sink_->write(std::string_view(out_.data(), n)); !w) return w;
            // No progress and no output: another round would do the same forever, so the filter
            // waits for the next piece.
            if (rc == Z_BUF_ERROR && n == 0) break;
        }
        return {};
    }

    // The body has ended.
    std::expected<void, std::string> finish() {
        if (!error_.empty()) return std::unexpected(error_);
        // A gzip body counts as whole only when its end marker was seen. This catches a stream cut
        // short even where the HTTP framing looked complete, and an empty body labelled gzip fails
        // here too.
        if (mode_ == Mode::Gzip && !ended_) return fail("gzip: unexpected end of data");
        return {};
    }

  private:
    std::unexpected<std::string> fail(const std::string& why) {
        error_ = "error decoding response body: " + why;
        return std::unexpected(error_);
    }
    Mode mode_;
    BodySink* sink_;
    // Zeroed because inflateInit2 reads the allocator fields; null there selects zlib's own
    // allocation functions.
    z_stream z_{};
    bool ended_ = false;
    std::string error_;
    std::array<char, kChunk> out_{};
};

// Collects the body in the response itself.
class MemorySink : public BodySink {
  public:
    explicit MemorySink(std::string& body) : body_(body) {}
    bool start(const HttpResponse&) override { return true; }
    std::expected<void, std::string> write(std::string_view piece) override {
        body_.append(piece);
        return {};
    }

  private:
    std::string& body_;
};

// The status alone is not enough: without a Location header the response counts as final and goes
// to the sink. The lookup relies on take_head having put the names in lower case.
bool is_redirect(const HttpResponse& r) {
    const unsigned s = r.status;
    return (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) &&
           r.headers.contains("location");
}

}  // namespace

struct HttpClient::Impl {
    tls::TlsClient tls;
};

namespace {

// The trust store as it stands on disk: the bundle, the root directory and each file in
// it, by identity, size and time of change.
std::string trust_store_state() {
    // Each path gives one line, such as "path:64:9:2048:17.5" for device, inode, size and time of
    // change. The result is only compared for equality, never parsed.
    std::string state;
    auto add = [&state](const std::string& path) {
        struct stat st {};
        state += path;
        // A path that cannot be read still leaves its bare name, so a file that appears or
        // vanishes changes the text.
        if (::stat(path.c_str(), &st) == 0) {
            state += ':' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
                     std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
                     std::to_string(st.st_mtim.tv_nsec);
        }
        state += '\n';
    };
    add(tls::kCaBundlePath);
    add(tls::kSystemCertsDir);
    std::vector<std::string> names;
    if (DIR* d = ::opendir(tls::kSystemCertsDir)) {
        while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
        ::closedir(d);
    }
    // readdir promises no order; without sorting, an unchanged store could give a different text
    // and force a needless build.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) add(std::string(tls::kSystemCertsDir) + "/" + n);
    return state;
}

// The TLS client of the last build, shared by every HTTP client built while the trust
// store stays as it was (copies of a TlsClient share one context); a change on disk
// builds a new one, so each build still trusts what the store holds then.
std::expected<tls::TlsClient, tls::TlsFailure> shared_tls_client() {
    static std::mutex mu;
    static std::optional<tls::TlsClient> client;
    static std::string built_from;
    // Taken before the build: if the store changes while the roots are being loaded, built_from
    // holds the older state and the next call builds again.
    std::string state = trust_store_state();
    std::lock_guard lock(mu);
    if (client && state == built_from) return *client;
    // The old client goes first, so that a failed build leaves none behind and the next call tries
    // again instead of handing out roots that are out of date.
    client.reset();
    auto fresh = tls::TlsClient::build();
    if (!fresh) return fresh;
    client = *fresh;
    built_from = std::move(state);
    return fresh;
}

}  // namespace

std::expected<HttpClient, HttpError> HttpClient::build() {
    auto tls = shared_tls_client();
    if (!tls)
        return std::unexpected(
            HttpError{"error building the HTTP client: " + tls::tls_failure_display(tls.error())});
    HttpClient c;
    // impl_ is set only here, so a client has to come from build before it can fetch an https URL.
    // Copies of the client share one Impl.
    c.impl_ = std::make_shared<Impl>(Impl{std::move(*tls)});
    return c;
}

// The sink writes into `body`, which moves into the response only after the other get has
// returned. On failure the part received so far is dropped.
std::expected<HttpResponse, HttpError> HttpClient::get(const std::string& url) const {
    std::string body;
    MemorySink sink(body);
    auto response = get(url, sink);
    if (response) response->body = std::move(body);
    return response;
}

// Each round of the loop is one request on a connection of its own; only a redirect leads to
// another round. A status such as 404 is a normal response here, not an error.
std::expected<HttpResponse, HttpError> HttpClient::get(const std::string& start_url,
                                                       BodySink& sink) const {
    std::string url = start_url;
    const auto deadline = Clock::now() + kTimeout;
    for (int redirects = 0;; ++redirects) {
        // Captures `url` by reference, so the text names the address of the current round rather
        // than the one the caller gave.
        auto fail = [&](const std::string& why) {
            return std::unexpected(
                HttpError{"error sending request for url (" + url + "): " + why});
        };
        if (Clock::now() > deadline) return fail("operation timed out");
        // The result is a view into `url`, so `url` must stay unchanged for as long as `parsed` is
        // used.
        auto parsed = boost::urls::parse_absolute_uri(url);
        if (!parsed) return fail("invalid URL: " + parsed.error().message());
        const std::string scheme(parsed->scheme());
        if (scheme != "http" && scheme != "https") return fail("URL scheme is not allowed");
        const bool https = scheme == "https";
        // Keeps the brackets of an IPv6 literal, which the Host header needs; connect_tcp takes
        // them off for the lookup.
        const std::string host(parsed->encoded_host());
        if (host.empty()) return fail("URL has no host");
        const std::string port =
            parsed->has_port() ? std::string(parsed->port()) : (https ? "443" : "80");
        std::string target(parsed->encoded_path());
        if (target.empty()) target = "/";
        if (parsed->has_query()) target += "?" + std::string(parsed->encoded_query());

        auto fd = connect_tcp(host, port);
        if (!fd) return fail(fd.error());
        std::unique_ptr<Link> link;
        if (https) {
            auto outcome =
                tls::tls_client_connect(impl_->tls, host, std::make_unique<tls::SocketStream>(*fd));
            if (auto* f = std::get_if<tls::TlsFailure>(&outcome))
                return fail(tls::tls_failure_display(*f));
            // The outcome can also be something other than a failure or a channel; only a finished
            // handshake may carry the request.
            if (!std::holds_alternative<tls::TlsChannel>(outcome))
                return fail("handshake did not complete");
            link = std::make_unique<TlsLink>(std::move(std::get<tls::TlsChannel>(outcome)));
        } else {
            link = std::make_unique<PlainLink>(*fd);
        }
        std::string host_header = host;
        if (parsed->has_port()) host_header += ":" + port;
        // gzip is the one encoding offered because it is the one BodyFilter decodes. "Connection:
        // close" lets the end of the stream mark the end of a body that has no stated length.
        const std::string request =
            "GET " + target + " HTTP/1.1\r\nHost: " + host_header +
            "\r\nUser-Agent: " + kUserAgent +
            "\r\nAccept: */*\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n";
        if (auto w = link->write_all(request); !w) return fail(w.error());

        http::response_parser<http::buffer_body> parser;
        // Beast's default limit for response bodies would make larger downloads fail. The header
        // stays bounded by the next line.
        parser.body_limit(boost::none);
        parser.header_limit(64 * 1024);
        HttpResponse response;
        // Empty until the head has been handled, which is also how take_head knows that it has
        // already run.
        std::optional<BodyFilter> filter;
        // Bytes read go to the parser until it takes none of them; then more are read. The
        // body comes out in pieces of at most kChunk bytes.
        // Bytes read and not yet taken by the parser: buffered[taken..].
        std::string buffered;
        size_t taken = 0;
        std::array<char, 65536> input{};
        std::array<char, kChunk> piece{};
        // Once the header is in: the response's head, and where its body goes (false: the
        // sink wants no body).
        auto take_head = [&]() -> bool {
            if (filter || !parser.is_header_done()) return true;
            const auto& head = parser.get();
            response.status = head.result_int();
            response.url = url;
            for (const auto& field : head) {
                std::string name(field.name_string());
                for (auto& ch : name)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                // emplace keeps the first value when a header is repeated.
                response.headers.emplace(std::move(name), std::string(field.value()));
            }
            // The sink hears nothing of a redirect: start is not called, and the body is read only
            // to be thrown away.
            if (is_redirect(response)) {
                filter.emplace(BodyFilter::Mode::Discard, &sink);
                return true;
            }
            if (!sink.start(response)) return false;
            const auto enc = response.headers.find("content-encoding");
            // Only the exact value "gzip" is decoded; a body in another encoding reaches the sink
            // as it was sent.
            const bool gzip = enc != response.headers.end() && enc->second == "gzip";
            filter.emplace(gzip ? BodyFilter::Mode::Gzip : BodyFilter::Mode::Plain, &sink);
            return true;
        };
        while (!parser.is_done()) {
            if (!take_head()) return response;
            // The parser writes body bytes into `piece` and lowers `size` to the room left, so
            // both are set anew before each put. Before the header is done there is no body to
            // place, as put stops at the header's end.
            if (filter) {
                parser.get().body().data = piece.data();
                parser.get().body().size = piece.size();
            }
            size_t produced = 0;
            if (taken < buffered.size()) {
                boost::beast::error_code ec;
                const size_t used = parser.put(
                    boost::asio::buffer(buffered.data() + taken, buffered.size() - taken), ec);
                // need_more means that an element is not complete yet, need_buffer that `piece` is
                // full. Neither is a failure.
                if (ec == http::error::need_more || ec == http::error::need_buffer) ec = {};
                if (ec) return fail(ec.message());
                taken += used;
                if (filter) {
                    // With 5192 of the 8192 bytes still free, 3000 were produced.
                    produced = piece.size() - parser.get().body().size;
                    if (auto p = filter->put(std::string_view(piece.data(), produced)); !p)
                        return fail(p.error());
                }
                // After any progress the buffered bytes are tried again before the socket is read.
                // Reading too early could wait for a server that has nothing more to send.
                if (used != 0 || produced != 0 || parser.is_done()) continue;
            }
            auto n = link->read(input);
            if (!n) return fail(n.error());
            // The end of the stream properly ends a body without a stated length; for a body cut
            // short of its length, or a header cut short, put_eof gives an error.
            if (*n == 0) {
                boost::beast::error_code ec;
                parser.put_eof(ec);
                if (ec) return fail(ec.message());
                break;
            }
            // Only bytes already parsed are dropped. The tail stays in front of the new data, so
            // an element split across two reads is seen whole.
            buffered.erase(0, taken);
            taken = 0;
            buffered.append(input.data(), *n);
        }
        // A response without a body is done together with its header, so the loop can end before
        // take_head has seen it.
        if (!take_head()) return response;
        if (!filter) return fail("incomplete response");
        if (auto f = filter->finish(); !f) return fail(f.error());
        if (is_redirect(response)) {
            if (redirects >= kMaxRedirects) return fail("too many redirects");
            boost::urls::url next;
            auto ref = boost::urls::parse_uri_reference(response.headers["location"]);
            if (!ref) return fail("invalid redirect location");
            boost::urls::url base(*parsed);
            auto rc = boost::urls::resolve(base, *ref, next);
            if (!rc) return fail("invalid redirect location");
            url = std::string(next.buffer());
            continue;
        }
        return response;
    }
}

}  // namespace updater::network_utils

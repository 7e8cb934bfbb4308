// The update daemon's TLS client over OpenSSL 3.
//
//   probe_cert_locations();            // once, in main, before any thread starts
//   auto client = TlsClient::build();  // TlsSettings{}: the HTTP client's defaults
//   if (!client) { ... tls_failure_display(client.error()) ... }
//   auto stream = std::make_unique<SocketStream>(connected_fd);
//   HandshakeOutcome outcome = tls_client_connect(*client, "host.example", std::move(stream));
//   TlsChannel* channel = std::get_if<TlsChannel>(&outcome);    // read, write, shutdown
//   TlsFailure* failure = std::get_if<TlsFailure>(&outcome);    // Ssl: the handshake failed
//   PendingHandshake* pending = std::get_if<PendingHandshake>(&outcome);
//                            // only on a non-blocking stream: resume() once it is ready
//
// Each build trusts the bundle "/system/etc/ca-bundle.crt" (required: the build fails
// without it) and the certificates in "/system/etc/security/cacerts" (optional). A
// TlsClient is cheap to copy (the copies share one OpenSSL context) and may be used by
// several threads at once; a TlsChannel by one thread at a time. The channel talks to
// the server through a `Stream` that the caller supplies (SocketStream for a connected
// socket descriptor; any other byte stream by deriving from Stream).
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "tls/cert_probe.hpp"
#include "tls/tls_failure.hpp"

namespace updater::tls {

inline constexpr const char* kCaBundlePath = "/system/etc/ca-bundle.crt";
inline constexpr const char* kSystemCertsDir = "/system/etc/security/cacerts";

// The byte stream under a TLS connection.
class Stream {
  public:
    virtual ~Stream() = default;
    // Reads up to data.size() bytes; 0 at the end of the stream. An error equal to
    // std::errc::operation_would_block (or resource_unavailable_try_again) pauses the TLS
    // operation (PendingHandshake, or an SslError with would_block()).
    virtual std::expected<size_t, std::error_code> read(std::span<char> data) = 0;
    virtual std::expected<size_t, std::error_code> write(std::span<const char> data) = 0;
    virtual std::error_code flush() { return {}; }
};

// A Stream over a connected socket (or any descriptor); owns and closes it.
class SocketStream : public Stream {
  public:
    explicit SocketStream(int fd) : fd_(fd) {}
    ~SocketStream() override;
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;
    int fd() const { return fd_; }
    std::expected<size_t, std::error_code> read(std::span<char> data) override;
    std::expected<size_t, std::error_code> write(std::span<const char> data) override;

  private:
    int fd_;
};

// An X.509 certificate (shared, reference-counted).
class Certificate {
  public:
    explicit Certificate(X509* adopted);  // takes over one reference
    // The first PEM certificate in `pem`.
    static std::expected<Certificate, ErrorStack> from_pem(std::string_view pem);
    X509* get() const { return cert_.get(); }

  private:
    std::shared_ptr<X509> cert_;
};

// A client certificate with its private key and chain (PEM: the first certificate of
// `cert_chain_pem` is the client's, the others its chain).
struct Identity {
    Certificate certificate;
    std::shared_ptr<EVP_PKEY> key;
    std::vector<Certificate> chain;
    static std::expected<Identity, ErrorStack> from_pem(std::string_view cert_chain_pem,
                                                        std::string_view key_pem);
};

enum class Protocol { Sslv3, Tlsv10, Tlsv11, Tlsv12 };

// Builder settings; the HTTP client uses the defaults.
struct TlsSettings {
    bool use_sni = true;
    bool accept_invalid_hostnames = false;
    bool accept_invalid_certs = false;
    std::optional<Protocol> min_protocol = Protocol::Tlsv10;
    std::optional<Protocol> max_protocol;  // none: OpenSSL's highest (TLS 1.3 included)
    std::vector<Certificate> root_certificates;
    std::optional<Identity> identity;
};

class TlsClient {
  public:
    // Fails with TlsFailure::Normal only.
    static std::expected<TlsClient, TlsFailure> build(const TlsSettings& settings = {});

  private:
    friend class ConnectAccess;
    TlsClient() = default;
    std::shared_ptr<SSL_CTX> ctx_;
    bool use_sni_ = true;
    bool accept_invalid_hostnames_ = false;
    bool accept_invalid_certs_ = false;
};

struct Connection;  // the OpenSSL connection, its stream and the attached host name

// One TLS connection over a Stream. Moving keeps the connection; destruction releases it
// (without a shutdown) and the stream.
class TlsChannel {
  public:
    explicit TlsChannel(std::unique_ptr<Connection> conn);
    TlsChannel(TlsChannel&&) noexcept;
    TlsChannel& operator=(TlsChannel&&) noexcept;
    ~TlsChannel();

    // Up to data.size() bytes; 0 when the peer closed the session (close_notify). A peer
    // that closes the stream without close_notify gives an SslError (SSL_ERROR_SSL,
    // "unexpected eof while reading").
    std::expected<size_t, SslError> read(std::span<char> data);
    // Writes some of `data` (partial writes are enabled); returns the count written.
    std::expected<size_t, SslError> write(std::span<const char> data);
    // Sends close_notify.
    std::expected<void, SslError> shutdown();

    Stream& stream();
    long verify_result() const;   // X509_V_OK when the server's certificate passed
    std::string version() const;  // negotiated protocol, e.g. "TLSv1.3"

  private:
    std::unique_ptr<Connection> conn_;
};

class PendingHandshake;
// The outcome of a handshake.
using HandshakeOutcome = std::variant<TlsChannel, PendingHandshake, TlsFailure>;

// A handshake that stopped because the non-blocking stream would block.
class PendingHandshake {
  public:
    PendingHandshake(std::unique_ptr<Connection> conn, bool wants_read);
    PendingHandshake(PendingHandshake&&) noexcept;
    PendingHandshake& operator=(PendingHandshake&&) noexcept;
    ~PendingHandshake();
    // Whether the handshake waits for the stream to become readable (else writable).
    bool wants_read() const;
    Stream& stream();
    // Runs the handshake on once the stream is ready.
    HandshakeOutcome resume() &&;

  private:
    std::unique_ptr<Connection> conn_;
    bool wants_read_ = true;
};

// Opens a TLS connection to `host` over `stream` (sends the host as server name
// indication and checks the server's certificate and host name, by the settings).
HandshakeOutcome tls_client_connect(const TlsClient& client, std::string_view host,
                                    std::unique_ptr<Stream> stream);

}  // namespace updater::tls

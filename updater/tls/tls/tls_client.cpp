/*
 * Builds a shared OpenSSL client context from the settings and runs TLS over a byte stream
 * supplied by the caller. TlsClient::build fills the context with ciphers, protocol range,
 * identity and roots; tls_client_connect then ties an SSL object, a custom BIO and the stream
 * together in one heap-allocated Connection. OpenSSL's reads and writes go through the BIO
 * callbacks to the Stream, and a stream failure is parked in Connection::io_error until take_error
 * picks it up. A handshake that would block hands the Connection to a PendingHandshake, whose
 * resume() re-enters run_handshake; a finished one hands it to a TlsChannel. OpenSSL's error queue
 * is per thread, so it is cleared before an operation and drained right after a failure.
 */
#include "tls/tls_client.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <mutex>

#include "logging.hpp"
#include "tls/host_check.hpp"
#include "utils.hpp"

namespace updater::tls {

namespace {
constexpr const char* kLog = "vantrel::imp";
// Each "!" removes its ciphers for good, so a later item could not bring them back. The list
// governs TLS 1.2 and below; OpenSSL configures the TLS 1.3 suites separately.
constexpr const char* kCipherList =
    "DEFAULT:!aNULL:!eNULL:!MD5:!3DES:!DES:!RC4:!IDEA:!SEED:!aDSS:!SRP:!PSK";
}  // namespace

// Lives on the heap and cannot be copied, because the BIO holds a raw pointer to it and the SSL
// object a raw pointer to `host`. Moving the unique_ptr that owns it leaves both addresses valid.
struct Connection {
    SSL* ssl = nullptr;  // owns the BIO
    std::unique_ptr<Stream> stream;
    std::string host;          // the host name attached for the verify callback
    std::error_code io_error;  // the stream's last failure seen through the BIO

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // The destructor body runs before the members are destroyed, so the stream and the host still
    // exist while SSL_free tears down the SSL object and its BIO.
    ~Connection() {
        if (ssl != nullptr) SSL_free(ssl);
    }
};

namespace {

// ---- the BIO that forwards to a Stream ----

bool is_would_block(const std::error_code& ec) {
    // Both conditions are compared because a platform may give EAGAIN and EWOULDBLOCK different
    // values.
    return ec == std::errc::operation_would_block ||
           ec == std::errc::resource_unavailable_try_again;
}

Connection* bio_connection(BIO* bio) { return static_cast<Connection*>(BIO_get_data(bio)); }

// Turns a Stream result into the BIO convention: a count on success, -1 on failure. With the retry
// flag set, SSL_get_error reports SSL_ERROR_WANT_WRITE; without it the failure is final and its
// cause waits in io_error. The flags are cleared first, or an earlier would-block would make a
// hard failure look retryable.
int bio_write(BIO* bio, const char* data, int len) {
    BIO_clear_retry_flags(bio);
    Connection* conn = bio_connection(bio);
    auto written = conn->stream->write({data, static_cast<size_t>(len)});
    if (written) return static_cast<int>(*written);
    if (is_would_block(written.error()))
        BIO_set_retry_write(bio);
    else
        conn->io_error = written.error();
    return -1;
}

// Mirrors bio_write. A count of 0 is passed on with no retry flag, which tells OpenSSL that the
// stream has ended rather than that it should wait.
int bio_read(BIO* bio, char* data, int len) {
    BIO_clear_retry_flags(bio);
    Connection* conn = bio_connection(bio);
    auto got = conn->stream->read({data, static_cast<size_t>(len)});
    if (got) return static_cast<int>(*got);
    if (is_would_block(got.error()))
        BIO_set_retry_read(bio);
    else
        conn->io_error = got.error();
    return -1;
}

int bio_puts(BIO* bio, const char* text) {
    return bio_write(bio, text, static_cast<int>(std::char_traits<char>::length(text)));
}

// Only the flush command is served; 0 answers the others as unsupported. Flush has to return 1 on
// success, because OpenSSL flushes its handshake messages and takes 0 or less as a failure.
long bio_ctrl(BIO* bio, int cmd, long /*num*/, void* /*ptr*/) {
    if (cmd != BIO_CTRL_FLUSH) return 0;
    Connection* conn = bio_connection(bio);
    if (auto ec = conn->stream->flush()) {
        conn->io_error = ec;
        return 0;
    }
    return 1;
}

// The init flag must be set, or OpenSSL refuses to read or write through the BIO. The data pointer
// stays null until tls_client_connect attaches the Connection.
int bio_create(BIO* bio) {
    BIO_set_data(bio, nullptr);
    BIO_set_init(bio, 1);
    return 1;
}

// Only detaches the Connection and does not delete it: the Connection owns the SSL object, which
// owns this BIO, so ownership runs the other way.
int bio_destroy(BIO* bio) {
    if (bio == nullptr) return 0;
    BIO_set_data(bio, nullptr);
    BIO_set_init(bio, 0);
    return 1;
}

// The method table is created once, on first use, and shared by the connections for the life of
// the process; initialisation of a static local is thread-safe. It must outlive the BIOs that
// point to it, so it is not freed.
BIO_METHOD* stream_bio_method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "stream");
        if (m == nullptr) return m;
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        BIO_meth_set_puts(m, bio_puts);
        BIO_meth_set_ctrl(m, bio_ctrl);
        BIO_meth_set_create(m, bio_create);
        BIO_meth_set_destroy(m, bio_destroy);
        return m;
    }();
    return method;
}

// ---- the host-name check ----

int host_index() {
    // The slot is reserved once per process, so tls_client_connect and verify_callback use the
    // same index. No free callback is registered because the stored string belongs to the
    // Connection.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// OpenSSL calls this while it walks the certificate chain. A failure it has already found is kept
// by returning 0. Issuer certificates (depth above 0) pass with OpenSSL's verdict alone, and the
// leaf at depth 0 must also match the host.
int verify_callback(int preverify_ok, X509_STORE_CTX* store) {
    if (preverify_ok == 0) return 0;
    if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
    // The store context carries the SSL object it works for under an index that OpenSSL provides;
    // the SSL object in turn leads to the host name.
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const auto* host = ssl != nullptr
                           ? static_cast<const std::string*>(SSL_get_ex_data(ssl, host_index()))
                           : nullptr;
    // No name is attached when the client accepts invalid host names, so the chain check alone
    // decides.
    if (host == nullptr) return 1;
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    if (cert != nullptr && certificate_matches_host(cert, *host)) return 1;
    // Records the mismatch as the verify result. Without it the handshake would fail while
    // SSL_get_verify_result gave no reason for the refusal.
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

// ---- building ----

struct CtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, CtxDeleter>;

// Drains the error queue, so call it straight after the failing OpenSSL call, before another call
// can add to or clear the queue.
TlsFailure normal_failure() { return TlsFailure{TlsFailure::Normal{ErrorStack::take()}}; }

// Translates a lower bound into the options that switch off what lies below it. For example,
// Tlsv11 disables SSLv2, SSLv3 and TLS 1.0 and leaves TLS 1.1 and up alone. No minimum disables
// nothing.
uint64_t min_protocol_bits(std::optional<Protocol> min) {
    if (!min) return 0;
    switch (*min) {
        case Protocol::Sslv3:
            return SSL_OP_NO_SSLv2;
        case Protocol::Tlsv10:
            return SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3;
        case Protocol::Tlsv11:
            return SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1;
        case Protocol::Tlsv12:
            return SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1;
    }
    return 0;
}

// Without a maximum OpenSSL's highest version (TLS 1.3) stays on; any maximum also
// turns TLS 1.3 off, or the range would have a hole above it.
uint64_t max_protocol_bits(std::optional<Protocol> max) {
    if (!max) return 0;
    switch (*max) {
        case Protocol::Sslv3:
            return SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3;
        case Protocol::Tlsv10:
            return SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3;
        case Protocol::Tlsv11:
            return SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3;
        case Protocol::Tlsv12:
            return SSL_OP_NO_TLSv1_3;
    }
    return 0;
}

// Compares the certificate with those the store has in memory, skipping other objects such as
// CRLs. The lock keeps the object list stable during the walk and must be released before
// X509_STORE_add_cert, which takes it itself. The object pointers are borrowed and are not freed
// here.
bool store_holds(X509_STORE* store, X509* cert) {
    bool found = false;
    X509_STORE_lock(store);
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects) && !found; ++i) {
        X509_OBJECT* object = sk_X509_OBJECT_value(objects, i);
        if (X509_OBJECT_get_type(object) == X509_LU_X509 &&
            X509_cmp(X509_OBJECT_get0_X509(object), cert) == 0)
            found = true;
    }
    X509_STORE_unlock(store);
    return found;
}

// Adds the system's root certificates; entries that cannot be read or hold no PEM
// certificate are skipped; certificates the store refuses are logged.
void load_android_root_certs(SSL_CTX* ctx) {
    namespace fs = std::filesystem;
    // The error_code overloads keep filesystem errors from throwing. A directory that cannot be
    // opened ends the function quietly, since these roots are optional.
    std::error_code ec;
    fs::directory_iterator it(kSystemCertsDir, ec);
    if (ec) return;
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto content = utils::read_file(it->path().string());
        if (!content) continue;
        auto cert = Certificate::from_pem(*content);
        if (!cert) continue;
        // OpenSSL 3's store takes a certificate it already holds without complaint; the
        // refusal is made here so that a duplicate is reported as OpenSSL 1.x did.
        bool refused = false;
        if (store_holds(store, cert->get())) {
            ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
            refused = true;
        } else {
            // The store takes its own reference, so the local Certificate may release its one at
            // the end of the iteration.
            refused = X509_STORE_add_cert(store, cert->get()) != 1;
        }
        // Drained in each iteration that gets this far, so that a log line shows the errors of its
        // own certificate and not those left by an earlier one.
        const ErrorStack refusal = ErrorStack::take();
        if (refused)
            ULOG_DEBUG(kLog) << "load_android_root_certs error: " << error_stack_display(refusal);
    }
}

}  // namespace

// ---- SocketStream ----

SocketStream::~SocketStream() {
    // A negative descriptor counts as "none" and is not closed.
    if (fd_ >= 0) ::close(fd_);
}

// Repeats the call when a signal interrupts it, so EINTR does not reach the TLS layer as a
// failure. EAGAIN from a non-blocking descriptor is returned, and is_would_block recognises it
// through the generic category.
std::expected<size_t, std::error_code> SocketStream::read(std::span<char> data) {
    for (;;) {
        const ssize_t n = ::read(fd_, data.data(), data.size());
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
    }
}

std::expected<size_t, std::error_code> SocketStream::write(std::span<const char> data) {
    for (;;) {
        // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of a SIGPIPE that could end
        // the process.
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        // send() works on sockets only; for another descriptor, such as a pipe, the same bytes go
        // through write().
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, data.data(), data.size());
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
    }
}

// ---- Certificate, Identity ----

Certificate::Certificate(X509* adopted) : cert_(adopted, X509_free) {}

std::expected<Certificate, ErrorStack> Certificate::from_pem(std::string_view pem) {
    ERR_clear_error();
    // The memory BIO reads straight from the caller's text without copying it, so the text has to
    // stay valid until BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return std::unexpected(ErrorStack::take());
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) return std::unexpected(ErrorStack::take());
    return Certificate(cert);
}

// Reads the leaf, then the chain, then the key. The key is not compared with the certificate here;
// a mismatch appears in TlsClient::build, when SSL_CTX_use_PrivateKey refuses it.
std::expected<Identity, ErrorStack> Identity::from_pem(std::string_view cert_chain_pem,
                                                       std::string_view key_pem) {
    ERR_clear_error();
    std::unique_ptr<BIO, decltype(&BIO_free)> certs(
        BIO_new_mem_buf(cert_chain_pem.data(), static_cast<int>(cert_chain_pem.size())), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> key(
        BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())), BIO_free);
    if (!certs || !key) return std::unexpected(ErrorStack::take());
    X509* leaf = PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr);
    if (leaf == nullptr) return std::unexpected(ErrorStack::take());
    // The leaf gets its owner at once, so the early return for an unreadable key releases it
    // together with the chain.
    Identity identity{Certificate(leaf), nullptr, {}};
    // PEM_read_bio_X509 returns null when no further certificate follows, and leaves an error in
    // the queue that would otherwise be mixed into a later key failure.
    while (X509* next = PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr))
        identity.chain.emplace_back(next);
    ERR_clear_error();  // the end of the PEM text
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr);
    if (pkey == nullptr) return std::unexpected(ErrorStack::take());
    identity.key.reset(pkey, EVP_PKEY_free);
    return identity;
}

// ---- TlsClient ----

class ConnectAccess {
  public:
    static SSL_CTX* ctx(const TlsClient& c) { return c.ctx_.get(); }
    static bool use_sni(const TlsClient& c) { return c.use_sni_; }
    static bool accept_invalid_hostnames(const TlsClient& c) { return c.accept_invalid_hostnames_; }
    static bool accept_invalid_certs(const TlsClient& c) { return c.accept_invalid_certs_; }
    static TlsClient make(CtxPtr ctx, const TlsSettings& s) {
        TlsClient client;
        // Ownership passes from the unique_ptr to a shared_ptr with the same release function, so
        // copies of the client share the context and the last one frees it.
        client.ctx_ = std::shared_ptr<SSL_CTX>(ctx.release(), SSL_CTX_free);
        client.use_sni_ = s.use_sni;
        client.accept_invalid_hostnames_ = s.accept_invalid_hostnames;
        client.accept_invalid_certs_ = s.accept_invalid_certs;
        return client;
    }
};

std::expected<TlsClient, TlsFailure> TlsClient::build(const TlsSettings& settings) {
    static std::once_flag init;
    std::call_once(init, [] { OPENSSL_init_ssl(0, nullptr); });
    // Old entries of this thread would otherwise appear in the ErrorStack of a failed build.
    ERR_clear_error();

    CtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) return std::unexpected(normal_failure());

    SSL_CTX_set_options(ctx.get(), SSL_OP_ALL | SSL_OP_NO_COMPRESSION | SSL_OP_NO_SSLv2 |
                                       SSL_OP_NO_SSLv3 | SSL_OP_SINGLE_DH_USE |
                                       SSL_OP_SINGLE_ECDH_USE | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // AUTO_RETRY lets a read carry on after records that hold no application data. The two write
    // modes let a retried write come from a different buffer address with the same content, and
    // let a write return once part of the data is sent.
    long mode =
        SSL_MODE_AUTO_RETRY | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE;
    // Asks the library loaded at run time, not the headers; OpenSSL 3 satisfies the condition.
    if (OpenSSL_version_num() >= 0x1000108fUL) mode |= SSL_MODE_RELEASE_BUFFERS;
    SSL_CTX_set_mode(ctx.get(), mode);
    // Adds OpenSSL's default locations, which the SSL_CERT_FILE and SSL_CERT_DIR environment
    // variables can override, besides the roots loaded further down.
    if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) return std::unexpected(normal_failure());

    if (SSL_CTX_set_cipher_list(ctx.get(), kCipherList) != 1)
        return std::unexpected(normal_failure());

    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, verify_callback);

    if (const auto& identity = settings.identity) {
        // The certificate goes first: SSL_CTX_use_PrivateKey then checks that the key belongs to
        // it and fails otherwise.
        if (SSL_CTX_use_certificate(ctx.get(), identity->certificate.get()) != 1 ||
            SSL_CTX_use_PrivateKey(ctx.get(), identity->key.get()) != 1)
            return std::unexpected(normal_failure());
        for (auto it = identity->chain.rbegin(); it != identity->chain.rend(); ++it) {
            // SSL_CTX_add_extra_chain_cert takes over a reference on success only. The extra one
            // is made for it, so the Identity keeps its own, and is given back when the call
            // fails.
            X509_up_ref(it->get());
            if (SSL_CTX_add_extra_chain_cert(ctx.get(), it->get()) != 1) {
                X509_free(it->get());
                return std::unexpected(normal_failure());
            }
        }
    }

    // Clears the version options set above, so that the range from the settings alone decides.
    // With the defaults (minimum Tlsv10, no maximum) SSLv2 and SSLv3 are switched off again and no
    // option excludes TLS 1.0 to 1.3.
    SSL_CTX_clear_options(ctx.get(), SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 |
                                         SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3);
    SSL_CTX_set_options(ctx.get(), min_protocol_bits(settings.min_protocol) |
                                       max_protocol_bits(settings.max_protocol));

    if (SSL_CTX_load_verify_locations(ctx.get(), kCaBundlePath, nullptr) != 1)
        return std::unexpected(normal_failure());

    X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
    // A refused certificate from the settings fails the build, whereas one from the system
    // directory is only logged.
    for (const auto& cert : settings.root_certificates)
        if (X509_STORE_add_cert(store, cert.get()) != 1) return std::unexpected(normal_failure());

    // Runs after the bundle and the caller's roots are in the store, so a system certificate that
    // repeats one of them is found by store_holds and logged as a duplicate.
    load_android_root_certs(ctx.get());
    ERR_clear_error();
    return ConnectAccess::make(std::move(ctx), settings);
}

// ---- handshake ----

namespace {

// SSL_get_error looks at the error queue, so it has to run before ErrorStack::take empties it. The
// stream's error is copied for SSL_ERROR_SYSCALL only, but cleared in any case, so that it cannot
// be blamed for a later operation.
SslError take_error(Connection& conn, int ret) {
    SslError error;
    error.code = SSL_get_error(conn.ssl, ret);
    error.stack = ErrorStack::take();
    if (error.code == SSL_ERROR_SYSCALL) error.io = conn.io_error;
    conn.io_error.clear();
    return error;
}

// Serves both the first attempt and each resume: SSL_connect continues from the state kept in the
// SSL object. On a final failure the Connection is destroyed on return, and the stream with it.
HandshakeOutcome run_handshake(std::unique_ptr<Connection> conn) {
    ERR_clear_error();
    conn->io_error.clear();
    const int ret = SSL_connect(conn->ssl);
    if (ret == 1) return TlsChannel(std::move(conn));
    SslError error = take_error(*conn, ret);
    if (error.would_block())
        return PendingHandshake(std::move(conn), error.code == SSL_ERROR_WANT_READ);
    // Must be read before the Connection goes away; it tells a rejected certificate from other
    // handshake failures.
    const long verify = SSL_get_verify_result(conn->ssl);
    return TlsFailure{TlsFailure::Ssl{std::move(error), verify}};
}

}  // namespace

// The stream is taken over at once, so a set-up failure destroys it as well. The name, the verify
// mode and the BIO must be in place before run_handshake sends the first message.
HandshakeOutcome tls_client_connect(const TlsClient& client, std::string_view host,
                                    std::unique_ptr<Stream> stream) {
    ERR_clear_error();
    auto conn = std::make_unique<Connection>();
    conn->stream = std::move(stream);
    conn->host = std::string(host);
    conn->ssl = SSL_new(ConnectAccess::ctx(client));
    if (conn->ssl == nullptr) return normal_failure();

    if (ConnectAccess::use_sni(client) &&
        SSL_set_tlsext_host_name(conn->ssl, conn->host.c_str()) != 1)
        return normal_failure();
    // Passes the address of the Connection's own string, not of the caller's view, which may be
    // gone when a pending handshake resumes.
    if (!ConnectAccess::accept_invalid_hostnames(client) &&
        SSL_set_ex_data(conn->ssl, host_index(), &conn->host) != 1)
        return normal_failure();
    // With SSL_VERIFY_NONE a client handshake goes on whatever the certificate check finds; the
    // result can still be read through verify_result().
    if (ConnectAccess::accept_invalid_certs(client))
        SSL_set_verify(conn->ssl, SSL_VERIFY_NONE, nullptr);

    BIO* bio = BIO_new(stream_bio_method());
    if (bio == nullptr) return normal_failure();
    BIO_set_data(bio, conn.get());
    // The SSL object takes over the BIO. Passing the same one for reading and writing uses up a
    // single reference, so it must not be freed here.
    SSL_set_bio(conn->ssl, bio, bio);
    return run_handshake(std::move(conn));
}

PendingHandshake::PendingHandshake(std::unique_ptr<Connection> conn, bool wants_read)
    : conn_(std::move(conn)), wants_read_(wants_read) {}
// The moves and the destructor are defaulted here and not in the header, because unique_ptr needs
// the complete Connection type to delete it.
PendingHandshake::PendingHandshake(PendingHandshake&&) noexcept = default;
PendingHandshake& PendingHandshake::operator=(PendingHandshake&&) noexcept = default;
PendingHandshake::~PendingHandshake() = default;
bool PendingHandshake::wants_read() const { return wants_read_; }
Stream& PendingHandshake::stream() { return *conn_->stream; }
// Gives the Connection away, so this object must not be used afterwards: stream() would
// dereference null. If the handshake blocks again, the outcome holds a new PendingHandshake.
HandshakeOutcome PendingHandshake::resume() && { return run_handshake(std::move(conn_)); }

// ---- TlsChannel ----

TlsChannel::TlsChannel(std::unique_ptr<Connection> conn) : conn_(std::move(conn)) {}
TlsChannel::TlsChannel(TlsChannel&&) noexcept = default;
TlsChannel& TlsChannel::operator=(TlsChannel&&) noexcept = default;
TlsChannel::~TlsChannel() = default;

// An empty buffer returns 0 without touching the connection, so 0 means the end of the session
// only for a non-empty buffer. SSL_read takes an int length, hence the cap at INT_MAX.
std::expected<size_t, SslError> TlsChannel::read(std::span<char> data) {
    if (data.empty()) return 0;
    ERR_clear_error();
    const int n =
        SSL_read(conn_->ssl, data.data(), static_cast<int>(std::min<size_t>(data.size(), INT_MAX)));
    if (n > 0) return static_cast<size_t>(n);
    SslError error = take_error(*conn_, n);
    // The peer's close_notify is an orderly end and becomes a count of 0, as in Stream::read.
    if (error.code == SSL_ERROR_ZERO_RETURN) return 0;
    return std::unexpected(std::move(error));
}

// The count may be smaller than data.size(), through a partial write or the INT_MAX cap, so the
// caller has to loop over the rest. After a would-block error, retry with the same data.
std::expected<size_t, SslError> TlsChannel::write(std::span<const char> data) {
    if (data.empty()) return 0;
    ERR_clear_error();
    const int n = SSL_write(conn_->ssl, data.data(),
                            static_cast<int>(std::min<size_t>(data.size(), INT_MAX)));
    if (n > 0) return static_cast<size_t>(n);
    return std::unexpected(take_error(*conn_, n));
}

std::expected<void, SslError> TlsChannel::shutdown() {
    ERR_clear_error();
    const int ret = SSL_shutdown(conn_->ssl);
    // 0 means that our close_notify is sent and the peer's has not arrived, 1 that both have been
    // exchanged. Either counts as success; this does not wait for the peer.
    if (ret >= 0) return {};
    return std::unexpected(take_error(*conn_, ret));
}

Stream& TlsChannel::stream() { return *conn_->stream; }
long TlsChannel::verify_result() const { return SSL_get_verify_result(conn_->ssl); }
std::string TlsChannel::version() const { return SSL_get_version(conn_->ssl); }

}  // namespace updater::tls

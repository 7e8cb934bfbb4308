// Failures of the TLS client: OpenSSL's error queue, the TLS error of one operation on a
// connection, and `TlsFailure` (set-up failures and handshake failures) with its texts.
#pragma once

#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace updater::tls {

// One entry of OpenSSL's per-thread error queue.
struct OpensslError {
    unsigned long code = 0;
    std::string library;   // e.g. "SSL routines"
    std::string function;  // may be empty (OpenSSL 3 records few function names)
    std::string reason;    // e.g. "certificate verify failed"
    std::string file;
    int line = 0;
    std::string data;  // additional text, may be empty
};

// The error queue at the point of a failure.
struct ErrorStack {
    std::vector<OpensslError> errors;
    // Takes (and empties) the calling thread's error queue.
    static ErrorStack take();
};
// "error:0A000086:SSL routines:func:reason:file:line[:data]", entries joined by ", ".
std::string error_stack_display(const ErrorStack& stack);
std::string error_stack_debug(const ErrorStack& stack);

// The TLS error of one operation on a connection (handshake, read, write, shutdown):
// OpenSSL's SSL_ERROR_* code and what caused it.
struct SslError {
    int code = 0;        // SSL_ERROR_SSL, SSL_ERROR_SYSCALL, SSL_ERROR_WANT_READ...
    ErrorStack stack;    // the error queue (the cause for SSL_ERROR_SSL)
    std::error_code io;  // the byte stream's failure (the cause for SSL_ERROR_SYSCALL)

    bool would_block() const;  // SSL_ERROR_WANT_READ or SSL_ERROR_WANT_WRITE
};
std::string ssl_error_display(const SslError& error);
std::string ssl_error_debug(const SslError& error);

struct TlsFailure {
    // Setting up a context or a connection failed.
    struct Normal {
        ErrorStack stack;
    };
    // The handshake failed; `verify_result` is the connection's X.509 verify result
    // (X509_V_OK when the peer's certificate passed).
    struct Ssl {
        SslError error;
        long verify_result = 0;
    };
    std::variant<Normal, Ssl> value;

    bool is_ssl() const { return std::holds_alternative<Ssl>(value); }
};

// The error stack's text for Normal; for Ssl the TLS error's text, followed, when the
// verify result is not X509_V_OK, by " (" + OpenSSL's verify error string + ")".
std::string tls_failure_display(const TlsFailure& failure);
// "An OpenSSL error stack" or "an OpenSSL error".
std::string tls_failure_description(const TlsFailure& failure);
// "Normal(...)" or "Ssl(..., ...)" with the carried values.
std::string tls_failure_debug(const TlsFailure& failure);
// The underlying cause: the error stack (Normal) or the TLS error (Ssl).
std::variant<const ErrorStack*, const SslError*> tls_failure_source(const TlsFailure& failure);

}  // namespace updater::tls

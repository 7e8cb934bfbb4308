/*
 * Copies OpenSSL's error queue into plain values and turns them into display and debug texts.
 * ErrorStack::take does the copying; the formatters build on one another, from a single entry to a
 * stack, an SslError and finally a TlsFailure. They work on the stored values and leave the queue
 * alone, so a failure can be printed later or on another thread.
 */
#include "tls/tls_failure.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>

#include "utils.hpp"

namespace updater::tls {
namespace {

// Falls back to the number when OpenSSL has no text: "lib" with 200 gives "lib(200)".
std::string text_or(const char* text, const char* fallback, unsigned long n) {
    if (text != nullptr && *text != '\0') return text;
    return std::string(fallback) + "(" + std::to_string(n) + ")";
}

// OpenSSL's codes fit in 32 bits, so the padded form has eight digits and the buffer has room to
// spare. An empty function name still leaves its two colons, which keeps the fields in their
// positions; only the data field is left out when empty.
std::string error_display(const OpensslError& e) {
    char code[16];
    std::snprintf(code, sizeof code, "%08lX", e.code);
    std::string out = "error:" + std::string(code) + ":" + e.library + ":" + e.function + ":" +
                      e.reason + ":" + e.file + ":" + std::to_string(e.line);
    if (!e.data.empty()) out += ":" + e.data;
    return out;
}

// Unlike the display text, the code is decimal here (0A000086 appears as 167772294), and an empty
// function is omitted along with its label.
std::string error_debug(const OpensslError& e) {
    std::string out =
        "Error { code: " + std::to_string(e.code) + ", library: " + utils::quoted(e.library);
    if (!e.function.empty()) out += ", function: " + utils::quoted(e.function);
    out += ", reason: " + utils::quoted(e.reason) + ", file: " + utils::quoted(e.file) +
           ", line: " + std::to_string(e.line);
    if (!e.data.empty()) out += ", data: " + utils::quoted(e.data);
    return out + " }";
}

const char* code_name(int code) {
    switch (code) {
        case SSL_ERROR_NONE:
            return "NONE";
        case SSL_ERROR_SSL:
            return "SSL";
        case SSL_ERROR_WANT_READ:
            return "WANT_READ";
        case SSL_ERROR_WANT_WRITE:
            return "WANT_WRITE";
        case SSL_ERROR_WANT_X509_LOOKUP:
            return "WANT_X509_LOOKUP";
        case SSL_ERROR_SYSCALL:
            return "SYSCALL";
        case SSL_ERROR_ZERO_RETURN:
            return "ZERO_RETURN";
        case SSL_ERROR_WANT_CONNECT:
            return "WANT_CONNECT";
        case SSL_ERROR_WANT_ACCEPT:
            return "WANT_ACCEPT";
    }
    return "UNKNOWN";
}

std::string verify_text(long result) { return X509_verify_cert_error_string(result); }

}  // namespace

// Entries come out oldest first until the code is 0, which marks an empty queue. The texts are
// copied into strings because OpenSSL owns the pointers and may reuse them once further errors are
// recorded.
ErrorStack ErrorStack::take() {
    ErrorStack stack;
    const char* file = nullptr;
    const char* func = nullptr;
    const char* data = nullptr;
    int line = 0;
    int flags = 0;
    while (unsigned long code = ERR_get_error_all(&file, &line, &func, &data, &flags)) {
        OpensslError e;
        e.code = code;
        e.library = text_or(ERR_lib_error_string(code), "lib", ERR_GET_LIB(code));
        e.function = func != nullptr ? func : "";
        // A system error carries an errno value as its reason, so strerror supplies the text:
        // reason 2 (ENOENT) becomes "No such file or directory".
        e.reason = ERR_SYSTEM_ERROR(code)
                       ? std::string(std::strerror(static_cast<int>(ERR_GET_REASON(code))))
                       : text_or(ERR_reason_error_string(code), "reason", ERR_GET_REASON(code));
        e.file = file != nullptr ? file : "";
        e.line = line;
        // The flag says that the additional data is printable text; without it the pointer must
        // not be read as a string.
        if (data != nullptr && (flags & ERR_TXT_STRING) != 0) e.data = data;
        stack.errors.push_back(std::move(e));
    }
    return stack;
}

// An empty stack gives an empty string, so callers that need some text check for that first, as
// ssl_error_display does.
std::string error_stack_display(const ErrorStack& stack) {
    std::string out;
    for (const auto& e : stack.errors) {
        if (!out.empty()) out += ", ";
        out += error_display(e);
    }
    return out;
}

std::string error_stack_debug(const ErrorStack& stack) {
    std::string out = "ErrorStack([";
    for (size_t i = 0; i < stack.errors.size(); ++i) {
        if (i > 0) out += ", ";
        out += error_debug(stack.errors[i]);
    }
    return out + "])";
}

bool SslError::would_block() const {
    return code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE;
}

// For SSL_ERROR_SYSCALL the stream's own error comes first, then the queue; with neither, the
// stream is taken to have ended. For example, ECONNRESET on Linux gives "Connection reset by peer
// (os error 104)". Codes without a case end in the numbered text, so SSL_ERROR_WANT_X509_LOOKUP
// gives "unknown TLS error code 4".
std::string ssl_error_display(const SslError& error) {
    switch (error.code) {
        case SSL_ERROR_ZERO_RETURN:
            return "the TLS session has been shut down";
        case SSL_ERROR_WANT_READ:
            return "a non-blocking read would have blocked";
        case SSL_ERROR_WANT_WRITE:
            return "a non-blocking write would have blocked";
        case SSL_ERROR_SYSCALL:
            if (error.io)
                return error.io.message() + " (os error " + std::to_string(error.io.value()) + ")";
            if (!error.stack.errors.empty()) return error_stack_display(error.stack);
            return "unexpected end of file";
        case SSL_ERROR_SSL:
            if (!error.stack.errors.empty()) return error_stack_display(error.stack);
            return "unknown TLS failure";
    }
    return "unknown TLS error code " + std::to_string(error.code);
}

// Names one cause at most, the stream's error before the queue. A would-block error with neither
// prints "Error { code: WANT_READ, cause: None }".
std::string ssl_error_debug(const SslError& error) {
    std::string out = "Error { code: " + std::string(code_name(error.code)) + ", cause: ";
    if (error.io)
        out += "Io(" + utils::quoted(error.io.message()) + ", os error " +
               std::to_string(error.io.value()) + ")";
    else if (!error.stack.errors.empty())
        out += "Ssl(" + error_stack_debug(error.stack) + ")";
    else
        out += "None";
    return out + " }";
}

std::string tls_failure_display(const TlsFailure& failure) {
    if (const auto* normal = std::get_if<TlsFailure::Normal>(&failure.value))
        return error_stack_display(normal->stack);
    // The variant has two alternatives, so once Normal is ruled out this get finds Ssl.
    const auto& ssl = std::get<TlsFailure::Ssl>(failure.value);
    std::string out = ssl_error_display(ssl.error);
    // A host-name mismatch found by the verify callback arrives here as
    // X509_V_ERR_APPLICATION_VERIFICATION and adds " (application verification failure)".
    if (ssl.verify_result != X509_V_OK) out += " (" + verify_text(ssl.verify_result) + ")";
    return out;
}

std::string tls_failure_description(const TlsFailure& failure) {
    return failure.is_ssl() ? "an OpenSSL error" : "An OpenSSL error stack";
}

// The verify result is printed even when it is X509_V_OK, unlike in tls_failure_display.
std::string tls_failure_debug(const TlsFailure& failure) {
    if (const auto* normal = std::get_if<TlsFailure::Normal>(&failure.value))
        return "Normal(" + error_stack_debug(normal->stack) + ")";
    const auto& ssl = std::get<TlsFailure::Ssl>(failure.value);
    return "Ssl(" + ssl_error_debug(ssl.error) +
           ", X509VerifyResult { code: " + std::to_string(ssl.verify_result) +
           ", error: " + utils::quoted(verify_text(ssl.verify_result)) + " })";
}

// The returned pointer refers into `failure` and is valid only while that object lives and keeps
// its value, so do not pass a temporary and keep the result.
std::variant<const ErrorStack*, const SslError*> tls_failure_source(const TlsFailure& failure) {
    if (const auto* normal = std::get_if<TlsFailure::Normal>(&failure.value)) return &normal->stack;
    return &std::get<TlsFailure::Ssl>(failure.value).error;
}

}  // namespace updater::tls

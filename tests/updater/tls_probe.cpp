// Drives the TLS client inside a phone root, for the TLS tests: builds a client with the
// phone's trust store, connects to 127.0.0.1:PORT under a given host name and reports on
// standard output what happened.
//
//   updater_tls_probe env                      probe the certificate locations, print them
//   updater_tls_probe build [--no-probe]       build a client; --no-probe: print the
//                                              certificate variables after the build
//   updater_tls_probe connect HOST PORT [--no-sni] [--accept-invalid-hostnames]
//       [--accept-invalid-certs] [--min P] [--max P] [--root PEM] [--identity CERT KEY]
//       [--send TEXT] [--nonblocking]          P: sslv3 tls1 tls1.1 tls1.2 none
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "logging.hpp"
#include "support.hpp"
#include "tls/tls_client.hpp"

using namespace updater::tls;

namespace {

// Tells an unset variable from one set to nothing, which prints as an empty value.
std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "(unset)";
}

void print_env() {
    std::cout << "SSL_CERT_FILE=" << env_text("SSL_CERT_FILE") << "\n"
              << "SSL_CERT_DIR=" << env_text("SSL_CERT_DIR") << std::endl;
}

// "none" has no branch of its own: it ends at the nullopt below, as does any name not listed, and
// so leaves that bound without a value.
std::optional<Protocol> protocol(const std::string& name) {
    if (name == "sslv3") return Protocol::Sslv3;
    if (name == "tls1") return Protocol::Tlsv10;
    if (name == "tls1.1") return Protocol::Tlsv11;
    if (name == "tls1.2") return Protocol::Tlsv12;
    return std::nullopt;
}

// Prints one labelled item per line. The "verify:" line appears only when the failure holds the
// Ssl alternative, since the verification result is stored there.
void print_failure(const char* what, const TlsFailure& failure) {
    std::cout << what << ": " << tls_failure_display(failure) << "\n"
              << "kind: " << (failure.is_ssl() ? "Ssl" : "Normal") << "\n"
              << "description: " << tls_failure_description(failure) << "\n"
              << "debug: " << tls_failure_debug(failure) << "\n";
    if (const auto* ssl = std::get_if<TlsFailure::Ssl>(&failure.value))
        std::cout << "verify: " << ssl->verify_result << "\n";
    std::cout.flush();
}

// Returns a connected descriptor that the caller takes over, or -1 after printing the reason and
// closing the socket.
int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Comes before the close, which could overwrite errno.
        std::perror("connect");
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// A non-blocking socket stream that also reports "would block" at every other read, so
// that the handshake pauses however fast the server answers.
class HesitantStream : public SocketStream {
  public:
    using SocketStream::SocketStream;
    // The flag starts false and is flipped first, so reads 1, 3, 5 and so on report "would block"
    // without touching the socket, and reads 2, 4, 6 go through to it.
    std::expected<size_t, std::error_code> read(std::span<char> data) override {
        hesitate_ = !hesitate_;
        if (hesitate_)
            return std::unexpected(std::make_error_code(std::errc::operation_would_block));
        return SocketStream::read(data);
    }

  private:
    bool hesitate_ = false;
};

// Waits until the socket is readable (or writable).
void wait_ready(int fd, bool readable) {
    // Waits for 20 seconds at most. The result of poll is not looked at: callers simply try again,
    // and an attempt made too early reports "would block" once more.
    pollfd p{fd, static_cast<short>(readable ? POLLIN : POLLOUT), 0};
    ::poll(&p, 1, 20000);
}

// `args` starts at the host, after the "connect" word. The exit status names the stage that ended
// the run: 1 arguments or PEM input, 2 client build, 3 TCP connection, 4 handshake, 5 write, read
// or shutdown, and 0 when all of it succeeded.
int run_connect(const std::vector<std::string>& args) {
    if (args.size() < 2) return 1;
    const std::string host = args[0];
    const int port = std::stoi(args[1]);
    TlsSettings settings;
    std::string send;
    bool nonblocking = false;
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes an option's value by moving the loop's own index forward, so the value is not then
        // read as an option. For "--min tls1.1" at index 2 it returns args[3] and the loop goes on
        // at 4. At the end of the list it gives an empty string.
        auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : ""; };
        if (a == "--no-sni")
            settings.use_sni = false;
        else if (a == "--accept-invalid-hostnames")
            settings.accept_invalid_hostnames = true;
        else if (a == "--accept-invalid-certs")
            settings.accept_invalid_certs = true;
        else if (a == "--min")
            settings.min_protocol = protocol(next());
        else if (a == "--max")
            settings.max_protocol = protocol(next());
        else if (a == "--send")
            send = next();
        else if (a == "--nonblocking")
            nonblocking = true;
        else if (a == "--root") {
            auto cert = Certificate::from_pem(updater_test::read_file(next()));
            if (!cert) return 1;
            settings.root_certificates.push_back(*cert);
        } else if (a == "--identity") {
            // The certificate is read in a statement of its own because the order in which
            // function arguments are evaluated is unspecified. Two calls of next() in one argument
            // list could swap CERT and KEY.
            const std::string cert = updater_test::read_file(next());
            auto identity = Identity::from_pem(cert, updater_test::read_file(next()));
            if (!identity) return 1;
            settings.identity = *identity;
        } else {
            return 1;
        }
    }
    auto client = TlsClient::build(settings);
    if (!client) {
        print_failure("build failed", client.error());
        return 2;
    }
    const int fd = connect_loopback(port);
    if (fd < 0) return 3;
    std::unique_ptr<Stream> stream;
    if (nonblocking) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        stream = std::make_unique<HesitantStream>(fd);
    } else {
        stream = std::make_unique<SocketStream>(fd);
    }
    // The stream is moved into the handshake. `fd` is kept in this function only for polling.
    HandshakeOutcome outcome = tls_client_connect(*client, host, std::move(stream));
    int pauses = 0;
    // resume() consumes the pending handshake and its result replaces `outcome`, so `pending` is
    // stale after the assignment and has to be fetched again on each turn.
    while (auto* pending = std::get_if<PendingHandshake>(&outcome)) {
        ++pauses;
        wait_ready(fd, pending->wants_read());
        outcome = std::move(*pending).resume();
    }
    // Printed before the outcome is examined, so the count appears for failed handshakes too.
    if (nonblocking) std::cout << "pauses: " << pauses << "\n";
    if (auto* failure = std::get_if<TlsFailure>(&outcome)) {
        print_failure("handshake failed", *failure);
        return 4;
    }
    // The loop and the check above have ruled out a pending or failed handshake. The channel stays
    // inside `outcome`, which must outlive this reference.
    auto& channel = std::get<TlsChannel>(outcome);
    std::cout << "connected " << channel.version() << " verify=" << channel.verify_result()
              << std::endl;
    if (!send.empty()) {
        const std::string line = send + "\n";
        // A write may take only part of the line. If 4 of the 6 bytes of "hello\n" are accepted,
        // the next turn offers the 2 that start at offset 4.
        for (size_t done = 0; done < line.size();) {
            auto n = channel.write({line.data() + done, line.size() - done});
            if (!n && n.error().would_block()) {
                // The direction comes from the error and not from the operation, since a TLS write
                // may have to wait for incoming data and a read for room to send.
                wait_ready(fd, n.error().code == SSL_ERROR_WANT_READ);
                continue;
            }
            if (!n) {
                std::cout << "write failed: " << ssl_error_display(n.error()) << std::endl;
                return 5;
            }
            done += *n;
        }
        std::string received;
        char buf[256];
        while (received.find('\n') == std::string::npos) {
            auto n = channel.read(buf);
            if (!n && n.error().would_block()) {
                wait_ready(fd, n.error().code == SSL_ERROR_WANT_READ);
                continue;
            }
            if (!n) {
                std::cout << "read failed: " << ssl_error_display(n.error()) << std::endl;
                return 5;
            }
            // Zero bytes means the peer has ended the stream, so an answer without a newline ends
            // the loop here.
            if (*n == 0) break;
            received.append(buf, *n);
        }
        // If no newline arrived, find gives npos and substr keeps the whole text.
        std::cout << "received: " << received.substr(0, received.find('\n')) << std::endl;
    }
    if (auto shut = channel.shutdown(); !shut) {
        std::cout << "shutdown failed: " << ssl_error_display(shut.error()) << std::endl;
        return 5;
    }
    std::cout << "closed" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    updater::logging::init_logger(true);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return 1;
    // False only when the arguments begin with "build --no-probe". The size test comes first so
    // that args[1] is not read when it does not exist.
    const bool probe = !(args.size() > 1 && args[0] == "build" && args[1] == "--no-probe");
    // Has to come before the commands below, so that "env" prints the variables as the probe left
    // them and clients are built after it.
    if (probe) probe_cert_locations();
    if (args[0] == "env") {
        print_env();
        return 0;
    }
    if (args[0] == "build") {
        auto client = TlsClient::build();
        if (!client) {
            print_failure("build failed", client.error());
            return 2;
        }
        std::cout << "built" << std::endl;
        // Without the probe, this shows what the variables hold once a client has been built.
        if (!probe) print_env();
        return 0;
    }
    // Passes on everything after the command word, so the host becomes args[0] there.
    if (args[0] == "connect") return run_connect({args.begin() + 1, args.end()});
    return 1;
}

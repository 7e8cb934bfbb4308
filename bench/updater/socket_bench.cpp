// Prints ping_pong round trips per second of the real daemon (in the phone sandbox) with 1
// and 8 connections next to two echo servers on the same kind of socket, measured in the
// same run: a single-threaded Asio echo and a blocking echo with a thread per connection;
// then the time to decode one large frame fed in 4 KiB pieces.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codec.hpp"
#include "daemon_fixture.hpp"
#include "logging.hpp"
#include "phone/sandbox.hpp"

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// An Asio echo server on one thread: every byte read is written back.
class AsioEcho {
  public:
    explicit AsioEcho(const std::string& path) : acceptor_(io_) {
        ::unlink(path.c_str());
        acceptor_.open();
        acceptor_.bind(asio::local::stream_protocol::endpoint(path));
        acceptor_.listen(128);
        // The first accept must be queued before the thread starts, because run() returns as soon
        // as the context has no work. The socket is already listening by now, so clients may
        // connect once the constructor returns.
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    // An accept is always pending, so run() would not return by itself and join() would hang
    // without the stop().
    ~AsioEcho() {
        io_.stop();
        thread_.join();
    }

  private:
    // One client connection, kept alive only by the shared pointer in its pending handler. When a
    // handler returns without starting another operation, the session is destroyed and its socket
    // closes. It must be owned by a shared_ptr before read() is called, since shared_from_this()
    // needs one.
    struct Session : std::enable_shared_from_this<Session> {
        explicit Session(asio::local::stream_protocol::socket s) : socket(std::move(s)) {}
        void read() {
            socket.async_read_some(asio::buffer(buf),
                                   [self = shared_from_this()](auto ec, size_t n) {
                                       // The client closing its end also arrives here as an error,
                                       // so this is the normal end of a session.
                                       if (ec) return;
                                       // async_write calls back only after all n bytes are written
                                       // or an error occurs. The next read starts after that, so
                                       // buf is never read into and written from at once.
                                       asio::async_write(self->socket, asio::buffer(self->buf, n),
                                                         [self](auto ec2, size_t) {
                                                             if (!ec2) self->read();
                                                         });
                                   });
        }
        asio::local::stream_protocol::socket socket;
        char buf[65536];
    };
    void accept() {
        acceptor_.async_accept([this](auto ec, asio::local::stream_protocol::socket s) {
            if (!ec) std::make_shared<Session>(std::move(s))->read();
            // Accepting again after an error too keeps the server going and gives the context work
            // to wait for.
            accept();
        });
    }
    // Declared before the acceptor, which is built on it and must be destroyed first.
    asio::io_context io_;
    asio::local::stream_protocol::acceptor acceptor_;
    std::thread thread_;
};

// A blocking echo server: one thread accepts, one thread per connection echoes.
class BlockingEcho {
  public:
    explicit BlockingEcho(const std::string& path) {
        ::unlink(path.c_str());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The zeroed struct and the size less one keep the path terminated; a longer path would be
        // cut off.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 128) != 0)
            std::fprintf(stderr, "blocking echo: cannot listen\n");
        acceptor_ = std::thread([this] {
            for (;;) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                // This is also how the thread ends when the destructor shuts the listening socket
                // down.
                if (c < 0) return;
                // The thread holds its own copy of the descriptor and touches no member, so it may
                // outlive the server object. It ends when the client closes and read returns 0.
                std::thread([c] {
                    char buf[65536];
                    for (;;) {
                        const ssize_t n = ::read(c, buf, sizeof buf);
                        if (n <= 0) break;
                        // A write may take only part of the data, so the rest is sent from where
                        // it stopped.
                        for (ssize_t done = 0; done < n;) {
                            const ssize_t w = ::write(c, buf + done, static_cast<size_t>(n - done));
                            if (w <= 0) break;
                            done += w;
                        }
                    }
                    ::close(c);
                }).detach();
            }
        });
    }
    // The shutdown wakes the thread blocked in accept4, which then gets an error and returns. On
    // Linux, closing the descriptor alone would leave it blocked and join() would never finish.
    ~BlockingEcho() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        acceptor_.join();
    }

  private:
    int fd_ = -1;
    std::thread acceptor_;
};

// Round trips per second over `connections` connections to the phone's socket `path`,
// each doing `per_connection`.
double round_trips(const phone::Root& root, const std::string& path, int connections,
                   int per_connection) {
    const std::string ping = R"({"name":"ping_pong","id":7,"data":{"what":3}})";
    std::vector<std::unique_ptr<updater_test::Client>> clients;
    // The connections are opened before the clock starts, so only the exchanges and the starting
    // and joining of the threads are timed.
    for (int i = 0; i < connections; ++i)
        clients.push_back(std::make_unique<updater_test::Client>(root.connect(path)));
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    std::atomic<bool> failed{false};
    // Each thread has a client to itself and sends its next ping only after the reply, so a
    // connection has at most one request under way. The captured references stay valid because all
    // threads are joined before the function returns.
    for (auto& c : clients)
        threads.emplace_back([&c, &ping, per_connection, &failed] {
            for (int i = 0; i < per_connection; ++i) {
                // The daemon's reply must match the request byte for byte, just as an echo does,
                // so the same check serves all three servers. No reply at all also differs from
                // ping and counts as a failure.
                if (!c->send(ping) || c->receive() != ping) {
                    failed = true;
                    return;
                }
            }
        });
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (failed) std::fprintf(stderr, "round trip failed on %s\n", path.c_str());
    // For example, 8 connections with 5,000 round trips each in 2 seconds give 20,000 per second.
    return connections * per_connection / seconds;
}

// Encodes one payload of `size` bytes untimed, then appends the frame piece by piece and tries to
// decode after each piece, as a socket reader would. Nearly all tries see an incomplete frame, so
// work repeated on each try would show as a rising time per byte for larger frames.
double decode_seconds(size_t size) {
    updater::codec::FrameCodec codec;
    std::string frame;
    codec.encode(std::string(size, 'x'), frame);
    const auto start = Clock::now();
    updater::codec::ReadBuffer buffer;
    size_t got = 0;
    for (size_t off = 0; off < frame.size(); off += 4096) {
        // The last piece is shorter when the frame's length is not a multiple of 4,096.
        buffer.append(frame.data() + off, std::min<size_t>(4096, frame.size() - off));
        if (auto p = codec.decode(buffer)) got = p->size();
    }
    if (got != size) std::fprintf(stderr, "decode failed\n");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    updater::logging::install(updater::logging::Level::Off);
    phone::Root root({std::filesystem::path(DATA_DIR) / "phone"});
    auto keys = updater_test::default_config();
    keys["base_url"] = "\"http://127.0.0.1:9\"";
    root.write_file(updater_test::kConfigPath, updater_test::config_text(keys));
    // The daemon's log goes to /dev/null so that reading it does not compete with the clients.
    phone::Process daemon(root, {"/bin/sh", "-c",
                                 "exec 2>/dev/null; exec " + phone::program("updater").string() +
                                     " /system/etc/updater.toml"});
    const std::string daemon_path = "/dev/socket/updater";
    // Each successful probe is closed at once, so no idle connection remains during the
    // measurements.
    if (!phone::wait_until([&] {
            const int fd = root.connect(daemon_path);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        })) {
        std::fprintf(stderr, "the daemon did not start\n");
        return 1;
    }
    const std::string asio_path = "/asio-echo.sock";
    const std::string blocking_path = "/blocking-echo.sock";
    // The echo servers run in this process and bind the host paths of sockets inside the phone
    // root, so round_trips reaches them through root.connect just as it reaches the daemon.
    AsioEcho asio_echo(root.host(asio_path).string());
    BlockingEcho blocking_echo(root.host(blocking_path).string());

    // hardware_concurrency may return 0 when the number is unknown; 1 is printed then.
    std::printf(
        "ping_pong round trips per second: the real daemon (%u workers) vs a single-threaded "
        "Asio echo and a blocking thread-per-connection echo\n",
        std::max(1u, std::thread::hardware_concurrency()));
    for (int connections : {1, 8}) {
        // One connection makes 20,000 round trips in a run, eight make 40,000 together.
        const int per = connections == 1 ? 20000 : 5000;
        for (const auto* path : {&daemon_path, &asio_path, &blocking_path})
            round_trips(root, *path, connections, 500);  // warm-up
        std::vector<double> ratios;
        // The three servers are measured one after another within a run, so each ratio compares
        // rates taken close together in time.
        for (int run = 1; run <= 3; ++run) {
            const double d = round_trips(root, daemon_path, connections, per);
            const double a = round_trips(root, asio_path, connections, per);
            const double b = round_trips(root, blocking_path, connections, per);
            ratios.push_back(d / a);
            std::printf(
                "  %d connection%s, run %d: daemon %.0f/s, Asio echo %.0f/s (ratio %.2f), blocking "
                "echo %.0f/s (ratio %.2f)\n",
                connections, connections == 1 ? " " : "s", run, d, a, d / a, b, d / b);
        }
        // With three sorted values the indices 0, 1 and 2 are the minimum, the median and the
        // maximum.
        std::sort(ratios.begin(), ratios.end());
        std::printf(
            "  %d connection%s: ratio to the Asio echo min %.2f median %.2f max %.2f "
            "(target >= 0.50)\n",
            connections, connections == 1 ? " " : "s", ratios[0], ratios[1], ratios[2]);
    }
    std::printf("decoding one frame fed in 4 KiB pieces\n");
    for (size_t mib : {4, 16, 64}) {
        // The shift turns MiB into bytes, so 4 becomes 4,194,304. A time per byte that stays level
        // from 4 to 64 MiB means the decoding cost grows linearly.
        const double s = decode_seconds(mib << 20);
        std::printf("  %3zu MiB: %.4f s (%.2f ns/byte)\n", mib, s, s * 1e9 / double(mib << 20));
    }
    return 0;
}

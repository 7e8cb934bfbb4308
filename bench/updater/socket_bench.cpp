// Prints ping_pong round trips per second of the real daemon (in the phone sandbox) with 1
// and 8 connections next to a bare Asio echo server on the same kind of socket, measured in
// the same run, and the time to decode one large frame fed in 4 KiB pieces.
#include <unistd.h>

#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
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

// A bare echo server: every byte read is written back.
class EchoServer {
  public:
    explicit EchoServer(const std::string& path) : acceptor_(io_) {
        ::unlink(path.c_str());
        acceptor_.open();
        acceptor_.bind(asio::local::stream_protocol::endpoint(path));
        acceptor_.listen(128);
        accept();
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            threads_.emplace_back([this] { io_.run(); });
    }
    ~EchoServer() {
        io_.stop();
        for (auto& t : threads_) t.join();
    }

  private:
    struct Session : std::enable_shared_from_this<Session> {
        explicit Session(asio::local::stream_protocol::socket s) : socket(std::move(s)) {}
        void read() {
            socket.async_read_some(asio::buffer(buf),
                                   [self = shared_from_this()](auto ec, size_t n) {
                                       if (ec) return;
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
        acceptor_.async_accept(asio::make_strand(io_),
                               [this](auto ec, asio::local::stream_protocol::socket s) {
                                   if (!ec) std::make_shared<Session>(std::move(s))->read();
                                   accept();
                               });
    }
    asio::io_context io_;
    asio::local::stream_protocol::acceptor acceptor_;
    std::vector<std::thread> threads_;
};

// Round trips per second over `connections` connections to the phone's socket `path`,
// each doing `per_connection`.
double round_trips(const phone::Root& root, const std::string& path, int connections,
                   int per_connection) {
    const std::string ping = R"({"name":"ping_pong","id":7,"data":{"what":3}})";
    std::vector<std::unique_ptr<updater_test::Client>> clients;
    for (int i = 0; i < connections; ++i)
        clients.push_back(std::make_unique<updater_test::Client>(root.connect(path)));
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    bool failed = false;
    for (auto& c : clients)
        threads.emplace_back([&c, &ping, per_connection, &failed] {
            for (int i = 0; i < per_connection; ++i) {
                if (!c->send(ping) || c->receive() != ping) {
                    failed = true;
                    return;
                }
            }
        });
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (failed) std::fprintf(stderr, "round trip failed on %s\n", path.c_str());
    return connections * per_connection / seconds;
}

double decode_seconds(size_t size) {
    updater::codec::FrameCodec codec;
    std::string frame;
    codec.encode(std::string(size, 'x'), frame);
    const auto start = Clock::now();
    updater::codec::ReadBuffer buffer;
    size_t got = 0;
    for (size_t off = 0; off < frame.size(); off += 4096) {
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
    if (!phone::wait_until([&] {
            const int fd = root.connect(daemon_path);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        })) {
        std::fprintf(stderr, "the daemon did not start\n");
        return 1;
    }
    const std::string echo_path = "/echo.sock";
    EchoServer echo(root.host(echo_path).string());

    std::printf("ping_pong round trips per second (real daemon vs bare Asio echo server)\n");
    for (int connections : {1, 8}) {
        const int per = connections == 1 ? 20000 : 5000;
        round_trips(root, daemon_path, connections, 500);  // warm-up
        round_trips(root, echo_path, connections, 500);
        const double d = round_trips(root, daemon_path, connections, per);
        const double e = round_trips(root, echo_path, connections, per);
        std::printf("  %d connection%s: daemon %.0f/s, echo %.0f/s, ratio %.2f (target >= 0.50)\n",
                    connections, connections == 1 ? " " : "s", d, e, d / e);
    }
    std::printf("decoding one frame fed in 4 KiB pieces\n");
    for (size_t mib : {4, 16, 64}) {
        const double s = decode_seconds(mib << 20);
        std::printf("  %3zu MiB: %.4f s (%.2f ns/byte)\n", mib, s, s * 1e9 / double(mib << 20));
    }
    return 0;
}

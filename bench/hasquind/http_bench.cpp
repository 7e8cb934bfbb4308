// Requests per second of hasquind with 1 and 8 concurrent clients, each request on its own
// connection, next to the least a fork-per-connection server does (hasquind_fork_server)
// measured in the same run on the same phone sandbox.
//
//   hasquind_http_bench [REQUESTS_PER_CLIENT]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "phone/sandbox.hpp"

namespace {

const std::string kRequest =
    "GET /?cmd= HTTP/1.1\r\nHost: phone\r\nUser-Agent: vurna-bench\r\n\r\n";

bool one_request(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) ==
                  static_cast<ssize_t>(kRequest.size());
    std::string response;
    char buf[4096];
    for (ssize_t n; ok && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        response.append(buf, static_cast<size_t>(n));
    if (fd >= 0) ::close(fd);
    return ok && response.starts_with("HTTP/1.1 200 OK\r\n") &&
           response.ends_with("{\"msg\":\"please input cmd param\"}");
}

// Requests per second; every client thread works in the server's network.
double rate(phone::Process& server, uint16_t port, int clients, int per_client) {
    std::atomic<int> failed{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            if (!server.join_net()) {
                failed += per_client;
                return;
            }
            for (int i = 0; i < per_client; ++i)
                if (!one_request(port)) ++failed;
        });
    for (auto& t : threads) t.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (failed > 0) std::fprintf(stderr, "%d requests to port %u failed\n", failed.load(), port);
    return clients * per_client / took.count();
}

}  // namespace

int main(int argc, char** argv) {
    const int per_client = argc > 1 ? std::atoi(argv[1]) : 3000;
    setenv("PHONE_QUIET", "1", 1);
    phone::Root root;
    root.set_property("persist.sys.hasquind.enable", "enable");
    root.set_property("persist.sys.isfirstboot", "false");
    phone::Options isolated;
    isolated.isolated_net = true;
    // hasquind logs every step: on the phone to the log daemon, here nowhere, so that the
    // log stand-in's file writes are not counted as hasquind's work.
    phone::Process hasquind(
        root,
        {"/bin/sh", "-c",
         "exec " + phone::program("hasquind").string() + " 2>/dev/null >/dev/null"},
        isolated);
    phone::Process floor(root, {phone::program("hasquind_fork_server").string(), "1381"}, isolated);
    const auto listening = [](phone::Process& p, uint16_t port) {
        return phone::wait_until([&] {
            const int fd = p.connect_tcp(port);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        });
    };
    if (!listening(hasquind, 1380) || !listening(floor, 1381)) {
        std::fprintf(stderr, "servers did not start\n");
        return 1;
    }
    // Rounds alternate between the two servers so that both meet the same machine load;
    // each prints its best round and the median of its rounds. Rounds are short (200
    // requests per client) and many, since the machine's speed swings from second to
    // second.
    constexpr int kRounds = 15;
    for (const int clients : {1, 8}) {
        rate(hasquind, 1380, clients, per_client / 10);  // warm-up
        std::vector<double> h, f;
        for (int round = 0; round < kRounds; ++round) {
            h.push_back(rate(hasquind, 1380, clients, per_client / kRounds));
            f.push_back(rate(floor, 1381, clients, per_client / kRounds));
        }
        std::sort(h.begin(), h.end());
        std::sort(f.begin(), f.end());
        std::printf(
            "%d client%s: hasquind best %.0f median %.0f req/s, fork-per-connection "
            "floor best %.0f median %.0f req/s, ratio best %.2f median %.2f\n",
            clients, clients == 1 ? "" : "s", h.back(), h[kRounds / 2], f.back(), f[kRounds / 2],
            h.back() / f.back(), h[kRounds / 2] / f[kRounds / 2]);
    }
    return 0;
}

// Writes to a modem channel that refuses part of a write: what went out is not sent again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "diag/eng_serial.h"

namespace {

// A non-blocking stream socket stands for a channel whose writes fail while it is full:
// every write fills what room there is and the next one fails until the reader catches up.
TEST(ModemWrite, GoesOnFromWhereAFailedWriteStopped) {
    // Shared with the writer, which may outlive a failed test (it never gives up).
    struct channel {
        unique_fd writer, reader;
        std::vector<uint8_t> data = std::vector<uint8_t>(256 * 1024);
        std::atomic<bool> done{false};
    };
    auto c = std::make_shared<channel>();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    c->writer.reset(sv[0]);
    c->reader.reset(sv[1]);
    int small = 4096;
    setsockopt(c->writer.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ASSERT_EQ(fcntl(c->writer.get(), F_SETFL, O_NONBLOCK), 0);
    for (size_t i = 0; i < c->data.size(); ++i) c->data[i] = static_cast<uint8_t>(i * 7 + i / 251);

    std::thread t([c] {
        eng_modem_write(c->writer.get(), c->data.data(), c->data.size());
        c->done = true;
    });
    std::vector<uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    uint8_t buf[65536];
    // Until the writer is done and everything it wrote is read, or more came than it had.
    while (got.size() <= c->data.size() && std::chrono::steady_clock::now() < deadline) {
        const bool finished = c->done;
        pollfd p{c->reader.get(), POLLIN, 0};
        if (::poll(&p, 1, finished ? 0 : 100) <= 0) {
            if (finished) break;
            continue;
        }
        const ssize_t n = ::read(c->reader.get(), buf, sizeof buf);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    if (c->done)
        t.join();
    else
        t.detach();
    ASSERT_EQ(got.size(), c->data.size());
    EXPECT_TRUE(got == c->data);
}

}  // namespace

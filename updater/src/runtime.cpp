#include "runtime.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <optional>
#include <thread>

namespace updater::runtime {

namespace asio = boost::asio;

struct Runtime::Loop {
    explicit Loop(std::atomic<unsigned>& seats) : connections(seats) {}

    // Run by one thread: what the loop queues for itself wakes no other thread.
    asio::io_context io{1};
    // Keeps the loop running while it has no connection, until the server's worker ends
    // (none on the server's own loop: dropping the last work of a loop stops it for good).
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> idle;
    std::atomic<unsigned>& connections;
    // Whether the loop's reactor is up (from the server task only).
    bool started = false;

    // Brings the reactor up: its descriptors (an epoll set, a wake-up event and a timer) are
    // taken only once the loop gets its first connection. False when the process is out of
    // descriptors: the loop then takes no connection yet.
    bool start() {
        if (started) return true;
        // Making the reactor without descriptors would throw: check that two can be had.
        const int spare[] = {::eventfd(0, EFD_CLOEXEC), ::eventfd(0, EFD_CLOEXEC)};
        const bool free = spare[0] >= 0 && spare[1] >= 0;
        for (const int fd : spare)
            if (fd >= 0) ::close(fd);
        if (!free) return false;
        try {
            // Any timer or socket brings the loop's reactor up; it stays up.
            asio::steady_timer probe(io);
        } catch (const std::exception&) {
            return false;  // another thread took the descriptors meanwhile
        }
        started = true;
        return true;
    }
};

Runtime::Runtime(unsigned workers)
    : seats_(std::make_unique<std::atomic<unsigned>[]>(std::max(1u, workers))) {
    for (unsigned i = 0; i < std::max(1u, workers); ++i) {
        loops_.push_back(std::make_unique<Loop>(seats_[i]));
        if (i > 0) loops_.back()->idle.emplace(loops_.back()->io.get_executor());
    }
    // The server's loop comes up with the listening socket.
    loops_.front()->started = true;
}

Runtime::~Runtime() = default;

asio::any_io_executor Runtime::server_executor() const { return loops_.front()->io.get_executor(); }

client_listener::ConnectionPlace Runtime::place_connection() {
    // The workers that take connections; they are brought up in order, as needed.
    const size_t first = loops_.size() > 1 ? 1 : 0;
    Loop* best = nullptr;
    size_t next = first;
    for (; next < loops_.size() && loops_[next]->started; ++next)
        if (!best || loops_[next]->connections.load() < best->connections.load())
            best = loops_[next].get();
    if ((!best || best->connections.load() > 0) && next < loops_.size() && loops_[next]->start())
        best = loops_[next].get();
    // Out of descriptors before any worker was up: the server's own loop, always up.
    if (!best) best = loops_.front().get();
    return {best->io.get_executor(), client_listener::Seat(best->connections)};
}

void Runtime::run() {
    std::vector<std::thread> threads;
    for (size_t i = 1; i < loops_.size(); ++i)
        threads.emplace_back([&loop = *loops_[i]] { loop.io.run(); });
    loops_.front()->io.run();
    for (size_t i = 1; i < loops_.size(); ++i) loops_[i]->idle.reset();
    for (auto& t : threads) t.join();
}

}  // namespace updater::runtime

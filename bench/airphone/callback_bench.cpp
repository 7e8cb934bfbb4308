// Call callbacks per second reaching the adapter: the stack stand-in fires the media
// statistics callback of a call (the one a busy call reports most often) on its own thread,
// the library turns each into its event and the adapter here reads and counts them; next to
// the link's own rate for the same events, pushed as finished texts straight into the same
// connection, in the same run. The adapter keeps up both times: a new batch waits while half
// the send queue is not yet read. Run inside a phone root (bench/airphone/run-callbacks).
//
//   airphone_callback_bench [COUNT]    (100000 by default)
#include <lemon/ims_control.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "VowifiConnServer.h"
#include "VowifiServerControler.h"

using namespace zelk_vowifi;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long kBatch = 256;
constexpr int kRounds = 3;
constexpr long kAhead = static_cast<long>(VowifiConnServer::kMaxQueued) / 2;

int connect_adapter() {
    for (int i = 0; i < 500; ++i) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, "/dev/socket/vowifi_server_adapter_local");
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "cannot reach the adapter socket (run inside a phone root)\n");
    std::exit(1);
}

// The adapter: reads until `objects` complete objects came, counting braces; keeps the
// first object's text.
struct Reader {
    std::atomic<long> seen{0};
    std::atomic<bool> ready{false};
    std::string first;
    std::thread thread;

    void start(long objects) {
        seen = 0;
        ready = false;
        thread = std::thread([this, objects] {
            const int fd = connect_adapter();
            ready = true;
            std::vector<char> buf(65536);
            long count = 0;
            int depth = 0;
            std::string object;
            while (count < objects) {
                const ssize_t n = ::read(fd, buf.data(), buf.size());
                if (n <= 0) break;
                for (ssize_t i = 0; i < n; ++i) {
                    const char c = buf[static_cast<size_t>(i)];
                    if (count == 0 && (depth > 0 || c == '{')) object += c;
                    if (c == '{') {
                        ++depth;
                    } else if (c == '}' && depth > 0 && --depth == 0) {
                        if (count == 0) first = object;
                        ++count;
                    }
                }
                seen = count;
            }
            ::close(fd);
        });
    }
};

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Waits until the adapter is at most kAhead objects behind `sent`.
void keep_up(const Reader& reader, long sent) {
    while (sent - reader.seen >= kAhead) std::this_thread::yield();
}

// One adapter connection: `push(sent, n)` hands the library the next n events while the
// adapter reads; the seconds until all `count` came, and the first event's text.
template <class Push>
double session(VowifiConnServer& conn, long count, Push&& push, long& received,
               std::string& first) {
    Reader reader;
    reader.start(count);
    conn.ReConnect();
    while (!reader.ready) std::this_thread::yield();
    const auto t = Clock::now();
    for (long sent = 0; sent < count; sent += kBatch) {
        keep_up(reader, sent);
        push(sent, std::min(kBatch, count - sent));
    }
    reader.thread.join();
    const double s = seconds_since(t);
    received = reader.seen;
    first = reader.first;
    conn.CloseConn();
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 100000;
    if (count < 1) {
        std::fprintf(stderr, "usage: airphone_callback_bench [COUNT]\n");
        return 2;
    }
    VowifiServerControler ctrl;
    ctrl.Start();
    VowifiConnServer conn;
    conn.SetMsgHandler(&ctrl);
    ctrl.SetConnection(&conn);

    // Callbacks: media statistics of call 5 (lost, jitter, round trip; audio), fired in
    // batches on the stack's own thread. The link: the event's text as the adapter got it.
    bool failed = false;
    auto fire = [&](long, long n) {
        const std::string reply =
            ims::control("burst " + std::to_string(n) + " 1 0 42 5 3 20 80 \"\" \"\" 0 0");
        if (reply != "ok" && !failed) {
            std::fprintf(stderr, "the stack refused the burst: %s\n", reply.c_str());
            failed = true;
        }
    };
    std::string text;
    long refused = 0;
    auto push = [&](long, long n) {
        for (long i = 0; i < n; ++i) {
            while (!conn.Send(text)) {
                ++refused;
                std::this_thread::yield();
            }
        }
    };
    // Alternating rounds; the best time of each side counts (the machine is shared).
    double best_callbacks = 0;
    double best_link = 0;
    long received = 0;
    for (int round = 0; round < kRounds && !failed; ++round) {
        std::string first;
        const double c = session(conn, count, fire, received, first);
        if (received != count) break;
        text = first;
        long link_received = 0;
        const double l = session(conn, count, push, link_received, first);
        if (link_received != count) {
            std::fprintf(stderr, "the link lost events: %ld of %ld\n", link_received, count);
            failed = true;
        }
        best_callbacks = round == 0 ? c : std::min(best_callbacks, c);
        best_link = round == 0 ? l : std::min(best_link, l);
    }
    ctrl.SetConnection(nullptr);
    ctrl.Stop();
    if (failed || received != count) {
        std::fprintf(stderr, "events received: %ld of %ld\n", received, count);
        return 1;
    }

    std::printf("call callbacks: %ld fired per run, best of %d rounds, events of %zu bytes\n",
                count, kRounds, text.size());
    std::printf("  callbacks to adapter: %12.0f events/s\n", count / best_callbacks);
    std::printf("  link alone          : %12.0f events/s (same text, %ld pushes refused)\n",
                count / best_link, refused);
    std::printf("  ratio callbacks/link: %.3f\n", best_link / best_callbacks);
    return 0;
}

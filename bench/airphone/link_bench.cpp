// Adapter link throughput: commands cut and parsed per second by the library's read loop, next
// to a bare Unix socket whose reader cuts and parses the same bytes with the same JSON reader;
// and events written per second by its send thread to an adapter that keeps up (the queue is
// never full, so no push is refused), next to a bare socket carrying the same bytes. Both in
// the same run. Run inside a phone root (bench/airphone/run).
#include <json/reader.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VowifiConnServer.h"
#include "VowifiMsgHandler.h"

using namespace zelk_vowifi;
using Clock = std::chrono::steady_clock;

namespace {

// Cuts and parses every object, as the controller does before it routes a command.
class ParsingHandler : public VowifiMsgHandler {
  public:
    ParsingHandler() : reader_(Json::CharReaderBuilder().newCharReader()) {}
    void HandlerMsg() override {
        std::string text;
        while (GetNextCmd(text)) {
            Json::Value v;
            std::string err;
            if (reader_->parse(text.data(), text.data() + text.size(), &v, &err)) ++parsed;
        }
        ClearBuffer();
    }
    long parsed = 0;

  private:
    std::unique_ptr<Json::CharReader> reader_;
};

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

void write_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Reads until `objects` complete objects arrived, counting braces as the adapter does; with a
// reader, each object is also parsed. `progress`, when given, follows the count.
long read_objects(int fd, long objects, Json::CharReader* reader = nullptr,
                  std::atomic<long>* progress = nullptr) {
    std::vector<char> buf(65536);
    std::string object;
    long seen = 0, parsed = 0;
    int depth = 0;
    while (seen < objects) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (depth > 0 || c == '{') object += c;
            if (c == '{') {
                ++depth;
            } else if (c == '}' && depth > 0 && --depth == 0) {
                ++seen;
                if (reader != nullptr) {
                    Json::Value v;
                    std::string err;
                    if (reader->parse(object.data(), object.data() + object.size(), &v, &err))
                        ++parsed;
                }
                object.clear();
            }
        }
        if (progress != nullptr) *progress = seen;
    }
    if (reader != nullptr && parsed != seen)
        std::fprintf(stderr, "bare reader parsed %ld of %ld\n", parsed, seen);
    return seen;
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The same bytes through a plain socket pair: one side writes, the other reads and counts
// (and, with a reader, parses).
double bare(const std::string& bytes, long objects, Json::CharReader* reader = nullptr) {
    int sv[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    const auto t = Clock::now();
    std::thread writer([&] {
        write_all(sv[0], bytes);
        ::shutdown(sv[0], SHUT_WR);
    });
    const long got = read_objects(sv[1], objects, reader);
    writer.join();
    const double s = seconds_since(t);
    ::close(sv[0]);
    ::close(sv[1]);
    if (got != objects)
        std::fprintf(stderr, "bare socket lost objects: %ld of %ld\n", got, objects);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 200000;
    std::string commands;
    std::vector<std::string> events;
    for (long i = 0; i < count; ++i) {
        commands += R"({"groupId":"mtcCallGrp","eventId":)" + std::to_string(i % 60) +
                    R"(,"args":{"arg1":"+491701234567","arg2":1}})";
        events.push_back(R"({"groupId":"mtcCallGrp","eventId":)" + std::to_string(i % 60) +
                         R"(,"eventName":"call_incoming","args":{"session_id":)" +
                         std::to_string(i) + "}}");
    }
    std::string event_bytes;
    for (auto& e : events) event_bytes += e;

    ParsingHandler handler;
    VowifiConnServer conn;
    conn.SetMsgHandler(&handler);
    std::unique_ptr<Json::CharReader> bare_reader(Json::CharReaderBuilder().newCharReader());

    // Commands: the adapter writes them back to back; the read loop cuts and parses.
    const auto library_commands = [&] {
        handler.parsed = 0;
        std::thread adapter([&] {
            int fd = connect_adapter();
            write_all(fd, commands);
            ::close(fd);
        });
        conn.ReConnect();
        const auto t = Clock::now();
        conn.ReadLoop();
        const double s = seconds_since(t);
        adapter.join();
        if (handler.parsed != count)
            std::fprintf(stderr, "commands parsed: %ld of %ld\n", handler.parsed, count);
        return s;
    };

    // Events: pushed from this thread, written by the send thread, read by the adapter.
    long refused = 0;
    const auto library_events = [&] {
        long received = 0;
        std::atomic<long> progress{0};
        std::atomic<bool> ready{false};
        std::thread reader([&] {
            int fd = connect_adapter();
            ready = true;
            received = read_objects(fd, count, nullptr, &progress);
            ::close(fd);
        });
        conn.ReConnect();
        while (!ready) std::this_thread::yield();
        const auto t = Clock::now();
        for (long i = 0; i < count; ++i) {
            // The adapter keeps up: a push waits while half the queue is not yet read (what
            // was read may still be in the queue for a moment, until the write that took it
            // returns).
            while (i - progress >= static_cast<long>(VowifiConnServer::kMaxQueued) / 2)
                std::this_thread::yield();
            while (!conn.Send(events[static_cast<size_t>(i)])) {
                ++refused;
                std::this_thread::yield();
            }
        }
        reader.join();
        const double s = seconds_since(t);
        // No read loop runs to see the adapter go: the next round's ReConnect accepts anew.
        conn.CloseConn();
        if (received != count)
            std::fprintf(stderr, "events received: %ld of %ld\n", received, count);
        return s;
    };

    // Rounds alternate between the library and the bare socket so that both meet the same
    // machine load; each side's best round and the median of its rounds are compared.
    constexpr int kRounds = 5;
    std::vector<double> lib_cmd, bare_cmd, lib_evt, bare_evt;
    for (int round = 0; round < kRounds; ++round) {
        lib_cmd.push_back(library_commands());
        bare_cmd.push_back(bare(commands, count, bare_reader.get()));
    }
    for (int round = 0; round < kRounds; ++round) {
        lib_evt.push_back(library_events());
        bare_evt.push_back(bare(event_bytes, count));
    }
    for (auto* v : {&lib_cmd, &bare_cmd, &lib_evt, &bare_evt}) std::sort(v->begin(), v->end());
    const auto best = [](const std::vector<double>& v) { return v.front(); };
    const auto median = [](const std::vector<double>& v) { return v[v.size() / 2]; };

    std::printf("commands: %ld (%zu bytes), best and median of %d rounds\n", count, commands.size(),
                kRounds);
    std::printf("  library cut+parse : %12.0f %12.0f commands/s\n", count / best(lib_cmd),
                count / median(lib_cmd));
    std::printf("  bare socket+parse : %12.0f %12.0f commands/s (same bytes, same JSON reader)\n",
                count / best(bare_cmd), count / median(bare_cmd));
    std::printf("  ratio library/bare: best %.3f median %.3f\n", best(bare_cmd) / best(lib_cmd),
                median(bare_cmd) / median(lib_cmd));
    std::printf("events: %ld (%zu bytes), best and median of %d rounds\n", count,
                event_bytes.size(), kRounds);
    std::printf("  library send      : %12.0f %12.0f events/s (%ld pushes refused)\n",
                count / best(lib_evt), count / median(lib_evt), refused);
    std::printf("  bare socket       : %12.0f %12.0f events/s (same bytes)\n",
                count / best(bare_evt), count / median(bare_evt));
    std::printf("  ratio library/bare: best %.3f median %.3f\n", best(bare_evt) / best(lib_evt),
                median(bare_evt) / median(lib_evt));
    return 0;
}

// The pseudo-terminal pair and the complete write that the pelto benchmarks share.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pelto_bench {

// A raw pseudo-terminal: the master for the benchmark, the slave (at `path`) for the program.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            throw std::runtime_error("openpt");
        path = ptsname(master);
        slave = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
};

inline void write_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw std::runtime_error("write");
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// The bare relay's loop: reads up to `chunk` bytes from `from` and writes them whole to `to`,
// for ever.
[[noreturn]] inline void pump(int from, int to, size_t chunk) {
    std::vector<char> buf(chunk);
    for (;;) {
        const ssize_t r = ::read(from, buf.data(), buf.size());
        if (r <= 0) continue;
        write_all(to, buf.data(), static_cast<size_t>(r));
    }
}

// What one round of a benchmark measured on one side.
struct Result {
    double mb_per_s;
    double latency_us;
};

// Three alternating rounds of `measure` over the bare relay's channels and the program's; the
// best of each side counts (highest throughput, lowest latency). Returns {bare, program}.
template <class Measure>
std::pair<Result, Result> best_of_rounds(Measure measure, const Pty& bare_pc, const Pty& bare_modem,
                                         const Pty& pc, const Pty& modem) {
    Result bare{0, 1e9}, program{0, 1e9};
    for (int round = 0; round < 3; ++round) {
        const Result b = measure(bare_pc, bare_modem);
        const Result r = measure(pc, modem);
        bare = {std::max(bare.mb_per_s, b.mb_per_s), std::min(bare.latency_us, b.latency_us)};
        program = {std::max(program.mb_per_s, r.mb_per_s),
                   std::min(program.latency_us, r.latency_us)};
    }
    return {bare, program};
}

}  // namespace pelto_bench

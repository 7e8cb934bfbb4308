// The pseudo-terminal pair and the complete write that the pelto benchmarks share.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <stdexcept>
#include <string>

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

}  // namespace pelto_bench

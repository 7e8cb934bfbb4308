// The serial AT bridge through pseudo-terminals: the real bridge threads next to a bare
// two-way read-and-write relay between the same kind of channels, measured in the same run.
// Prints the modem-to-PC throughput and the round trip of one AT line of both and their
// ratio (target: within 1.5x).
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "at/eng_at_bridge.h"
#include "eng_pcclient.h"
#include "pty.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using pelto_bench::Pty;
using pelto_bench::Result;
using pelto_bench::write_all;

// Reads until the bytes read end with `tail` or `n` bytes came.
void read_until(int fd, size_t n, const std::string& tail = "") {
    std::vector<char> buf(65536);
    std::string last;
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, buf.data(), buf.size());
        if (r <= 0) {
            if (r < 0 && errno == EINTR) continue;
            throw std::runtime_error("read");
        }
        got += static_cast<size_t>(r);
        if (!tail.empty()) {
            last.append(buf.data(), static_cast<size_t>(r));
            if (last.size() > 64) last.erase(0, last.size() - 64);
            if (last.size() >= tail.size() &&
                last.compare(last.size() - tail.size(), tail.size(), tail) == 0)
                return;
        }
    }
}

Result measure(const Pty& pc, const Pty& modem) {
    constexpr size_t kBytes = 8 << 20;
    const std::string data(kBytes, 'x');
    const auto t0 = Clock::now();
    std::thread sender([&] { write_all(modem.master, data.data(), data.size()); });
    read_until(pc.master, kBytes);
    sender.join();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();

    constexpr int kLines = 300;
    std::thread responder([&] {
        std::vector<char> buf(256);
        for (int i = 0; i < kLines; ++i) {
            read_until(modem.master, 1 << 20, "\r");
            write_all(modem.master, "OK\r\n", 4);
        }
    });
    std::vector<double> lat;
    for (int i = 0; i < kLines; ++i) {
        const auto s = Clock::now();
        write_all(pc.master, "AT\r", 3);
        read_until(pc.master, 1 << 20, "OK\r\n");
        lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s).count());
    }
    responder.join();
    std::sort(lat.begin(), lat.end());
    return {kBytes / secs / 1e6, lat[lat.size() / 2]};
}

// The floor: each direction one read-and-write loop, the PC end echoing as the bridge's does.
void bare_relay(const Pty* pc, const Pty* modem) {
    const int pc_fd = ::open(pc->path.c_str(), O_RDWR | O_NOCTTY);
    const int modem_fd = ::open(modem->path.c_str(), O_RDWR | O_NOCTTY);
    termios t;
    tcgetattr(pc_fd, &t);
    t.c_lflag |= ECHO;
    tcsetattr(pc_fd, TCSANOW, &t);
    std::thread(pelto_bench::pump, pc_fd, modem_fd, 2048).detach();
    std::thread(pelto_bench::pump, modem_fd, pc_fd, 2048).detach();
}

}  // namespace

int main() {
    static eng_dev_info dev{};
    dev.type = CONNECT_USB;
    g_dev_info = &dev;
    Pty pc1, modem1, pc2, modem2;
    eng_strlcpy(dev.host_int.dev_at, pc1.path.c_str(), ENG_DEV_PATH_LEN);
    eng_strlcpy(dev.modem_int.at_chan, modem1.path.c_str(), ENG_DEV_PATH_LEN);
    if (eng_at_pcmodem(&dev) != 0) return 1;
    bare_relay(&pc2, &modem2);

    const auto [bare, bridge] = pelto_bench::best_of_rounds(measure, pc2, modem2, pc1, modem1);
    std::printf("modem-to-PC throughput MB/s: pelto %.1f, bare relay %.1f, ratio bare/pelto %.2f\n",
                bridge.mb_per_s, bare.mb_per_s, bare.mb_per_s / bridge.mb_per_s);
    std::printf(
        "median round trip of one AT line, us: pelto %.1f, bare relay %.1f, ratio pelto/bare "
        "%.2f\n",
        bridge.latency_us, bare.latency_us, bridge.latency_us / bare.latency_us);
    std::fflush(stdout);
    _exit(0);
}

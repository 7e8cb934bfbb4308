// PC-to-modem relay through pseudo-terminals: the real PC-to-modem thread next to a bare
// read-and-write loop between the same kind of channels, measured in the same run.
// Prints throughput and one-frame latency of both and their ratio (target: within 1.5x).
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "diag/eng_diag_frame.h"
#include "diag/eng_vdiag.h"
#include "eng_pcclient.h"
#include "pty.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using pelto_bench::Pty;
using pelto_bench::Result;
using pelto_bench::write_all;

// Drains `fd` until `n` bytes came.
void read_n(int fd, size_t n) {
    std::vector<uint8_t> buf(65536);
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, buf.data(), buf.size());
        if (r <= 0) {
            if (r < 0 && errno == EINTR) continue;
            throw std::runtime_error("read");
        }
        got += static_cast<size_t>(r);
    }
}

// A modem-bound frame of `data` bytes.
std::vector<uint8_t> modem_frame(size_t data, uint32_t seq) {
    std::vector<uint8_t> msg(DIAG_HEAD_LEN + data);
    eng_diag_head_put(msg.data(), {seq, static_cast<uint16_t>(msg.size()), 0x99, 1});
    for (size_t i = 0; i < data; ++i) msg[DIAG_HEAD_LEN + i] = static_cast<uint8_t>('a' + i % 26);
    std::vector<uint8_t> f(static_cast<size_t>(eng_diag_frame_cap(static_cast<int>(msg.size()))));
    f.resize(static_cast<size_t>(
        eng_diag_build_frame(f.data(), msg.data(), static_cast<int>(msg.size()))));
    return f;
}

// Sends frames into `pc` and takes them out of `modem`.
Result measure(const Pty& pc, const Pty& modem) {
    // Warm-up and latency: one small frame at a time.
    const auto small = modem_frame(32, 1);
    std::vector<double> lat;
    for (int i = 0; i < 2000; ++i) {
        const auto t0 = Clock::now();
        write_all(pc.master, small.data(), small.size());
        read_n(modem.master, small.size());
        lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(lat.begin(), lat.end());
    const auto big = modem_frame(2000, 2);
    const size_t frames = 20000;
    std::thread reader([&] { read_n(modem.master, frames * big.size()); });
    const auto t0 = Clock::now();
    for (size_t i = 0; i < frames; ++i) write_all(pc.master, big.data(), big.size());
    reader.join();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return {static_cast<double>(frames * big.size()) / s / 1e6, lat[lat.size() / 2]};
}

void bare_relay(const Pty* in, const Pty* out) {
    int rfd = ::open(in->path.c_str(), O_RDONLY | O_NOCTTY);
    int wfd = ::open(out->path.c_str(), O_WRONLY | O_NOCTTY);
    pelto_bench::pump(rfd, wfd, 8192);
}

}  // namespace

int main() {
    static eng_dev_info dev{};
    dev.type = CONNECT_USB;
    g_dev_info = &dev;
    Pty pc1, modem1, pc2, modem2;
    eng_strlcpy(dev.host_int.dev_diag, pc1.path.c_str(), ENG_DEV_PATH_LEN);
    eng_strlcpy(dev.modem_int.diag_chan, modem1.path.c_str(), ENG_DEV_PATH_LEN);
    std::thread(eng_vdiag_wthread, &dev).detach();
    std::thread(bare_relay, &pc2, &modem2).detach();

    const auto [bare, relay] = pelto_bench::best_of_rounds(measure, pc2, modem2, pc1, modem1);
    std::printf("throughput MB/s: pelto %.1f, bare relay %.1f, ratio bare/pelto %.2f\n",
                relay.mb_per_s, bare.mb_per_s, bare.mb_per_s / relay.mb_per_s);
    std::printf(
        "median latency of a 42-byte frame, us: pelto %.1f, bare relay %.1f, ratio pelto/bare "
        "%.2f\n",
        relay.latency_us, bare.latency_us, relay.latency_us / bare.latency_us);
    std::fflush(stdout);
    _exit(0);
}

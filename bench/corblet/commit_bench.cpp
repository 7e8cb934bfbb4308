// Commit latency: the time from a tail packet on the NV channel to its reply, which covers
// writing both copies of the image with their syncs, next to a bare loop that writes and
// syncs two files of the same size in the same folder, measured in the same run.
// Prints both and their ratio (target: within 1.3x) for a 256 KB and a 4 MB image.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "harness.hpp"

namespace {

using namespace corblet_test;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The modem's end of the NV channel, held by the benchmark itself: one write per packet.
struct Channel {
    int master = -1, slave = -1;
    explicit Channel(const fs::path& link) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            throw std::runtime_error("openpt");
        const char* pts = ptsname(master);
        slave = ::open(pts, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        fs::remove(link);
        fs::create_symlink(pts, link);
    }
    ~Channel() {
        ::close(slave);
        ::close(master);
    }
    // Sends a packet and waits for its 36-byte reply; answers the reply.
    Bytes exchange(const Bytes& p) const {
        if (::write(master, p.data(), p.size()) != static_cast<ssize_t>(p.size()))
            throw std::runtime_error("channel write");
        Bytes got;
        char buf[64];
        while (got.size() < 36) {
            pollfd pfd{master, POLLIN, 0};
            if (::poll(&pfd, 1, 20000) <= 0) throw std::runtime_error("no reply");
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
};

void write_synced(const fs::path& path, const Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0 || ::write(fd, bytes.data(), 512) != 512 ||
        ::write(fd, bytes.data() + 512, bytes.size() - 512) !=
            static_cast<ssize_t>(bytes.size() - 512) ||
        ::fsync(fd) != 0 || ::close(fd) != 0)
        throw std::runtime_error("baseline write");
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void run(uint32_t size, int rounds) {
    phone::Root root;
    NvLayout layout;
    layout.run_size = size;
    prepare_root(root, layout);
    const Bytes fix = pattern(layout.fix_size, 1);
    Bytes run = pattern(size, 2);
    for (bool backup : {false, true}) {
        root.write_file(copy_path(kFixId, backup), image_file(fix));
        root.write_file(copy_path(kRunId, backup), image_file(run));
    }
    Channel channel(root.host("/dev/nv_w"));
    phone::Process corblet(root, {phone::program("corblet").string()});
    if (!corblet.wait_line(": channel open", phone::Duration(60000)))
        throw std::runtime_error("corblet did not start");

    const fs::path folder = root.host("/dev/block/by-name");
    std::vector<double> commit_ms, bare_ms;
    for (int i = 0; i < rounds; ++i) {
        const uint32_t group = 100 + i;
        const Bytes d = pattern(kSector, static_cast<uint8_t>(i));
        if (channel.exchange(
                packet(group, 0, head(0, kRunId) + body(1, 0, 1) + d.substr(0, 100))) !=
            reply(group, 0, 1))
            throw std::runtime_error("body not taken");
        const auto t0 = Clock::now();
        const Bytes r = channel.exchange(packet(group, 1, d.substr(100) + tail(2)));
        const auto t1 = Clock::now();
        if (r != reply(group, 1, 1)) throw std::runtime_error("commit failed");
        commit_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());

        run.replace(0, kSector, d);
        const Bytes file = image_file(run);
        const auto b0 = Clock::now();
        write_synced(folder / "bare2", file);
        write_synced(folder / "bare1", file);
        const auto b1 = Clock::now();
        bare_ms.push_back(std::chrono::duration<double, std::milli>(b1 - b0).count());
    }
    const double c = median(commit_ms), b = median(bare_ms);
    std::printf(
        "%5u KB image: tail to reply median %8.3f ms (min %8.3f), bare write+sync of two "
        "files median %8.3f ms (min %8.3f), ratio %.2f\n",
        size / 1024, c, *std::min_element(commit_ms.begin(), commit_ms.end()), b,
        *std::min_element(bare_ms.begin(), bare_ms.end()), c / b);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("PHONE_QUIET", "1", 0);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
    run(256 * 1024, rounds);
    run(4 * 1024 * 1024, rounds);
}

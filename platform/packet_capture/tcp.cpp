// Stand-in for the packet capture program: appends its argument vector (one argument per
// tab) as a line to /data/misc/tcp.args, writes a capture file header to the file after
// -w, and runs until a signal ends it, which it records as "signal N".
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t got = 0;
void on_signal(int sig) { got = sig; }

void append(const std::string& line) {
    const int fd = ::open("/data/misc/tcp.args", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::string line;
    const char* out = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) line += '\t';
        line += argv[i];
        if (std::strcmp(argv[i], "-w") == 0 && i + 1 < argc) out = argv[i + 1];
    }
    append(line + "\n");
    if (out != nullptr) {
        // The classic capture file header: magic, version 2.4, snap length, link type 113.
        const uint32_t header[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 262144, 113};
        const int fd = ::open(out, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            [[maybe_unused]] ssize_t n = ::write(fd, header, sizeof header);
            ::close(fd);
        }
    }
    while (got == 0) ::pause();
    append("signal " + std::to_string(got) + "\n");
    return 0;
}

#include "quessa.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

namespace {

constexpr auto kAnswerTime = std::chrono::seconds(5);
constexpr size_t kMaxAnswer = 65536;

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The length of the answer up to and including the end of its first complete line (ended
// by CR or LF) that holds "OK" or "ERROR"; 0 while there is none.
size_t finished(std::string_view answer) {
    size_t start = 0;
    for (size_t i = 0; i < answer.size(); ++i) {
        if (answer[i] != '\r' && answer[i] != '\n') continue;
        const std::string_view line = answer.substr(start, i - start);
        if (line.find("OK") != std::string_view::npos ||
            line.find("ERROR") != std::string_view::npos) {
            if (answer[i] == '\r' && i + 1 < answer.size() && answer[i + 1] == '\n') ++i;
            return i + 1;
        }
        start = i + 1;
    }
    return 0;
}

void exchange(int sim, std::string_view command, std::string& answer) {
    const std::string channel = "/dev/quessa" + std::to_string(sim);
    Fd ch{::open(channel.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)};
    if (ch.fd < 0) return;
    // One exchange at a time per channel, whichever process asks.
    while (::flock(ch.fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    ::tcflush(ch.fd, TCIFLUSH);  // an answer nobody waited for is not this one
    std::string line(command);
    if (line.empty() || line.back() != '\r') line += '\r';
    if (!write_all(ch.fd, line)) return;
    const auto end = std::chrono::steady_clock::now() + kAnswerTime;
    char buf[1024];
    for (;;) {
        if (const size_t end_of_answer = finished(answer); end_of_answer > 0) {
            answer.resize(end_of_answer);  // what follows belongs to no command of ours
            return;
        }
        if (answer.size() >= kMaxAnswer) return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd p{ch.fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        const ssize_t n = ::read(ch.fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        answer.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

extern "C" const char* sendCmd(int sim, const char* command) {
    thread_local std::string answer;
    answer.clear();
    if (sim >= 0 && command != nullptr) exchange(sim, command, answer);
    return answer.c_str();
}

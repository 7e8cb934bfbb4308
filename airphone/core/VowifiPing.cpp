/*
 * Checks numeric addresses and runs an external program, returning what it writes to its standard
 * output. The output comes through a pipe that is read until the program closes it, the time runs
 * out or enough bytes have arrived. In the last two cases the program is killed.
 */
#include "VowifiPing.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace zelk_vowifi {

// Host names fail, as inet_pton takes only numeric forms. The buffer has the IPv6 size, which also
// holds an IPv4 address.
bool isAddressOf(int family, const std::string& text) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(family, text.c_str(), buf) == 1;
}

std::string runTool(const char* tool, std::vector<std::string> args, int waitMs, size_t maxOutput,
                    bool& started, std::string& error) {
    started = false;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return {};
    }
    std::vector<char*> argv;
    // The pointers lead into args, which must stay unchanged until the spawn. Nothing adds the
    // program's name, so args must begin with it.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, tool, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawn returns its error number, so errno is not used here.
    if (rc != 0) {
        ::close(fds[0]);
        error = std::strerror(rc);
        return {};
    }
    started = true;
    std::string out;
    // A fixed end time keeps interrupted polls and repeated reads from extending the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            error = "no answer in time";
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd pfd{fds[0], POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero means that no write end is open any more, which is why the parent closed its own
        // copy after the spawn.
        if (n <= 0) break;
        // With maxOutput 300, reads of 256 and 100 bytes keep 256 and then 44.
        out.append(buf,
                   static_cast<size_t>(std::min(static_cast<size_t>(n), maxOutput - out.size())));
        if (out.size() >= maxOutput) {
            ::kill(pid, SIGKILL);
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    // Collects the child so that it does not remain a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return out;
}

}  // namespace zelk_vowifi

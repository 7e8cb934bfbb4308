#include "network_utils.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "logging.hpp"
#include "utils.hpp"

extern char** environ;

namespace updater::network_utils {

namespace {
constexpr const char* kTarget = "updater::network_utils";
}

Connectivity classify_routes(std::string_view output) {
    Connectivity result = Connectivity::Other;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = output.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!utils::valid_utf8(line)) continue;
        // Words split at every single space; the third word of "default dev IF" is the
        // interface (for "default via GW dev IF" it is the gateway, which gives Other).
        std::vector<std::string_view> words;
        for (size_t p = 0;;) {
            size_t sp = line.find(' ', p);
            words.push_back(
                line.substr(p, sp == std::string_view::npos ? std::string_view::npos : sp - p));
            if (sp == std::string_view::npos) break;
            p = sp + 1;
        }
        if (words[0] != "default" || words.size() < 3) continue;
        const std::string_view dev = words[2];
        if (dev.starts_with("wlp") || dev.starts_with("wlan"))
            result = Connectivity::Wifi;
        else if (dev.starts_with("rmnet") && result != Connectivity::Wifi)
            result = Connectivity::Cell;
    }
    return result;
}

std::optional<Connectivity> connectivity() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ULOG_ERROR(kTarget) << "Failed to run `ip route list` : " << utils::os_error(errno);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char arg0[] = "ip", arg1[] = "route", arg2[] = "list";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "ip", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        ULOG_ERROR(kTarget) << "Failed to run `ip route list` : " << utils::os_error(rc);
        return std::nullopt;
    }
    std::string output;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return classify_routes(output);
}

std::string debug_text(const std::optional<Connectivity>& c) {
    if (!c) return "None";
    switch (*c) {
        case Connectivity::Wifi:
            return "Some(Wifi)";
        case Connectivity::Cell:
            return "Some(Cell)";
        case Connectivity::Other:
            return "Some(Other)";
    }
    return "None";
}

}  // namespace updater::network_utils

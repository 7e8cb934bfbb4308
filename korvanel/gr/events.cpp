// Input event devices: every "/dev/input/event*" opened read-only, polled together.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "gr/graphics.h"
#include "log.h"

namespace {

pollfd g_fds[kMaxInputDevices];
int g_fd_count = 0;

}  // namespace

int input_devices_open() {
    DIR* dir = opendir("/dev/input");
    if (dir == nullptr) return -1;
    while (dirent* de = readdir(dir)) {
        if (std::strncmp(de->d_name, "event", 5) != 0) continue;
        if (g_fd_count >= kMaxInputDevices) break;
        std::string path = std::string("/dev/input/") + de->d_name;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        g_fds[g_fd_count].fd = fd;
        g_fds[g_fd_count].events = POLLIN;
        ++g_fd_count;
    }
    closedir(dir);
    return 0;
}

void input_devices_close() {
    for (int i = 0; i < g_fd_count; ++i) close(g_fds[i].fd >= 0 ? g_fds[i].fd : -g_fds[i].fd - 1);
    g_fd_count = 0;
}

// Reads one whole event record of this machine's `struct input_event` size.
int input_event_poll(input_event* event, int wait_ms) {
    int ret = poll(g_fds, static_cast<nfds_t>(g_fd_count), wait_ms == 0 ? -1 : wait_ms);
    if (ret <= 0) return -1;
    for (int i = 0; i < g_fd_count; ++i) {
        if ((g_fds[i].revents & POLLIN) == 0) {
            // A device that went away would wake every poll: it is left out from now on.
            if ((g_fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && g_fds[i].fd >= 0) {
                LOGE("%s: input device %d gone\n", __func__, g_fds[i].fd);
                g_fds[i].fd = -g_fds[i].fd - 1;
            }
            continue;
        }
        ssize_t n;
        do {
            n = read(g_fds[i].fd, event, sizeof *event);
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(sizeof *event)) return g_fds[i].fd;
        return -1;
    }
    return -1;
}

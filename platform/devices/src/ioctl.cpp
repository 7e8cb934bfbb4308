// The program's ioctl: requests on described device nodes of the phone root are answered
// here, every other request goes to the host kernel.
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "node_internal.hpp"

namespace {

// The path of an open descriptor, or empty.
std::string node_of(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return {};
    return std::string(path, static_cast<size_t>(n));
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    int handled = 0;
    if (devices::nfc_ioctl(fd, request, arg, &handled)) return handled;
    std::string node = node_of(fd);
    // An input device's reader FIFO stands for its node.
    size_t reader = node.find("/.event");
    if (node.rfind("/dev/input/.event", 0) == 0 && node.find(".r", reader + 7) != std::string::npos)
        node = "/dev/input/" + node.substr(reader + 2, node.find(".r", reader + 7) - reader - 2);
    if (node.rfind("/dev/", 0) == 0 && devices::has_description(node)) {
        int result = 0;
        if (node.rfind("/dev/graphics/fb", 0) == 0 &&
            devices::framebuffer_ioctl(node, fd, request, arg, &result))
            return result;
        if (node.rfind("/dev/input/event", 0) == 0 &&
            devices::evdev_ioctl(node, fd, request, arg, &result))
            return result;
        if (node == "/dev/fm" && devices::fm_ioctl(node, request, arg, &result)) return result;
        if (devices::requests_ioctl(node, request, arg, &result)) return result;
    }
    return static_cast<int>(::syscall(SYS_ioctl, fd, request, arg));
}

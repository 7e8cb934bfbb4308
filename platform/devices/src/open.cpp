// The program's open: an input event device hands every opener its own stream of the
// device's events, as the kernel does, and the NFC controller's node its own controller. The node
// stays a FIFO for the directory scans; each open makes a reader FIFO beside it (".eventN.r..."),
// into which the writing side (phone::InputDevice) copies every event.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>

#include "node_internal.hpp"

namespace {

std::atomic<unsigned> g_readers{0};

bool is_event_node(const char* path) {
    static constexpr char kPrefix[] = "/dev/input/event";
    if (std::strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return false;
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

int open_reader(const char* path) {
    std::string node = path;
    size_t slash = node.rfind('/');
    std::string reader = node.substr(0, slash + 1) + "." + node.substr(slash + 1) + ".r" +
                         std::to_string(::getpid()) + "-" + std::to_string(::time(nullptr)) + "-" +
                         std::to_string(g_readers++);
    if (::mkfifo(reader.c_str(), 0666) != 0) return -1;
    // Read and write: the open never waits for a writer and the reader never sees an end.
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, reader.c_str(), O_RDWR | O_CLOEXEC));
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if ((flags & O_ACCMODE) == O_RDONLY && is_event_node(path)) {
        int fd = open_reader(path);
        if (fd >= 0 && (flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, O_NONBLOCK);
        if (fd >= 0 && (flags & O_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, 0);
        return fd;
    }
    if (devices::is_nfc_node(path)) return devices::nfc_open(path, flags);
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

/*
 * Takes or releases a wake lock by writing its name and a newline to the matching file under
 * /sys/power, returning 0 or -1.
 */
#include <fcntl.h>
#include <hardware_legacy/power.h>
#include <unistd.h>

#include <cstring>

namespace {

int write_name(const char* path, const char* id) {
    // Without O_CREAT, a missing file gives -1.
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t len = std::strlen(id);
    bool ok = ::write(fd, id, len) == static_cast<ssize_t>(len) && ::write(fd, "\n", 1) == 1;
    ::close(fd);
    return ok ? 0 : -1;
}

}  // namespace

extern "C" int acquire_wake_lock(int, const char* id) {
    return write_name("/sys/power/wake_lock", id);
}

extern "C" int release_wake_lock(const char* id) {
    return write_name("/sys/power/wake_unlock", id);
}

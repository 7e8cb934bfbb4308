// Preloaded (LD_PRELOAD) into a program of the phone: a UBI volume update request
// (UBI_IOCVOLUP) is appended to /data/misc/ubi.log as "volup PATH BYTES" and succeeds;
// every other ioctl goes to the C library.
#include <dlfcn.h>
#include <fcntl.h>
#include <mtd/ubi-user.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (request == UBI_IOCVOLUP) {
        char path[4096] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
        if (n < 0) return -1;
        const auto bytes = *static_cast<const int64_t*>(arg);
        const std::string line = "volup " + std::string(path, static_cast<size_t>(n)) + " " +
                                 std::to_string(bytes) + "\n";
        const int log =
            ::open("/data/misc/ubi.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log < 0) return -1;
        const bool ok = ::write(log, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(log);
        return ok ? 0 : -1;
    }
    using Real = int (*)(int, unsigned long, ...);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ioctl"));
    return real(fd, request, arg);
}

// Preloaded into the program under test: stops the process (SIGSTOP) at one point of its
// file writes, so that a test can kill it exactly there. STOP_POINT names the point:
//   create:N  before the Nth open that may create a file
//   write:N   before the Nth write to a regular file
//   fsync:N   after the Nth fsync
// Only files under the folder STOP_UNDER count. Before stopping, the point's name is
// written to the file STOP_MARK.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using open_fn = int (*)(const char*, int, ...);
using write_fn = ssize_t (*)(int, const void*, size_t);
using fsync_fn = int (*)(int);

std::atomic<int> g_counts[3];

bool under(const char* path) {
    const char* folder = std::getenv("STOP_UNDER");
    return folder == nullptr || std::strncmp(path, folder, std::strlen(folder)) == 0;
}

bool fd_under(int fd) {
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n < 0) return false;
    path[n] = '\0';
    return under(path);
}

bool matches(int kind, const char* name) {
    const char* point = std::getenv("STOP_POINT");
    if (point == nullptr) return false;
    const size_t len = std::strlen(name);
    if (std::strncmp(point, name, len) != 0 || point[len] != ':') return false;
    return g_counts[kind].fetch_add(1) + 1 == std::atoi(point + len + 1);
}

void stop_here() {
    if (const char* mark = std::getenv("STOP_MARK")) {
        static const open_fn open_real = real<open_fn>("open");
        static const write_fn write_real = real<write_fn>("write");
        const int fd = open_real(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const char* point = std::getenv("STOP_POINT");
            if (point != nullptr) write_real(fd, point, std::strlen(point));
            ::close(fd);
        }
    }
    ::raise(SIGSTOP);
}

int do_open(const char* fn, const char* path, int flags, va_list ap) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) mode = static_cast<mode_t>(va_arg(ap, int));
    if ((flags & O_CREAT) && under(path) && matches(0, "create")) stop_here();
    static const open_fn open_real = real<open_fn>(fn);
    return open_real(path, flags, mode);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int fd = do_open("open", path, flags, ap);
    va_end(ap);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int fd = do_open("open64", path, flags, ap);
    va_end(ap);
    return fd;
}

ssize_t write(int fd, const void* buf, size_t n) {
    static const write_fn write_real = real<write_fn>("write");
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fd_under(fd) && matches(1, "write"))
        stop_here();
    return write_real(fd, buf, n);
}

int fsync(int fd) {
    static const fsync_fn fsync_real = real<fsync_fn>("fsync");
    const bool counted = fd_under(fd);
    const int r = fsync_real(fd);
    if (counted && matches(2, "fsync")) stop_here();
    return r;
}
}

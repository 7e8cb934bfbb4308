// Stand-in for the free space the kernel reports. While the file /dev/__statfs__/avail_kb
// of the phone root exists, statfs and statvfs answer that many kilobytes as available
// (and free) on every file system; otherwise the real answer stands. Each call reads the
// file again, so a test changes the free space of a running program by replacing it.
// Every question is appended to /dev/__statfs__/asked (one path a line).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kAvail = "/dev/__statfs__/avail_kb";
constexpr const char* kAsked = "/dev/__statfs__/asked";

// The set value in kilobytes, or -1 when none is set.
long long set_avail_kb() {
    const int fd = ::open(kAvail, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[32] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return -1;
    return std::strtoll(buf, nullptr, 10);
}

void note(const char* path) {
    const int fd = ::open(kAsked, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    const size_t len = std::strlen(path);
    char line[4097];
    const size_t n = len < sizeof line - 1 ? len : sizeof line - 1;
    std::memcpy(line, path, n);
    line[n] = '\n';
    [[maybe_unused]] ssize_t w = ::write(fd, line, n + 1);
    ::close(fd);
}

template <typename T>
void apply(T* st, long long kb) {
    const unsigned long long bsize = st->f_bsize > 0 ? st->f_bsize : 4096;
    const unsigned long long blocks = static_cast<unsigned long long>(kb) * 1024 / bsize;
    st->f_bavail = blocks;
    st->f_bfree = blocks;
    if (st->f_blocks < blocks) st->f_blocks = blocks;
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Asks the real function, notes the question and applies the set value.
template <typename T>
int answer(const char* name, const char* path, T* st) {
    static auto real = next<int (*)(const char*, T*)>(name);
    const int rc = real(path, st);
    note(path);
    const long long kb = set_avail_kb();
    if (rc == 0 && kb >= 0) apply(st, kb);
    return rc;
}

}  // namespace

extern "C" {

int statfs(const char* path, struct statfs* st) { return answer("statfs", path, st); }
int statfs64(const char* path, struct statfs64* st) { return answer("statfs64", path, st); }
int statvfs(const char* path, struct statvfs* st) { return answer("statvfs", path, st); }

}  // extern "C"

// The fault-injection seam (see include/faults/faults.hpp): write, fsync, fdatasync and the
// renames, passed on to the next definition (libc, or a sanitizer's interceptor) unless a
// fault is asked for. Only paths that contain PHONE_FAULTS_WATCH are looked at.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Settings {
    std::string watch;   // PHONE_FAULTS_WATCH
    std::string record;  // PHONE_FAULTS_RECORD: the file that the calls are appended to
    std::string fail;    // PHONE_FAULTS_FAIL: "call:ERRNO,..." (write, fsync, rename)
    std::string appear;  // PHONE_FAULTS_APPEAR: content of a file made at a rename's target
};

const Settings& settings() {
    static const Settings s = [] {
        Settings out;
        auto get = [](const char* name) {
            const char* v = std::getenv(name);
            return std::string(v ? v : "");
        };
        out.watch = get("PHONE_FAULTS_WATCH");
        out.record = get("PHONE_FAULTS_RECORD");
        out.fail = get("PHONE_FAULTS_FAIL");
        out.appear = get("PHONE_FAULTS_APPEAR");
        return out;
    }();
    return s;
}

bool watched(const std::string& path) {
    const auto& w = settings().watch;
    return !w.empty() && path.find(w) != std::string::npos;
}

std::string fd_path(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[4096];
    const long n = ::syscall(SYS_readlink, link, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Appends one line to the record (straight to the kernel, past every interposed write).
void record(const std::string& line) {
    const auto& file = settings().record;
    if (file.empty()) return;
    const int saved = errno;
    const long fd = ::syscall(SYS_openat, AT_FDCWD, file.c_str(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const std::string text = line + "\n";
        ::syscall(SYS_write, fd, text.data(), text.size());
        ::syscall(SYS_close, fd);
    }
    errno = saved;
}

// The error number asked for `call`, or 0.
int fault(const char* call) {
    const std::string& list = settings().fail;
    const std::string prefix = std::string(call) + ":";
    for (size_t start = 0; start < list.size();) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(start, end - start);
        start = end + 1;
        if (!item.starts_with(prefix)) continue;
        const std::string name = item.substr(prefix.size());
        if (name == "ENOSPC") return ENOSPC;
        if (name == "EIO") return EIO;
        if (name == "EFBIG") return EFBIG;
        if (name == "EDQUOT") return EDQUOT;
        return std::atoi(name.c_str());
    }
    return 0;
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Makes the rename's target exist first when asked (a file made meanwhile by another).
void appear_at(const char* to) {
    const auto& content = settings().appear;
    if (content.empty()) return;
    const long fd =
        ::syscall(SYS_openat, AT_FDCWD, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ::syscall(SYS_write, fd, content.data(), content.size());
    ::syscall(SYS_close, fd);
    record(std::string("appear ") + to);
}

// The checks of one call on a watched path: recorded, and failed when asked.
bool refused(const char* call, const std::string& what) {
    const int err = fault(call);
    record(std::string(call) + " " + what + (err ? " failed" : ""));
    if (err == 0) return false;
    errno = err;
    return true;
}

int sync_call(const char* call, int fd, int (*real)(int)) {
    const std::string path = fd_path(fd);
    if (watched(path) && refused(call, path)) return -1;
    return real(fd);
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (!settings().watch.empty()) {
        const std::string path = fd_path(fd);
        if (watched(path) && refused("write", path)) return -1;
    }
    return real(fd, data, size);
}

int fsync(int fd) {
    static auto real = next<int (*)(int)>("fsync");
    return sync_call("fsync", fd, real);
}

int fdatasync(int fd) {
    static auto real = next<int (*)(int)>("fdatasync");
    return sync_call("fsync", fd, real);
}

int rename(const char* from, const char* to) {
    static auto real = next<int (*)(const char*, const char*)>("rename");
    if (watched(to)) {
        appear_at(to);
        if (refused("rename", std::string(from) + " " + to)) return -1;
    }
    return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    if (watched(to)) {
        appear_at(to);
        if (refused("rename", std::string(from) + " " + to)) return -1;
    }
    return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    if (watched(to)) {
        appear_at(to);
        const std::string what =
            std::string(from) + " " + to + ((flags & RENAME_NOREPLACE) ? " noreplace" : "");
        if (refused("rename", what)) return -1;
    }
    return real(from_dir, from, to_dir, to, flags);
}

}  // extern "C"

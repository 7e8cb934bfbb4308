// The fault-injection seam (see include/faults/faults.hpp): write, fsync, fdatasync and the
// renames, send, sendmsg and poll, passed on to the next definition (libc, or a sanitizer's
// interceptor) unless a fault is asked for. Only paths that contain PHONE_FAULTS_WATCH are
// looked at, and only sockets whose own address contains PHONE_FAULTS_SOCKET.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Settings {
    std::string watch;     // PHONE_FAULTS_WATCH
    std::string record;    // PHONE_FAULTS_RECORD: the file that the calls are appended to
    std::string fail;      // PHONE_FAULTS_FAIL: "call:ERRNO,..." (write, fsync, rename)
    std::string appear;    // PHONE_FAULTS_APPEAR: content of a file made at a rename's target
    std::string hold;      // PHONE_FAULTS_HOLD: the text of the write that is held
    long hold_ms = 0;      // PHONE_FAULTS_HOLD_MS
    std::string socket;    // PHONE_FAULTS_SOCKET: the text of the sockets whose sends are cut
    long send_limit = -1;  // PHONE_FAULTS_SEND_LIMIT: the bytes they take in all
    std::string resume;    // PHONE_FAULTS_RESUME: once this file exists, sends pass again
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
        out.hold = get("PHONE_FAULTS_HOLD");
        out.hold_ms = std::atol(get("PHONE_FAULTS_HOLD_MS").c_str());
        out.socket = get("PHONE_FAULTS_SOCKET");
        const std::string limit = get("PHONE_FAULTS_SEND_LIMIT");
        if (!limit.empty()) out.send_limit = std::atol(limit.c_str());
        out.resume = get("PHONE_FAULTS_RESUME");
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

// The first write that carries the held text waits before it goes out; its thread stands
// still at that point of the program while the others go on.
void hold_if_asked(const void* data, size_t size) {
    const auto& text = settings().hold;
    if (text.empty() || size < text.size() ||
        ::memmem(data, size, text.data(), text.size()) == nullptr)
        return;
    static std::atomic<bool> held{false};
    if (held.exchange(true)) return;
    record("hold " + text);
    timespec left{settings().hold_ms / 1000, (settings().hold_ms % 1000) * 1000000};
    while (::syscall(SYS_nanosleep, &left, &left) != 0 && errno == EINTR) {
    }
    record("release " + text);
}

bool limited_socket(int fd) {
    const auto& text = settings().socket;
    if (text.empty() || settings().send_limit < 0) return false;
    sockaddr_un addr{};
    socklen_t len = sizeof addr;
    if (::syscall(SYS_getsockname, fd, &addr, &len) != 0 || addr.sun_family != AF_UNIX)
        return false;
    const size_t path_len = len > offsetof(sockaddr_un, sun_path)
                                ? strnlen(addr.sun_path, len - offsetof(sockaddr_un, sun_path))
                                : 0;
    return std::string(addr.sun_path, path_len).find(text) != std::string::npos;
}

std::atomic<long> s_sent{0};
std::atomic<bool> s_resumed{false};

// Whether the cut sockets take nothing more: their peer has stopped reading, for longer
// than any wait of the program, until the resume file appears.
bool stalled() {
    if (s_resumed.load()) return false;
    const auto& resume = settings().resume;
    if (!resume.empty() && ::syscall(SYS_faccessat, AT_FDCWD, resume.c_str(), F_OK) == 0) {
        s_resumed = true;
        record("resume");
        return false;
    }
    return s_sent.load() >= settings().send_limit;
}

// A cut socket that takes nothing more refuses the write as a full one does (recorded the
// first time).
bool refuse_stalled() {
    if (!stalled()) return false;
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) record("stall " + settings().socket);
    errno = EAGAIN;
    return true;
}

}  // namespace

extern "C" {

ssize_t send(int fd, const void* data, size_t size, int flags) {
    static auto real = next<ssize_t (*)(int, const void*, size_t, int)>("send");
    if (!limited_socket(fd) || s_resumed.load()) return real(fd, data, size, flags);
    if (refuse_stalled()) return -1;
    // Resumed just now, or some room left before the limit.
    const long room = settings().send_limit - s_sent.load();
    if (!s_resumed.load() && static_cast<long>(size) > room) size = static_cast<size_t>(room);
    const ssize_t n = real(fd, data, size, flags);
    if (n > 0) s_sent += n;
    return n;
}

ssize_t sendmsg(int fd, const msghdr* msg, int flags) {
    static auto real = next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
    if (msg == nullptr || !limited_socket(fd) || s_resumed.load()) return real(fd, msg, flags);
    if (refuse_stalled()) return -1;
    // The parts cut to the room left before the limit, as send cuts its one part.
    auto room = static_cast<size_t>(settings().send_limit - s_sent.load());
    std::vector<iovec> parts;
    for (size_t i = 0; i < msg->msg_iovlen && room > 0; ++i) {
        iovec part = msg->msg_iov[i];
        part.iov_len = std::min(part.iov_len, room);
        room -= part.iov_len;
        parts.push_back(part);
    }
    msghdr cut = *msg;
    cut.msg_iov = parts.data();
    cut.msg_iovlen = parts.size();
    const ssize_t n = real(fd, s_resumed.load() ? msg : &cut, flags);
    if (n > 0) s_sent += n;
    return n;
}

int poll(pollfd* fds, nfds_t n, int timeout) {
    static auto real = next<int (*)(pollfd*, nfds_t, int)>("poll");
    // A wait for room on a cut socket runs out at once.
    if (n == 1 && fds[0].events == POLLOUT && timeout != 0 && limited_socket(fds[0].fd) &&
        stalled()) {
        fds[0].revents = 0;
        return 0;
    }
    return real(fds, n, timeout);
}

ssize_t write(int fd, const void* data, size_t size) {
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    hold_if_asked(data, size);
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

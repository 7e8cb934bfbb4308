// The kernel uevent socket as Unix datagram sockets: each listener binds a socket of its
// own in one directory, and a broadcast sends to each of them.
#include <cutils/uevent.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A path that does not fit with its NUL is refused, since a shortened one would name another
// socket.
bool fill_address(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.size() + 1 > sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

extern "C" {

int uevent_open_socket(int buf_sz, bool passcred) {
    ::mkdir(UEVENT_SOCKET_DIR, 0755);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf_sz, sizeof buf_sz);
    int on = passcred ? 1 : 0;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    // Several sandboxes may share pid numbers: a name from mkstemp is unique in the folder.
    std::string path = std::string(UEVENT_SOCKET_DIR) + "/l.XXXXXX";
    // mkstemp creates a regular file to find a free name. That file has to go before bind, which
    // creates the socket file itself and fails if the name exists.
    int tmp = ::mkstemp(path.data());
    if (tmp < 0) {
        ::close(fd);
        return -1;
    }
    ::close(tmp);
    ::unlink(path.c_str());
    sockaddr_un addr;
    // Passing the full structure size works because the path is NUL-terminated and the rest is
    // zero.
    if (!fill_address(path, &addr) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Returns the datagram's size and the sender's uid. `*uid` is written only once data has arrived:
// an error or an empty datagram returns earlier and leaves it untouched.
ssize_t uevent_kernel_multicast_uid_recv(int socket, void* buffer, size_t length, uid_t* uid) {
    iovec iov{buffer, length};
    // The kernel writes a cmsghdr at the start of this buffer, hence the alignment.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(socket, &msg, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return n;
    *uid = static_cast<uid_t>(-1);
    int passcred = 0;
    socklen_t optlen = sizeof passcred;
    ::getsockopt(socket, SOL_SOCKET, SO_PASSCRED, &passcred, &optlen);
    // Without SO_PASSCRED there are no credentials to check, so the data is accepted and the uid
    // stays at -1.
    if (!passcred) return n;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    if (c == nullptr || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS) {
        errno = EIO;
        return -1;
    }
    ucred cred;
    std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
    *uid = cred.uid;
    // Only root and the receiver's own user are accepted. On refusal the uid is still reported,
    // though the buffer already holds the message, so callers must go by the return value.
    if (cred.uid != 0 && cred.uid != ::getuid()) {
        errno = EIO;
        return -1;
    }
    return n;
}

ssize_t uevent_kernel_multicast_recv(int socket, void* buffer, size_t length) {
    uid_t uid;
    return uevent_kernel_multicast_uid_recv(socket, buffer, length, &uid);
}

// Returns how many listeners took the whole message. A missing directory means nobody has opened a
// socket yet, which counts as 0 and not as an error.
int uevent_broadcast(const char* dir, const void* message, size_t length) {
    DIR* d = ::opendir(dir);
    if (d == nullptr) return 0;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int reached = 0;
    // A failed socket call skips the loop, so the directory is still closed below.
    while (fd >= 0) {
        dirent* e = ::readdir(d);
        if (e == nullptr) break;
        if (e->d_name[0] == '.') continue;
        sockaddr_un addr;
        if (!fill_address(std::string(dir) + "/" + e->d_name, &addr)) continue;
        // The file of a listener that has closed stays in the directory; sending to it fails, and
        // the loop moves on without counting it.
        if (::sendto(fd, message, length, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) ==
            static_cast<ssize_t>(length))
            ++reached;
    }
    if (fd >= 0) ::close(fd);
    ::closedir(d);
    return reached;
}

}  // extern "C"

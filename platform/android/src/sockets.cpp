// Local sockets in the three Android namespaces: the reserved one lives in /dev/socket,
// the abstract one is Linux's own, and file-system names are used as given.
#include <cutils/sockets.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

// Fills `addr` for `name`; returns the address length or -1 when the name does not fit.
int make_address(const char* name, int namespace_id, sockaddr_un* addr) {
    // Zeroing first leaves no stack bytes in the parts of the address that a short name does not
    // fill.
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_LOCAL;
    const size_t len = std::strlen(name);
    switch (namespace_id) {
        // A leading NUL marks an abstract name, and the kernel takes every byte within the length
        // as part of it. The length must therefore stop at the last character: "ab" counts 3 bytes
        // of sun_path, and a trailing zero would make it a different name.
        case ANDROID_SOCKET_NAMESPACE_ABSTRACT: {
            if (len + 1 > sizeof addr->sun_path) return -1;
            addr->sun_path[0] = '\0';
            std::memcpy(addr->sun_path + 1, name, len);
            return static_cast<int>(offsetof(sockaddr_un, sun_path) + 1 + len);
        }
        case ANDROID_SOCKET_NAMESPACE_RESERVED: {
            // The prefix counts towards the size limit, so a reserved name must be shorter than a
            // file-system one.
            const std::string path = std::string(ANDROID_RESERVED_SOCKET_PREFIX) + name;
            if (path.size() + 1 > sizeof addr->sun_path) return -1;
            std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
            return static_cast<int>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
        }
        case ANDROID_SOCKET_NAMESPACE_FILESYSTEM: {
            if (len + 1 > sizeof addr->sun_path) return -1;
            std::memcpy(addr->sun_path, name, len + 1);
            return static_cast<int>(offsetof(sockaddr_un, sun_path) + len + 1);
        }
        default:
            return -1;
    }
}

}  // namespace

extern "C" {

int socket_local_server(const char* name, int namespace_id, int type) {
    sockaddr_un addr;
    const int alen = make_address(name, namespace_id, &addr);
    if (alen < 0) return -1;
    int fd = ::socket(AF_LOCAL, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A socket file left by an earlier server would make bind fail with EADDRINUSE. Abstract names
    // have no file to remove.
    if (namespace_id != ANDROID_SOCKET_NAMESPACE_ABSTRACT) ::unlink(addr.sun_path);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), static_cast<socklen_t>(alen)) != 0) {
        ::close(fd);
        return -1;
    }
    // Datagram sockets have no connections to accept and listen would fail on them, so they are
    // ready once bound.
    if ((type == SOCK_STREAM || type == SOCK_SEQPACKET) && ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Builds its address with the same helper as the server, so equal names and namespaces meet. With
// no server bound there, connect fails and the result is -1.
int socket_local_client(const char* name, int namespace_id, int type) {
    sockaddr_un addr;
    const int alen = make_address(name, namespace_id, &addr);
    if (alen < 0) return -1;
    int fd = ::socket(AF_LOCAL, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), static_cast<socklen_t>(alen)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // extern "C"

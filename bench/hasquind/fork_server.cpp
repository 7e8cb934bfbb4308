// The floor for hasquind's benchmark: the least a fork-per-connection HTTP server does.
// One read of the request, one fixed response, the child exits.
//
//   hasquind_fork_server PORT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    signal(SIGCHLD, SIG_IGN);  // children reaped by the kernel
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4096) != 0) {
        std::perror("listen");
        return 1;
    }
    std::fprintf(stderr, "listening\n");
    static const char response[] =
        "HTTP/1.1 200 OK\r\nContent-Length: 32\r\nContent-Type: application/json\r\n"
        "Connection: close\r\n\r\n{\"msg\":\"please input cmd param\"}";
    for (;;) {
        const int c = accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        if (fork() == 0) {
            close(fd);
            char buf[4096];
            if (recv(c, buf, sizeof buf, 0) > 0) send(c, response, sizeof response - 1, 0);
            close(c);
            _exit(0);
        }
        close(c);
    }
}

// Stand-in for the modem control daemon's notification socket "control_modem" (abstract
// namespace): every client that connects gets TEXT, once the optional file exists, in
// the given number of pieces written 50 ms apart.
//   modem-control [--wait-file PATH] [--pieces N] TEXT
#include <cutils/sockets.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    std::string wait_file;
    int pieces = 1;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--wait-file") == 0 && i + 1 < argc)
            wait_file = argv[++i];
        else if (std::strcmp(argv[i], "--pieces") == 0 && i + 1 < argc)
            pieces = std::atoi(argv[++i]);
        else
            break;
    }
    if (i >= argc || pieces < 1) {
        std::fprintf(stderr, "usage: modem-control [--wait-file PATH] [--pieces N] TEXT\n");
        return 2;
    }
    const std::string text = argv[i];
    int server =
        socket_local_server("control_modem", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    if (server < 0) {
        std::perror("modem-control: control_modem");
        return 1;
    }
    std::fprintf(stderr, "modem-control: listening\n");
    for (;;) {
        int client = accept(server, nullptr, nullptr);
        if (client < 0) continue;
        std::thread([client, text, pieces, wait_file] {
            while (!wait_file.empty() && access(wait_file.c_str(), F_OK) != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            size_t step = (text.size() + pieces - 1) / pieces;
            for (size_t off = 0; off < text.size(); off += step) {
                if (off > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (send(client, text.data() + off, std::min(step, text.size() - off),
                         MSG_NOSIGNAL) < 0)
                    break;
            }
            std::fprintf(stderr, "modem-control: sent\n");
            char buf[64];
            while (read(client, buf, sizeof buf) > 0) {
            }
            close(client);
        }).detach();
    }
}

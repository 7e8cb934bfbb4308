// Stand-in for the modem control daemon's notification socket "control_modem" (abstract
// namespace): every client that connects gets TEXT, once the optional file exists, in
// the given number of pieces written 50 ms apart.
//   modem-control [--wait-file PATH] [--pieces N] TEXT
// With --fifo, notifications come when a test sends them: every line written into the
// FIFO PATH goes (without its line end) to each connected client, and the line "!close"
// closes them all. --name serves another daemon's socket (korvud, dorv...). Connections
// are told on standard error as "modem-control: NAME client connected".
//   modem-control [--name NAME] --fifo PATH
#include <cutils/sockets.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sends each line of the FIFO to the clients connected at that moment.
int serve_fifo(const std::string& name, const std::string& fifo) {
    int server = socket_local_server(name.c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    if (server < 0) {
        std::perror(("modem-control: " + name).c_str());
        return 1;
    }
    std::mutex mu;
    std::vector<int> clients;
    std::thread([&] {
        for (;;) {
            int client = accept(server, nullptr, nullptr);
            if (client < 0) continue;
            std::lock_guard lock(mu);
            clients.push_back(client);
            std::fprintf(stderr, "modem-control: %s client connected\n", name.c_str());
        }
    }).detach();
    // Opened for reading and writing, so that the FIFO never reports an end.
    FILE* in = std::fopen(fifo.c_str(), "r+");
    if (in == nullptr) {
        std::perror(("modem-control: " + fifo).c_str());
        return 1;
    }
    std::fprintf(stderr, "modem-control: %s listening\n", name.c_str());
    char line[512];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        std::string text = line;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        std::lock_guard lock(mu);
        for (int c : clients) {
            if (text == "!close")
                close(c);
            else
                send(c, text.data(), text.size(), MSG_NOSIGNAL);
        }
        if (text == "!close") clients.clear();
        std::fprintf(stderr, "modem-control: %s sent %s\n", name.c_str(), text.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string wait_file;
    std::string name = "control_modem";
    std::string fifo;
    int pieces = 1;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--wait-file") == 0 && i + 1 < argc)
            wait_file = argv[++i];
        else if (std::strcmp(argv[i], "--pieces") == 0 && i + 1 < argc)
            pieces = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--name") == 0 && i + 1 < argc)
            name = argv[++i];
        else if (std::strcmp(argv[i], "--fifo") == 0 && i + 1 < argc)
            fifo = argv[++i];
        else
            break;
    }
    if (!fifo.empty()) return serve_fifo(name, fifo);
    if (i >= argc || pieces < 1) {
        std::fprintf(stderr, "usage: modem-control [--wait-file PATH] [--pieces N] TEXT\n");
        return 2;
    }
    const std::string text = argv[i];
    int server = socket_local_server(name.c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    if (server < 0) {
        std::perror(("modem-control: " + name).c_str());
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

// Exercises the platform layer from inside the phone for the platform tests.
#include <android/log.h>
#include <cutils/android_reboot.h>
#include <cutils/properties.h>
#include <cutils/sockets.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int serve(int ns, const char* name) {
    int fd = socket_local_server(name, ns, SOCK_STREAM);
    if (fd < 0) {
        std::perror("socket_local_server");
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    int c = accept(fd, nullptr, nullptr);
    if (c < 0) return 1;
    char buf[256];
    ssize_t n = read(c, buf, sizeof buf);
    if (n <= 0) return 1;
    std::string reply = "echo:" + std::string(buf, static_cast<size_t>(n));
    if (write(c, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) return 1;
    close(c);
    close(fd);
    return 0;
}

int connect_to(int ns, const char* name, const char* msg) {
    int fd = socket_local_client(name, ns, SOCK_STREAM);
    if (fd < 0) {
        std::perror("socket_local_client");
        return 1;
    }
    if (write(fd, msg, std::strlen(msg)) < 0) return 1;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    if (n <= 0) return 1;
    buf[n] = '\0';
    std::printf("%s\n", buf);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string cmd = argv[1];
    if (cmd == "log" && argc == 5) {
        __android_log_print(std::atoi(argv[2]), argv[3], "%s", argv[4]);
        return 0;
    }
    if (cmd == "buflog" && argc == 6) {
        return __android_log_buf_print(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], "%s",
                                       argv[5]) < 0;
    }
    if (cmd == "reboot" && argc >= 3) {
        const std::string how = argv[2];
        int code = how == "restart"    ? ANDROID_RB_RESTART
                   : how == "poweroff" ? ANDROID_RB_POWEROFF
                                       : ANDROID_RB_RESTART2;
        return android_reboot(code, 0, argc > 3 ? argv[3] : nullptr) != 0;
    }
    if (cmd == "serve" && argc == 4) return serve(std::atoi(argv[2]), argv[3]);
    if (cmd == "connect" && argc == 5) return connect_to(std::atoi(argv[2]), argv[3], argv[4]);
    if (cmd == "hammer" && argc == 5) {
        const int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i)
            if (property_set(argv[2], argv[3]) != 0) return 1;
        std::printf("done\n");
        return 0;
    }
    return 2;
}

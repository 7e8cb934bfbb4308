// Exercises the platform layer from inside the phone for the platform tests.
#include <android/log.h>
#include <cutils/android_reboot.h>
#include <cutils/properties.h>
#include <cutils/sockets.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Serves a single client and a single read, at most 256 bytes, then returns: a client that sends
// "hi" gets "echo:hi". Any failure ends it with 1.
int serve(int ns, const char* name) {
    int fd = socket_local_server(name, ns, SOCK_STREAM);
    if (fd < 0) {
        std::perror("socket_local_server");
        return 1;
    }
    std::printf("listening\n");
    // Standard output is fully buffered when it is a pipe, and accept blocks next. Without the
    // flush, whoever waits for this line before connecting would not see it.
    std::fflush(stdout);
    int c = accept(fd, nullptr, nullptr);
    if (c < 0) return 1;
    char buf[256];
    ssize_t n = read(c, buf, sizeof buf);
    if (n <= 0) return 1;
    // read adds no terminator, so the length is passed along; zero bytes in the message are echoed
    // too.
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
    // One byte is held back for the terminator: a full read of 255 bytes puts it at buf[255].
    ssize_t n = read(fd, buf, sizeof buf - 1);
    if (n <= 0) return 1;
    buf[n] = '\0';
    std::printf("%s\n", buf);
    return 0;
}

// Tries one change to the machine outside; prints "allowed" or "refused ERRNO-NAME".
// Where a try could succeed it changes nothing that matters: the core pattern is written
// back as it is, the sysrq trigger is opened but never written, the clock is set to now.
int try_change(const std::string& what, const char* arg) {
    // Each branch leaves its result here: negative means refused, with errno from the failed call,
    // and 0 or more, including a file descriptor, means allowed.
    int rc = -1;
    if (what == "proc-sys") {
        char value[256] = {};
        int in = open("/proc/sys/kernel/core_pattern", O_RDONLY);
        ssize_t n = in < 0 ? -1 : read(in, value, sizeof value - 1);
        if (in >= 0) close(in);
        int fd = open("/proc/sys/kernel/core_pattern", O_WRONLY);
        rc = fd;
        if (fd >= 0) {
            // With nothing read there is nothing to write back, so the open alone decides the
            // result.
            if (n > 0) rc = static_cast<int>(write(fd, value, static_cast<size_t>(n)));
            close(fd);
        }
    } else if (what == "sysrq") {
        int fd = open("/proc/sysrq-trigger", O_WRONLY);
        rc = fd;
        if (fd >= 0) close(fd);
    } else if (what == "mount") {
        // The result is not checked, as the directory may remain from an earlier try; the mount
        // decides.
        mkdir("/data/local/tmp/mnt", 0755);
        rc = mount("tmpfs", "/data/local/tmp/mnt", "tmpfs", 0, "size=1m");
    } else if (what == "module") {
        // 64 zero bytes hold no ELF header, so no module can load from them. The errno name tells
        // a missing permission (EPERM) from a rejected image (ENOEXEC).
        static const char image[64] = {};
        rc = static_cast<int>(syscall(SYS_init_module, image, sizeof image, ""));
    } else if (what == "hostname") {
        rc = sethostname(arg, std::strlen(arg));
    } else if (what == "time") {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        rc = clock_settime(CLOCK_REALTIME, &now);
    } else if (what == "create") {
        // O_EXCL makes an existing file fail with EEXIST, so "allowed" means that this call
        // created the file.
        int fd = open(arg, O_WRONLY | O_CREAT | O_EXCL, 0644);
        rc = fd;
        if (fd >= 0) close(fd);
    } else {
        return 2;
    }
    if (rc >= 0)
        std::printf("allowed\n");
    else
        std::printf("refused %s\n", strerrorname_np(errno));
    // A refusal also returns 0; the caller must read the printed line to tell the outcomes apart.
    return 0;
}

}  // namespace

// Logs records of many formats, and prints each as the C library formats it, one record a
// line on standard output.
#define LOG_AND_PRINT(...)                                          \
    do {                                                            \
        std::vector<char> text(16384);                              \
        std::snprintf(text.data(), text.size(), __VA_ARGS__);       \
        std::printf("%s\n", text.data());                           \
        __android_log_print(ANDROID_LOG_DEBUG, "FMT", __VA_ARGS__); \
    } while (0)

void log_formats() {
    // volatile has the pointer read at run time, so the compiler cannot treat it as a known null
    // when it checks the formats.
    const char* volatile none = nullptr;
    const std::string wide(5000, 'w');
    LOG_AND_PRINT("plain text, no conversion");
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, and its
    // negation would have a wider type than %d takes.
    LOG_AND_PRINT("id: %u, lost: %u, code: %d, video: %i", 5u, 0u, -2147483647 - 1, 1);
    LOG_AND_PRINT("%ld %lu %lld %llu", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX);
    LOG_AND_PRINT("%zu %zd %td %jd %ju", SIZE_MAX, static_cast<ssize_t>(-3),
                  static_cast<ptrdiff_t>(-4), INTMAX_MIN, UINTMAX_MAX);
    LOG_AND_PRINT("%x %lx %zx %c%c 100%% [%s] [%s]", 0xbeefu, 0xfeedfaceUL, size_t{255}, 'o', 'k',
                  "", "text");
    LOG_AND_PRINT("null: %s.", none);
    // Prints [   42] [ab  ] [abc] [07] [ABC] [-5] [200] [+3] [ 4] [0x10]; the 3 before "abcdef" is
    // the precision that the star takes.
    LOG_AND_PRINT("[%5d] [%-4s] [%.*s] [%02x] [%X] [%hd] [%hhu] [%+d] [% d] [%#x]", 42, "ab", 3,
                  "abcdef", 7u, 0xabcu, static_cast<short>(-5), static_cast<unsigned char>(200), 3,
                  4, 16u);
    LOG_AND_PRINT("%.3f %e %g %p", 3.14159, 1e10, 0.5, static_cast<void*>(nullptr));
    LOG_AND_PRINT("%u then %5u then %s", 1u, 2u, "rest");
    // The length comes after the long text, so a copy cut short also loses its "(5000)".
    LOG_AND_PRINT("wide: %s (%zu)", wide.c_str(), wide.size());
    LOG_AND_PRINT("%s", wide.c_str());
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string cmd = argv[1];
    if (cmd == "logformats") {
        log_formats();
        return 0;
    }
    if (cmd == "log" && argc == 5) {
        // The text goes in as an argument, so a percent sign in it is not taken as a conversion.
        __android_log_print(std::atoi(argv[2]), argv[3], "%s", argv[4]);
        return 0;
    }
    if (cmd == "buflog" && argc == 6) {
        return __android_log_buf_print(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], "%s",
                                       argv[5]) < 0;
    }
    if (cmd == "reboot" && argc >= 3) {
        const std::string how = argv[2];
        // Any word other than these two selects RESTART2, and the optional next argument goes
        // along with it.
        int code = how == "restart"    ? ANDROID_RB_RESTART
                   : how == "poweroff" ? ANDROID_RB_POWEROFF
                                       : ANDROID_RB_RESTART2;
        return android_reboot(code, 0, argc > 3 ? argv[3] : nullptr) != 0;
    }
    if (cmd == "serve" && argc == 4) return serve(std::atoi(argv[2]), argv[3]);
    if (cmd == "connect" && argc == 5) return connect_to(std::atoi(argv[2]), argv[3], argv[4]);
    if (cmd == "try" && argc >= 3) return try_change(argv[2], argc > 3 ? argv[3] : "");
    if (cmd == "hammer" && argc == 5) {
        // The first failed set ends the loop with 1, so "done" means that all of them succeeded; a
        // count of 0 prints it at once.
        const int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i)
            if (property_set(argv[2], argv[3]) != 0) return 1;
        std::printf("done\n");
        return 0;
    }
    // A known command with the wrong number of arguments ends here too.
    return 2;
}

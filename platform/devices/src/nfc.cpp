// The NFC controller's driver node: every opener gets one end of a socket pair whose other
// end a thread of the stand-in serves as the controller would, in bootloader mode and in
// full-power NCI mode, from the node's description (node.hpp); the mode requests come
// through the program's ioctl.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "node_internal.hpp"

namespace devices {

namespace {

constexpr unsigned long kSetMode = 0x40045301;
constexpr unsigned long kBeforeReset1 = 0x40045302;
constexpr unsigned long kBeforeReset2 = 0x40045303;
constexpr int kModeBootloader = 2;
constexpr int kModeNci = 1;

using bytes = std::vector<uint8_t>;

// The state of one opener's controller. The mutex guards it between the serving thread, which
// reads the mode, and the ioctl callers, which change it.
struct controller {
    std::mutex mutex;
    bytes bootloader{0x81, 0x00, 0x0e, 0x00, 0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    bool firmware = false;
    int major = 0, minor = 0, build = 0;
    int mode_error = 0;
    int mode = 0;
    int ready = 0;  // the two requests before a reset, counted in their order
};

std::mutex g_mu;
// The socket's inode is the key because it stays the same for duplicated descriptors. The shared
// pointers keep a controller alive for a thread or request still using it after its entry is
// erased.
std::map<ino_t, std::shared_ptr<controller>> g_open;  // by the opener's socket

// Serving threads and ioctl callers both log, so a lock of its own keeps their lines apart. It is
// taken while a controller's mutex is held; code in here must therefore not lock a controller.
void record(const std::string& line) {
    static std::mutex record_mu;
    std::lock_guard lock(record_mu);
    ::mkdir("/data/misc", 0777);
    ::mkdir("/data/misc/nfc", 0777);
    std::ofstream("/data/misc/nfc/driver", std::ios::app) << line << "\n";
}

std::string hex(const uint8_t* data, size_t length) {
    std::string out;
    char byte[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", data[i]);
        out += byte;
    }
    return out;
}

// Runs once per open, so a controller keeps the values it was opened with. A "bootloader" line
// replaces the default answer entirely.
std::shared_ptr<controller> describe(const std::string& node) {
    auto c = std::make_shared<controller>();
    for (const auto& words : read_description(node)) {
        if (words[0] == "bootloader") {
            c->bootloader.clear();
            for (size_t i = 1; i < words.size(); ++i)
                c->bootloader.push_back(
                    static_cast<uint8_t>(std::strtoul(words[i].c_str(), nullptr, 16)));
        } else if (words[0] == "firmware" && words.size() >= 4) {
            c->firmware = true;
            c->major = std::atoi(words[1].c_str());
            c->minor = std::atoi(words[2].c_str());
            c->build = std::atoi(words[3].c_str());
        } else if (words[0] == "mode_error" && words.size() >= 2) {
            c->mode_error = std::atoi(words[1].c_str());
        }
    }
    return c;
}

// The controller's answer to one command, or nothing.
bytes answer(controller& c, const bytes& command) {
    std::lock_guard lock(c.mutex);
    if (c.mode == kModeBootloader && command == bytes{0x00, 0x01, 0x00, 0x00}) return c.bootloader;
    // NCI commands stay unanswered until the mode is set, both requests have come in order and a
    // firmware is described. An empty result means that nothing is written back.
    if (c.mode != kModeNci || c.ready != 2 || !c.firmware || command.size() < 3) return {};
    if (command[0] == 0x20 && command[1] == 0x00) return {0x40, 0x00, 0x03, 0x00, 0x10, 0x01};
    if (command[0] == 0x20 && command[1] == 0x01) {
        // Three header bytes and a payload of 0x14 (20) make 23. Firmware 1 2 308 gives 0x12,
        // 0x01, 0x34 in bytes 19 to 21: the major number in the high four bits, then the build's
        // high and low bytes.
        bytes init(23, 0);
        init[0] = 0x40;
        init[1] = 0x01;
        init[2] = 0x14;
        init[19] = static_cast<uint8_t>((c.major & 0xf) << 4 | (c.minor & 0xf));
        init[20] = static_cast<uint8_t>(c.build >> 8);
        init[21] = static_cast<uint8_t>(c.build);
        return init;
    }
    return {};
}

// Takes the bytes of each read, at most 300, as one command. It owns fd and closes it at the end,
// after removing the opener's entry.
void serve(int fd, ino_t opener, const std::shared_ptr<controller>& c) {
    for (;;) {
        uint8_t buf[300];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes command(buf, buf + n);
        record("write " + hex(buf, static_cast<size_t>(n)));
        bytes reply = answer(*c, command);
        if (!reply.empty() && ::write(fd, reply.data(), reply.size()) < 0) break;
    }
    record("close");
    {
        std::lock_guard lock(g_mu);
        g_open.erase(opener);
    }
    ::close(fd);
}

}  // namespace

bool is_nfc_node(const char* path) {
    std::string node = path;
    if (node.rfind("/dev/", 0) != 0 || !has_description(node)) return false;
    struct stat st;
    if (::stat(path, &st) != 0) return false;
    auto words = read_description(node);
    return !words.empty() && words[0][0] == "nfc";
}

int nfc_open(const char* path, int flags) {
    int type = SOCK_STREAM | ((flags & O_CLOEXEC) != 0 ? SOCK_CLOEXEC : 0) |
               ((flags & O_NONBLOCK) != 0 ? SOCK_NONBLOCK : 0);
    int pair[2];
    if (::socketpair(AF_UNIX, type, 0, pair) != 0) return -1;
    if (::fcntl(pair[1], F_SETFD, FD_CLOEXEC) != 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return -1;
    }
    struct stat st;
    ::fstat(pair[0], &st);
    auto c = describe(path);
    {
        std::lock_guard lock(g_mu);
        // Registered before the thread starts and the descriptor is returned: the opener's first
        // mode request must find the entry, and the thread's erase must come after it.
        g_open[st.st_ino] = c;
    }
    record("open");
    std::thread(serve, pair[1], st.st_ino, c).detach();
    return pair[0];
}

// Returns false for anything but a socket opened through nfc_open, so the program's ioctl can try
// it on every request first.
bool nfc_ioctl(int fd, unsigned long request, void* arg, int* result) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    std::shared_ptr<controller> c;
    {
        std::lock_guard lock(g_mu);
        auto it = g_open.find(st.st_ino);
        if (it == g_open.end()) return false;
        // The copied pointer lets g_mu go before the controller's mutex is taken; the two are
        // never held together, which rules out a deadlock between them.
        c = it->second;
    }
    int value = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    char line[64];
    std::lock_guard lock(c->mutex);
    *result = 0;
    if (request == kSetMode) {
        if (c->mode_error != 0) {
            std::snprintf(line, sizeof line, "mode %d failed", value);
            record(line);
            // Set after the log line, whose file calls may change errno.
            errno = c->mode_error;
            *result = -1;
            return true;
        }
        std::snprintf(line, sizeof line, "mode %d", value);
        c->mode = value;
        // Each mode change starts the count again, so both requests must be repeated before NCI
        // commands are answered.
        c->ready = 0;
    } else if (request == kBeforeReset1 || request == kBeforeReset2) {
        std::snprintf(line, sizeof line, "request 0x%lx", request);
        // The count moves only in order: 0x40045302 then 0x40045303 reaches 2, while 0x40045303
        // first leaves it at 0. A request out of order still succeeds and is logged.
        if (c->mode == kModeNci && request == kBeforeReset1 && c->ready == 0) c->ready = 1;
        if (c->mode == kModeNci && request == kBeforeReset2 && c->ready == 1) c->ready = 2;
    } else {
        std::snprintf(line, sizeof line, "request 0x%lx refused", request);
        errno = ENOTTY;
        *result = -1;
    }
    record(line);
    return true;
}

}  // namespace devices

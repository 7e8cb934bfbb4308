/*
 * Stands for an input device by a FIFO node and copies each event to the reader FIFOs beside it.
 * The constructor makes the node and holds it open until destruction. No list of readers is kept:
 * send looks through the folder each time, and key is built from four sends.
 */
#include "input/input_device.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "devices/node.hpp"

namespace phone {

InputDevice::InputDevice(const std::filesystem::path& root, const std::string& name)
    : path_(root / "dev" / "input" / name) {
    std::filesystem::create_directories(path_.parent_path());
    // A node that is already there is used again.
    if (::mkfifo(path_.c_str(), 0666) != 0 && errno != EEXIST) {
        throw std::runtime_error("mkfifo " + path_.string() + ": " + std::strerror(errno));
    }
    // Opening for both reading and writing keeps Linux from waiting here for a peer.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("open " + path_.string() + ": " + std::strerror(errno));
}

InputDevice::~InputDevice() {
    if (fd_ >= 0) ::close(fd_);
}

void InputDevice::describe(const std::string& name, const std::vector<std::array<int, 3>>& axes) {
    // An axis {53, 0, 719} becomes the line "abs 53 0 719".
    std::vector<std::string> lines = {"name " + name};
    for (const auto& [code, min, max] : axes)
        lines.push_back("abs " + std::to_string(code) + " " + std::to_string(min) + " " +
                        std::to_string(max));
    write_device_description(path_, lines);
}

bool InputDevice::send(int type, int code, int value) {
    input_event ev{};
    ::gettimeofday(&ev.time, nullptr);
    ev.type = static_cast<__u16>(type);
    ev.code = static_cast<__u16>(code);
    ev.value = value;
    // Every opener of the device has its own reader FIFO beside the node; one gone
    // (its program ended) is removed. One record per write: a FIFO keeps it whole.
    static const bool sigpipe_ignored = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)sigpipe_ignored;
    // For event1 this is ".event1.r", which does not match the readers of event10.
    std::string prefix = "." + path_.filename().string() + ".r";
    bool ok = true;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path_.parent_path(), ec)) {
        if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
        // Without O_NONBLOCK this open would wait for a reader; with it, a FIFO nobody reads fails
        // with ENXIO.
        int fd = ::open(entry.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENXIO) std::filesystem::remove(entry.path(), ec);
            continue;
        }
        // The write stands before "&& ok", so a failure at one reader does not keep the event from
        // the next ones.
        ok = ::write(fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev) && ok;
        ::close(fd);
    }
    return ok;
}

bool InputDevice::key(int code) {
    return send(EV_KEY, code, 1) && send(EV_SYN, SYN_REPORT, 0) && send(EV_KEY, code, 0) &&
           send(EV_SYN, SYN_REPORT, 0);
}

}  // namespace phone

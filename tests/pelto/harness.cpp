/*
 * Gives the pelto tests a terminal for the PC side, a child process for the modem side and
 * builders for the frames they exchange. The PC side is a pseudo-terminal with a non-blocking
 * master end, so transfers there run against deadlines. The modem side is a directory under the
 * phone root, where a channel's .rx file is read and its .tx file is written. A frame is built
 * from the inside out: header and data, then escaping, then the delimiters. Setup that fails
 * throws, while a read that runs out of time returns what it has.
 */
#include "harness.hpp"

#include <cutils/uevent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace pelto_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The slave end stays open here too, so the terminal does not hang up when the program closes its
// own descriptor, and drained() has a descriptor to query.
Pty::Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("openpt");
    path_ = ptsname(master_);
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("open " + path_);
    termios t;
    tcgetattr(slave_, &t);
    // Without raw mode the line discipline would echo input, hold it back until a newline and
    // translate CR and LF, which breaks binary frames.
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() {
    ::close(slave_);
    ::close(master_);
}

void Pty::write(std::string_view bytes) const {
    size_t done = 0;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) throw std::runtime_error("pty write");
        // The limit is checked only after a write that took nothing, so a slow transfer that still
        // moves is not cut off.
        if (std::chrono::steady_clock::now() > end) throw std::runtime_error("pty write stalled");
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
}

// The condition is tested before each wait, so one that holds for no bytes returns at once. A read
// takes whatever is queued, so the result can run past the point where the condition first held.
Bytes Pty::read_until(const std::function<bool(const Bytes&)>& done,
                      phone::Duration deadline) const {
    Bytes out;
    const auto end = std::chrono::steady_clock::now() + deadline;
    char buf[65536];
    while (!done(out)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // Less than a millisecond left rounds to 0 and ends the loop; a negative timeout would
        // make poll wait for ever.
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

Bytes Pty::read(size_t n, phone::Duration deadline) const {
    return read_until([n](const Bytes& b) { return b.size() >= n; }, deadline);
}

// Bytes written to the master queue up on the slave until the program reads them, so the count is
// asked there. A failed query counts as not drained.
bool Pty::drained() const {
    int queued = 0;
    return ::ioctl(slave_, FIONREAD, &queued) == 0 && queued == 0;
}

// Scripts are written before the program starts, and the constructor returns only after its ready
// line, for which it waits up to 10 seconds.
Modem::Modem(const phone::Root& root, const std::vector<Channel>& channels,
             const std::vector<std::pair<std::string, std::string>>& scripts)
    : root_(root) {
    dir_ = root.host("/modem").string();
    fs::create_directories(dir_);
    for (auto& [name, text] : scripts) std::ofstream(dir_ + "/" + name + ".script") << text;
    std::vector<std::string> args{phone::program("modem").string(), "--dir", dir_};
    for (auto& c : channels) {
        args.push_back("--channel");
        args.push_back(c.name + "=" + root.host(c.device).string() + (c.vmin0 ? ",vmin0" : ""));
    }
    // These pointers reach into the strings of args, which must not change from here until the
    // spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copy made by dup2 loses close-on-exec, so the child keeps its standard output while both
    // original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start the modem");
    pid_ = pid;
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + 10s;
    char buf[512];
    while (seen.find("modem: ready") == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::read(out[0], buf, sizeof buf);
        // With the parent's write end closed, a child that exits early gives end of file here
        // instead of using up the 10 seconds.
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (seen.find("modem: ready") == std::string::npos)
        throw std::runtime_error("modem did not start: " + seen);
}

Modem::~Modem() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
}

// A channel file that does not exist yet reads as empty, so this can be polled from the start.
Bytes Modem::received(std::string_view channel) const {
    return root_.read_file("/modem/" + std::string(channel) + ".rx").value_or("");
}

bool Modem::wait_received(std::string_view channel, size_t n, phone::Duration deadline) const {
    return phone::wait_until([&] { return received(channel).size() >= n; }, deadline);
}

void Modem::send(std::string_view channel, std::string_view bytes) const {
    const std::string path = dir_ + "/" + std::string(channel) + ".tx";
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("open " + path);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

Bytes le16(uint16_t v) { return Bytes{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

Bytes le32(uint32_t v) {
    Bytes b;
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}

// Starts from 0 and shifts right, low bit first. The text "123456789" gives 0xBB3D, returned as 3D
// BB, and a run of zero bytes gives 00 00.
Bytes crc_arc(std::string_view bytes) {
    uint16_t crc = 0;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
    }
    return le16(crc);
}

// The length field counts the 8 header bytes and the data before escaping, without delimiters: 3
// data bytes give 11, stored as 0B 00.
Bytes message(uint32_t seq, uint8_t type, uint8_t subtype, std::string_view data) {
    Bytes m = le32(seq) + le16(static_cast<uint16_t>(8 + data.size()));
    m += static_cast<char>(type);
    m += static_cast<char>(subtype);
    m.append(data);
    return m;
}

// 0x7E becomes 7D 5E and 0x7D becomes 7D 5D, so a 0x7E inside a frame can only be a delimiter.
Bytes escape(std::string_view bytes) {
    Bytes out;
    for (char c : bytes) {
        if (c == 0x7E || c == 0x7D) {
            out += static_cast<char>(0x7D);
            out += static_cast<char>(c ^ 0x20);
        } else {
            out += c;
        }
    }
    return out;
}

Bytes frame(std::string_view message) { return "\x7E" + escape(message) + "\x7E"; }

Bytes hex(std::string_view bytes) {
    std::string out;
    char b[4];
    // With a signed char, bytes from 0x80 up would be sign-extended and print as more than two
    // digits.
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

int send_uevent(const phone::Root& root, const std::vector<std::string>& fields) {
    std::string msg;
    for (auto& f : fields) {
        msg += f;
        msg += '\0';
    }
    return uevent_broadcast(root.host(UEVENT_SOCKET_DIR).c_str(), msg.data(), msg.size());
}

// Call this before setting a USB state of your own, because it writes DISCONNECTED over the state
// file.
void prepare_root(const phone::Root& root) {
    fs::create_directories(root.host("/data/local/englog"));
    root.set_property("sys.usb.config", "mass_storage,adb,vser,gser");
    root.set_property("persist.sys.modem.diag", ",gser");
    root.write_file("/sys/devices/soc/soc:ap-ahb/20500000.usb3/maximum_speed", "");
    root.write_file("/sys/class/android_usb/android0/enable", "");
    root.write_file("/sys/class/android_usb/android0/state", "DISCONNECTED");
    root.write_file("/sys/class/power_supply/battery/stop_charge", "");
    root.write_file("/sys/class/backlight/zelk_backlight/brightness", "");
}

}  // namespace pelto_test

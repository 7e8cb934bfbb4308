/*
 * Carries AT traffic between two serial devices with two endless detached threads, one for each
 * direction. eng_at_pcmodem stores the PC path, opens both ends and starts the threads. The PC end
 * may vanish and return: a thread that fails on it calls start_gser, and the shared pointer keeps
 * the old descriptor open for a thread still using it. The modem descriptor is opened once, before
 * the threads start, and is then read by both without the lock.
 */
#include "at/eng_at_bridge.h"

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "diag/eng_dymic.h"
#include "diag/eng_serial.h"
#include "eng_pcclient.h"
#include "eng_util.h"

void eng_at_set_line(int fd) {
    termios t;
    // A descriptor that is not a terminal fails here and is left as it is.
    if (tcgetattr(fd, &t) != 0) return;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // CSIZE is a field of several bits, so it has to be cleared before CS8 is set in it.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN | ECHOCTL);
    t.c_lflag |= ECHO | ECHONL;
    tcsetattr(fd, TCSANOW, &t);
}

namespace {

constexpr size_t kAtRead = 2048;
constexpr int kAnswerCap = 8192;

// The PC descriptor is replaced by whichever thread reopens it; each user holds the one it
// took until it is done with it.
struct at_bridge {
    // Guards pc and pc_path, not the modem descriptor.
    std::mutex mu;
    std::shared_ptr<unique_fd> pc;
    std::string pc_path;
    unique_fd modem;
};
at_bridge s_bridge;

// The pointer is copied under the lock, so another thread cannot release the descriptor between
// the look and the use.
std::shared_ptr<unique_fd> current_pc() {
    std::lock_guard lock(s_bridge.mu);
    return s_bridge.pc;
}

// Opens the PC AT serial read-write with its line set for AT text (echo on).
std::shared_ptr<unique_fd> start_gser() {
    std::lock_guard lock(s_bridge.mu);
    // The old port is let go before the new open. If that open fails, pc stays null, which the
    // threads take as no PC present.
    s_bridge.pc.reset();
    unique_fd fd(::open(s_bridge.pc_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!fd.ok()) {
        ENG_LOG("cannot open vendor serial\n");
        return nullptr;
    }
    eng_at_set_line(fd.get());
    s_bridge.pc = std::make_shared<unique_fd>(std::move(fd));
    return s_bridge.pc;
}

// Handed to the plug-ins as their way to answer. It repeats the text on a reopened port until one
// write takes the whole length, and gives up with -1 once the port cannot be opened.
int at_write_to_pc(char* data, int length) {
    for (std::shared_ptr<unique_fd> pc = current_pc(); pc;) {
        if (::write(pc->get(), data, static_cast<size_t>(length)) == length) return length;
        ENG_LOG("%s: write length error %s\n", __func__, std::strerror(errno));
        sleep_ms(1000);
        pc = start_gser();
    }
    ENG_LOG("%s: write fail : pc_fd < 0 \n", __func__);
    return -1;
}

void eng_readpcat_thread() {
    // One byte more than a read can fill, so the terminating zero fits after a full read of 2048
    // bytes.
    std::vector<char> buf(kAtRead + 1);
    std::vector<char> answer(kAnswerCap);
    for (;;) {
        std::shared_ptr<unique_fd> pc = current_pc();
        // With no PC port, a new open is tried once a second for as long as it takes.
        if (!pc) {
            sleep_ms(1000);
            start_gser();
            continue;
        }
        pollfd p{pc->get(), POLLIN, 0};
        if (::poll(&p, 1, -1) < 0) {
            if (errno != EINTR) sleep_ms(1000);
            continue;
        }
        const ssize_t n = ::read(pc->get(), buf.data(), kAtRead);
        // End of file is handled like an error: the port is reopened after a pause, except when a
        // signal merely interrupted the read.
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            ENG_LOG("%s: read from pc: %s\n", __func__,
                    n == 0 ? "end of file" : std::strerror(errno));
            sleep_ms(1000);
            start_gser();
            continue;
        }
        buf[static_cast<size_t>(n)] = '\0';
        // A result of 1 means that a plug-in dealt with the text; anything else sends it on to the
        // modem.
        if (eng_at_dymic_hdlr(buf.data(), static_cast<int>(n), answer.data(), kAnswerCap,
                              at_write_to_pc) == 1) {
            ENG_LOG("%s eng_at_dymic_hdrl deal success!", __func__);
            continue;
        }
        if (!eng_write_all(s_bridge.modem.get(), reinterpret_cast<const uint8_t*>(buf.data()),
                           static_cast<size_t>(n)))
            ENG_LOG("%s: write to modem failed: %s\n", __func__, std::strerror(errno));
    }
}

void eng_readmodemat_thread() {
    std::vector<uint8_t> buf(kAtRead);
    for (;;) {
        const ssize_t n = eng_read_retry(s_bridge.modem.get(), buf.data(), buf.size());
        if (n <= 0) {
            ENG_LOG("%s: read from modem: %s\n", __func__,
                    n == 0 ? "nothing" : std::strerror(errno));
            sleep_ms(1000);
            continue;
        }
        // The bytes just read are kept while the PC port is reopened and are written again from
        // the start. Nothing more is read from the modem until they are written or dropped.
        for (;;) {
            std::shared_ptr<unique_fd> pc = current_pc();
            if (!pc) {
                sleep_ms(1000);  // no PC: the bytes are dropped
                break;
            }
            if (eng_write_all(pc->get(), buf.data(), static_cast<size_t>(n))) break;
            ENG_LOG("%s: write to pc failed: %s\n", __func__, std::strerror(errno));
            sleep_ms(1000);
            start_gser();
        }
    }
}

// std::thread throws when no thread can be created; catching it here lets the other direction
// still start.
void start(void (*fn)(), const char* failure) {
    try {
        std::thread(fn).detach();
    } catch (const std::system_error&) {
        ENG_LOG("%s", failure);
    }
}

}  // namespace

int eng_at_pcmodem(eng_dev_info* dev) {
    {
        std::lock_guard lock(s_bridge.mu);
        s_bridge.pc_path = dev->host_int.dev_at;
    }
    // A PC port that does not open is no failure, since the reading thread keeps trying; only the
    // modem channel decides the result.
    start_gser();
    s_bridge.modem.reset(::open(dev->modem_int.at_chan, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!s_bridge.modem.ok()) {
        ENG_LOG("%s: open %s fail [%s]\n", __func__, dev->modem_int.at_chan, std::strerror(errno));
        return -1;
    }
    ENG_LOG("%s: pc %s <-> modem %s\n", __func__, dev->host_int.dev_at, dev->modem_int.at_chan);
    start(eng_readpcat_thread, "read pcat thread start error");
    start(eng_readmodemat_thread, "read modemat thread start error");
    return 0;
}

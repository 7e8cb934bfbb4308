/*
 * Opens serial and modem devices, sets line speeds and moves bytes so that interrupted or partial
 * calls lose nothing. PC-side opens and speed changes share one raw-mode helper, while modem
 * channels are opened as they are, with retries. The modem write is built on the general write
 * loop, which reports how far it got so that the caller can resume from that byte.
 */
#include "diag/eng_serial.h"

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "eng_pcclient.h"

namespace {

// Binary frames must pass unchanged, so echo, line editing, signal characters, CR/NL translation
// and software flow control all go off. Only the structure changes here; the caller applies it
// with tcsetattr.
void set_raw(termios* t) {
    t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF | IXANY);
    t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t->c_cflag |= CS8;
    t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
}

}  // namespace

int eng_open_serial(const char* path, int flags) {
    int fd = ::open(path, flags | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (isatty(fd)) {
        termios t;
        if (tcgetattr(fd, &t) == 0) {
            set_raw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
    }
    return fd;
}

int set_raw_data_speed(int fd, int speed) {
    speed_t s;
    switch (speed) {
        case 921600:
            s = B921600;
            break;
        case 460800:
            s = B460800;
            break;
        case 230400:
            s = B230400;
            break;
        case 115200:
            s = B115200;
            break;
        case 38400:
            s = B38400;
            break;
        case 19200:
            s = B19200;
            break;
        case 9600:
            s = B9600;
            break;
        case 4800:
            s = B4800;
            break;
        case 2400:
            s = B2400;
            break;
        case 1200:
            s = B1200;
            break;
        case 300:
            s = B300;
            break;
        default:
            return 0;
    }
    // Drops what is queued in both directions, so bytes from the old speed do not mix with those
    // of the new one.
    tcflush(fd, TCIOFLUSH);
    termios t;
    if (tcgetattr(fd, &t) != 0) {
        ENG_LOG("%s: tcgetattr error:%s\n", __func__, std::strerror(errno));
        return -1;
    }
    set_raw(&t);
    cfsetispeed(&t, s);
    cfsetospeed(&t, s);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        ENG_LOG("%s: tcsetattr error:%s\n", __func__, std::strerror(errno));
        return -1;
    }
    return 0;
}

int restart_gser(unique_fd* fd, const char* path) {
    // The new descriptor is opened before `reset` replaces the old one. After a failed open `*fd`
    // holds no valid descriptor.
    fd->reset(eng_open_serial(path, O_WRONLY));
    if (!fd->ok()) {
        ENG_LOG("%s: reopen %s failed: %s\n", __func__, path, std::strerror(errno));
        return -1;
    }
    return 0;
}

int eng_open_modem_channel(const char* path, int flags, int attempts) {
    for (int i = 0; i < attempts; ++i) {
        int fd = ::open(path, flags | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) return fd;
        // No pause follows the last attempt: 101 attempts sleep 100 times, about 20 s in all.
        if (i + 1 < attempts) sleep_ms(200);
    }
    return -1;
}

ssize_t eng_read_retry(int fd, uint8_t* buf, size_t len) {
    for (;;) {
        ssize_t r = ::read(fd, buf, len);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

bool eng_write_all(int fd, const uint8_t* data, size_t len, size_t* written) {
    size_t done = 0;
    bool ok = true;
    while (done < len) {
        ssize_t w = ::write(fd, data + done, len - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        // A write that returns 0 is treated as a failure below, which keeps the loop from
        // spinning.
        if (w < 0 && errno == EINTR) continue;
        ok = false;
        break;
    }
    if (written) *written = done;
    return ok;
}

void eng_modem_write(int fd, const uint8_t* data, size_t len) {
    size_t done = 0;
    for (;;) {
        size_t n = 0;
        // Resumes at the first unsent byte: if 60 of 100 bytes went out before a failure, the next
        // turn writes 40 from `data + 60`.
        const bool ok = eng_write_all(fd, data + done, len - done, &n);
        done += n;
        if (ok) return;
        ENG_LOG("eng_vdiag no log data write:%d ,%s\n", static_cast<int>(len),
                std::strerror(errno));
        sleep_ms(10);
    }
}

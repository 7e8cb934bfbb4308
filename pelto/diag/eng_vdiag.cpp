#include "diag/eng_vdiag.h"

#include <android/log.h>
#include <cutils/properties.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "diag/eng_diag.h"
#include "diag/eng_diag_frame.h"
#include "diag/eng_dymic.h"
#include "eng_pcclient.h"
#include "steffa/audio_mode.h"

std::atomic<int> g_diag_status{0};
std::atomic<int> g_autotest_running{0};
std::atomic<int> g_modem_assert_debug{0};

namespace {

constexpr int kPcReadChunk = 8192;
constexpr size_t kModemReadBuf = 256 * 1024;
constexpr size_t kCaliFrameBuf = 512 * 1024;
constexpr int kAudioModeBytes = 3360;

std::atomic<int> s_dump_flag{0};
std::atomic<size_t> s_dump_count{0};
eng_dev_info* s_dev_info = nullptr;

// The PC diagnostic channel: one descriptor written by the modem-to-PC thread (the
// modem's stream) and by the dispatcher (answers). One lock keeps each write whole; an
// answer waits, for a short while, until the modem's stream is between two frames.
struct pc_diag_channel {
    std::mutex mu;
    std::condition_variable cv;
    int fd = -1;
    bool mid_frame = false;
};
pc_diag_channel s_pc_diag;

constexpr auto kAnswerWaitForFrameEnd = std::chrono::milliseconds(200);

void sleep_ms(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

// Opens a modem channel, trying every 200 ms.
int open_modem_channel(const char* path, int flags, int attempts) {
    for (int i = 0; i < attempts; ++i) {
        int fd = ::open(path, flags | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (i + 1 < attempts) sleep_ms(200);
    }
    return -1;
}

bool write_all_retry(int fd, const uint8_t* data, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t w = ::write(fd, data + done, len - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

void set_raw(termios* t) {
    t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF | IXANY);
    t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t->c_cflag |= CS8;
    t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
}

// The PC write rule shared by the diagnostic writer and the log writers. `fd` is the
// writer's descriptor, reopened from `path` after hard errors. Returns the bytes written,
// 0 when it gave up.
int pc_write_rule(int* fd, const char* path, const uint8_t* data, int length, bool diag) {
    if (length <= 0) return 0;
    const int connect_type = s_dev_info ? s_dev_info->type : g_dev_info ? g_dev_info->type : 1;
    const int cali = s_dev_info ? s_dev_info->cali : g_dev_info ? g_dev_info->cali : 0;
    int chunk_end = eng_pc_first_write_len(length, connect_type, cali, diag && g_autotest_running);
    int done = 0;
    while (done < length) {
        ssize_t w = ::write(*fd, data + done, static_cast<size_t>(chunk_end - done));
        if (w > 0) {
            done += static_cast<int>(w);
            if (done == chunk_end) chunk_end = length;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EBUSY) {
            sleep_ms(59);
            continue;
        }
        ENG_LOG("%s: write to pc failed: %s\n", __func__, std::strerror(errno));
        bool reopened = false;
        for (int i = 0; i < 101; ++i) {
            sleep(1);
            if (restart_gser(fd, path) == 0) {
                reopened = true;
                break;
            }
        }
        if (!reopened) {
            if (diag) {
                ENG_LOG("eng_vdiag_r: vlog thread stop for gser error !\n");
            } else {
                ENG_LOG("eng_vlog: vlog thread stop for gser error !\n");
                sem_post(&log_sem);
            }
            return 0;
        }
    }
    return done;
}

const char* dev_diag_path() {
    eng_dev_info* d = s_dev_info ? s_dev_info : g_dev_info;
    return d ? d->host_int.dev_diag : "";
}

// Tracks whether a stream of frames stops inside a frame (an odd number of flags).
bool stream_mid_frame(bool mid, const uint8_t* data, size_t len) {
    const uint8_t* p = data;
    const uint8_t* end = data + len;
    while ((p = static_cast<const uint8_t*>(
                std::memchr(p, DIAG_FLAG, static_cast<size_t>(end - p)))) != nullptr) {
        mid = !mid;
        ++p;
    }
    return mid;
}

// The modem's diagnostic stream to the PC: keeps the frame state for the answers.
int relay_modem_stream_to_pc(const uint8_t* data, int length) {
    std::lock_guard lock(s_pc_diag.mu);
    int n = pc_write_rule(&s_pc_diag.fd, dev_diag_path(), data, length, true);
    s_pc_diag.mid_frame =
        n > 0 && stream_mid_frame(s_pc_diag.mid_frame, data, static_cast<size_t>(n));
    s_pc_diag.cv.notify_all();
    return n;
}

// The calibration log file and its folder.
struct cali_log {
    int fd = -1;
    std::vector<uint8_t> frame = std::vector<uint8_t>(kCaliFrameBuf);
    size_t frame_len = 0;
};

int create_log_dir(cali_log* log) {
    const char* root = std::getenv("SECONDARY_STORAGE");
    if (root == nullptr) root = std::getenv("EXTERNAL_STORAGE");
    if (root == nullptr) {
        ENG_LOG("%s:Can't find the external storage environment", __func__);
        return -1;
    }
    char dir[ENG_DEV_PATH_LEN * 2];
    std::snprintf(dir, sizeof dir, "%s/armlog", root);
    if (::mkdir(dir, 0777) != 0 && errno != EEXIST) {
        ENG_LOG("%s: mkdir %s failed: %s\n", __func__, dir, std::strerror(errno));
        return -1;
    }
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char path[ENG_DEV_PATH_LEN * 3];
    std::snprintf(path, sizeof path, "%s/cp0_20%02d-%02d-%02d-%02d-%02d-%02d.log", dir,
                  tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    log->fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (log->fd < 0) {
        ENG_LOG("%s: open %s failed: %s\n", __func__, path, std::strerror(errno));
        return -1;
    }
    return 0;
}

// Splits the calibration log stream into frames and sends them to the PC, all but the
// modem's own log types.
void eng_filter_calibration_log_diag(cali_log* log, const uint8_t* data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        const uint8_t b = data[i];
        if (log->frame_len == 0) {
            if (b == DIAG_FLAG) log->frame[log->frame_len++] = b;
            continue;
        }
        if (b != DIAG_FLAG) {
            if (log->frame_len < kCaliFrameBuf - 1) log->frame[log->frame_len++] = b;
            continue;
        }
        if (log->frame_len == 1) continue;  // a run of flags: the frame starts at the last one
        log->frame[log->frame_len++] = b;
        // Decode a copy of the first bytes to learn the type; the frame goes out as it came.
        uint8_t head[2 * DIAG_HEAD_LEN];
        const size_t inner = log->frame_len - 2;
        const size_t take = inner < sizeof head ? inner : sizeof head;
        std::memcpy(head, log->frame.data() + 1, take);
        const int plain =
            static_cast<int>(take) - eng_diag_decode7d7e(head, static_cast<int>(take));
        bool skip = false;
        if (plain >= static_cast<int>(DIAG_HEAD_LEN)) {
            const uint8_t type = head[6];
            skip = type == 0x98 || type == 0x9D || type == 0xF8;
        }
        if (!skip) relay_modem_stream_to_pc(log->frame.data(), static_cast<int>(log->frame_len));
        log->frame_len = 0;
    }
}

}  // namespace

int eng_pc_first_write_len(int length, int connect_type, int cali, bool autotest) {
    if (length > 0 && length % 64 == 0 && connect_type == CONNECT_USB && (cali || autotest))
        return length - 32;
    return length;
}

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

int restart_gser(int* fd, const char* path) {
    if (*fd > 0) ::close(*fd);
    *fd = eng_open_serial(path, O_WRONLY);
    if (*fd < 0) {
        ENG_LOG("%s: reopen %s failed: %s\n", __func__, path, std::strerror(errno));
        return -1;
    }
    return 0;
}

int eng_get_diag_fd() {
    std::lock_guard lock(s_pc_diag.mu);
    return s_pc_diag.fd;
}

void eng_set_diag_fd(int fd) {
    std::lock_guard lock(s_pc_diag.mu);
    s_pc_diag.fd = fd;
    s_pc_diag.mid_frame = false;
}

int eng_diag_write2pc(const uint8_t* data, int length, int /*fd*/) {
    // The channel's own descriptor is used: it may have been reopened since the caller
    // looked it up.
    std::unique_lock lock(s_pc_diag.mu);
    s_pc_diag.cv.wait_for(lock, kAnswerWaitForFrameEnd, [] { return !s_pc_diag.mid_frame; });
    if (s_pc_diag.fd < 0) return 0;
    return pc_write_rule(&s_pc_diag.fd, dev_diag_path(), data, length, true);
}

int eng_diag_send_msg(const uint8_t* msg, int length) {
    std::vector<uint8_t> frame(static_cast<size_t>(eng_diag_frame_cap(length)));
    const int n = eng_diag_build_frame(frame.data(), msg, length);
    return eng_diag_write2pc(frame.data(), n, eng_get_diag_fd());
}

int eng_diag_send_head(diag_msg_head head, const void* data, size_t n) {
    std::vector<uint8_t> msg(DIAG_HEAD_LEN + n);
    head.len = static_cast<uint16_t>(msg.size());
    eng_diag_head_put(msg.data(), head);
    if (n > 0) std::memcpy(msg.data() + DIAG_HEAD_LEN, data, n);
    return eng_diag_send_msg(msg.data(), static_cast<int>(msg.size()));
}

void eng_dump_count(const uint8_t* data, size_t length) {
    if (!s_dump_flag) return;
    if (length == 12) {
        const uint32_t a = eng_get_le32(data), b = eng_get_le32(data + 4),
                       c = eng_get_le32(data + 8);
        if (c == (a ^ b)) {
            ENG_LOG("%s: memory dump finished, modem length %u, received %zu\n", __func__, b,
                    s_dump_count.load());
            s_dump_flag = 0;
            s_dump_count = 0;
            return;
        }
    }
    s_dump_count += length;
}

void report_nmea_log(const char* text, int n) {
    if (n < 0) return;
    if (n > 2040) n = 2040;
    eng_diag_send_head({0, 0, 0x3A, 5}, text, static_cast<size_t>(n));
}

namespace {

struct vdiag_writer {
    int modem_fd = -1;
    diag_gather gather;
    std::vector<uint8_t> fwd = std::vector<uint8_t>(DIAG_GATHER_MAX);
    std::vector<uint8_t> copy = std::vector<uint8_t>(DIAG_GATHER_MAX + 1);
    std::vector<uint8_t> probe = std::vector<uint8_t>(DIAG_GATHER_MAX);
    std::vector<uint8_t> out;
};

// What one read forwards is collected and written to the modem in one go.
void vdiag_forward(vdiag_writer* w, const uint8_t* data, size_t len) {
    if (g_ap_cali_flag || w->modem_fd < 0 || len == 0) return;
    w->out.insert(w->out.end(), data, data + len);
}

void vdiag_flush(vdiag_writer* w) {
    if (w->out.empty()) return;
    while (!write_all_retry(w->modem_fd, w->out.data(), w->out.size())) {
        ENG_LOG("eng_vdiag no log data write:%d ,%s\n", static_cast<int>(w->out.size()),
                std::strerror(errno));
        sleep_ms(10);
    }
    w->out.clear();
}

// Whether the gathered frame in the copy buffer may be answered on the phone: a plug-in
// may claim any frame, the built-in table only its codes.
bool vdiag_maybe_phones(vdiag_writer* w, size_t len) {
    if (eng_modules_count() > 0 || len < 2) return true;
    std::memcpy(w->probe.data(), w->copy.data() + 1, len - 2);
    const int inner = static_cast<int>(len - 2);
    const int plain = inner - eng_diag_decode7d7e(w->probe.data(), inner);
    return eng_diag_map(w->probe.data(), plain) != -1;
}

void vdiag_handle_read(vdiag_writer* w, const uint8_t* data, int n) {
    if (n == 2 && data[1] == '\n') {
        ENG_LOG("eng_vdiag: start to dump memory");
        s_dump_flag = 1;
        s_dump_count = 0;
    }
    if (g_modem_assert_debug) ENG_LOG("%s: received %d bytes from pc\n", __func__, n);
    while (n > 0) {
        if (g_diag_status == 1) {
            // Raw forwarding of an oversized frame ends with its closing flag.
            const uint8_t* end =
                static_cast<const uint8_t*>(std::memchr(data, DIAG_FLAG, static_cast<size_t>(n)));
            const int take = end ? static_cast<int>(end - data) + 1 : n;
            vdiag_forward(w, data, static_cast<size_t>(take));
            if (end) g_diag_status = 0;
            data += take;
            n -= take;
            continue;
        }
        const bool was_started = w->gather.len > 0;
        int consumed = n;
        if (get_user_diag_buf(&w->gather, data, n, &consumed)) {
            const size_t len = w->gather.len;
            std::memcpy(w->fwd.data(), w->gather.buf.data(), len);
            w->gather.len = 0;
            // The dispatcher decodes its own copy; the modem gets the frame as gathered.
            std::memcpy(w->copy.data(), w->fwd.data(), len);
            w->copy[len] = 0;  // handlers that take the frame as text find its end
            // What came before a frame for the phone is out before the phone acts on it.
            if (!w->out.empty() && vdiag_maybe_phones(w, len)) vdiag_flush(w);
            if (eng_diag(w->copy.data(), static_cast<int>(len)) != 1)
                vdiag_forward(w, w->fwd.data(), len);
        } else if (w->gather.len >= kPcReadChunk) {
            ENG_LOG("%s: Current data is not a complete diag framer,but buffer is full\n",
                    __func__);
            uint8_t head[20];
            std::memcpy(head, w->gather.buf.data() + 1, sizeof head);
            const int plain =
                static_cast<int>(sizeof head) - eng_diag_decode7d7e(head, sizeof head);
            if (eng_diag_map(head, plain) == -1) {
                vdiag_forward(w, w->gather.buf.data(), w->gather.len);
                w->gather.len = 0;
                g_diag_status = 1;
            } else {
                ENG_LOG("%s: Buffer is full, so AP will not process the next package\n", __func__);
            }
        } else if (!was_started && w->gather.len == 0) {
            vdiag_forward(w, data, static_cast<size_t>(n));
        }
        data += consumed;
        n -= consumed;
    }
    vdiag_flush(w);
}

ssize_t read_retry(int fd, uint8_t* buf, size_t len) {
    for (;;) {
        ssize_t r = ::read(fd, buf, len);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

}  // namespace

void* eng_vdiag_wthread(void* arg) {
    auto* dev = static_cast<eng_dev_info*>(arg);
    vdiag_writer w;
    w.out.reserve(2 * DIAG_GATHER_MAX);
    int pc_fd = eng_open_serial(dev->host_int.dev_diag, O_RDONLY);
    if (pc_fd < 0) {
        ENG_LOG("eng_vdiag cannot open general serial\n");
        return nullptr;
    }
    if (dev->type == CONNECT_UART) set_raw_data_speed(pc_fd, 115200);
    if (!g_ap_cali_flag) {
        w.modem_fd = open_modem_channel(dev->modem_int.diag_chan, O_WRONLY, 101);
        if (w.modem_fd < 0) {
            ENG_LOG("eng_vdiag cannot open DULP, try times exceed the max open times\n");
            ::close(pc_fd);
            return nullptr;
        }
    }
    const int modes = adev_get_audiomodenum4eng();
    std::vector<uint8_t> audio_total;
    if (modes > 0) audio_total.assign(static_cast<size_t>(modes) * kAudioModeBytes, 0);
    if (modes <= 0 || audio_total.empty()) {
        ENG_LOG("eng_vdiag_wthread malloc audio_total memory error\n");
        ::close(pc_fd);
        if (w.modem_fd >= 0) ::close(w.modem_fd);
        return nullptr;
    }
    ENG_LOG("%s: pc %s -> modem %s\n", __func__, dev->host_int.dev_diag, dev->modem_int.diag_chan);

    std::vector<uint8_t> buf(2 * kPcReadChunk);
    for (;;) {
        ssize_t r = read_retry(pc_fd, buf.data(), kPcReadChunk);
        // A full read is topped up only with what is already waiting: it may have been all
        // the PC sent, and the frames in it must not wait for the PC's next bytes.
        pollfd more{pc_fd, POLLIN, 0};
        if (r == kPcReadChunk && ::poll(&more, 1, 0) > 0 && (more.revents & POLLIN)) {
            ssize_t r2 = read_retry(pc_fd, buf.data() + kPcReadChunk, kPcReadChunk);
            if (r2 > 0) r += r2;
        }
        if (r <= 0) {
            ENG_LOG("%s: read from pc failed: %s\n", __func__,
                    r == 0 ? "end of file" : std::strerror(errno));
            ::close(pc_fd);
            pc_fd = -1;
            for (int i = 0; i < 101 && pc_fd < 0; ++i) {
                sleep(1);
                pc_fd = eng_open_serial(dev->host_int.dev_diag, O_RDONLY);
            }
            if (pc_fd < 0) {
                ENG_LOG("eng_vdiag serial port open times exceed the max open times !!!\n");
                break;
            }
            ENG_LOG("eng_vdiag reopen serial port success.\n");
            continue;
        }
        vdiag_handle_read(&w, buf.data(), static_cast<int>(r));
    }
    if (w.modem_fd >= 0) ::close(w.modem_fd);
    return nullptr;
}

void* eng_vdiag_rthread(void* arg) {
    auto* dev = static_cast<eng_dev_info*>(arg);
    s_dev_info = dev;
    int pc_fd = eng_open_serial(dev->host_int.dev_diag, O_WRONLY);
    if (pc_fd < 0) {
        ENG_LOG("%s: open %s failed: %s\n", __func__, dev->host_int.dev_diag, std::strerror(errno));
        return nullptr;
    }
    if (dev->type == CONNECT_UART) set_raw_data_speed(pc_fd, 115200);
    eng_set_diag_fd(pc_fd);
    int modem_fd = open_modem_channel(dev->modem_int.diag_chan, O_RDONLY, 100);
    if (modem_fd < 0) {
        ENG_LOG("eng_vdiag_r DULP open times exceed the max times, vlog thread stopped.\n");
        return nullptr;
    }
    if (dev->cali && dev->type == CONNECT_USB && !g_ap_cali_flag) {
        eng_usb_maximum_speed(2);
        eng_usb_enable();
    }
    ENG_LOG("%s: modem %s -> pc %s\n", __func__, dev->modem_int.diag_chan, dev->host_int.dev_diag);
    std::vector<uint8_t> buf(kModemReadBuf);
    cali_log log;
    bool log_started = false;
    for (;;) {
        ssize_t r = read_retry(modem_fd, buf.data(), buf.size());
        if (r <= 0) {
            ENG_LOG("%s: read from modem: %s\n", __func__,
                    r == 0 ? "nothing" : std::strerror(errno));
            if (r < 0) sleep_ms(100);
            continue;
        }
        if (dev->type == CONNECT_UART) property_set("sys.config.engcplog.enable", "1");
        char value[PROPERTY_VALUE_MAX];
        property_get("sys.config.engcplog.enable", value, "0");
        if (std::strcmp(value, "1") == 0 && dev->cali) {
            if (!log_started) log_started = create_log_dir(&log) == 0;
            if (log.fd >= 0) {
                if (!write_all_retry(log.fd, buf.data(), static_cast<size_t>(r)) ||
                    fsync(log.fd) != 0)
                    ENG_LOG("eng_vdiag_r write to logfile failed\n");
            }
            eng_filter_calibration_log_diag(&log, buf.data(), static_cast<size_t>(r));
            continue;
        }
        eng_dump_count(buf.data(), static_cast<size_t>(r));
        if (relay_modem_stream_to_pc(buf.data(), static_cast<int>(r)) == 0) break;
    }
    ::close(modem_fd);
    return nullptr;
}

namespace {

int open_log_serial(eng_dev_info* dev) {
    int fd = eng_open_serial(dev->host_int.dev_log, O_WRONLY);
    if (fd < 0) ENG_LOG("eng_vlog open serial failed, error: %s\n", std::strerror(errno));
    return fd;
}

void wait_usb_configured() {
    if (usb_configured) sem_post(&log_sem);
    while (sem_wait(&log_sem) != 0 && errno == EINTR) {
    }
}

}  // namespace

void* eng_vlog_thread(void* arg) {
    auto* dev = static_cast<eng_dev_info*>(arg);
    int pc_fd = open_log_serial(dev);
    if (pc_fd < 0) return nullptr;
    int modem_fd = open_modem_channel(dev->modem_int.log_chan, O_RDONLY, 100);
    if (modem_fd < 0) {
        ENG_LOG("eng_vlog DULP open times exceed the max times, vlog thread stopped.\n");
        ::close(pc_fd);
        return nullptr;
    }
    ENG_LOG("%s: modem %s -> pc %s\n", __func__, dev->modem_int.log_chan, dev->host_int.dev_log);
    std::vector<uint8_t> buf(kModemReadBuf);
    for (;;) {
        wait_usb_configured();
        ssize_t r = read_retry(modem_fd, buf.data(), buf.size());
        if (r <= 0) {
            if (r < 0) sleep_ms(100);
            continue;
        }
        eng_dump_count(buf.data(), static_cast<size_t>(r));
        if (pc_write_rule(&pc_fd, dev->host_int.dev_log, buf.data(), static_cast<int>(r), false) ==
            0)
            break;
    }
    ::close(modem_fd);
    if (pc_fd >= 0) ::close(pc_fd);
    return nullptr;
}

void eng_agdsp_head(uint8_t* out, size_t n, uint32_t counter, int channel) {
    std::memset(out, 0x7E, 4);
    eng_put_le16(out + 4, static_cast<uint16_t>(n + 16));
    eng_put_le16(out + 6, 0);
    out[8] = 0x5A;
    out[9] = 0x5A;
    uint32_t sum = static_cast<uint32_t>(n + 16) + 0 + 0x5A5A;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    eng_put_le16(out + 10, static_cast<uint16_t>(~sum));
    eng_put_le32(out + 12, counter);
    eng_put_le16(out + 16, static_cast<uint16_t>(n + 8));
    out[18] = 0x9D;
    out[19] = static_cast<uint8_t>(0x40 + channel);
}

namespace {

constexpr size_t kAgdspMaxPayload = 65515;
constexpr size_t kAgdspSendMargin = 2068;
constexpr unsigned long kAgdspMemDumpDone = 0x40045806;
uint32_t s_agdsp_counter = 0;

struct agdsp_relay {
    eng_dev_info* dev;
    int pc_fd = -1;
    std::vector<uint8_t> buf = std::vector<uint8_t>(kModemReadBuf);
    size_t used = 0;
};

bool agdsp_send(agdsp_relay* a) {
    if (a->used == 0) return true;
    const int n = pc_write_rule(&a->pc_fd, a->dev->host_int.dev_log, a->buf.data(),
                                static_cast<int>(a->used), false);
    a->used = 0;
    return n > 0;
}

// Reads one channel into the buffer as one record; returns the payload length read.
ssize_t agdsp_read_record(agdsp_relay* a, int fd, int channel) {
    const size_t space = a->buf.size() - a->used;
    if (space <= AGDSP_HEAD_LEN) return -1;
    size_t cap = space - AGDSP_HEAD_LEN;
    if (cap > kAgdspMaxPayload) cap = kAgdspMaxPayload;
    ssize_t r = read_retry(fd, a->buf.data() + a->used + AGDSP_HEAD_LEN, cap);
    if (r > 0) {
        eng_agdsp_head(a->buf.data() + a->used, static_cast<size_t>(r), s_agdsp_counter++, channel);
        a->used += AGDSP_HEAD_LEN + static_cast<size_t>(r);
    }
    return r;
}

}  // namespace

void* eng_agdsp_log_thread(void* arg) {
    auto* dev = static_cast<eng_dev_info*>(arg);
    agdsp_relay a;
    a.dev = dev;
    a.pc_fd = open_log_serial(dev);
    if (a.pc_fd < 0) return nullptr;
    // eng_get_agdsp_devpath
    const char* keys[3] = {"ro.modem.ag.log", "ro.modem.ag.pcm", "ro.modem.ag.mem"};
    int fds[3];
    for (int i = 0; i < 3; ++i) {
        char path[PROPERTY_VALUE_MAX];
        property_get(keys[i], path, "not_find");
        fds[i] = open_modem_channel(path, O_RDONLY, 100);
        if (fds[i] < 0) {
            ENG_LOG("%s: open %s (%s) failed, thread stopped.\n", __func__, path, keys[i]);
            for (int k = 0; k < i; ++k) ::close(fds[k]);
            ::close(a.pc_fd);
            return nullptr;
        }
    }
    ENG_LOG("%s: ag-dsp channels -> pc %s\n", __func__, dev->host_int.dev_log);
    bool dumping = false;
    for (;;) {
        wait_usb_configured();
        pollfd p[3];
        int count = dumping ? 2 : 3;
        for (int i = 0; i < 3; ++i) p[i] = {fds[i], POLLIN, 0};
        int pr = ::poll(p, static_cast<nfds_t>(count), dumping ? 0 : -1);
        if (pr < 0) {
            if (errno == EINTR) continue;
            ENG_LOG("%s: poll error: %s\n", __func__, std::strerror(errno));
            break;
        }
        bool ok = true;
        for (int ch = 0; ch < 2 && ok; ++ch) {
            if (!(p[ch].revents & POLLIN)) continue;
            agdsp_read_record(&a, fds[ch], ch);
            if (a.buf.size() - a.used < kAgdspSendMargin) ok = agdsp_send(&a);
        }
        if (ok && (dumping || (p[2].revents & POLLIN))) {
            ssize_t r = agdsp_read_record(&a, fds[2], 2);
            if (r == 0) {
                ::ioctl(fds[2], kAgdspMemDumpDone, 0);
                ENG_LOG("%s: AG-DSP memory dump finished\n", __func__);
                dumping = false;
            } else if (r > 0) {
                dumping = true;
            }
            ok = agdsp_send(&a);
        }
        if (ok) ok = agdsp_send(&a);
        if (!ok) break;
    }
    for (int fd : fds) ::close(fd);
    return nullptr;
}

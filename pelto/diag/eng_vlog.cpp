/*
 * Copies log streams to the PC log port through one of two thread bodies. The modem body passes
 * its channel on unchanged; the AG-DSP body polls three channels and puts a 20-byte header before
 * the bytes of each read. Both wait for USB at the top of each round and send through the shared
 * PC write rule, which may reopen the port descriptor. When that rule gives up, the thread ends.
 */
#include "diag/eng_vlog.h"

#include <android/log.h>
#include <cutils/properties.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "diag/eng_diag_frame.h"
#include "diag/eng_pc_channel.h"
#include "diag/eng_serial.h"
#include "diag/eng_vdiag.h"
#include "eng_pcclient.h"

namespace {

constexpr size_t kModemReadBuf = 256 * 1024;

}  // namespace

namespace {

unique_fd open_log_serial(eng_dev_info* dev) {
    unique_fd fd(eng_open_serial(dev->host_int.dev_log, O_WRONLY));
    if (!fd.ok()) ENG_LOG("eng_vlog open serial failed, error: %s\n", std::strerror(errno));
    return fd;
}

void wait_usb_configured() {
    // When USB is already configured, this post pays for the wait below, which then returns at
    // once. Otherwise the thread sleeps until log_sem is posted elsewhere.
    if (usb_configured) sem_post(&log_sem);
    // A signal can end sem_wait early without taking the semaphore, so the wait is repeated.
    while (sem_wait(&log_sem) != 0 && errno == EINTR) {
    }
}

}  // namespace

void* eng_vlog_thread(void* arg) {
    auto* dev = static_cast<eng_dev_info*>(arg);
    unique_fd pc_fd = open_log_serial(dev);
    if (!pc_fd.ok()) return nullptr;
    const unique_fd modem_fd(eng_open_modem_channel(dev->modem_int.log_chan, O_RDONLY, 100));
    if (!modem_fd.ok()) {
        ENG_LOG("eng_vlog DULP open times exceed the max times, vlog thread stopped.\n");
        return nullptr;
    }
    ENG_LOG("%s: modem %s -> pc %s\n", __func__, dev->modem_int.log_chan, dev->host_int.dev_log);
    std::vector<uint8_t> buf(kModemReadBuf);
    for (;;) {
        wait_usb_configured();
        ssize_t r = eng_read_retry(modem_fd.get(), buf.data(), buf.size());
        if (r <= 0) {
            if (r < 0) sleep_ms(100);
            continue;
        }
        eng_dump_count(buf.data(), static_cast<size_t>(r));
        if (eng_pc_write_rule(&pc_fd, dev->host_int.dev_log, buf.data(), static_cast<int>(r),
                              false) == 0)
            break;
    }
    return nullptr;
}

// Writes the 20 bytes that precede a payload. The first length counts all that follows the four
// 0x7E bytes, the second all from offset 12 on: for 100 payload bytes they are 116 and 108.
void eng_agdsp_head(uint8_t* out, size_t n, uint32_t counter, int channel) {
    std::memset(out, 0x7E, 4);
    eng_put_le16(out + 4, static_cast<uint16_t>(n + 16));
    eng_put_le16(out + 6, 0);
    out[8] = 0x5A;
    out[9] = 0x5A;
    // One's complement sum of the three 16-bit fields, with carries folded back in. For the
    // largest payload, 65515, it is 0xFFFB + 0x5A5A = 0x15A55, folded to 0x5A56 and stored
    // inverted as 0xA5A9.
    uint32_t sum = static_cast<uint32_t>(n + 16) + 0 + 0x5A5A;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    eng_put_le16(out + 10, static_cast<uint16_t>(~sum));
    eng_put_le32(out + 12, counter);
    eng_put_le16(out + 16, static_cast<uint16_t>(n + 8));
    out[18] = 0x9D;
    out[19] = static_cast<uint8_t>(0x40 + channel);
}

namespace {

// Keeps a record with its header at 65535 bytes, so both length fields fit in 16 bits.
constexpr size_t kAgdspMaxPayload = 65515;
// Less free space than this triggers a send. 2068 bytes hold a header and 2048 bytes of payload.
constexpr size_t kAgdspSendMargin = 2068;
constexpr unsigned long kAgdspMemDumpDone = 0x40045806;
// One sequence for all three channels, used only by the AG-DSP thread and raised only when a
// record was read.
uint32_t s_agdsp_counter = 0;

struct agdsp_relay {
    eng_dev_info* dev;
    unique_fd pc_fd;
    std::vector<uint8_t> buf = std::vector<uint8_t>(kModemReadBuf);
    size_t used = 0;
};

bool agdsp_send(agdsp_relay* a) {
    if (a->used == 0) return true;
    const int n = eng_pc_write_rule(&a->pc_fd, a->dev->host_int.dev_log, a->buf.data(),
                                    static_cast<int>(a->used), false);
    // Emptied whether or not the write worked, so records are not sent twice. An empty buffer
    // counts as success, and callers need not check first.
    a->used = 0;
    return n > 0;
}

// Reads one channel into the buffer as one record; returns the payload length read.
ssize_t agdsp_read_record(agdsp_relay* a, int fd, int channel) {
    const size_t space = a->buf.size() - a->used;
    if (space <= AGDSP_HEAD_LEN) return -1;
    size_t cap = space - AGDSP_HEAD_LEN;
    if (cap > kAgdspMaxPayload) cap = kAgdspMaxPayload;
    // The payload is read straight to its final place behind a gap for the header, which is filled
    // in once the length is known. An empty or failed read leaves `used` as it was.
    ssize_t r = eng_read_retry(fd, a->buf.data() + a->used + AGDSP_HEAD_LEN, cap);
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
    if (!a.pc_fd.ok()) return nullptr;
    // eng_get_agdsp_devpath
    const char* keys[3] = {"ro.modem.ag.log", "ro.modem.ag.pcm", "ro.modem.ag.mem"};
    unique_fd fds[3];
    for (int i = 0; i < 3; ++i) {
        char path[PROPERTY_VALUE_MAX];
        // An unset property gives a path that should not open, so the thread ends after the
        // retries.
        property_get(keys[i], path, "not_find");
        fds[i].reset(eng_open_modem_channel(path, O_RDONLY, 100));
        if (!fds[i].ok()) {
            ENG_LOG("%s: open %s (%s) failed, thread stopped.\n", __func__, path, keys[i]);
            return nullptr;
        }
    }
    ENG_LOG("%s: ag-dsp channels -> pc %s\n", __func__, dev->host_int.dev_log);
    bool dumping = false;
    for (;;) {
        wait_usb_configured();
        pollfd p[3];
        // During a memory dump channel 2 is read in each round without being polled, so the poll
        // covers the other two and does not wait.
        int count = dumping ? 2 : 3;
        for (int i = 0; i < 3; ++i) p[i] = {fds[i].get(), POLLIN, 0};
        int pr = ::poll(p, static_cast<nfds_t>(count), dumping ? 0 : -1);
        if (pr < 0) {
            if (errno == EINTR) continue;
            ENG_LOG("%s: poll error: %s\n", __func__, std::strerror(errno));
            break;
        }
        bool ok = true;
        for (int ch = 0; ch < 2 && ok; ++ch) {
            if (!(p[ch].revents & POLLIN)) continue;
            agdsp_read_record(&a, fds[ch].get(), ch);
            if (a.buf.size() - a.used < kAgdspSendMargin) ok = agdsp_send(&a);
        }
        if (ok && (dumping || (p[2].revents & POLLIN))) {
            ssize_t r = agdsp_read_record(&a, fds[2].get(), 2);
            // An empty read marks the end of the dump: the driver is told, and normal polling of
            // all three channels resumes. A failed read leaves the dump state unchanged.
            if (r == 0) {
                ::ioctl(fds[2].get(), kAgdspMemDumpDone, 0);
                ENG_LOG("%s: AG-DSP memory dump finished\n", __func__);
                dumping = false;
            } else if (r > 0) {
                dumping = true;
            }
            ok = agdsp_send(&a);
        }
        // Sends what channels 0 and 1 gathered in this round. After the memory branch the buffer
        // is already empty and this does nothing.
        if (ok) ok = agdsp_send(&a);
        if (!ok) break;
    }
    return nullptr;
}

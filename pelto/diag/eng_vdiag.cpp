/*
 * Relays diagnostic traffic between the PC and the modem, one thread for each direction. The PC
 * thread gathers bytes into flag-delimited frames, offers each complete frame to the dispatcher
 * and sends the modem what the phone does not answer; a modem-bound frame too large to gather goes
 * through raw until its closing flag. The modem thread passes the modem's stream to the PC
 * channel, or into a calibration log when that is switched on. The PC thread also arms the
 * memory-dump count that the threads reading the modem keep up.
 */
#include "diag/eng_vdiag.h"

#include <android/log.h>
#include <cutils/properties.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#include "diag/eng_cali_log.h"
#include "diag/eng_diag.h"
#include "diag/eng_diag_codes.h"
#include "diag/eng_diag_frame.h"
#include "diag/eng_dymic.h"
#include "diag/eng_pc_channel.h"
#include "diag/eng_serial.h"
#include "eng_pcclient.h"
#include "eng_util.h"
#include "tests/eng_audio.h"

std::atomic<int> g_diag_status{0};
std::atomic<int> g_autotest_running{0};
std::atomic<int> g_modem_assert_debug{0};

namespace {

constexpr int kPcReadChunk = 8192;
constexpr size_t kModemReadBuf = 256 * 1024;

// Atomic because the PC thread arms the count while the threads that read the modem add to it.
std::atomic<int> s_dump_flag{0};
std::atomic<size_t> s_dump_count{0};

}  // namespace

void eng_dump_count(const uint8_t* data, size_t length) {
    if (!s_dump_flag) return;
    if (length == 12) {
        const uint32_t a = eng_get_le32(data), b = eng_get_le32(data + 4),
                       c = eng_get_le32(data + 8);
        // The end mark is a 12-byte chunk whose third word is the XOR of the first two, such as
        // 0x10, 0x03, 0x13. It must arrive as a read of its own, and it is not added to the count.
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

namespace {

// Working state of the PC-to-modem thread, kept across reads because a frame may span several.
// `fwd` holds the frame as gathered, `copy` the one the dispatcher may change (one byte longer,
// for a terminator), `probe` a scratch copy for the early check, and `out` the bytes waiting for
// the modem.
struct vdiag_writer {
    unique_fd modem_fd;
    diag_gather gather;
    std::vector<uint8_t> fwd = std::vector<uint8_t>(DIAG_GATHER_MAX);
    std::vector<uint8_t> copy = std::vector<uint8_t>(DIAG_GATHER_MAX + 1);
    std::vector<uint8_t> probe = std::vector<uint8_t>(DIAG_GATHER_MAX);
    std::vector<uint8_t> out;
};

// What one read forwards is collected and written to the modem in one go.
void vdiag_forward(vdiag_writer* w, const uint8_t* data, size_t len) {
    // With g_ap_cali_flag set the modem channel is not opened, so modem-bound bytes are dropped
    // here.
    if (g_ap_cali_flag || !w->modem_fd.ok() || len == 0) return;
    w->out.insert(w->out.end(), data, data + len);
}

void vdiag_flush(vdiag_writer* w) {
    if (w->out.empty()) return;
    // Blocks until the modem has taken everything. Clearing `out` afterwards keeps its memory for
    // the next read.
    eng_modem_write(w->modem_fd.get(), w->out.data(), w->out.size());
    w->out.clear();
}

// Whether the gathered frame in the copy buffer may be answered on the phone: a plug-in
// may claim any frame, the built-in table only its codes.
bool vdiag_maybe_phones(vdiag_writer* w, size_t len) {
    if (eng_modules_count() > 0 || len < 2) return true;
    // Decoding works in place, so it runs on `probe` and leaves `copy` intact for the dispatcher.
    // The first and last bytes, the flags, are left out: a 12-byte frame has 10 inner bytes, and
    // one escape pair in them makes 9 plain ones.
    std::memcpy(w->probe.data(), w->copy.data() + 1, len - 2);
    const int inner = static_cast<int>(len - 2);
    const int plain = inner - eng_diag_decode7d7e(w->probe.data(), inner);
    return eng_diag_map(w->probe.data(), plain) != CMD_NOT_PHONES;
}

// Splits one read into its parts: it may hold the end of one frame, several whole ones and the
// start of another. The gather buffer and g_diag_status carry an unfinished frame over to the next
// call.
void vdiag_handle_read(vdiag_writer* w, const uint8_t* data, int n) {
    // A two-byte read ending in a newline starts the dump count. The bytes still go through the
    // loop below like others.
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
            // With 300 bytes left and the flag at index 99, 100 bytes are forwarded and the other
            // 200 go back to normal gathering.
            const int take = end ? static_cast<int>(end - data) + 1 : n;
            vdiag_forward(w, data, static_cast<size_t>(take));
            if (end) g_diag_status = 0;
            data += take;
            n -= take;
            continue;
        }
        // Taken before the gather call changes the length; the last branch needs it to recognise
        // bytes that belong to no frame.
        const bool was_started = w->gather.len > 0;
        int consumed = n;
        if (get_user_diag_buf(&w->gather, data, n, &consumed)) {
            const size_t len = w->gather.len;
            std::memcpy(w->fwd.data(), w->gather.buf.data(), len);
            // Emptied before dispatch, so the next turn starts a new frame.
            w->gather.len = 0;
            // The dispatcher decodes its own copy; the modem gets the frame as gathered.
            std::memcpy(w->copy.data(), w->fwd.data(), len);
            w->copy[len] = 0;  // handlers that take the frame as text find its end
            // What came before a frame for the phone is out before the phone acts on it.
            if (!w->out.empty() && vdiag_maybe_phones(w, len)) vdiag_flush(w);
            if (eng_diag(w->copy.data(), static_cast<int>(len)) != 1) {
                // A result other than 1 leaves the frame to the modem. A non-empty forward frame
                // from the dispatcher goes out in place of the gathered one.
                const std::vector<uint8_t>& other = eng_diag_forward_frame();
                if (other.empty())
                    vdiag_forward(w, w->fwd.data(), len);
                else
                    vdiag_forward(w, other.data(), other.size());
            }
        } else if (w->gather.len >= kPcReadChunk) {
            ENG_LOG("%s: Current data is not a complete diag framer,but buffer is full\n",
                    __func__);
            uint8_t head[20];
            // Skips the opening flag and decodes just the start, enough to look up the command.
            // The gather buffer holds at least 8192 bytes here, so the copy stays inside it. Two
            // escape pairs in the 20 bytes would leave 18 plain ones.
            std::memcpy(head, w->gather.buf.data() + 1, sizeof head);
            const int plain =
                static_cast<int>(sizeof head) - eng_diag_decode7d7e(head, sizeof head);
            if (eng_diag_map(head, plain) == CMD_NOT_PHONES) {
                // The phone has no use for this frame: what is gathered goes to the modem, and
                // status 1 lets the rest follow without gathering.
                vdiag_forward(w, w->gather.buf.data(), w->gather.len);
                w->gather.len = 0;
                g_diag_status = 1;
            } else {
                ENG_LOG("%s: Buffer is full, so AP will not process the next package\n", __func__);
            }
        } else if (!was_started && w->gather.len == 0) {
            // No frame was open before the call and none is now, so the bytes pass to the modem as
            // they came.
            vdiag_forward(w, data, static_cast<size_t>(n));
        }
        data += consumed;
        n -= consumed;
    }
    vdiag_flush(w);
}

}  // namespace

// The PC-to-modem thread. Returning at a failed open ends this direction only; the modem-to-PC
// thread runs on its own descriptors.
void* eng_vdiag_wthread(void* arg) {
    auto* dev = static_cast<eng_dev_info*>(arg);
    vdiag_writer w;
    w.out.reserve(2 * DIAG_GATHER_MAX);
    unique_fd pc_fd(eng_open_serial(dev->host_int.dev_diag, O_RDONLY));
    if (!pc_fd.ok()) {
        ENG_LOG("eng_vdiag cannot open general serial\n");
        return nullptr;
    }
    if (dev->type == CONNECT_UART) set_raw_data_speed(pc_fd.get(), 115200);
    if (!g_ap_cali_flag) {
        w.modem_fd.reset(eng_open_modem_channel(dev->modem_int.diag_chan, O_WRONLY, 101));
        if (!w.modem_fd.ok()) {
            ENG_LOG("eng_vdiag cannot open DULP, try times exceed the max open times\n");
            return nullptr;
        }
    }
    if (!eng_audio_init()) return nullptr;
    ENG_LOG("%s: pc %s -> modem %s\n", __func__, dev->host_int.dev_diag, dev->modem_int.diag_chan);

    // Room for two chunks, so the second read below can append to a full first one.
    std::vector<uint8_t> buf(2 * kPcReadChunk);
    for (;;) {
        ssize_t r = eng_read_retry(pc_fd.get(), buf.data(), kPcReadChunk);
        // A full read is topped up only with what is already waiting: it may have been all
        // the PC sent, and the frames in it must not wait for the PC's next bytes.
        pollfd more{pc_fd.get(), POLLIN, 0};
        if (r == kPcReadChunk && ::poll(&more, 1, 0) > 0 && (more.revents & POLLIN)) {
            ssize_t r2 = eng_read_retry(pc_fd.get(), buf.data() + kPcReadChunk, kPcReadChunk);
            if (r2 > 0) r += r2;
        }
        if (r <= 0) {
            ENG_LOG("%s: read from pc failed: %s\n", __func__,
                    r == 0 ? "end of file" : std::strerror(errno));
            pc_fd.reset();
            // The old descriptor is closed first, then the port is tried once a second, up to 101
            // times. Sleeping before each try also keeps a port that opens but reads end of file
            // from spinning this loop.
            for (int i = 0; i < 101 && !pc_fd.ok(); ++i) {
                sleep_ms(1000);
                pc_fd.reset(eng_open_serial(dev->host_int.dev_diag, O_RDONLY));
            }
            if (!pc_fd.ok()) {
                ENG_LOG("eng_vdiag serial port open times exceed the max open times !!!\n");
                break;
            }
            ENG_LOG("eng_vdiag reopen serial port success.\n");
            continue;
        }
        vdiag_handle_read(&w, buf.data(), static_cast<int>(r));
    }
    return nullptr;
}

void* eng_vdiag_rthread(void* arg) {
    auto* dev = static_cast<eng_dev_info*>(arg);
    // Set before the descriptor is handed over, so the write rule follows this device from the
    // first write of the new channel.
    eng_pc_set_dev(dev);
    const int pc_fd = eng_open_serial(dev->host_int.dev_diag, O_WRONLY);
    if (pc_fd < 0) {
        ENG_LOG("%s: open %s failed: %s\n", __func__, dev->host_int.dev_diag, std::strerror(errno));
        return nullptr;
    }
    if (dev->type == CONNECT_UART) set_raw_data_speed(pc_fd, 115200);
    // The channel owns the descriptor from here, which is why it is held as a plain int and not
    // closed in this thread. Answers from the dispatcher can go out from now on, even if the modem
    // channel below fails to open.
    eng_set_diag_fd(pc_fd);
    const unique_fd modem_fd(eng_open_modem_channel(dev->modem_int.diag_chan, O_RDONLY, 100));
    if (!modem_fd.ok()) {
        ENG_LOG("eng_vdiag_r DULP open times exceed the max times, vlog thread stopped.\n");
        return nullptr;
    }
    // Calibration over USB switches the link on only after both channels are open. With
    // g_ap_cali_flag set, main() makes the same two calls itself.
    if (dev->cali && dev->type == CONNECT_USB && !g_ap_cali_flag) {
        eng_usb_maximum_speed(2);
        eng_usb_enable();
    }
    ENG_LOG("%s: modem %s -> pc %s\n", __func__, dev->modem_int.diag_chan, dev->host_int.dev_diag);
    std::vector<uint8_t> buf(kModemReadBuf);
    cali_log log;
    bool log_started = false;
    for (;;) {
        ssize_t r = eng_read_retry(modem_fd.get(), buf.data(), buf.size());
        if (r <= 0) {
            ENG_LOG("%s: read from modem: %s\n", __func__,
                    r == 0 ? "nothing" : std::strerror(errno));
            // Only an error is followed by a pause; an empty read is tried again at once.
            if (r < 0) sleep_ms(100);
            continue;
        }
        // On a UART link the property is forced to 1, so in calibration the modem's stream goes to
        // the log and not onto the line.
        if (dev->type == CONNECT_UART) property_set("sys.config.engcplog.enable", "1");
        char value[PROPERTY_VALUE_MAX];
        property_get("sys.config.engcplog.enable", value, "0");
        if (std::strcmp(value, "1") == 0 && dev->cali) {
            // Tried again at each read until it succeeds. The filter below sees the data even
            // while there is no log file.
            if (!log_started) log_started = create_log_dir(&log) == 0;
            if (log.fd.ok()) {
                // Each chunk is synced to storage before the next read.
                if (!eng_write_all(log.fd.get(), buf.data(), static_cast<size_t>(r)) ||
                    fsync(log.fd.get()) != 0)
                    ENG_LOG("eng_vdiag_r write to logfile failed\n");
            }
            eng_filter_calibration_log_diag(&log, buf.data(), static_cast<size_t>(r));
            continue;
        }
        eng_dump_count(buf.data(), static_cast<size_t>(r));
        // Zero means the PC write gave up, which ends this thread.
        if (eng_pc_relay_modem_stream(buf.data(), static_cast<int>(r)) == 0) break;
    }
    return nullptr;
}

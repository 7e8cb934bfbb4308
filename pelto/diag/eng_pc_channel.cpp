/*
 * Writes to the PC's diagnostic port from two sides: the modem's relayed stream and the phone's
 * own framed answers. One mutex covers the port and a flag that tells whether the relayed stream
 * stopped inside a frame; answers wait briefly on that flag to stay out of a modem frame. Both
 * sides end in the same write loop, which tries to reopen the port after an error.
 */
#include "diag/eng_pc_channel.h"

#include <android/log.h>
#include <errno.h>
#include <semaphore.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "diag/eng_serial.h"
#include "diag/eng_vdiag.h"
#include "eng_pcclient.h"

namespace {

std::atomic<eng_dev_info*> s_dev_info{nullptr};

struct pc_diag_channel {
    std::mutex mu;
    std::condition_variable cv;
    unique_fd fd;
    bool mid_frame = false;
};
pc_diag_channel s_pc_diag;

constexpr auto kAnswerWaitForFrameEnd = std::chrono::milliseconds(200);

eng_dev_info* current_dev() {
    eng_dev_info* d = s_dev_info;
    return d ? d : g_dev_info;
}

const char* dev_diag_path() {
    eng_dev_info* d = current_dev();
    return d ? d->host_int.dev_diag : "";
}

// Tracks whether a stream of frames stops inside a frame (an odd number of flags).
bool stream_mid_frame(bool mid, const uint8_t* data, size_t len) {
    const uint8_t* p = data;
    const uint8_t* end = data + len;
    while ((p = static_cast<const uint8_t*>(
                std::memchr(p, DIAG_FLAG, static_cast<size_t>(end - p)))) != nullptr) {
        // Escaping keeps 0x7E out of a frame's inside, so each one opens or closes a frame: 7E 01
        // 7E ends outside, 7E 01 7E 7E 02 inside.
        mid = !mid;
        ++p;
    }
    return mid;
}

}  // namespace

void eng_pc_set_dev(eng_dev_info* dev) { s_dev_info = dev; }

// Splits so that neither part is a multiple of 64: 128 goes as 96 and then 32. Other lengths are
// written whole.
int eng_pc_first_write_len(int length, int connect_type, int cali, bool autotest) {
    if (length > 0 && length % 64 == 0 && connect_type == CONNECT_USB && (cali || autotest))
        return length - 32;
    return length;
}

// Takes the descriptor by pointer because a reopen may replace it. Returns 0 when the port stays
// closed, even if part of the data had gone out. The callers here hold the channel mutex, so a
// long retry holds up relay and answers alike.
int eng_pc_write_rule(unique_fd* fd, const char* path, const uint8_t* data, int length, bool diag) {
    if (length <= 0) return 0;
    eng_dev_info* dev = current_dev();
    const int connect_type = dev ? dev->type : CONNECT_USB;
    const int cali = dev ? dev->cali : 0;
    int chunk_end = eng_pc_first_write_len(length, connect_type, cali, diag && g_autotest_running);
    int done = 0;
    while (done < length) {
        ssize_t w = ::write(fd->get(), data + done, static_cast<size_t>(chunk_end - done));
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
        // Up to 101 tries, each after a one-second sleep. After a success the outer loop goes on
        // from `done`, not from the start.
        for (int i = 0; i < 101; ++i) {
            sleep_ms(1000);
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

int eng_pc_relay_modem_stream(const uint8_t* data, int length) {
    std::lock_guard lock(s_pc_diag.mu);
    int n = eng_pc_write_rule(&s_pc_diag.fd, dev_diag_path(), data, length, true);
    // A failed write drops the flag, so answers do not wait for a frame whose end may not come.
    s_pc_diag.mid_frame =
        n > 0 && stream_mid_frame(s_pc_diag.mid_frame, data, static_cast<size_t>(n));
    s_pc_diag.cv.notify_all();
    return n;
}

void eng_set_diag_fd(int fd) {
    std::lock_guard lock(s_pc_diag.mu);
    s_pc_diag.fd.reset(fd);
    s_pc_diag.mid_frame = false;
}

int eng_pc_set_speed(int speed) {
    std::lock_guard lock(s_pc_diag.mu);
    return s_pc_diag.fd.ok() ? set_raw_data_speed(s_pc_diag.fd.get(), speed) : -1;
}

int eng_diag_write2pc(const uint8_t* data, int length) {
    std::unique_lock lock(s_pc_diag.mu);
    // The wait releases the mutex so that the relay can finish its frame. The result is ignored:
    // after 200 ms the answer is written anyway.
    s_pc_diag.cv.wait_for(lock, kAnswerWaitForFrameEnd, [] { return !s_pc_diag.mid_frame; });
    if (!s_pc_diag.fd.ok()) return 0;
    return eng_pc_write_rule(&s_pc_diag.fd, dev_diag_path(), data, length, true);
}

int eng_diag_send_msg(const uint8_t* msg, int length) {
    std::vector<uint8_t> frame(static_cast<size_t>(eng_diag_frame_cap(length)));
    const int n = eng_diag_build_frame(frame.data(), msg, length);
    return eng_diag_write2pc(frame.data(), n);
}

int eng_diag_send_head(diag_msg_head head, const void* data, size_t n) {
    std::vector<uint8_t> msg(DIAG_HEAD_LEN + n);
    // Replaces whatever length the caller set. The field has 16 bits, so n may be at most 65527.
    head.len = static_cast<uint16_t>(msg.size());
    eng_diag_head_put(msg.data(), head);
    if (n > 0) std::memcpy(msg.data() + DIAG_HEAD_LEN, data, n);
    return eng_diag_send_msg(msg.data(), static_cast<int>(msg.size()));
}

void report_nmea_log(const char* text, int n) {
    if (n < 0) return;
    // With the 8-byte header the longest message is 2048 bytes; longer text is cut.
    if (n > 2040) n = 2040;
    eng_diag_send_head({0, 0, 0x3A, 5}, text, static_cast<size_t>(n));
}

/*
 * Answers FM radio requests from the PC by driving /dev/fm with ioctls and the audio side with
 * text commands on a pipe. eng_diag_fm picks the action by subtype and holds g_fm_lock throughout,
 * since the helpers share one open descriptor and one status block. Switching on has to come
 * first, because tune, seek and register access use the descriptor it opens. Tune and seek refill
 * the status block, which then goes out as the answer.
 */
#include "tests/eng_fm.h"

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "diag/eng_diag_frame.h"
#include "eng_pcclient.h"
#include "eng_util.h"

namespace {

constexpr unsigned long FM_IOCTL_POWERUP = 0xc004f500;
constexpr unsigned long FM_IOCTL_POWERDOWN = 0xc004f501;
constexpr unsigned long FM_IOCTL_TUNE = 0xc004f502;
constexpr unsigned long FM_IOCTL_SEEK = 0xc004f503;
constexpr unsigned long FM_IOCTL_GETRSSI = 0xc004f507;
constexpr unsigned long FM_IOCTL_REGISTER = 0xc004f50c;

// Frequencies in units of 100 kHz.
constexpr int FM_FREQ_MIN = 875;
// The band is 87.5 to 108.0 MHz, both ends included.
constexpr int FM_FREQ_MAX = 1080;

struct __attribute__((packed)) fm_param_block {
    uint8_t b0, b1, b2, b3;
    uint16_t w4;  // the frequency (power up, tune); byte 4 and 5 of a seek
    uint16_t w6;  // the seek's start and found frequency
};
static_assert(sizeof(fm_param_block) == 8);

// Handed to the driver as raw bytes. Without packing, the address would move from offset 1 to 4
// and the block would grow from 10 to 16 bytes.
struct __attribute__((packed)) fm_reg_block {
    uint8_t error;
    uint32_t address;
    uint32_t value;
    uint8_t direction;  // 1 read, 0 write
};
static_assert(sizeof(fm_reg_block) == 10);

constexpr uint8_t FM_REG_READ = 1;
constexpr uint8_t FM_REG_WRITE = 0;

// Registers of the status block.
constexpr uint32_t FM_REG_STATUS = 176;
constexpr uint32_t FM_REG_NOISE = 192;
constexpr uint32_t FM_REG_PILOT = 188;
constexpr uint32_t FM_REG_SEEK = 200;

constexpr size_t FM_STATUS_LEN = 24;
constexpr size_t FM_PIPE_LEN = 100;
// The most registers one answer carries: {u32, u32 address, u32 count} and the values.
constexpr uint32_t FM_REG_MAX = (DIAG_ANSWER_CAP - 20) / 4;

// Guards the descriptor and the status block. The helpers below do not take it themselves and rely
// on eng_diag_fm holding it.
std::mutex g_fm_lock;
unique_fd g_fm_fd;
uint8_t g_fm_status[FM_STATUS_LEN] = {};

// Writes one command to the audio test pipe as a NUL-padded 100-byte buffer: the bytes
// written, or 1 when neither pipe opens.
int fm_pipe_write(const char* text) {
    char buf[FM_PIPE_LEN] = {};
    // Text beyond 99 characters is cut, so the buffer always ends in a NUL; the full 100 bytes are
    // sent however short the command is.
    std::snprintf(buf, sizeof buf, "%s", text);
    // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of blocking, and
    // the second path is tried.
    unique_fd fd(::open("/dev/pipe/mmi.audio.ctrl", O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok())
        fd.reset(::open("/data/local/media/mmi.audio.ctrl", O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) {
        ENG_LOG("%s: open audio pipe failed: %s\n", __func__, std::strerror(errno));
        return 1;
    }
    size_t done = 0;
    while (done < sizeof buf) {
        const ssize_t n = ::write(fd.get(), buf + done, sizeof buf - done);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            ENG_LOG("%s: pipe_write_warning ret is %d\n", __func__, static_cast<int>(n));
            continue;
        }
        if (n < 0) {
            ENG_LOG("%s: pipe write error ,bytes read is %d[%d][%s]\n", __func__,
                    static_cast<int>(done), errno, std::strerror(errno));
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
}

void fm_volume(int volume) {
    char text[32];
    std::snprintf(text, sizeof text, "FM_Volume=%d", volume);
    fm_pipe_write(text);
}

int fm_request(unsigned long request, void* block) {
    // While the radio is off there is no open descriptor, so the ioctl fails and is logged like
    // any other driver error.
    const int rc = ::ioctl(g_fm_fd.get(), request, block);
    if (rc != 0) ENG_LOG("%s: request 0x%lx failed: %s\n", __func__, request, std::strerror(errno));
    return rc;
}

bool fm_freq_valid(int freq) {
    if (freq >= FM_FREQ_MIN && freq <= FM_FREQ_MAX) return true;
    ENG_LOG("invalid freq! freq = %d\n", freq);
    return false;
}

int fm_power_up() {
    if (!fm_freq_valid(FM_FREQ_MIN)) return -1;
    fm_param_block up{0, 1, 1, 0, static_cast<uint16_t>(FM_FREQ_MIN), 0};
    return fm_request(FM_IOCTL_POWERUP, &up);
}

int fm_tune(int freq) {
    if (!fm_freq_valid(freq)) return -1;
    fm_param_block tune{0, 1, 1, 0, static_cast<uint16_t>(freq), 0};
    return fm_request(FM_IOCTL_TUNE, &tune);
}

uint32_t fm_reg_read(uint32_t address) {
    fm_reg_block b{0, address, 0, FM_REG_READ};
    // A failed read gives 0, which the caller cannot tell from a register that holds 0.
    return fm_request(FM_IOCTL_REGISTER, &b) == 0 ? b.value : 0;
}

void fm_reg_write(uint32_t address, uint32_t value) {
    fm_reg_block b{0, address, value, FM_REG_WRITE};
    fm_request(FM_IOCTL_REGISTER, &b);
}

// Reads the status block's registers and the signal strength after a tune or seek to `freq`.
void fm_refresh_status(int freq) {
    const uint32_t status = fm_reg_read(FM_REG_STATUS);
    const uint32_t noise = fm_reg_read(FM_REG_NOISE);
    const uint32_t pilot = fm_reg_read(FM_REG_PILOT);
    const uint32_t seek = fm_reg_read(FM_REG_SEEK);
    fm_param_block rssi_block{};
    int32_t rssi = 0;
    // The driver's answer is taken from the first four bytes of the block as one number. If the
    // request fails the strength stays 0.
    if (fm_request(FM_IOCTL_GETRSSI, &rssi_block) == 0)
        std::memcpy(&rssi, &rssi_block, sizeof rssi);
    // The layout is two flag bytes, the strength in 16 bits and five 32-bit words, 24 bytes in
    // all, matching FM_STATUS_LEN.
    uint8_t* p = g_fm_status;
    p[0] = static_cast<uint8_t>((status >> 16) & 1);
    p[1] = static_cast<uint8_t>((status >> 17) & 1);
    eng_put_le16(p + 2, static_cast<uint16_t>(rssi & 0xffff));
    // Back to kHz for the PC: 1017 becomes 101700.
    eng_put_le32(p + 4, static_cast<uint32_t>(freq) * 100);
    // The low nine bits are inverted into a range of 1 to 512: a field of 496 gives 16, and 0
    // gives 512.
    eng_put_le32(p + 8, 512 - (noise & 0x1ff));
    eng_put_le32(p + 12, pilot & 0xffff);
    eng_put_le32(p + 16, (status >> 18) & 3);
    eng_put_le32(p + 20, seek & 3);
}

// Returns the answer byte, 0 for success and 1 for failure. Switching off silences the audio side
// before powering down, and closes the device even if the power-down request fails.
uint8_t fm_switch(bool on) {
    if (!on) {
        fm_pipe_write("handleFm=0");
        fm_param_block down{};
        const int rc = fm_request(FM_IOCTL_POWERDOWN, &down);
        g_fm_fd.reset();
        return rc == 0 ? 0 : 1;
    }
    // Switching on twice opens the device anew, and reset closes the earlier descriptor.
    g_fm_fd.reset(::open("/dev/fm", O_RDWR | O_CLOEXEC));
    if (!g_fm_fd.ok()) {
        ENG_LOG("%s: open /dev/fm failed: %s\n", __func__, std::strerror(errno));
        return 1;
    }
    if (fm_power_up() != 0) {
        // Closed again, so that a failed power-up leaves the same state as a radio that is off.
        g_fm_fd.reset();
        return 1;
    }
    // The order is route, tune, start of FM audio, then volume, so the radio is asked to tune
    // before its sound is started.
    fm_pipe_write("test_stream_route=8");
    fm_tune(FM_FREQ_MIN);
    fm_pipe_write("handleFm=1");
    fm_pipe_write("connect=16777216;FM_Volume=7");
    return 0;
}

// Seeks from `freq_khz` up (direction 0) or down (1) and tunes to the station found.
void fm_seek(uint32_t freq_khz, uint8_t direction) {
    // Starts one step beyond the current frequency, so the seek does not begin on the same
    // station: from 101700 kHz it starts at 1018 going up and at 1016 going down.
    const int start = static_cast<int>(freq_khz / 100) + (direction == 0 ? 1 : -1);
    // The driver's direction flag is the reverse of the request's: 1 is up here, where the request
    // uses 0.
    fm_param_block seek{
        0, 1, 1, 0, static_cast<uint16_t>(direction == 0 ? 1 : 0), static_cast<uint16_t>(start)};
    // Stays the start frequency when the seek fails; the status is then reported for that
    // frequency without a new tune.
    int found = start;
    if (fm_request(FM_IOCTL_SEEK, &seek) == 0) {
        found = seek.w6;
        fm_tune(found);
    }
    fm_refresh_status(found);
}

}  // namespace

void eng_diag_fm(const diag_req& r) {
    std::lock_guard<std::mutex> lock(g_fm_lock);
    const uint8_t* d = r.data();
    const int n = r.data_len();
    std::vector<uint8_t> out;
    // A request that is too short or has an unknown subtype leaves `out` empty and is answered
    // with no data.
    switch (r.head.subtype) {
        case 0:
            if (n < 1) break;
            out.push_back(fm_switch(d[0] == 1));
            break;
        case 1:
        case 2:
            // Subtype 2 is a mute: it sets volume 0 and needs no data, whereas subtype 1 takes the
            // volume from the first byte.
            if (r.head.subtype == 1 && n < 1) break;
            fm_volume(r.head.subtype == 1 ? d[0] : 0);
            out.push_back(0);
            break;
        case 3: {
            if (n < 4) break;
            // The PC sends kHz, and the remainder is dropped: 101750 becomes 1017, and the status
            // then reports 101700.
            const int freq = static_cast<int>(eng_get_le32(d) / 100);
            fm_tune(freq);
            fm_refresh_status(freq);
            out.assign(g_fm_status, g_fm_status + FM_STATUS_LEN);
            break;
        }
        case 4:
            if (n < 5 || d[4] > 1) break;
            fm_seek(eng_get_le32(d), d[4]);
            out.assign(g_fm_status, g_fm_status + FM_STATUS_LEN);
            break;
        case 5:
        case 6: {
            if (n < 12) break;
            const bool write = r.head.subtype == 6;
            const uint32_t address = eng_get_le32(d + 4);
            const uint32_t asked = eng_get_le32(d + 8);
            // Never more registers than the answer holds, nor values than the request carries.
            uint32_t count = asked > FM_REG_MAX ? FM_REG_MAX : asked;
            // Values follow a 12-byte header: a write with 20 data bytes carries two, so asking
            // for 5 registers writes 2. The length check above keeps the subtraction from going
            // negative.
            if (write && count > static_cast<uint32_t>(n - 12) / 4)
                count = static_cast<uint32_t>(n - 12) / 4;
            if (count != asked)
                ENG_LOG("%s: %u registers asked, %u done\n", __func__, asked, count);
            // A write is answered with the 12-byte header alone, a read with the values behind it:
            // 3 registers make 24 bytes.
            out.resize(12 + (write ? 0 : 4 * static_cast<size_t>(count)));
            // The first byte of the answer is cleared and the next three repeat the request's.
            eng_put_le32(out.data(), eng_get_le32(d) & 0xffffff00U);
            eng_put_le32(out.data() + 4, address);
            eng_put_le32(out.data() + 8, count);
            // Registers are 32 bits wide, so addresses advance by 4.
            for (uint32_t i = 0; i < count; ++i) {
                if (write)
                    fm_reg_write(address + 4 * i, eng_get_le32(d + 12 + 4 * i));
                else
                    eng_put_le32(out.data() + 12 + 4 * i, fm_reg_read(address + 4 * i));
            }
            break;
        }
        default:
            break;
    }
    if (out.empty()) ENG_LOG("%s: no answer data for subtype %d\n", __func__, r.head.subtype);
    eng_diag_data_answer(r, out.data(), out.size());
}

// The NFC test (case 27): the controller checked directly through its driver node, then a
// tag read through the NFC NCI HAL.
#include <fcntl.h>
#include <hardware/nfc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "cases/cases.h"
#include "gr/graphics.h"
#include "log.h"
#include "result.h"
#include "ui/keys.h"
#include "ui/ui.h"
#include "util.h"

namespace {

// Tests NFC in two stages, and the second runs only if the first did not fail. check_nfc talks to
// the driver node itself: it gets an answer in bootloader mode, switches to NCI mode, then resets
// and initialises the controller. test_nfc_start then runs check_nfc_hal on a second thread, where
// read_tag takes the controller through the HAL up to polling for a tag. The HAL's callbacks only
// store events and packets in g_nfc, and read_tag polls that state under its mutex. The HAL thread
// pushes a result key to end the screen's wait, and the verdict is read from g_nfc after the join.
constexpr int kNfcCase = 27;
constexpr const char* kNfcNode = "/dev/sec-nfc";
constexpr unsigned long kSetMode = 0x40045301;
constexpr unsigned long kBeforeReset1 = 0x40045302;
constexpr unsigned long kBeforeReset2 = 0x40045303;
constexpr int kModeNci = 1;
constexpr int kModeBootloader = 2;
// How long the driver node's answer may take: the controller answers within milliseconds,
// a silent one must not hold the test.
constexpr int kNodeAnswerMs = 500;

// The third byte of these commands counts the bytes after it, so a change to the payload must
// change it too: 0x01 here for a 4 byte packet, 0x07 in kDiscoverMap for 10 bytes.
constexpr uint8_t kCoreReset[] = {0x20, 0x00, 0x01, 0x01};
constexpr uint8_t kCoreInit[] = {0x20, 0x01, 0x00};
constexpr uint8_t kDiscoverMap[] = {0x21, 0x00, 0x07, 0x02, 0x04, 0x03, 0x02, 0x05, 0x03, 0x03};
constexpr uint8_t kDiscover[] = {0x21, 0x03, 0x1b, 0x0d, 0x00, 0x01, 0x01, 0x01, 0x02, 0x01,
                                 0x03, 0x01, 0x05, 0x01, 0x80, 0x01, 0x81, 0x01, 0x82, 0x01,
                                 0x83, 0x01, 0x85, 0x01, 0x06, 0x01, 0x74, 0x01, 0x70, 0x01};
// Ties the array to its own length byte: 3 header bytes plus 0x1b (27) make 30.
static_assert(sizeof kDiscover == 30);

constexpr size_t kResetSize = 6;
// Header plus the payload length that valid_init demands: 3 + 0x14 (20) = 23. kResetSize follows
// the same sum, 3 + 3 = 6.
constexpr size_t kInitSize = 23;
constexpr size_t kMaxData = 256;
constexpr size_t kTagTextSize = 64;
// Must differ from the two events read_tag waits for, so that storing it before a wait keeps an
// older event from ending that wait.
constexpr uint8_t kEventNone = 6;

using packet = std::vector<uint8_t>;

// What the HAL's callbacks hand the HAL thread, and the test's outcome.
struct nfc_state {
    // Held for each access to result, tag, event, status and data, because callbacks may arrive
    // while the HAL thread or the screen reads them. running is atomic and is read without it.
    std::mutex mutex;
    int result = -1;  // -1 failure, else the tag kind (1, 2 or 4; 0 unknown)
    char tag[kTagTextSize] = {};
    uint8_t event = kEventNone;
    // Starts as a failure: only a 0 reported through on_event counts as success.
    uint8_t status = 1;
    std::deque<packet> data;  // received and not yet taken, each at most kMaxData bytes
    // Set by test_nfc_start and cleared when its screen ends, which cuts short the wait for a tag.
    std::atomic<bool> running{false};
};

nfc_state g_nfc;

// Takes the state mutex itself, so a caller must not hold it. Text beyond 63 characters is cut to
// leave room for the terminator.
void set_tag(const char* text) {
    LOGD("%s: tag: %s\n", "check_nfc_hal", text);
    std::lock_guard lock(g_nfc.mutex);
    std::snprintf(g_nfc.tag, sizeof g_nfc.tag, "%s", text);
}

// The size is tested first so that the indexes are in range. p[4] is not compared, so a response
// passes with any value there.
bool valid_reset(const packet& p) {
    return p.size() == kResetSize && p[0] == 0x40 && p[1] == 0x00 && p[2] == 0x03 && p[3] == 0x00 &&
           p[5] == 0x01;
}

// Passing this also guarantees the bytes up to index 21 that firmware_of reads.
bool valid_init(const packet& p) {
    return p.size() == kInitSize && p[0] == 0x40 && p[1] == 0x01 && p[2] == 0x14 && p[3] == 0x00;
}

// Matches the short reply to a command: the two identifying bytes, a payload length of 1 and a
// zero payload byte.
bool is_answer(const packet& p, uint8_t gid, uint8_t oid) {
    return p.size() == 4 && p[0] == gid && p[1] == oid && p[2] == 0x01 && p[3] == 0x00;
}

struct firmware_version {
    int major, minor, build;
};

// Needs at least 22 bytes. With init[19] = 0x21, init[20] = 0x01 and init[21] = 0x04 the halves of
// the first byte give 2 and 1, and 0x01 << 8 | 0x04 gives 260, so the version is 2.1.260.
firmware_version firmware_of(const uint8_t* init) {
    return {init[19] >> 4, init[19] & 0x0f, init[20] << 8 | init[21]};
}

// ---- the direct driver check ----

// A driver request; 0, or the error (negative) after logging it.
int node_request(int fd, unsigned long request, int arg) {
    if (ioctl(fd, request, arg) < 0) {
        // Saved before logging, which may change errno.
        int error = -errno;
        LOGE("%s: failed, error=%d\n", "check_nfc", error);
        return error;
    }
    return 0;
}

// Reads `size` bytes of the controller's answer; the count read, or -1 when the answer
// did not come in time.
ssize_t read_answer(int fd, uint8_t* buf, size_t size) {
    size_t got = 0;
    // One deadline for the whole answer, not one per read, so an answer that trickles in cannot
    // stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kNodeAnswerMs);
    while (got < size) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // poll comes before read so that a silent controller costs only the time left, not a read
        // that blocks without limit.
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            errno = ETIMEDOUT;
            // A partial answer returns its count, for example 4 of 6 bytes. The callers compare
            // the count with the full size, so it fails there just as -1 does.
            return got > 0 ? static_cast<ssize_t>(got) : -1;
        }
        // Asks only for the bytes still missing, so the buffer cannot be overrun however the
        // answer is split.
        ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return got > 0 ? static_cast<ssize_t>(got) : n;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

// Returns 0 when both modes answered, otherwise a negative value: the driver's error from
// node_request or -1 from the other steps. The steps build on each other, so the first failure
// ends the check.
int check_nfc() {
    UniqueFd fd(open(kNfcNode, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        LOGE("%s: Failed to open device driver: %s\n", __func__, std::strerror(errno));
        return -1;
    }
    if (int error = node_request(fd.get(), kSetMode, kModeBootloader); error != 0) return error;
    sleep_ms(100);
    static constexpr uint8_t kBootloaderInfo[] = {0x00, 0x01, 0x00, 0x00};
    if (!write_all(fd.get(), kBootloaderInfo, sizeof kBootloaderInfo)) {
        LOGE_ERRNO("%s: write bootloader info request failed[%d][%s][%d]\n", __func__);
        return -1;
    }
    sleep_ms(10);
    uint8_t info[18] = {};
    ssize_t n = read_answer(fd.get(), info, sizeof info);
    // All 18 bytes must arrive although only the first five are compared below.
    if (n != static_cast<ssize_t>(sizeof info)) {
        LOGE("%s: Read bootloader info error ret = %d, errno = %d\n", __func__, static_cast<int>(n),
             errno);
        return -1;
    }
    static constexpr uint8_t kExpected[5] = {0x81, 0x00, 14, 0x00, 0x81};
    for (int i = 0; i < 5; ++i) {
        if (info[i] != kExpected[i]) {
            // i is the position of the first byte that differs.
            LOGE("%s: bootloader info validation error = %d, errno = %d\n", __func__, i, errno);
            return -1;
        }
    }
    LOGD("%s: the bootloader answered; the NCI check needs a working firmware\n", __func__);
    // Leaves bootloader mode, because the CORE_RESET and CORE_INIT exchanges below are NCI
    // commands.
    if (int error = node_request(fd.get(), kSetMode, kModeNci); error != 0) return error;
    sleep_ms(100);
    if (int error = node_request(fd.get(), kBeforeReset1, 0); error != 0) return error;
    sleep_ms(1);
    if (int error = node_request(fd.get(), kBeforeReset2, 0); error != 0) return error;
    sleep_ms(1);
    uint8_t reset[kResetSize] = {};
    if (!write_all(fd.get(), kCoreReset, sizeof kCoreReset)) {
        LOGE_ERRNO("%s: write CORE_RESET failed[%d][%s][%d]\n", __func__);
        return -1;
    }
    sleep_ms(10);
    n = read_answer(fd.get(), reset, sizeof reset);
    // The count is checked first, so a partly filled buffer is not judged as a response.
    if (n != static_cast<ssize_t>(sizeof reset) ||
        !valid_reset(packet(reset, reset + sizeof reset))) {
        LOGE("%s: no valid reset response, ret = %d\n", __func__, static_cast<int>(n));
        return -1;
    }
    sleep_ms(10);
    uint8_t init[kInitSize] = {};
    if (!write_all(fd.get(), kCoreInit, sizeof kCoreInit)) {
        LOGE_ERRNO("%s: write CORE_INIT failed[%d][%s][%d]\n", __func__);
        return -1;
    }
    sleep_ms(10);
    n = read_answer(fd.get(), init, sizeof init);
    if (n != static_cast<ssize_t>(sizeof init) || !valid_init(packet(init, init + sizeof init))) {
        LOGE("%s: no valid init response, ret = %d\n", __func__, static_cast<int>(n));
        return -1;
    }
    // The length check above ensures that the version bytes were really received and are not the
    // buffer's initial zeros.
    firmware_version v = firmware_of(init);
    LOGD("%s: OK\nF/W version: %d.%d.%d\n", __func__, v.major, v.minor, v.build);
    LOGD("%s: done! close device.\n", __func__);
    return 0;
}

namespace {

// ---- the HAL thread ----

void on_event(uint8_t event, uint8_t status) {
    // Only the latest event is kept: a new one replaces an event that read_tag has not seen yet.
    std::lock_guard lock(g_nfc.mutex);
    g_nfc.event = event;
    g_nfc.status = status;
}

// Copies the bytes, because the packet is used after the callback has returned. A length of 300 is
// stored as 256 bytes, and a null pointer adds no packet.
void on_data(uint16_t length, uint8_t* data) {
    if (data == nullptr) return;
    std::lock_guard lock(g_nfc.mutex);
    g_nfc.data.emplace_back(data, data + std::min<size_t>(length, kMaxData));
}

// Polls every `step_ms` for up to `timeout_ms` until `ready` holds (under the state lock);
// with `running`, also ends once it is cleared.
template <typename Ready>
bool poll_state(int timeout_ms, int step_ms, Ready ready, const std::atomic<bool>* running) {
    // The condition is tested before the time, so it is checked at least once even with a timeout
    // of 0. With 1000 ms in steps of 10 it is tested 101 times, at 0, 10 and so on up to 1000.
    // Only the sleeps are counted, not the time spent in the tests.
    for (int waited = 0;; waited += step_ms) {
        {
            // The inner block frees the mutex before the sleep, otherwise the callbacks could not
            // deliver what is waited for.
            std::lock_guard lock(g_nfc.mutex);
            if (ready()) return true;
        }
        if (waited >= timeout_ms || (running != nullptr && !*running)) return false;
        sleep_ms(step_ms);
    }
}

// The next packet within `timeout_ms` (command waits poll in steps of 10 ms).
bool next_packet(packet* out, int timeout_ms, int step_ms = 10,
                 const std::atomic<bool>* running = nullptr) {
    bool got = poll_state(
        timeout_ms, step_ms, [] { return !g_nfc.data.empty(); }, running);
    if (!got) return false;
    // The lock was free for a moment since poll_state saw a packet. The front is still there,
    // because only the HAL thread removes packets and the callbacks only append.
    std::lock_guard lock(g_nfc.mutex);
    *out = std::move(g_nfc.data.front());
    g_nfc.data.pop_front();
    return true;
}

// True when the HAL accepted the write. read_tag does not use this and judges a command by the
// packet that follows it.
bool send(const nfc_nci_device_t* dev, const uint8_t* data, size_t size) {
    return dev->write(dev, static_cast<uint16_t>(size), data) >= 0;
}

// Steps 2 to 6 on an opened device; true when a tag was read (its text set either way).
bool read_tag(const nfc_nci_device_t* dev) {
    packet p;
    // Either the open event or a packet ends this wait, since the controller may send a reset
    // response while it opens.
    bool opened = poll_state(
        15000, 100, [] { return g_nfc.event == HAL_NFC_OPEN_CPLT_EVT || !g_nfc.data.empty(); },
        nullptr);
    bool reset_done = false;
    {
        std::lock_guard lock(g_nfc.mutex);
        if (!opened) {
            LOGE("%s: open device timeout!\n", "check_nfc_hal");
            return false;
        }
        // A queued packet takes precedence over the event's status, which is then not looked at.
        if (!g_nfc.data.empty()) {
            // The controller reset itself while opening: its reset response came instead.
            p = std::move(g_nfc.data.front());
            g_nfc.data.pop_front();
            if (!valid_reset(p)) {
                LOGE("%s: HAL reported error reset response!\n", "check_nfc_hal");
                return false;
            }
            reset_done = true;
        } else if (g_nfc.status != 0) {
            LOGE("%s: open device failed\n", "check_nfc_hal");
            return false;
        }
    }
    // Skipped when a valid reset response has already arrived, so that the next packet in the
    // queue is the answer to CORE_INIT.
    if (!reset_done) {
        send(dev, kCoreReset, sizeof kCoreReset);
        if (!next_packet(&p, 5000)) {
            LOGE("%s: reset device timeout\n", "check_nfc_hal");
            return false;
        }
        if (!valid_reset(p)) {
            LOGE("%s: failed to reset nfc device.\n", "check_nfc_hal");
            return false;
        }
    }
    send(dev, kCoreInit, sizeof kCoreInit);
    // The validation must come before firmware_of and core_initialized, which both read from this
    // packet.
    if (!next_packet(&p, 5000) || !valid_init(p)) {
        // "initialze" as the log readers know the line.
        LOGE("%s: failed to initialze nfc device.\n", "check_nfc_hal");
        return false;
    }
    firmware_version v = firmware_of(p.data());
    LOGD("%s: F/W version: %d.%d.%d\n", "check_nfc_hal", v.major, v.minor, v.build);
    {
        std::lock_guard lock(g_nfc.mutex);
        // Cleared before core_initialized is called: clearing it afterwards could erase a
        // completion event that had already arrived.
        g_nfc.event = kEventNone;
    }
    dev->core_initialized(dev, p.data());
    bool notified = poll_state(
        15000, 100, [] { return g_nfc.event == HAL_NFC_POST_INIT_CPLT_EVT; }, nullptr);
    {
        std::lock_guard lock(g_nfc.mutex);
        // A completion with a non-zero status ends here too, under the same log text as a timeout.
        if (!notified || g_nfc.status != 0) {
            LOGE("%s: notify device timeout\n", "check_nfc_hal");
            return false;
        }
    }
    send(dev, kDiscoverMap, sizeof kDiscoverMap);
    if (!next_packet(&p, 5000) || !is_answer(p, 0x41, 0x00)) {
        LOGE("%s: discover map failed.\n", "check_nfc_hal");
        return false;
    }
    send(dev, kDiscover, sizeof kDiscover);
    if (!next_packet(&p, 1000) || !is_answer(p, 0x41, 0x03)) {
        LOGE("%s: failed to set nfc to poll.\n", "check_nfc_hal");
        return false;
    }
    LOGD("%s: nfc is polling, please put a type 1/2/4 tag to the antenna...\n", "check_nfc_hal");
    // Waits up to 30 s in steps of 100 ms. The running flag lets the FAIL key end it after about
    // one step.
    if (!next_packet(&p, 30000, 100, &g_nfc.running)) {
        // If running is still set, the time ran out. If it is cleared, the operator ended the
        // test.
        set_tag(g_nfc.running ? "timeout" : "manual exist");
        return false;
    }
    int kind = 0;
    const char* text = "Unknow tag";  // the screen text as the operators know it
    // The length is tested before the indexes. In a matching packet p[4] and p[5] choose the kind:
    // 2 and 4 give type 4, 1 and 2 give type 2. A packet that matches nothing keeps kind 0, which
    // test_nfc_start counts as a pass.
    if (p.size() >= 10 && p[0] == 0x61 && p[1] == 0x05) {
        if (p[4] == 2 && p[5] == 4) {
            kind = 4;
            text = "Type 4 Tag.";
        } else if (p[4] == 1 && p[5] == 1) {
            kind = 1;
            text = "Type 1 Tag.";
        } else if (p[4] == 1 && p[5] == 2) {
            kind = 2;
            text = "Type 2 Tag.";
        }
    }
    set_tag(text);
    // Locked only after set_tag has returned: set_tag locks the same mutex, which is not
    // recursive.
    std::lock_guard lock(g_nfc.mutex);
    g_nfc.result = kind;
    return true;
}

}  // namespace

void check_nfc_hal() {
    {
        // Drops events and packets of an earlier run, which read_tag would otherwise take for
        // answers to this one.
        std::lock_guard lock(g_nfc.mutex);
        g_nfc.event = kEventNone;
        g_nfc.status = 1;
        g_nfc.data.clear();
    }
    const hw_module_t* module = nullptr;
    hw_device_t* device = nullptr;
    bool ok = false;
    int ret = hw_get_module(NFC_NCI_HARDWARE_MODULE_ID, &module);
    if (ret == 0) ret = module->methods->open(module, NFC_NCI_CONTROLLER, &device);
    if (ret != 0) {
        // The HAL reports errors as negative numbers, so the sign is turned before the value goes
        // into errno.
        errno = -ret;
        LOGE_ERRNO("%s: get module error[%d][%s][%d]\n", __func__);
    } else {
        auto* dev = reinterpret_cast<nfc_nci_device_t*>(device);
        if (dev->open(dev, on_event, on_data) != 0) {
            LOGE("%s: open device failed\n", __func__);
        } else {
            ok = read_tag(dev);
            LOGD("%s: Close device\n\n", __func__);
            // Ends the NFC session while the device object still exists. common.close then gives
            // up the device itself, also after a failed open.
            dev->close(dev);
        }
        dev->common.close(&dev->common);
    }
    if (!ok) {
        std::lock_guard lock(g_nfc.mutex);
        g_nfc.result = -1;
    }
    // Wakes ui_handle_button in test_nfc_start, so the screen goes on without a key press.
    ui_push_result_key(ok ? RESULT_PASS : RESULT_FAIL);
}

int test_nfc_start() {
    {
        std::lock_guard lock(g_nfc.mutex);
        // A failure until read_tag stores a kind, so a run that ends early cannot show the
        // previous outcome.
        g_nfc.result = -1;
        g_nfc.tag[0] = '\0';
    }
    ui_clear_screen();
    ui_set_title("> Test NFC");
    ui_set_color(CL_WHITE);
    int row = ui_show_text(2, 0, "Checking NFC driver...");
    gr_flip();
    int result;
    // Every failure of the check is negative, whatever its code.
    int check = check_nfc();
    if (check < 0) {
        ui_set_color(CL_RED);
        ui_show_text(row, 0, "FAIL");
        gr_flip();
        LOGE_ERRNO("%s: nfc driver check error[%d][%s][%d]\n", __func__);
        result = RESULT_FAIL;
    } else {
        ui_set_color(CL_GREEN);
        row = ui_show_text(row, 0, "PASS");
        ui_set_color(CL_WHITE);
        row = ui_show_text(row + 1, 0, "Please keep TAG close to the antenna in 30s");
        row = ui_show_text(row, 0, "TAG scaning...");  // as the operators know the screen
        gr_flip();
        // Set before the thread starts, or the wait for a tag could see the cleared flag of an
        // earlier run.
        g_nfc.running = true;
        std::thread hal(check_nfc_hal);
        // Returns on the operator's FAIL or on the key pushed by the HAL thread. The returned
        // value is not used, since the verdict comes from g_nfc.result.
        ui_handle_button(nullptr, nullptr, "FAIL");
        g_nfc.running = false;
        // Must come before the result is read: only then has the HAL thread stored its outcome and
        // closed the device.
        hal.join();
        int outcome;
        char tag[kTagTextSize];
        {
            std::lock_guard lock(g_nfc.mutex);
            outcome = g_nfc.result;
            // Copied under the lock so that the drawing below does not hold it.
            std::memcpy(tag, g_nfc.tag, sizeof tag);
        }
        ui_set_color(CL_WHITE);
        row = ui_show_text(row, 0, tag);
        if (outcome < 0) {
            ui_set_color(CL_RED);
            ui_show_text(row, 0, "Test Fail!");
            result = RESULT_FAIL;
        } else {
            ui_set_color(CL_GREEN);
            ui_show_text(row, 0, "Test Pass!");
            result = RESULT_PASS;
        }
        gr_flip();
    }
    save_case_result(kNfcCase, result);
    sleep_ms(1000);
    return result;
}

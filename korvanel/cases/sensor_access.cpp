// The sensors HAL connection and input event devices found by name.
#include "cases/sensor_access.h"

#include <fcntl.h>
#include <linux/input.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "log.h"
#include "util.h"

// Gives the tests two ways to a sensor: an input event device found by its name, or the sensors
// HAL. The HAL part rests on g_hal, which sensor_load fills once and the enable, disable, list and
// poll functions then read, so loading comes first. sensor_worker runs a test's reading loop on
// its own thread. Its stop() uses SIGUSR1 to break a wait inside sensor_poll, so that the loop can
// see its cleared flag.
int get_sensor_name(const char* text) {
    for (int i = 0; i < 10; ++i) {
        char path[32];
        std::snprintf(path, sizeof path, "/dev/input/event%d", i);
        struct stat st;
        if (stat(path, &st) != 0) {
            LOGE_ERRNO("%s: stat '%s' error![%d][%s][%d]\n", __func__, path);
            break;
        }
        UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
        if (!fd) continue;
        char name[64] = {};
        // One byte is held back so that the zeroed last byte still ends a name that fills the
        // buffer.
        if (ioctl(fd.get(), EVIOCGNAME(sizeof name - 1), name) < 0) continue;
        if (std::strstr(name, text) == nullptr) continue;
        fcntl(fd.get(), F_SETFL, O_NONBLOCK);
        LOGD("%s: open '%s' OK, dev fd = %d\n", __func__, path, fd.get());
        // Hands the descriptor to the caller, who must close it.
        return fd.release();
    }
    return -1;
}

namespace {

// The mutex covers loading and the tried flag. The other functions read device, list and count
// without it, so sensor_load must have returned before they are used.
struct sensor_hal {
    std::mutex mutex;
    bool tried = false;
    int status = -1;
    sensors_module_t* module = nullptr;
    sensors_poll_device_t* device = nullptr;
    const sensor_t* list = nullptr;
    int count = 0;
};

sensor_hal g_hal;

constexpr int64_t kTestPeriodNs = 50LL * 1000000;
constexpr int64_t kAllPeriodNs = 1LL * 1000000;

}  // namespace

int sensor_load() {
    // Held during the whole load, so a second caller waits and then gets the finished result.
    std::lock_guard lock(g_hal.mutex);
    if (g_hal.tried) return g_hal.status;
    // Set before the attempt, which is why a failure is remembered as well: status is still -1
    // then.
    g_hal.tried = true;
    const hw_module_t* module = nullptr;
    int err = hw_get_module(SENSORS_HARDWARE_MODULE_ID, &module);
    if (err != 0) {
        LOGE("%s: mmitest hw_get_module() failed (%s)\n", __func__, std::strerror(-err));
        return -1;
    }
    hw_device_t* device = nullptr;
    err = module->methods->open(module, SENSORS_HARDWARE_POLL, &device);
    if (err != 0) {
        LOGE("%s: mmitest sensors_open() failed (%s)\n", __func__, std::strerror(-err));
        return -1;
    }
    // The cast relies on the generic module being the first member of sensors_module_t.
    g_hal.module = reinterpret_cast<sensors_module_t*>(const_cast<hw_module_t*>(module));
    g_hal.device = reinterpret_cast<sensors_poll_device_t*>(device);
    g_hal.count = g_hal.module->get_sensors_list(g_hal.module, &g_hal.list);
    LOGD("%s: sensor list get success!!count = %d!\n", __func__, g_hal.count);
    // Reached only when module, device and list are all in place.
    g_hal.status = 0;
    return 0;
}

bool sensor_load_tried() {
    std::lock_guard lock(g_hal.mutex);
    return g_hal.tried;
}

// Returns a position in the list, not the HAL handle, which callers look up from it. Before a
// successful load count is 0, so the answer is -1.
int getSensorId(const char* text) {
    for (int i = 0; i < g_hal.count; ++i) {
        if (g_hal.list[i].name != nullptr && std::strstr(g_hal.list[i].name, text) != nullptr)
            return i;
    }
    LOGE("%s: failed to get the sensor ID!!\n", __func__);
    return -1;
}

int sensor_enable(const char* text) {
    if (g_hal.device == nullptr) return -1;
    int id = getSensorId(text);
    if (id < 0) return -1;
    int handle = g_hal.list[id].handle;
    // Switching off first makes this a restart even if the sensor was already running.
    g_hal.device->activate(g_hal.device, handle, 0);
    g_hal.device->activate(g_hal.device, handle, 1);
    g_hal.device->setDelay(g_hal.device, handle, kTestPeriodNs);
    return id;
}

void sensor_disable(const char* text) {
    if (g_hal.device == nullptr) return;
    int id = getSensorId(text);
    if (id >= 0) g_hal.device->activate(g_hal.device, g_hal.list[id].handle, 0);
}

void enable_sensor() {
    for (int i = 0; g_hal.device != nullptr && i < g_hal.count; ++i) {
        g_hal.device->activate(g_hal.device, g_hal.list[i].handle, 1);
        g_hal.device->setDelay(g_hal.device, g_hal.list[i].handle, kAllPeriodNs);
    }
}

void sensor_stop() {
    for (int i = 0; g_hal.device != nullptr && i < g_hal.count; ++i)
        g_hal.device->activate(g_hal.device, g_hal.list[i].handle, 0);
}

int sensor_type(int index) {
    return index >= 0 && index < g_hal.count ? g_hal.list[index].type : -1;
}

const char* sensor_list_name(int index) {
    return index >= 0 && index < g_hal.count ? g_hal.list[index].name : "";
}

int sensor_poll(sensors_event_t* events, int count) {
    // A negative error like those of the HAL, so callers need only one check.
    if (g_hal.device == nullptr) return -ENODEV;
    return g_hal.device->poll(g_hal.device, events, count);
}

namespace {

// The interrupting signal only wakes a waiting thread; the thread itself checks its
// running flag and ends.
void on_wake_signal(int) {}

// Without a handler SIGUSR1 would end the process. Handlers apply to the whole process, so one
// installation serves all workers.
void install_wake_signal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = on_wake_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no restart: the wait returns with EINTR
        sigaction(SIGUSR1, &sa, nullptr);
    });
}

}  // namespace

sensor_worker::sensor_worker(std::function<void(const std::atomic<bool>& running)> body) {
    // Must come before the thread starts, so that no signal can reach it without a handler.
    install_wake_signal();
    thread_ = std::thread([this, body = std::move(body)] {
        body(running_);
        // Set once the body has returned; stop() sends signals until it sees this.
        done_ = true;
    });
}

sensor_worker::~sensor_worker() { stop(); }

// Only watches: when the time runs out the thread keeps running until stop() is called.
bool sensor_worker::wait_for(int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done_ && std::chrono::steady_clock::now() < deadline) sleep_ms(10);
    return done_;
}

void sensor_worker::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop().
    if (!thread_.joinable()) return;
    running_ = false;
    while (!done_) {
        // Repeated every 20 ms, because a signal that lands just before the thread enters its wait
        // interrupts nothing.
        pthread_kill(thread_.native_handle(), SIGUSR1);
        sleep_ms(20);
    }
    thread_.join();
}

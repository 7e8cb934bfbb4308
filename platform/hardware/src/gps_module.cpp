// Host stand-in of the GPS HAL module: satellite status reports scripted through a FIFO
// of the phone root, calls recorded there (see gps.h).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "hardware/gps.h"

namespace {

constexpr const char* kSatellites = "/data/misc/gps/satellites";

// A copy, so the caller's structure need not outlive gps_init.
GpsCallbacks g_callbacks{};
std::atomic<bool> g_reading{false};
int g_fd = -1;

void record(const char* call) {
    ::mkdir("/data/misc/gps", 0777);
    std::ofstream("/data/misc/gps/calls", std::ios::app) << call << "\n";
}

// Turns the FIFO's byte stream into one report per line. A read may end inside a line, so the rest
// waits in partial: "30 2" and then "5\n" give one report with 30 and 25.
void reader(void*) {
    std::string partial;
    while (g_reading) {
        pollfd p{g_fd, POLLIN, 0};
        // The 100 ms limit makes the loop look at g_reading again even when nothing is written,
        // which is how gps_cleanup ends the thread.
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[1024];
        ssize_t n = ::read(g_fd, buf, sizeof buf);
        if (n <= 0) continue;
        partial.append(buf, static_cast<size_t>(n));
        size_t end;
        while ((end = partial.find('\n')) != std::string::npos) {
            std::istringstream words(partial.substr(0, end));
            partial.erase(0, end + 1);
            GpsSvStatus status{};
            status.size = sizeof status;
            float snr;
            // Stops at the first word that is not a number or at GPS_MAX_SVS, which keeps the
            // index inside sv_list. "30 25.5" gives num_svs 2 with prn 1 and 2; an empty line
            // still gives a report, with no satellites.
            while (status.num_svs < GPS_MAX_SVS && words >> snr) {
                GpsSvInfo& sv = status.sv_list[status.num_svs];
                sv.size = sizeof sv;
                sv.prn = status.num_svs + 1;
                sv.snr = snr;
                ++status.num_svs;
            }
            // The wakelock callbacks enclose each report, so the program can hold the phone awake
            // while it handles one.
            if (g_callbacks.acquire_wakelock_cb != nullptr) g_callbacks.acquire_wakelock_cb();
            if (g_callbacks.sv_status_cb != nullptr) g_callbacks.sv_status_cb(&status);
            if (g_callbacks.release_wakelock_cb != nullptr) g_callbacks.release_wakelock_cb();
        }
    }
}

int gps_init(GpsCallbacks* callbacks) {
    record("init");
    g_callbacks = *callbacks;
    // Opening for reading and writing keeps a writer on the FIFO: the open does not wait for one,
    // and the reader sees no end of file when a script's writer closes. The FIFO must exist
    // already, or init fails.
    g_fd = ::open(kSatellites, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (g_fd < 0) return -1;
    // Set before the thread is made; otherwise reader could find it false and leave at once.
    g_reading = true;
    g_callbacks.create_thread_cb("gps_standin", reader, nullptr);
    return 0;
}

// Start and stop are only recorded. Reports flow from init until cleanup, whether or not the
// program has started the GPS.
int gps_start() {
    record("start");
    return 0;
}

int gps_stop() {
    record("stop");
    return 0;
}

void gps_cleanup() { g_reading = false; }

const GpsInterface g_interface = {sizeof(GpsInterface), gps_init, gps_start, gps_stop, gps_cleanup};

const GpsInterface* get_interface(gps_device_t*) { return &g_interface; }

int close_device(hw_device_t* device) {
    delete reinterpret_cast<gps_device_t*>(device);
    return 0;
}

int open_device(const hw_module_t* module, const char* id, hw_device_t** device) {
    if (std::strcmp(id, GPS_HARDWARE_MODULE_ID) != 0) return -EINVAL;
    auto* dev = new gps_device_t{};
    dev->common.module = const_cast<hw_module_t*>(module);
    dev->common.close = close_device;
    dev->get_gps_interface = get_interface;
    *device = &dev->common;
    return 0;
}

hw_module_methods_t g_methods = {open_device};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) hw_module_t HMI = {0x48574d54 /* "HWMT" */,
                                                          1,
                                                          0,
                                                          GPS_HARDWARE_MODULE_ID,
                                                          "gps stand-in",
                                                          "phone",
                                                          &g_methods,
                                                          nullptr,
                                                          {}};
}

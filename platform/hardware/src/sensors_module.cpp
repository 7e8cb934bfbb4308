// Host stand-in of the sensors HAL module: the sensor list and scripted events come from
// files of the phone root, the program's requests are recorded there (see sensors.h).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "hardware/sensors.h"

namespace {

constexpr const char* kList = "/data/misc/sensors/list";
constexpr const char* kEvents = "/data/misc/sensors/events";
constexpr const char* kCalls = "/data/misc/sensors/calls";
// Floor for the repeat period. A period under 1 ms would round to a wait of 0 ms and make
// poll_events spin.
constexpr int64_t kMinRepeatNs = 10'000'000;

// One state shared by every opened device. Its members are changed under mu, which poll_events
// releases while it waits for the script.
struct Hub {
    std::mutex mu;
    // Owns the text that list[i].name points to, so it must stay unchanged once load_list has set
    // those pointers.
    std::vector<std::string> names;
    std::vector<sensor_t> list;
    std::map<int, int> type_of;           // handle -> type
    std::map<int, int64_t> active;        // handle -> sampling period
    std::map<int, sensors_event_t> last;  // handle -> last reading
    std::deque<sensors_event_t> pending;
    // The end of the script text read so far that has no newline yet; the next read completes it.
    std::string partial;
    int fd = -1;
};

Hub g_hub;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void record(const std::string& line) {
    // A request that can't be recorded still succeeds for the caller, as no failure here is passed
    // on.
    int fd = ::open(kCalls, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) < 0) {
    }
    ::close(fd);
}

void load_list() {
    std::ifstream in(kList);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        int handle = 0, type = 0;
        // A line without two leading numbers adds nothing to names or to list, so the two keep the
        // same indexes.
        if (!(words >> handle >> type)) continue;
        std::string name;
        std::getline(words, name);
        // With no name on the line the search gives npos, and erasing that many characters leaves
        // an empty name.
        name.erase(0, name.find_first_not_of(' '));
        g_hub.names.push_back(name);
        sensor_t s{};
        s.handle = handle;
        s.type = type;
        g_hub.list.push_back(s);
        g_hub.type_of[handle] = type;
    }
    // The pointers are set only after the last push_back: a growing vector moves its strings, and
    // the text of a short string moves along with it.
    for (size_t i = 0; i < g_hub.list.size(); ++i) {
        g_hub.list[i].name = g_hub.names[i].c_str();
        g_hub.list[i].vendor = "stand-in";
    }
}

// Parses the complete lines read so far into pending events.
void take_lines() {
    size_t end;
    while ((end = g_hub.partial.find('\n')) != std::string::npos) {
        std::string line = g_hub.partial.substr(0, end);
        g_hub.partial.erase(0, end + 1);
        std::istringstream words(line);
        // Values missing from the line stay 0: "3 1 0.5" gives sensor 3, type 1 and data 0.5, 0,
        // 0.
        sensors_event_t ev{};
        ev.version = sizeof ev;
        if (!(words >> ev.sensor >> ev.type)) continue;
        for (int i = 0; i < 3 && words >> ev.data[i]; ++i) {
        }
        ev.timestamp = now_ns();
        g_hub.pending.push_back(ev);
        // Meta-data events are delivered once but are not readings, so they must not be repeated
        // after a timeout.
        if (ev.type != SENSOR_TYPE_META_DATA) g_hub.last[ev.sensor] = ev;
    }
}

int get_sensors_list(sensors_module_t*, sensor_t const** list) {
    // The caller gets a pointer into the hub's own vector. It stays valid because the list is
    // filled once, by the first successful open; before that the count is 0.
    std::lock_guard lock(g_hub.mu);
    *list = g_hub.list.data();
    return static_cast<int>(g_hub.list.size());
}

int activate(sensors_poll_device_t*, int handle, int enabled) {
    std::lock_guard lock(g_hub.mu);
    if (g_hub.type_of.find(handle) == g_hub.type_of.end()) return -EINVAL;
    // emplace leaves an existing entry alone, so enabling a sensor twice keeps the period that
    // set_delay gave it. A newly enabled one starts at 200 ms.
    if (enabled != 0)
        g_hub.active.emplace(handle, 200'000'000);
    else
        g_hub.active.erase(handle);
    record("activate " + std::to_string(handle) + " " + std::to_string(enabled != 0));
    return 0;
}

int set_delay(sensors_poll_device_t*, int handle, int64_t ns) {
    std::lock_guard lock(g_hub.mu);
    if (g_hub.type_of.find(handle) == g_hub.type_of.end()) return -EINVAL;
    auto it = g_hub.active.find(handle);
    // The period is kept only for an active sensor; for an inactive one the request is just
    // recorded.
    if (it != g_hub.active.end()) it->second = ns;
    record("delay " + std::to_string(handle) + " " + std::to_string(ns));
    return 0;
}

int poll_events(sensors_poll_device_t*, sensors_event_t* data, int count) {
    // Each turn hands out pending events if there are any; otherwise it waits, queues repeats or
    // parsed lines, and goes round again to return them.
    for (;;) {
        int wait_ms = -1;
        {
            std::lock_guard lock(g_hub.mu);
            if (!g_hub.pending.empty()) {
                int n = 0;
                // Events beyond count stay queued for the next call.
                while (n < count && !g_hub.pending.empty()) {
                    data[n++] = g_hub.pending.front();
                    g_hub.pending.pop_front();
                }
                return n;
            }
            // The shortest period of the active sensors that have a reading.
            int64_t period = -1;
            for (const auto& [handle, ns] : g_hub.active) {
                if (g_hub.last.count(handle) == 0) continue;
                // Periods of 200 ms and 5 ms become 200 ms and 10 ms, so the wait is 10 ms.
                int64_t p = std::max(ns, kMinRepeatNs);
                if (period < 0 || p < period) period = p;
            }
            // With no active sensor that has a reading, the wait stays -1 and lasts until the
            // script has data.
            if (period > 0) wait_ms = static_cast<int>(period / 1'000'000);
        }
        pollfd p{g_hub.fd, POLLIN, 0};
        int r = ::poll(&p, 1, wait_ms);
        if (r < 0 && errno == EINTR) return -EINTR;
        if (r < 0) return -errno;
        std::lock_guard lock(g_hub.mu);
        if (r == 0) {
            // Nothing new: every active sensor reports its last reading again.
            for (const auto& [handle, ns] : g_hub.active) {
                auto it = g_hub.last.find(handle);
                if (it == g_hub.last.end()) continue;
                sensors_event_t ev = it->second;
                ev.timestamp = now_ns();
                g_hub.pending.push_back(ev);
            }
            continue;
        }
        char buf[4096];
        ssize_t n = ::read(g_hub.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) return -EINTR;
        // The descriptor is non-blocking, so a read that finds nothing returns at once and the
        // wait starts over.
        if (n <= 0) continue;
        g_hub.partial.append(buf, static_cast<size_t>(n));
        take_lines();
    }
}

int close_device(hw_device_t* device) {
    // The cast relies on `common` being the device's first member. The hub and its open script
    // outlive the device.
    delete reinterpret_cast<sensors_poll_device_t*>(device);
    return 0;
}

int open_device(const hw_module_t* module, const char* id, hw_device_t** device) {
    if (std::strcmp(id, SENSORS_HARDWARE_POLL) != 0) return -EINVAL;
    {
        std::lock_guard lock(g_hub.mu);
        // Only the first successful open loads the list. After a failed one fd is still negative,
        // so the next call tries again.
        if (g_hub.fd < 0) {
            // Read and write: the open never waits for the script's writer.
            g_hub.fd = ::open(kEvents, O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (g_hub.fd < 0) return -errno;
            load_list();
        }
    }
    auto* dev = new sensors_poll_device_t{};
    dev->common.module = const_cast<hw_module_t*>(module);
    dev->common.close = close_device;
    dev->activate = activate;
    dev->setDelay = set_delay;
    dev->poll = poll_events;
    *device = &dev->common;
    return 0;
}

hw_module_methods_t g_methods = {open_device};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) sensors_module_t HMI = {
    {0x48574d54 /* "HWMT" */,
     1,
     0,
     SENSORS_HARDWARE_MODULE_ID,
     "sensors stand-in",
     "phone",
     &g_methods,
     nullptr,
     {}},
    get_sensors_list,
};
}

// Host stand-in of the Wi-Fi driver, supplicant and interface control (see wifi.h).
#include <hardware_legacy/wifi.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

namespace {

// One global instance holds the state. `mutex` guards every other field, and `event` is signalled
// when `events` grows.
struct wifi_standin {
    std::mutex mutex;
    std::condition_variable event;
    std::deque<std::string> events;
    // Lines of the script that do not describe an access point, each naming a step that should
    // fail or behave differently.
    std::set<std::string> failures;
    std::string results;  // the access point lines of "SCAN_RESULTS"
    bool loaded = false;
    bool connected = false;
};

wifi_standin g_wifi;

// Called before the mutex is taken, as it touches no shared state.
void record(const std::string& call) {
    ::mkdir("/data/misc/wifi", 0777);
    std::ofstream("/data/misc/wifi/calls", std::ios::app) << call << "\n";
}

// The caller holds the mutex. Only wifi_load_driver calls this, so an edited script takes effect
// at the next load. With no script file both fields end up empty and every step succeeds.
void read_script() {
    g_wifi.failures.clear();
    g_wifi.results.clear();
    std::ifstream in("/data/misc/wifi/script");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("ap ", 0) == 0) {
            // "ap BSSID FREQ LEVEL FLAGS SSID": the fields as the supplicant separates them.
            std::istringstream words(line.substr(3));
            // The SSID takes the rest of the line because it may contain spaces: "ap aa:bb 2412
            // -50 [ESS] My Net" keeps "My Net" whole as the last tab-separated field.
            std::string bssid, freq, level, flags, ssid;
            words >> bssid >> freq >> level >> flags;
            std::getline(words >> std::ws, ssid);
            g_wifi.results +=
                bssid + "\t" + freq + "\t" + level + "\t" + flags + "\t" + ssid + "\n";
        } else if (!line.empty()) {
            g_wifi.failures.insert(line);
        }
    }
}

bool fails(const char* step) { return g_wifi.failures.count(step) != 0; }

// The caller must hold the mutex, or a waiter could check the queue, miss this event and sleep on.
void push_event(const std::string& text) {
    g_wifi.events.push_back(text);
    g_wifi.event.notify_all();
}

}  // namespace

extern "C" {

int is_wifi_driver_loaded() {
    std::lock_guard lock(g_wifi.mutex);
    return g_wifi.loaded ? 1 : 0;
}

int wifi_load_driver() {
    record("load_driver");
    std::lock_guard lock(g_wifi.mutex);
    read_script();
    if (fails("load_fail")) return -1;
    g_wifi.loaded = true;
    return 0;
}

int wifi_unload_driver() {
    record("unload_driver");
    std::lock_guard lock(g_wifi.mutex);
    g_wifi.loaded = false;
    return 0;
}

int wifi_start_supplicant(int) {
    record("start_supplicant");
    std::lock_guard lock(g_wifi.mutex);
    return fails("supplicant_fail") ? -1 : 0;
}

int wifi_stop_supplicant(int) {
    record("stop_supplicant");
    std::lock_guard lock(g_wifi.mutex);
    if (g_wifi.connected) push_event("CTRL-EVENT-TERMINATING - signal 15 received");
    return 0;
}

int wifi_connect_to_supplicant() {
    record("connect_to_supplicant");
    std::lock_guard lock(g_wifi.mutex);
    if (fails("connect_fail")) return -1;
    g_wifi.connected = true;
    // Drops events of an earlier connection; otherwise the first wait could return the terminating
    // event of the last close.
    g_wifi.events.clear();
    return 0;
}

void wifi_close_supplicant_connection() {
    record("close_supplicant_connection");
    std::lock_guard lock(g_wifi.mutex);
    g_wifi.connected = false;
    // Wakes a thread blocked in wifi_wait_for_event, which has no timeout and would otherwise
    // sleep on after the close.
    push_event("CTRL-EVENT-TERMINATING - connection closed");
}

int wifi_wait_for_event(char* buf, size_t len) {
    if (len == 0) return -1;
    std::unique_lock lock(g_wifi.mutex);
    // The predicate handles spurious wakeups, and also returns at once if an event was queued
    // before the wait began.
    g_wifi.event.wait(lock, [] { return !g_wifi.events.empty(); });
    std::string text = g_wifi.events.front();
    g_wifi.events.pop_front();
    size_t n = std::min(text.size(), len - 1);
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return static_cast<int>(n);
}

// `reply_len` holds the buffer's capacity on entry and the number of bytes written on return.
// Commands are recorded even when there is no connection and the call fails.
int wifi_command(const char* command, char* reply, size_t* reply_len) {
    record(command);
    std::lock_guard lock(g_wifi.mutex);
    if (!g_wifi.connected) return -1;
    std::string text = command;
    // "IFNAME=wlan0 SCAN" becomes "SCAN". Without a space, find gives npos, adding 1 wraps to 0,
    // and the text stays whole.
    if (text.rfind("IFNAME=", 0) == 0) text = text.substr(text.find(' ') + 1);
    std::string answer;
    if (text == "SCAN") {
        answer = fails("scan_fail") ? "FAIL\n" : "OK\n";
        // With "silent" in the script the scan is accepted but its results event never comes,
        // which lets a caller's timeout be exercised.
        if (answer == "OK\n" && !fails("silent")) push_event("<3>CTRL-EVENT-SCAN-RESULTS ");
    } else if (text == "SCAN_RESULTS") {
        if (!fails("no_header")) answer = "bssid / frequency / signal level / flags / ssid\n";
        answer += g_wifi.results;
    } else {
        answer = "UNKNOWN COMMAND\n";
    }
    size_t n = std::min(answer.size(), *reply_len);
    std::copy_n(answer.data(), n, reply);  // the reply is not terminated
    *reply_len = n;
    return 0;
}

int ifc_init() {
    record("ifc_init");
    return 0;
}

void ifc_close() { record("ifc_close"); }

int ifc_down(const char* name) {
    record(std::string("ifc_down ") + name);
    return 0;
}
}

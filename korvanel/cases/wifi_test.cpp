// The Wi-Fi test (case 22) and its pre-test: a scan for access points through the Wi-Fi
// driver and the supplicant.
#include <hardware_legacy/wifi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "cases/cases.h"
#include "cases/timed_sem.h"
#include "gr/graphics.h"
#include "log.h"
#include "result.h"
#include "ui/ui.h"
#include "util.h"

namespace {

constexpr int kWifiCase = 22;
constexpr int kMaxAps = 20;
// Bits of wifi_state::status, combined with |: after a scan that found networks the value is 2 | 8
// = 10.
constexpr int kOpened = 2, kScanning = 4, kFound = 8;

struct wifi_ap {
    char bssid[32];
    char ssid[256];
    int sig_level;
    int frequency;
};

struct wifi_state {
    std::mutex mutex;  // status and list, shared by the scan thread and the tests
    int status = 0;
    wifi_ap aps[kMaxAps] = {};
    // Number of valid entries in aps; -1 after opening until a scan has stored its list, 0 after
    // closing.
    int found = 0;
    std::mutex scan_mutex;  // the scan-event condition
    std::condition_variable scan_cond;
    // Guarded by scan_mutex. wifiEventLoop() sets it and wifiSyncScanAP() clears it before each
    // scan.
    bool scan_done = false;
};

wifi_state g_wifi;
// Carries two hand-overs in turn: eng_wifi_open() posts when the connection is up, and
// wifiScanThread() posts when its scans are over.
timed_sem g_scan_sem;
std::atomic<bool> g_event_loop{false};

int wifi_status() {
    std::lock_guard lock(g_wifi.mutex);
    return g_wifi.status;
}

// Runs as a detached thread and passes the supplicant's scan-finished event on to
// wifiSyncScanAP(). The flag is looked at between events, so a call that is already waiting ends
// by an event or an error, not by the flag.
void wifiEventLoop() {
    char event[128];
    while (g_event_loop) {
        int n = wifi_wait_for_event(event, sizeof event);
        if (n < 0) break;
        if (std::strstr(event, "SCAN-RESULTS") != nullptr) {
            // The flag is set under the mutex so that the waiter cannot miss the notification
            // between testing scan_done and going to sleep.
            std::lock_guard lock(g_wifi.scan_mutex);
            g_wifi.scan_done = true;
            g_wifi.scan_cond.notify_all();
            LOGD("%s: .... scan complete ....\n", __func__);
        }
        if (std::strstr(event, "TERMINATING") != nullptr) break;
    }
}

// The reply's length (NUL-terminated in `reply`), or -1.
int wifiCommand(const char* command, char* reply, size_t size) {
    // The prefix takes 13 characters and the command at most 63, so with the terminator 77 of the
    // 96 bytes are used at most.
    char text[96];
    std::snprintf(text, sizeof text, "IFNAME=wlan0 %.63s", command);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // len goes in as the room and comes back as the reply's length, so it is set again for
        // each attempt; the byte held back is for the terminator.
        size_t len = size - 1;
        if (wifi_command(text, reply, &len) == 0) {
            reply[len] = '\0';
            return static_cast<int>(len);
        }
        if (attempt == 3) {
            LOGE("%s: '%s' retry %d, always fail!\n", __func__, text, attempt);
            break;
        }
        sleep_ms(1000);
    }
    return -1;
}

// Parses the supplicant's table, one network per line with tab-separated fields, into the shared
// list. Returns the number of networks, which may be 0, or -2 when the command failed or the reply
// lacks its heading.
int wifiGetScanResult() {
    char reply[4096];
    if (wifiCommand("SCAN_RESULTS", reply, sizeof reply) < 0 ||
        std::strstr(reply, "bssid") == nullptr)
        return -2;
    // The first line is the heading; parsing starts after its newline.
    const char* line = std::strchr(reply, '\n');
    int n = 0;
    wifi_ap aps[kMaxAps] = {};
    while (line != nullptr && n < kMaxAps) {
        ++line;
        const char* end = std::strchr(line, '\n');
        std::string text(line, end == nullptr ? std::strlen(line) : end - line);
        // Moved on before the empty-line check, since its continue would otherwise read the same
        // line forever. After the last line it becomes null and ends the loop.
        line = end;
        if (text.empty()) continue;
        std::string fields[5];
        size_t at = 0;
        for (int f = 0; f < 5; ++f) {
            // The fifth field takes the rest of the line, so a network name containing a tab stays
            // whole. In "b\t2437\t-50\t[ESS]\thome" the fields start at 0, 2, 7, 11 and 17. Fields
            // missing from a short line stay empty, and their numbers become 0.
            size_t tab = f == 4 ? std::string::npos : text.find('\t', at);
            fields[f] = text.substr(at, tab == std::string::npos ? std::string::npos : tab - at);
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        wifi_ap& ap = aps[n];
        std::snprintf(ap.bssid, sizeof ap.bssid, "%.31s", fields[0].c_str());
        ap.frequency = std::atoi(fields[1].c_str());
        ap.sig_level = std::atoi(fields[2].c_str());
        std::snprintf(ap.ssid, sizeof ap.ssid, "%.254s", fields[4].c_str());
        LOGD("%s: mac = %s, name = %s, sig = %d, freq = %d\n", __func__, ap.bssid, ap.ssid,
             ap.sig_level, ap.frequency);
        ++n;
    }
    // The list was built in a local array, so the lock is held for the copy alone and readers see
    // either the old list or the new one. Entries past n are copied as zeros.
    std::lock_guard lock(g_wifi.mutex);
    std::copy(aps, aps + kMaxAps, g_wifi.aps);
    g_wifi.found = n;
    return n;
}

int wifiSyncScanAP() {
    char reply[256];
    {
        // Cleared before the command is sent: afterwards, a fast event could be wiped out and the
        // wait would run to its time-out.
        std::lock_guard lock(g_wifi.scan_mutex);
        g_wifi.scan_done = false;
    }
    if (wifiCommand("SCAN", reply, sizeof reply) < 0 || std::strstr(reply, "OK") == nullptr) {
        LOGE("%s: scan fail: %s\n", __func__, reply);
        return -2;
    }
    {
        std::unique_lock lock(g_wifi.scan_mutex);
        // A time-out is logged but not fatal: the results are read anyway, as the supplicant may
        // hold a list even if the event did not arrive.
        if (!g_wifi.scan_cond.wait_for(lock, std::chrono::seconds(4),
                                       [] { return g_wifi.scan_done; }))
            LOGE("%s: wait for scan results timeout\n", __func__);
    }
    return wifiGetScanResult();
}

// Tries up to three scans, pausing 1.4 s between them, and stops at the first that finds a
// network. An error and an empty list are both retried.
void wifiScanThread() {
    int n = 0;
    for (int scan = 1; scan <= 3; ++scan) {
        n = wifiSyncScanAP();
        if (n > 0) break;
        if (scan < 3) {
            LOGD("%s: ---- wifi retry scan ----\n", __func__);
            sleep_ms(1400);
        }
    }
    int status;
    {
        std::lock_guard lock(g_wifi.mutex);
        g_wifi.status &= ~kScanning;
        if (n > 0) g_wifi.status |= kFound;
        status = g_wifi.status;
    }
    LOGD("%s: scan done, num = %d, sStatus = %d\n", __func__, n, status);
    // Posted after the status is final, and on failure too, since test_wifi_start() waits for it
    // without a time-out.
    g_scan_sem.post();
}

// Brings up the driver, the supplicant and the connection to it, in that order, and on a failure
// takes down what was already started. Returns 0, or -1, -2 or -3 for the step that failed.
int eng_wifi_open() {
    if (is_wifi_driver_loaded()) wifiClose();
    if (wifi_load_driver() != 0) {
        LOGE("%s: wifi_load_driver fail![%d][%s][%d]\n", __func__, errno, std::strerror(errno),
             __LINE__);
        return -1;
    }
    if (wifi_start_supplicant(0) != 0) {
        LOGE("%s: wifi_start_supplicant fail![%d][%s][%d]\n", __func__, errno, std::strerror(errno),
             __LINE__);
        wifi_unload_driver();
        return -2;
    }
    bool connected = false;
    // The supplicant was only just started, so connecting is tried five times, each after a 200 ms
    // pause.
    for (int attempt = 1; attempt <= 5 && !connected; ++attempt) {
        sleep_ms(200);
        connected = wifi_connect_to_supplicant() == 0;
        if (!connected)
            LOGE("%s: wifi_connect_to_supplicant the %d th fail![%d][%s][%d]\n", __func__, attempt,
                 errno, std::strerror(errno), __LINE__);
    }
    if (!connected) {
        wifi_stop_supplicant(0);
        wifi_unload_driver();
        LOGE("%s: wifi_connect_to_supplicant finally fail![%d][%s][%d]\n", __func__, errno,
             std::strerror(errno), __LINE__);
        return -3;
    }
    {
        std::lock_guard lock(g_wifi.mutex);
        g_wifi.status = 0;
        g_wifi.found = -1;
    }
    // Set before the thread starts; the loop would otherwise see false and end at once.
    g_event_loop = true;
    std::thread(wifiEventLoop).detach();
    {
        std::lock_guard lock(g_wifi.mutex);
        g_wifi.status |= kOpened;
    }
    g_scan_sem.post();
    return 0;
}

int eng_wifi_get_scan_result() {
    std::lock_guard lock(g_wifi.mutex);
    if ((g_wifi.status & kOpened) == 0) {
        LOGE("%s: wifi not opened\n", __func__);
        return -1;
    }
    if ((g_wifi.status & kScanning) != 0) {
        g_scan_sem.post();
        LOGD("%s: already scannning...\n", __func__);
        return 0;
    }
    // Clearing kFound keeps an earlier success from being taken for this scan's. kScanning is set
    // before the thread exists, and under the mutex, so the thread cannot clear it first.
    g_wifi.status &= ~kFound;
    g_wifi.status |= kScanning;
    std::thread(wifiScanThread).detach();
    return 0;
}

}  // namespace

int eng_wifi_scan_start() {
    // Drops posts left over from an earlier run, which would otherwise end a wait too soon.
    g_scan_sem.reset();
    if ((wifi_status() & kOpened) == 0 && eng_wifi_open() != 0) return -1;
    g_scan_sem.wait();
    return eng_wifi_get_scan_result() == 0 ? 0 : -1;
}

int wifiClose() {
    g_event_loop = false;
    wifi_stop_supplicant(0);
    // A failure to take the interface down is logged and the rest of the shutdown still runs.
    if (ifc_init() != 0 || ifc_down("wlan0") != 0)
        LOGE("%s: Error downing interface: %s[%d][%s][%d]\n", "wifiClose", "wlan0", errno,
             std::strerror(errno), __LINE__);
    ifc_close();
    wifi_unload_driver();
    wifi_close_supplicant_connection();
    std::lock_guard lock(g_wifi.mutex);
    g_wifi.status = 0;
    std::memset(g_wifi.aps, 0, sizeof g_wifi.aps);
    g_wifi.found = 0;
    return 0;
}

int test_wifi_start() {
    ui_clear_screen();
    ui_set_title("> Test WiFi");
    ui_set_color(CL_WHITE);
    ui_show_text(2, 0, "WIFI Scaning...");  // the screen text as the operators know it
    gr_flip();
    int ret = eng_wifi_scan_start();
    if (ret == 0) g_scan_sem.wait();
    // Half the number of text columns: a width of 1080 and a font size of 36 give 30 columns, so
    // 15. The max() avoids dividing by a font size of 0.
    int middle = g_ui.width / std::max(g_ui.font_size, 1) / 2;
    int result;
    {
        std::lock_guard lock(g_wifi.mutex);
        if (ret == 0 && (g_wifi.status & kFound) != 0 && g_wifi.found > 0) {
            ui_set_color(CL_YELLOW);
            ui_show_text(3, 1, "bssid  freq  signal  ssid");
            static const int colours[] = {CL_RED, CL_BLUE, CL_GREEN};
            int row = 4;
            // Each network takes two text rows and a blank one, and is shown only if all three
            // fit: with max_rows 12 the networks start at rows 4, 7 and 10, and the rest are left
            // out.
            for (int i = 0; i < g_wifi.found && row + 2 <= g_ui.max_rows; ++i, row += 3) {
                const wifi_ap& ap = g_wifi.aps[i];
                char text[300];
                ui_set_color(colours[i % 3]);
                std::snprintf(text, sizeof text, "%s %d", ap.bssid, ap.frequency);
                ui_show_text(row, 0, text);
                std::snprintf(text, sizeof text, "%d %s", ap.sig_level, ap.ssid);
                ui_show_text(row + 1, 0, text);
            }
            ui_set_color(CL_GREEN);
            ui_show_text(2, middle, "Test Pass!");
            result = RESULT_PASS;
        } else {
            ui_set_color(CL_RED);
            ui_show_text(2, middle, "Test Fail!");
            result = RESULT_FAIL;
        }
    }
    gr_flip();
    if (ret == 0) sleep_ms(1000);
    wifiClose();
    save_case_result(kWifiCase, result);
    sleep_ms(500);
    return result;
}

// Starts no scan of its own: it reports what an earlier eng_wifi_scan_start() left in the status.
// wifiClose() clears that status, so the pre-test has to come after the scan has ended and before
// closing.
int test_wifi_pretest() {
    int result = (wifi_status() & kFound) != 0 ? RESULT_PASS : RESULT_FAIL;
    save_case_result(kWifiCase, result);
    return result;
}

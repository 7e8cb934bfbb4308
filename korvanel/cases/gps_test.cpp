// The GPS test (case 23) and its pre-test through the GPS HAL, which the automatic runs
// also open in the background.
#include <hardware/gps.h>
#include <hardware_legacy/power.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "cases/cases.h"
#include "config.h"
#include "gr/graphics.h"
#include "log.h"
#include "result.h"
#include "ui/keys.h"
#include "ui/ui.h"
#include "util.h"

namespace {

// Looks for satellites through the GPS HAL and passes when enough of them are received well.
// gpsOpen() loads the HAL once and starts it, after which on_sv_status() stores each report in
// g_gps under its mutex. In the full test gps_display() polls that state, draws it and pushes the
// result key that test_gps_start() waits for. The pre-test only looks at the count from the latest
// report, so the GPS must have been opened some time before it. gpsClose() stops reception but
// keeps the interface for the next opening.
constexpr int kGpsCase = 23;
constexpr const char* kWakeLock = "gps_native_test";

struct gps_state {
    std::mutex mutex;  // the callbacks write what the display thread reads
    const GpsInterface* interface = nullptr;
    hw_device_t* device = nullptr;  // opened once, kept with its interface
    bool enabled = false;
    time_t open_time = 0;
    int satellites = 0;
    // Number of satellite lines drawn last time, which show_gps() needs in order to erase them.
    int previous = 0;
    int snr[GPS_MAX_SVS] = {};
    // Satellite count of the latest report, kept apart from `satellites` because gpsClose() and
    // gps_display() reset that one but leave this alone.
    int pretest = 0;
};

gps_state g_gps;

void on_sv_status(GpsSvStatus* status) {
    std::lock_guard lock(g_gps.mutex);
    // Clamped to the array size, so a negative or oversized count from the HAL can't make the loop
    // run outside `snr`.
    int n = std::min(std::max(status->num_svs, 0), GPS_MAX_SVS);
    g_gps.satellites = n;
    // The cast drops the fraction: 34.9 is stored as 34 and misses the "> 34" check in
    // caught_the_stars(), while 35.0 meets it.
    for (int i = 0; i < n; ++i) g_gps.snr[i] = static_cast<int>(status->sv_list[i].snr);
    g_gps.pretest = n;
    LOGD("%s: gps callback: sPreTest = %d\n", __func__, g_gps.pretest);
}

void on_location(const void*) {}
void on_status(const void*) {}
void on_nmea(int64_t, const char*, int) {}
void on_capabilities(uint32_t) {}
void on_utc_request() {}
void on_acquire_wakelock() { acquire_wake_lock(PARTIAL_WAKE_LOCK, kWakeLock); }
void on_release_wakelock() { release_wake_lock(kWakeLock); }

pthread_t on_create_thread(const char* name, void (*start)(void*), void* arg) {
    LOGD("%s: %s called\n\n", __func__, name);
    std::thread t(start, arg);
    // The handle has to be fetched before detach(), after which `t` no longer refers to the
    // thread.
    pthread_t id = t.native_handle();
    t.detach();
    return id;
}

// The initialiser is positional, so the entries must stay in the order of the fields in
// GpsCallbacks.
GpsCallbacks g_callbacks = {sizeof(GpsCallbacks),
                            on_location,
                            on_status,
                            on_sv_status,
                            on_nmea,
                            on_capabilities,
                            on_acquire_wakelock,
                            on_release_wakelock,
                            on_create_thread,
                            on_utc_request};

}  // namespace

int gpsOpen() {
    {
        std::lock_guard lock(g_gps.mutex);
        // A second opening, for example by the test after the background step, returns here and
        // keeps the running session with its `pretest` count.
        if (g_gps.enabled) {
            LOGD("%s: Gps is already enabled\n", __func__);
            return 0;
        }
        g_gps.pretest = 0;
    }
    // The old output file by its absolute path: the working directory is no part of it.
    unlink("/data/gps_outdirfile.txt");
    // The shell expands the asterisk; rm also reports an error when nothing matches, so a failure
    // is only logged.
    if (std::system("rm /data/gps/log/*") != 0) LOGD("%s: no earlier GPS log\n", __func__);
    const GpsInterface* opened;
    {
        // The mutex is held just for copying the pointer, never across a HAL call, since
        // on_sv_status() takes the same mutex and could otherwise block.
        std::lock_guard lock(g_gps.mutex);
        opened = g_gps.interface;
    }
    if (opened == nullptr) {
        const hw_module_t* module = nullptr;
        hw_device_t* device = nullptr;
        const GpsInterface* interface = nullptr;
        if (hw_get_module(GPS_HARDWARE_MODULE_ID, &module) == 0 &&
            module->methods->open(module, GPS_HARDWARE_MODULE_ID, &device) == 0) {
            auto* gps = reinterpret_cast<gps_device_t*>(device);
            interface = gps->get_gps_interface(gps);
        }
        if (interface == nullptr) {
            if (device != nullptr) device->close(device);
            LOGE("%s: mmitest call get_gps_interface() failed\n", __func__);
            return -1;
        }
        if (interface->init(&g_callbacks) != 0) {
            // Nothing has been stored in g_gps yet, so after this failure the next gpsOpen()
            // starts again from hw_get_module().
            device->close(device);
            LOGE("%s: mmitest sGpsIntrfc->init(&sGpsCallbacks) failed\n", __func__);
            return -1;
        }
        {
            std::lock_guard lock(g_gps.mutex);
            g_gps.interface = interface;
            g_gps.device = device;
        }
        sleep_ms(1000);
    }
    int ret;
    {
        std::lock_guard lock(g_gps.mutex);
        opened = g_gps.interface;
    }
    ret = opened->start();
    if (ret == 0)
        LOGD("%s: mmitest sGpsIntrfc->start() success\n", __func__);
    else
        LOGE("%s: mmitest sGpsIntrfc->start() failed,ret = %d\n", __func__, ret);
    std::lock_guard lock(g_gps.mutex);
    g_gps.enabled = true;
    g_gps.satellites = 0;
    return 0;
}

int gpsClose() {
    const GpsInterface* interface;
    {
        std::lock_guard lock(g_gps.mutex);
        interface = g_gps.interface;
    }
    if (interface != nullptr) {
        int ret = interface->stop();
        LOGD("%s: sGpsIntrfc->stop() ret=%d\n", __func__, ret);
    }
    std::lock_guard lock(g_gps.mutex);
    g_gps.satellites = 0;
    g_gps.enabled = false;
    return 0;
}

void test_gps_open() {
    if (!is_case_enabled(kGpsCase)) return;
    gpsOpen();
}

namespace {

void show_gps(const char* state) {
    ui_clear_rows(4, 2);
    ui_set_color(CL_WHITE);
    int row = ui_show_text(4, 0, state);
    std::lock_guard lock(g_gps.mutex);
    // Clears the old satellite lines plus the "GPS NUM" line: after eight satellites nine rows are
    // wiped, even if only five satellites are drawn now. The lock is kept while drawing so that
    // count and values belong to the same report.
    ui_clear_rows(row, g_gps.previous + 1);
    char text[32];
    std::snprintf(text, sizeof text, "GPS NUM: %d", g_gps.satellites);
    row = ui_show_text(row, 0, text);
    for (int i = 0; i < g_gps.satellites; ++i) {
        std::snprintf(text, sizeof text, "GPS SNR: %d", g_gps.snr[i]);
        row = ui_show_text(row, 0, text);
    }
    g_gps.previous = g_gps.satellites;
    gr_flip();
}

bool caught_the_stars() {
    std::lock_guard lock(g_gps.mutex);
    // At least four satellites are needed, and one of them above 34. Values of 35, 10, 10 and 10
    // pass; three satellites at 40 don't.
    if (g_gps.satellites <= 3) return false;
    for (int i = 0; i < g_gps.satellites; ++i) {
        if (g_gps.snr[i] > 34) return true;
    }
    return false;
}

// The helpers called here lock the mutex themselves, and std::mutex is not recursive, so this
// function must not hold it around those calls.
void gps_display(const std::atomic<bool>* running) {
    {
        std::lock_guard lock(g_gps.mutex);
        // Drops counts from an earlier background session, so a pass needs a report that arrives
        // during this test.
        g_gps.satellites = 0;
    }
    int countdown = 30;
    while (*running) {
        if (caught_the_stars()) {
            show_gps("Test Pass!");
            LOGD("%s: mmitest GPS Test PASS Catch the Star\n", __func__);
            ui_push_result_key(RESULT_PASS);
            sleep_ms(3000);
            return;
        }
        // The clock decides the timeout, not `countdown`, which is only for display. With whole
        // seconds the test fails from 31 on, so the countdown can stand at 0 for a moment.
        if (time(nullptr) - g_gps.open_time > 30) {
            show_gps("Test Fail!");
            LOGD("%s: mmitest GPS Test FAILED\n", __func__);
            // The key is pushed before the pause: the main thread then waits in join(), and the
            // verdict stays on the screen meanwhile.
            ui_push_result_key(RESULT_FAIL);
            sleep_ms(1000);
            return;
        }
        char text[32];
        // "Scaning..." as the operators know the screen.
        std::snprintf(text, sizeof text, "%s, %ds", "Scaning...", countdown);
        show_gps(text);
        LOGD("%s: mmitest GPS Testing ......\n", __func__);
        if (countdown > 0) --countdown;
        // Sleeps the second in steps of 50 ms, so a key pressed by the operator ends the thread
        // quickly.
        for (int t = 0; t < 1000 && *running; t += 50) sleep_ms(50);
    }
}

}  // namespace

int test_gps_start() {
    ui_clear_screen();
    ui_set_title("> Test GPS");
    ui_set_color(CL_WHITE);
    ui_show_text(2, 0, "Wait Please...");
    gr_flip();
    int ret = gpsOpen();
    if (ret != 0) {
        LOGE("%s: gps open failed ret = %d\n", __func__, ret);
        return -1;
    }
    // Counted from here rather than from gpsOpen(), so a GPS already opened in the background
    // still gets the full time. It is set before the thread starts, which then reads it without
    // the lock.
    g_gps.open_time = time(nullptr);
    std::atomic<bool> running{true};
    std::thread display(gps_display, &running);
    sleep_ms(10);
    int result = ui_handle_button("PASS", nullptr, "FAIL");
    running = false;
    display.join();
    // Closed only after the join, because gpsClose() zeroes the satellite count the display thread
    // reads.
    gpsClose();
    save_case_result(kGpsCase, result);
    sleep_ms(500);
    return result;
}

int test_gps_pretest() {
    int pretest;
    {
        std::lock_guard lock(g_gps.mutex);
        pretest = g_gps.pretest;
    }
    // One satellite in the latest report is enough here, whatever its signal, unlike in the full
    // test. Without any report since the GPS was opened the count is 0 and the case fails.
    int result = pretest > 0 ? RESULT_PASS : RESULT_FAIL;
    LOGD("%s: pretest:sPreTest = %d\n", __func__, pretest);
    save_case_result(kGpsCase, result);
    return result;
}

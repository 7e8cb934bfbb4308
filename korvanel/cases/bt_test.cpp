// The Bluetooth test (case 21) and its pre-test: one scan cycle through the Bluetooth HAL
// finds one device.
#include <hardware/bluetooth.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cases/cases.h"
#include "cases/timed_sem.h"
#include "config.h"
#include "gr/graphics.h"
#include "log.h"
#include "result.h"
#include "ui/ui.h"
#include "util.h"

namespace {

constexpr int kBtCase = 21;
constexpr int kMaxDevices = 10;
// Leaves 248 bytes for a device name plus one for the terminator that on_device_found adds.
constexpr size_t kNameSize = 249;

// One list entry. Devices are told apart by addr alone; addr_str holds the same six bytes as 17
// characters of text, ready for the log and the screen, and name stays empty when the callback
// delivered none.
struct bt_device {
    uint8_t addr[6];
    char addr_str[40];
    char name[kNameSize];
};
// The members are plain byte arrays, so there is no padding: 6 + 40 + 249 = 295.
static_assert(sizeof(bt_device) == 295);

// State shared between the test and the stack's callbacks, under two separate locks: list_mutex
// covers devices and count, while mutex covers interface, device and enabled. The code here does
// not take one while holding the other, and keeping it so rules out a lock-order deadlock.
struct bt_state {
    std::mutex list_mutex;  // the stack's thread appends while the test reads
    bt_device devices[kMaxDevices] = {};
    int count = 0;
    std::mutex mutex;
    const bt_interface_t* interface = nullptr;
    hw_device_t* device = nullptr;  // the module's device the interface came from
    bool enabled = false;
};

bt_state g_bt;
// Posted once per adapter state callback, for ON and OFF alike, so both the enable and the disable
// step wait on it. A waiter must still check g_bt.enabled to learn which state was reached.
timed_sem g_state_sem;
timed_sem g_discovery_sem;
// Set for the whole scan cycle, so that test_bt_start shows a wait message instead of starting a
// second cycle on the same globals.
std::atomic<bool> g_scanning{false};

// The table is indexed by the status value itself, so its order has to match the HAL's numbering:
// 4 gives BT_STATUS_BUSY, while 7 or -1 falls outside it and gives UNKNOWN.
const char* status_name(int status) {
    static const char* const names[] = {
        "BT_STATUS_SUCCESS", "BT_STATUS_FAIL", "BT_STATUS_NOT_READY",  "BT_STATUS_NOMEM",
        "BT_STATUS_BUSY",    "BT_STATUS_DONE", "BT_STATUS_UNSUPPORTED"};
    return status >= 0 && status <= 6 ? names[status] : "UNKNOWN";
}

// Logs the outcome and hands the status back unchanged, so a caller can wrap a HAL call and still
// test its result.
int check_status(const char* func, int status) {
    if (status == BT_STATUS_SUCCESS)
        LOGD("%s: mmitest HAL REQUEST SUCCESS\n", func);
    else
        LOGE("%s: mmitest HAL REQUEST FAILED status : %d (%s)\n", func, status,
             status_name(status));
    return status;
}

const bt_interface_t* bt_interface() {
    std::lock_guard lock(g_bt.mutex);
    return g_bt.interface;
}

void on_adapter_state(bt_state_t state) {
    {
        // The lock ends with this block because bt_interface() below takes the same non-recursive
        // mutex; holding it longer would deadlock the callback.
        std::lock_guard lock(g_bt.mutex);
        g_bt.enabled = state == BT_STATE_ON;
    }
    if (state == BT_STATE_ON) {
        uint8_t mode = BT_SCAN_MODE_CONNECTABLE_DISCOVERABLE;
        bt_property_t property{BT_PROPERTY_ADAPTER_SCAN_MODE, 1, &mode};
        // Makes the adapter connectable and discoverable as soon as it is on. The property value
        // is one byte on this stack frame, and its length of 1 is passed along with it.
        check_status(__func__, bt_interface()->set_adapter_property(&property));
        LOGD("%s: Bluetooth enabled, ON\n", __func__);
    } else {
        LOGD("%s: Bluetooth disabled, OFF\n", __func__);
    }
    // Posted last, so that the thread it wakes already sees the new enabled flag and the scan mode
    // request has been made.
    g_state_sem.post();
}

void on_discovery_state(bt_discovery_state_t state) {
    if (state == BT_DISCOVERY_STOPPED) {
        LOGD("%s: Discovery state STOPPED\n", __func__);
        // Only STOPPED ends the scan's wait, whether discovery ran its course or on_device_found
        // cancelled it.
        g_discovery_sem.post();
    } else if (state == BT_DISCOVERY_STARTED) {
        LOGD("%s: Discovery state STARTED\n", __func__);
    } else {
        LOGD("%s: Discovery state ERROR\n", __func__);
    }
}

// Builds the entry in a local first, since the properties may come in any order and the address
// decides whether the device counts. A report without a usable address is dropped, even if it
// carries a name.
void on_device_found(int num_properties, bt_property_t* properties) {
    bt_device found{};
    bool have_addr = false;
    for (int i = 0; i < num_properties; ++i) {
        const bt_property_t& p = properties[i];
        if (p.val == nullptr || p.len <= 0) continue;
        if (p.type == BT_PROPERTY_BDNAME) {
            // The name arrives unterminated and may be longer than the entry holds.
            size_t n = std::min(static_cast<size_t>(p.len), kNameSize - 1);
            std::memcpy(found.name, p.val, n);
            found.name[n] = '\0';
        } else if (p.type == BT_PROPERTY_BDADDR && static_cast<size_t>(p.len) >= 6) {
            std::memcpy(found.addr, p.val, 6);
            std::snprintf(found.addr_str, sizeof found.addr_str, "%02X:%02X:%02X:%02X:%02X:%02X",
                          found.addr[0], found.addr[1], found.addr[2], found.addr[3], found.addr[4],
                          found.addr[5]);
            have_addr = true;
            LOGD("%s: mmi test: bt address<%s>\n", __func__, found.addr_str);
        }
    }
    if (!have_addr) return;
    {
        std::lock_guard lock(g_bt.list_mutex);
        // A device may be reported again during one scan. A repeat is neither stored nor followed
        // by another cancel request.
        for (int i = 0; i < g_bt.count; ++i) {
            if (std::memcmp(g_bt.devices[i].addr, found.addr, 6) == 0) return;
        }
        if (g_bt.count >= kMaxDevices) return;
        g_bt.devices[g_bt.count++] = found;
        LOGD("%s: mmi_bt: Insert the new bt mac : %s name: %s\n", __func__, found.addr_str,
             found.name);
    }
    // One device is enough to pass, so the search is cut short here; the STOPPED callback then
    // releases the scan before its 20 seconds are up. The list lock is already released, so the
    // stack is not called with it held.
    check_status(__func__, bt_interface()->cancel_discovery());
}

void on_thread_event(bt_cb_thread_evt event) {
    if (event == ASSOCIATE_JVM)
        LOGD("%s: btif task is started, sBtInterface is assigned\n", __func__);
    else
        LOGD("%s: btif_task is terminated, sBtInterface is null\n", __func__);
}

bt_callbacks_t g_callbacks = {sizeof(bt_callbacks_t), on_adapter_state, on_device_found,
                              on_discovery_state, on_thread_event};

void eng_bt_clear_list() {
    LOGD("%s: bt clear: \n", __func__);
    std::lock_guard lock(g_bt.list_mutex);
    g_bt.count = 0;
    std::memset(g_bt.devices, 0, sizeof g_bt.devices);
}

bool eng_bt_enabled() {
    std::lock_guard lock(g_bt.mutex);
    return g_bt.enabled;
}

// 0 when the interface was loaded, initialised and the adapter asked to enable.
int eng_bt_open() {
    const hw_module_t* module = nullptr;
    hw_device_t* device = nullptr;
    const bt_interface_t* interface = nullptr;
    if (hw_get_module(BT_HARDWARE_MODULE_ID, &module) == 0 &&
        module->methods->open(module, BT_STACK_MODULE_ID, &device) == 0) {
        // The module's generic device is the first part of bluetooth_device_t, which is what makes
        // this cast work.
        interface = reinterpret_cast<bluetooth_device_t*>(device)->get_bluetooth_interface();
    }
    if (interface == nullptr) {
        // The device may have opened without yielding an interface. It is not yet in g_bt, so
        // eng_bt_close could not close it later.
        if (device != nullptr) device->close(device);
        LOGE("%s: mmitest BT MMI:HAL failed to initialize, exit\n", __func__);
        return -1;
    }
    LOGD("%s: mmitest HAL library loaded\n", __func__);
    {
        // Must be stored before init and enable, because the callbacks these set off fetch the
        // interface from g_bt. Clearing enabled afterwards could overwrite an ON report that had
        // already come in.
        std::lock_guard lock(g_bt.mutex);
        g_bt.interface = interface;
        g_bt.device = device;
        g_bt.enabled = false;
    }
    check_status("eng_bt_init", interface->init(&g_callbacks));
    if (eng_bt_enabled()) {
        LOGD("%s: Bluetooth is already enabled\n", "eng_bt_enable");
        return 0;
    }
    return check_status("eng_bt_enable", interface->enable()) == 0 ? 0 : -1;
}

// Undoes eng_bt_open and also serves its failure paths: with no interface stored it returns at
// once, and with the adapter off it skips disable and goes straight to cleanup.
void eng_bt_close() {
    const bt_interface_t* interface = bt_interface();
    if (interface == nullptr) return;
    if (!eng_bt_enabled()) {
        LOGD("%s: Bluetooth is already disabled\n", "eng_bt_disable");
    } else {
        check_status("eng_bt_disable", interface->disable());
        // Waits for the OFF callback before cleanup. No lock is held here, as that callback needs
        // g_bt.mutex to record the state; a timeout is logged and the teardown goes on.
        if (!g_state_sem.wait_ms(3000))
            LOGE("%s: wait for sem eng_bt_disbale timout[%d][%s][%d]\n", __func__, ETIMEDOUT,
                 std::strerror(ETIMEDOUT), __LINE__);
    }
    interface->cleanup();
    std::lock_guard lock(g_bt.mutex);
    g_bt.interface = nullptr;
    // Each scan cycle opens the device anew: the one it opened goes with it.
    if (g_bt.device != nullptr) g_bt.device->close(g_bt.device);
    g_bt.device = nullptr;
    LOGD("%s: HAL library unloaded\n", __func__);
}

}  // namespace

// Runs one full cycle in the caller's thread and returns 0 whatever happened. The outcome is the
// list in g_bt, which stays filled after the adapter is closed so that the tests can read it.
int eng_bt_scan_start() {
    LOGD("%s: mmitest test scan begin\n", __func__);
    // The pairing files stay: a scan has no business with the phone's paired devices.
    eng_bt_clear_list();
    // Drops posts left over from an earlier cycle, which would otherwise satisfy the waits below
    // before anything had happened.
    g_state_sem.reset();
    g_discovery_sem.reset();
    g_scanning = true;
    if (eng_bt_open() == 0) {
        if (!g_state_sem.wait_ms(3000)) {
            LOGE("%s: wait for sem eng_bt_open timout.[%d][%s][%d]\n", __func__, ETIMEDOUT,
                 std::strerror(ETIMEDOUT), __LINE__);
        } else {
            sleep_ms(1000);
            // The semaphore shows only that some state was reported, so the flag is read again
            // after the one-second pause.
            if (!eng_bt_enabled()) {
                LOGE("%s: mmitest Bluetooth must be enabled for bt scan to work.\n",
                     "eng_bt_start_discovery");
            } else {
                check_status("eng_bt_start_discovery", bt_interface()->start_discovery());
                // The result is not needed: a timeout after 20 seconds just ends the scan with
                // whatever the list holds.
                g_discovery_sem.wait_ms(20000);
            }
        }
    }
    eng_bt_close();
    g_scanning = false;
    LOGD("%s: mmitest test scan end\n", __func__);
    return 0;
}

void eng_bt_wifi_start() {
    if (is_case_enabled(22)) eng_wifi_scan_start();
    if (is_case_enabled(kBtCase)) eng_bt_scan_start();
}

// Runs a scan and judges it by the number of devices found. The verdict goes to row 3, above the
// list that starts at row 4.
int test_bt_start() {
    LOGD("%s: enter\n", __func__);
    ui_clear_screen();
    ui_set_title("> Test BT");
    if (g_scanning) {
        ui_set_color(CL_WHITE);
        ui_show_text(3, 0, "BT is Testing, Please Wait!");
        gr_flip();
        return 0;
    }
    ui_set_color(CL_WHITE);
    ui_show_text(2, 0, "Scaning...");  // the screen text as the operators know it
    gr_flip();
    eng_bt_scan_start();
    int found;
    {
        std::lock_guard lock(g_bt.list_mutex);
        found = g_bt.count;
        int row = 4;
        for (int i = 0; i < g_bt.count; ++i) {
            const bt_device& d = g_bt.devices[i];
            LOGD("%s: Number:%02X  MAC: %s Name: %s \n", __func__, i, d.addr_str, d.name);
            // Shows at most five devices. With seven found, entries 0 to 4 are drawn, the sixth is
            // only logged, and the dots stand for the rest.
            if (i == 5) {
                ui_set_color(CL_WHITE);
                ui_show_text(row, 0, "... ...");
                break;
            }
            char addr[40];
            std::snprintf(addr, sizeof addr, "%.39s", d.addr_str);
            ui_set_color(CL_GREEN);
            row = ui_show_text(row, 0, addr);
            ui_set_color(CL_WHITE);
            row = ui_show_text(row, 0, d.name);
        }
    }
    int result;
    if (found == 0) {
        ui_set_color(CL_RED);
        ui_show_text(3, 0, "Test Fail!");
        result = RESULT_FAIL;
    } else {
        ui_set_color(CL_GREEN);
        ui_show_text(3, 0, "Test Pass!");
        result = RESULT_PASS;
    }
    gr_flip();
    // Safe for the verdict, because found was copied under the lock; a later test_bt_pretest needs
    // a new scan to find anything.
    eng_bt_clear_list();
    sleep_ms(1000);
    save_case_result(kBtCase, result);
    sleep_ms(500);
    return result;
}

// Starts no scan of its own. It judges what the last cycle left in the list, so eng_bt_scan_start
// has to run first, directly or through eng_bt_wifi_start.
int test_bt_pretest() {
    int found;
    {
        std::lock_guard lock(g_bt.list_mutex);
        found = g_bt.count;
    }
    int result = found > 0 ? RESULT_PASS : RESULT_FAIL;
    save_case_result(kBtCase, result);
    return result;
}

// The OTG test (case 25): the USB host kind the platform supports, a cable attached as
// host or device, and a USB disk behind it.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "cases/cases.h"
#include "cases/sysfs.h"
#include "gr/graphics.h"
#include "log.h"
#include "result.h"
#include "ui/keys.h"
#include "ui/ui.h"
#include "util.h"

namespace {

// Finds out which of three kinds of OTG support the platform has, then watches that kind's sysfs
// files for a cable and, in host role, for a USB disk. otg_thread does the probing and drawing
// while test_otg_start waits for a key. The two share the running flag, which ends the thread, and
// pass_key_locked, which holds back the PASS key until a disk has appeared. The thread pushes a
// FAIL key itself when the cable or the disk does not come in time, but a pass is left to the
// operator.
constexpr int kOtgCase = 25;
constexpr const char* kDwcSupport = "/sys/bus/platform/drivers/dwc_otg/is_support_otg";
constexpr const char* kUsb3HostEnable = "/sys/devices/soc/soc:ap-ahb/20500000.usb3/host_enable";
constexpr const char* kTypecCtrl =
    "/sys/class/dual_role_usb/zelk_dual_role_usb/device/bbat_typec_ctrl";
// The first kind's files are absolute: the working directory is no part of a sysfs path.
constexpr const char* kDwcStatus = "/sys/devices/20200000.usb/otg_status";
constexpr const char* kDwcMode = "/sys/devices/20200000.usb/mode";
constexpr const char* kDataRole = "/sys/class/dual_role_usb/zelk_dual_role_usb/data_role";
constexpr const char* kUsb3Status = "/sys/devices/soc/soc:ap-ahb/20500000.usb3/otg_status";
constexpr const char* kGadgetState = "/sys/class/android_usb/android0/state";
constexpr const char* kUdisk = "/sys/block/sda";
constexpr const char* kUdiskSize = "/sys/block/sda/size";

enum otg_attached { OTG_NONE = 0, OTG_HOST = 1, OTG_DEVICE = 2 };

// The first match wins, and kind 3 is tried before kind 2. If is_support_otg starts with '0' and
// host_enable contains "enable", the result is 3 whatever the type-C file says.
int is_support_otg() {
    auto dwc = sysfs_read(kDwcSupport);
    if (dwc && !dwc->empty() && (*dwc)[0] == '1') return 1;
    if (sysfs_contains(kUsb3HostEnable, "enable")) return 3;
    if (sysfs_contains(kTypecCtrl, "enable")) return 2;
    LOGD("%s: not support OTG\n", __func__);
    return -1;
}

// Reads the files that belong to the kind from is_support_otg; unreadable or unexpected content
// ends as OTG_NONE. For kind 1 the status must hold "low" before the mode is looked at. For kind 3
// "low" alone means host, while "high" means device only together with a CONFIGURED gadget.
int otg_state(int kind) {
    switch (kind) {
        case 1:
            if (!sysfs_contains(kDwcStatus, "low")) return OTG_NONE;
            if (sysfs_contains(kDwcMode, "Mode = 0x1")) return OTG_HOST;
            if (sysfs_contains(kDwcMode, "Mode = 0x0")) return OTG_DEVICE;
            return OTG_NONE;
        case 2:
            if (sysfs_contains(kDataRole, "host")) return OTG_HOST;
            if (sysfs_contains(kDataRole, "device")) return OTG_DEVICE;
            return OTG_NONE;
        case 3:
            if (sysfs_contains(kUsb3Status, "low")) return OTG_HOST;
            if (sysfs_contains(kUsb3Status, "high") && sysfs_contains(kGadgetState, "CONFIGURED"))
                return OTG_DEVICE;
            return OTG_NONE;
        default:
            return OTG_NONE;
    }
}

// Sleeps `ms` in steps, ending early once `running` is cleared.
void sleep_while(const std::atomic<bool>& running, int ms) {
    // Rounds up to whole steps: 120 ms takes three sleeps, 150 ms in all. A cleared flag is
    // noticed within about one step.
    for (int t = 0; t < ms && running; t += 50) sleep_ms(50);
}

// Leaves the message up for a second before the FAIL key lets the main thread leave the screen.
void give_up(int row) {
    show_logged("otg_thread", row, CL_RED, "Does Not Test the Udisk!");
    gr_flip();
    sleep_ms(1000);
    ui_push_result_key(RESULT_FAIL);
}

// Waits up to 30 s for a cable: how it is attached, or OTG_NONE.
int wait_cable(int kind, const std::atomic<bool>& running) {
    for (int left = 30; running && left > 0; --left) {
        // Checked before the prompt is drawn, so a cable that is already attached shows no
        // countdown.
        int state = otg_state(kind);
        if (state != OTG_NONE) return state;
        ui_clear_rows(3, 4);
        int row = show_logged("otg_thread", 3, CL_RED, "OTG Uninsert!");
        char text[64];
        std::snprintf(text, sizeof text, "%s, %ds", "Please Insert OTG in 30s!", left);
        show_logged("otg_thread", row, CL_RED, text);
        pass_key_locked = 1;
        gr_flip();
        sleep_while(running, 1000);
    }
    // Also reached when running was cleared, so the caller must test the flag before it takes this
    // for a timeout.
    return OTG_NONE;
}

// Up to 10 s for a USB disk behind the host: true once it is there.
bool check_udisk(int row, const std::atomic<bool>& running) {
    for (int left = 10; running && left > 0; --left) {
        if (path_exists(kUdisk)) {
            // The only place where the thread unlocks PASS, so the key works only once a disk has
            // been seen.
            pass_key_locked = 0;
            int next = show_logged("otg_thread", row, CL_GREEN, "OTG Udisk Test Ok!");
            char text[64];
            // The kernel gives the size in 512 byte sectors, and 2048 of them make 1 MB: 31264768
            // sectors show as 15266 MB.
            std::snprintf(text, sizeof text, "%s %ld MB",
                          "OTG Capacity:", sysfs_read_long(kUdiskSize) / 2048);
            show_logged("otg_thread", next, CL_GREEN, text);
            gr_flip();
            return true;
        }
        ui_clear_rows(row, 1);
        char text[64];
        // "Scaning" as the operators know the screen.
        std::snprintf(text, sizeof text, "%s, %ds", "OTG Udisk Scaning...", left);
        show_logged("otg_thread", row, CL_RED, text);
        pass_key_locked = 1;
        gr_flip();
        sleep_while(running, 1000);
    }
    return false;
}

void otg_thread(const std::atomic<bool>* running) {
    while (*running) {
        // Probed again in each round, so a change of the support files during the test is picked
        // up.
        int kind = is_support_otg();
        LOGD("%s: is_support_otg: %d\n", __func__, kind);
        if (kind == -1) {
            show_logged(__func__, 3, CL_RED, "Does Not Support OTG!");
            gr_flip();
            sleep_ms(500);
            pass_key_locked = 1;
            // A back key is read as a pass key, which the lock ignores.
            ui_push_result_key(RESULT_NONE);
            continue;
        }
        int state = wait_cable(kind, *running);
        // Tested before the state, so that leaving the screen during the wait does not push a FAIL
        // key.
        if (!*running) return;
        if (state == OTG_NONE) {
            give_up(5);
            return;
        }
        ui_clear_rows(3, 2);
        int row = show_logged(__func__, 3, CL_GREEN, "OTG Inserted!");
        if (state == OTG_DEVICE) {
            show_logged(__func__, row, CL_GREEN, "OTG Device!");
            gr_flip();
            // Kinds 2 and 3 wait 2 s in all before the next look at the cable, kind 1 only 1 s.
            if (kind == 2 || kind == 3) sleep_while(*running, 1000);
            sleep_while(*running, 1000);
            // A device role has no disk to test, so the loop starts over and a cable attached
            // later as host is still found.
            continue;
        }
        row = show_logged(__func__, row, CL_GREEN, "OTG Host!");
        gr_flip();
        // With the disk found the thread ends without pushing a key, and the operator decides.
        if (check_udisk(row, *running)) return;
        if (!*running) return;
        give_up(row + 1);
        return;
    }
}

}  // namespace

int test_otg_start() {
    ui_clear_screen();
    ui_set_title("> Test OTG");
    show_logged(__func__, 2, CL_WHITE, "OTG Testing Start:");
    gr_flip();
    std::atomic<bool> running{true};
    // Locked before the thread starts and before keys are read, so PASS cannot be accepted ahead
    // of the first probe.
    pass_key_locked = 1;
    std::thread worker(otg_thread, &running);
    sleep_ms(10);
    int result = ui_handle_button("PASS", nullptr, "FAIL");
    running = false;
    // The thread holds a pointer to the local running flag, so it must have ended before this
    // function returns.
    worker.join();
    save_case_result(kOtgCase, result);
    // The lock is shared state outside this test, so it is released again after the join, when the
    // thread can no longer set it.
    pass_key_locked = 0;
    sleep_ms(500);
    return result;
}

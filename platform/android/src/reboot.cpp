// Reboot and power off are recorded in /data/misc/reboot.log; the phone keeps running.
#include <cutils/android_reboot.h>

#include <string>

#include "record.h"

// An unknown command returns -1 before anything is logged. Otherwise a non-empty `arg` follows the
// command word after a space, so ANDROID_RB_RESTART2 with "recovery" logs "restart2 recovery".
extern "C" int android_reboot(int cmd, int /*flags*/, const char* arg) {
    std::string line;
    switch (static_cast<unsigned>(cmd)) {
        case ANDROID_RB_RESTART:
            line = "restart";
            break;
        case ANDROID_RB_POWEROFF:
            line = "poweroff";
            break;
        case ANDROID_RB_RESTART2:
            line = "restart2";
            break;
        default:
            return -1;
    }
    if (arg != nullptr && *arg != '\0') {
        line += ' ';
        line += arg;
    }
    return platform_append_record("/data/misc/reboot.log", line) ? 0 : -1;
}

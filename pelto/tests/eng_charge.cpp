/*
 * Switches charging and the backlight by writing short texts to sysfs nodes. The charger state
 * last written is remembered, so calibration commands can ask for a disconnect every time without
 * repeating the write and its one-second wait.
 */
#include "tests/eng_charge.h"

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "eng_pcclient.h"
#include "eng_util.h"

namespace {

constexpr const char* kStopCharge = "/sys/class/power_supply/battery/stop_charge";
constexpr const char* kBacklight = "/sys/class/backlight/zelk_backlight/brightness";
int s_charger_state = 0;  // 0 unknown, 1 disconnected, 2 connected

bool write_node(const char* path, const char* text, size_t len) {
    const unique_fd fd(::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd.ok()) {
        ENG_LOG("%s: open %s failed: %s\n", __func__, path, std::strerror(errno));
        return false;
    }
    return ::write(fd.get(), text, len) == static_cast<ssize_t>(len);
}

int switch_charger(bool disconnect) {
    const int want = disconnect ? 1 : 2;
    if (s_charger_state == want) return 1;
    // Length 2 sends the digit and its terminating NUL.
    if (!write_node(kStopCharge, disconnect ? "1" : "0", 2)) return 0;
    sleep_ms(1000);
    // Recorded only after a successful write, so a failed switch is tried again on the next call.
    s_charger_state = want;
    return 1;
}

}  // namespace

int disconnect_vbus_charger() { return switch_charger(true); }
int connect_vbus_charger() { return switch_charger(false); }

void eng_backlight_off() {
    if (!write_node(kBacklight, "0", 1)) ENG_LOG("%s: backlight off failed\n", __func__);
}

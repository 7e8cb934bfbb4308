// The charger test (case 16): the power-supply driver's files, charging switched on and
// off through its stop file, the charge current measured in normal or external charger
// mode.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// Decides whether the device charges, with a worker thread that measures and a main thread that
// waits for the verdict. test_charge_start() locks the PASS key, starts charge_thread() and blocks
// in ui_handle_button(), while the worker polls the driver's files until a charger is present. The
// text of the charge current file then picks the path: normally the current is sampled and
// averaged, while "ext charge ic" hands over to external_charger(), which compares battery
// currents. Both paths push a result key for the waiting thread, and the result is saved once the
// worker has been joined.
constexpr int kChargeCase = 16;
constexpr const char* kHealth = "/sys/class/power_supply/battery/health";
constexpr const char* kUsbOnline = "/sys/class/power_supply/usb/online";
constexpr const char* kAcOnline = "/sys/class/power_supply/ac/online";
constexpr const char* kStopCharge = "/sys/class/power_supply/battery/stop_charge";
constexpr const char* kBatteryVoltage = "/sys/class/power_supply/battery/real_time_voltage";
constexpr const char* kChargerVoltage = "/sys/class/power_supply/battery/charger_voltage";
constexpr const char* kChargeCurrent = "/sys/class/power_supply/battery/real_time_current";
constexpr const char* kBatteryCurrent = "/sys/class/power_supply/zelkfgu/fgu_current";
constexpr int kRoundMs = 500;  // between two rounds of the worker
// averaged_current() has its bounds 10 and 40 and its divisor 30 written out for this count, so
// they have to change together.
constexpr int kReadings = 50;

// Writes "0" or "1" with its terminating NUL to the stop file: 1, or 0 after logging.
int write_stop_file(const char* func, const char* value) {
    UniqueFd fd(open(kStopCharge, O_WRONLY | O_CLOEXEC));
    if (!fd) {
        LOGE_ERRNO("%s: mmitest open %s failed![%d][%s][%d]\n", func, kStopCharge);
        return 0;
    }
    if (write(fd.get(), value, 2) != 2) {
        LOGE_ERRNO("%s: mmitest write %s failed![%d][%s][%d]\n", func, kStopCharge);
        return 0;
    }
    return 1;
}

// The fallback of 0 means that an unreadable "online" file counts as no charger in
// charger_online().
int read_number(const char* path) { return static_cast<int>(sysfs_read_long(path, 0)); }

// Shows "LABEL VALUE UNIT" lines as the test's screen has them.
int show_volts(int row, int colour, const char* label, int millivolts) {
    char text[96];
    // The driver's value is in millivolts, so 4150 appears as "4.15 V", directly after the label
    // without a space.
    std::snprintf(text, sizeof text, "%s%.2f %s", label, millivolts * 0.001, "V");
    return show_logged("charge_thread", row, colour, text);
}

int show_battery_current(int row, int colour, int milliamperes) {
    char text[96];
    std::snprintf(text, sizeof text, "%s%d %s", "Battery Charging Current:", milliamperes, "mA");
    return show_logged("charge_thread", row, colour, text);
}

bool charger_online() { return charge_get_usbin() == 1 || charge_get_acin() == 1; }

void not_charging(int row) {
    show_logged("charge_thread", row, CL_RED, "Not in Charging!");
    gr_flip();
}

// The charge current of normal mode: the middle 30 of 50 readings, averaged.
int averaged_current() {
    std::array<int, kReadings> readings{};
    for (int& r : readings) {
        r = charge_get_chrcur();
        usleep(10);
    }
    // Taken before the sort, while the last element is still the latest reading; after sorting it
    // would be the highest one.
    int after = readings.back();
    std::sort(readings.begin(), readings.end());
    long sum = 0;
    // Indexes 10 to 39 of the sorted readings leave out the ten lowest and the ten highest, so
    // short spikes and dips don't move the average. With ten readings of 0, thirty of 450 and ten
    // of 900 the result is 450.
    for (int i = 10; i < 40; ++i) sum += readings[static_cast<size_t>(i)];
    int current = static_cast<int>(sum / 30);
    LOGD("%s: mmitest current after=%d, charge current=%d\n", "charge_thread", after, current);
    return current;
}

void finish(int row, bool pass) {
    show_logged("charge_thread", row, pass ? CL_GREEN : CL_RED, pass ? "Test Pass!" : "Test Fail!");
    gr_flip();
}

// External charger mode: the battery current with charging on, off and on again.
void external_charger(int row) {
    sleep_ms(2000);
    int i1 = battery_current();
    // A battery current of -40 mA or higher passes at once, without the off and on comparison
    // below.
    if (i1 >= -40) {
        show_battery_current(row++, CL_GREEN, i1);
        finish(row, true);
        sleep_ms(1000);
        ui_push_result_key(RESULT_PASS);
        disable_charge();
        return;
    }
    row = show_battery_current(row, CL_WHITE, i1);
    gr_flip();
    // The second reading is the baseline with charging off. Each switch is followed by two seconds
    // of waiting before the current is read.
    disable_charge();
    sleep_ms(2000);
    int i2 = battery_current();
    row = show_battery_current(row, CL_WHITE, i2);
    gr_flip();
    enable_charge();
    sleep_ms(2000);
    int i3 = battery_current();
    row = show_battery_current(row, CL_WHITE, i3);
    disable_charge();
    LOGD("%s: mmitest cur_diff1=%d,cur_diff2=%d\n", "charge_thread", i1 - i2, i3 - i2);
    // Charging must raise the current by more than 300 mA over the baseline both times, or the
    // last reading must be at least -39. For example -100, -450 and -90 give differences of 350
    // and 360 and pass, while -100, -300 and -90 give 200 and 210 and fail.
    bool pass = (i1 - i2 > 300 && i3 - i2 > 300) || i3 >= -39;
    finish(row, pass);
    sleep_ms(1000);
    ui_push_result_key(pass ? RESULT_PASS : RESULT_FAIL);
}

void charge_thread(const std::atomic<bool>* running) {
    auto health = sysfs_read(kHealth, 32);
    LOGD("%s: mmitest read %s success online = %s\n", __func__, kHealth,
         health ? health->c_str() : "");
    // Only the start of the text is compared, so a trailing newline after "Good" does no harm. An
    // unreadable file is treated like bad health and takes the waiting path too.
    if (!health || health->rfind("Good", 0) != 0) {
        while (*running && !charger_online()) {
            pass_key_locked = 1;
            not_charging(2);
            sleep_ms(100);
        }
        if (!*running) return;  // ended by its key before a charger came
        enable_charge();
        pass_key_locked = 0;
    }
    while (*running) {
        ui_clear_rows(2, 5);
        // The row returned by each show call is where the next line goes, so the lines follow one
        // another without fixed positions.
        int row = show_volts(2, CL_WHITE, "The Voltage of the Battery", charge_get_batvol());
        if (charger_online()) {
            pass_key_locked = 0;
            enable_charge();
        } else {
            pass_key_locked = 1;
        }
        // This one file is used both as text, for the status words looked for here, and as a
        // number, through charge_get_chrcur().
        auto text = sysfs_read(kChargeCurrent, 32);
        LOGD("%s: mmitest extic_charge=%s\n", __func__, text ? text->c_str() : "");
        bool external = text && text->find("ext charge ic") != std::string::npos;
        int current = 0;
        // Checked before sampling, so a discharging battery starts a new round after kRoundMs and
        // never reaches a verdict.
        if (text && text->find("discharging") != std::string::npos) {
            not_charging(row);
            sleep_ms(kRoundMs);
            continue;
        }
        if (!external) current = averaged_current();
        if (pass_key_locked == 1) {
            not_charging(row);
            sleep_ms(kRoundMs);
            continue;
        }
        row = show_logged(__func__, row, CL_GREEN, "In Charging...");
        row = show_logged(__func__, row, CL_WHITE,
                          charge_get_usbin() == 1 ? "Charging Type:USB" : "Charging Type:AC");
        row = show_volts(row, CL_WHITE, "Charging Voltage:", charge_get_chrvol());
        gr_flip();
        if (external) {
            // external_charger() pushes the result key itself, so the worker has nothing left to
            // do afterwards.
            external_charger(row);
            return;
        }
        char shown[64];
        std::snprintf(shown, sizeof shown, "%s%d%s", "Charging Current:", current, "mA");
        row = show_logged(__func__, row, CL_WHITE, shown);
        disable_charge();
        // The limit is inclusive: an average of 200 mA passes, 199 fails. Charging is already
        // switched off here, but the average was taken earlier, while it was on.
        if (current >= 200) {
            ui_push_result_key(RESULT_PASS);
            finish(row, true);
            sleep_ms(1000);
            return;
        }
        // The message only offers the operator an explanation for the low current; from 4150 mV
        // upwards the result is still a fail.
        if (charge_get_batvol() >= 4150)
            row = show_logged(__func__, row, CL_RED, "Battery is Full!");
        finish(row, false);
        sleep_ms(1000);
        ui_push_result_key(RESULT_FAIL);
        return;
    }
}

}  // namespace

int enable_charge() { return write_stop_file(__func__, "0"); }
int disable_charge() { return write_stop_file(__func__, "1"); }
int battery_current() { return read_number(kBatteryCurrent); }
int charge_get_batvol() { return read_number(kBatteryVoltage); }
int charge_get_chrvol() { return read_number(kChargerVoltage); }
int charge_get_chrcur() { return read_number(kChargeCurrent); }
int charge_get_usbin() { return read_number(kUsbOnline); }
int charge_get_acin() { return read_number(kAcOnline); }

int test_charge_start() {
    ui_clear_screen();
    ui_set_title("> Test Charge");
    gr_flip();
    LOGD("%s: start\n", __func__);
    std::atomic<bool> running{true};
    // Set before the worker exists, so PASS starts out locked and is released only when the worker
    // finds a charger online.
    pass_key_locked = 1;
    std::thread worker(charge_thread, &running);
    sleep_ms(10);
    int result = ui_handle_button("PASS", nullptr, "FAIL");
    running = false;
    // The worker holds a pointer to the local `running`, so it must have ended before this
    // function returns.
    worker.join();
    save_case_result(kChargeCase, result);
    // Cleared after the join, because the worker could otherwise lock the key again behind this
    // line.
    pass_key_locked = 0;
    sleep_ms(500);
    return result;
}

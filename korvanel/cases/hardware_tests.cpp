// The vibrator and backlight test (cases 4 and 5), the LED test (44) and the torch test
// (63): sysfs files of the drivers, written as decimal text.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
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

constexpr const char* kLcdBacklight = "/sys/class/backlight/zelk_backlight/brightness";
constexpr const char* kLcdBacklightMax = "/sys/class/backlight/zelk_backlight/max_brightness";
constexpr const char* kKeyBacklight = "/sys/class/leds/keyboard-backlight/brightness";
constexpr const char* kKeyBacklightMax = "/sys/class/leds/keyboard-backlight/max_brightness";
// The value written here is a duration in milliseconds: one write starts the vibrator, and the
// driver stops it when the time is over.
constexpr const char* kVibrator = "/sys/class/timed_output/vibrator/enable";
constexpr const char* kLedBlue = "/sys/class/leds/blue/brightness";
constexpr const char* kLedRed = "/sys/class/leds/red/brightness";
constexpr const char* kLedGreen = "/sys/class/leds/green/brightness";
// The torch lines need a shell for their redirection, so flash_torch hands them to std::system
// instead of going through write_decimal.
constexpr const char* kTorchOn = "echo 0x10 > /sys/class/misc/zelk_flash/test";
constexpr const char* kTorchOff = "echo 0x21 > /sys/class/misc/zelk_flash/test";
constexpr int kTorchCase = 63;

// Writes `value` as decimal text; false when the file cannot be opened (logged by the
// caller's wording).
bool write_decimal(const char* path, int value) {
    // There is no O_CREAT, so a missing driver shows up as a failed open and no stray file is made
    // in its place.
    UniqueFd fd(open(path, O_RDWR | O_TRUNC | O_CLOEXEC));
    if (!fd) return false;
    // The longest int, -2147483648, takes 11 characters and a NUL, so 16 bytes hold every value.
    char text[16];
    int n = std::snprintf(text, sizeof text, "%d", value);
    if (write(fd.get(), text, static_cast<size_t>(n)) != n)
        LOGE_ERRNO("%s: write %s failed[%d][%s][%d]\n", __func__, path);
    return true;
}

// Turns the bool of write_decimal into 0 or -1. The caller passes its own __func__, so the log
// line names the public function that failed and not this helper.
int write_level(const char* func, const char* path, int value) {
    if (!write_decimal(path, value)) {
        LOGE_ERRNO("%s: open %s failed[%d][%s][%d]\n", func, path);
        return -1;
    }
    return 0;
}

// A maximum level file: -1 when it cannot be opened, 0 when it cannot be read.
int read_max(const char* path) {
    UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return -1;
    // At most 8 of the 9 zeroed bytes are filled, which leaves a NUL for atoi. A file holding
    // "255" and a newline gives 255; text that does not start with a number gives 0.
    char text[9] = {};
    if (read(fd.get(), text, 8) <= 0) return 0;
    return std::atoi(text);
}

}  // namespace

int en_lcd_backlight(int level) { return write_level(__func__, kLcdBacklight, level); }
int en_key_backlight(int level) { return write_level(__func__, kKeyBacklight, level); }
int enable_vibrator(int ms) { return write_level(__func__, kVibrator, ms); }

int LedSetValue(const char* path, int level) {
    if (!write_decimal(path, level)) {
        LOGE_ERRNO("%s: open %s failed! %d IN[%d][%s][%d]\n", __func__, path, 0);
        return -1;
    }
    return 0;
}

// Runs the vibrator and both backlights together and takes one verdict for them, which is why the
// same result is stored for cases 5 and 4.
int test_vb_bl_start() {
    int key_max = read_max(kKeyBacklightMax);
    int lcd_max = read_max(kLcdBacklightMax);
    LOGD("%s: mmitest key_max=%d, lcd_max=%d\n", __func__, key_max, lcd_max);
    ui_clear_screen();
    ui_set_title("> Test Vibrator & Backlight");
    ui_set_color(CL_WHITE);
    int row = ui_show_text(2, 0, "The Backlight is Changing!");
    row = ui_show_text(row, 0, "Start Shaking");
    gr_flip();
    // 2500 ms matches the loop below, five steps of 500 ms, so the shaking ends about when "Stop
    // Shaking" appears.
    enable_vibrator(2500);
    // A maximum that could not be read (-1 or 0) is written as read: the levels say so.
    for (int i = 0; i < 5; ++i) {
        // Each step halves the level: a maximum of 255 gives 255, 127, 63, 31 and 15. The sign
        // test keeps a -1 from being shifted.
        en_lcd_backlight(lcd_max >= 0 ? lcd_max >> i : lcd_max);
        en_key_backlight(key_max >= 0 ? key_max >> i : key_max);
        sleep_ms(500);
    }
    ui_set_color(CL_GREEN);
    ui_show_text(row, 0, "Stop Shaking");
    gr_flip();
    // The loop ends at a sixteenth of the maximum, so the display goes back to full level before
    // the operator has to read the prompt.
    en_lcd_backlight(lcd_max);
    en_key_backlight(0);
    sleep_ms(10);
    int ret = ui_handle_button("PASS", nullptr, "FAIL");
    save_case_result(5, ret);
    save_case_result(4, ret);
    sleep_ms(500);
    return ret;
}

namespace {

// A test whose worker drives the hardware while the operator judges it: the title and
// a green line, the worker running until the PASS/FAIL prompt returns, the result
// stored for `case_id`.
int run_blinking_test(const char* title, const char* text, int case_id,
                      void (*work)(const std::atomic<bool>& running)) {
    ui_clear_screen();
    ui_set_title(title);
    ui_set_color(CL_GREEN);
    ui_show_text(2, 0, text);
    gr_flip();
    std::atomic<bool> running{true};
    // std::thread copies its arguments and an atomic cannot be copied, hence std::cref. The worker
    // therefore refers to a local of this function, and the join below must come before any
    // return.
    std::thread worker(work, std::cref(running));
    int ret = ui_handle_button("PASS", nullptr, "FAIL");
    running = false;
    worker.join();
    save_case_result(case_id, ret);
    sleep_ms(500);
    return ret;
}

void blink_leds(const std::atomic<bool>& running) {
    struct Led {
        const char* path;
        const char* text;
        int colour;
    };
    static constexpr Led kLeds[3] = {{kLedBlue, "The Blue LED is Blinking", CL_BLUE},
                                     {kLedRed, "The Red LED is Blinking", CL_RED},
                                     {kLedGreen, "The Green LED is Blinking", CL_GREEN}};
    sleep_ms(500);
    // The flag is read only between blinks, so a stop request waits for the current blink of about
    // 500 ms and the LED is switched off before the thread ends. The LEDs take turns: n = 4 gives
    // index 1, the red one.
    for (int n = 0; running; ++n) {
        const Led& led = kLeds[n % 3];
        LOGD("%s: get led name: %s! loop = %d!\n", "led_thread", led.path, n);
        LedSetValue(led.path, 200);
        ui_set_color(led.colour);
        ui_show_text(6, 0, led.text);
        gr_flip();
        sleep_ms(500);
        LedSetValue(led.path, 0);
        ui_clear_rows(6, 2);
        gr_flip();
    }
}

void flash_torch(const std::atomic<bool>& running) {
    // A cycle takes two passes of one second: on for 500 ms, then dark for 1500 ms. On and off
    // belong to the same pass, so leaving the loop cannot skip the off command. The loop also ends
    // when the case is disabled, while the prompt stays up.
    for (int n = 0; running && is_case_enabled(kTorchCase); ++n) {
        if (n % 2 == 0) {
            std::system(kTorchOn);
            LOGD("%s: %d is on\n", "torch_thread", n);
            sleep_ms(500);
            std::system(kTorchOff);
            LOGD("%s: %d is off\n", "torch_thread", n);
            sleep_ms(500);
        } else {
            sleep_ms(1000);
        }
    }
}

}  // namespace

int test_led_start() {
    return run_blinking_test("> Test LED", "The LED is Flickering!", 44, blink_leds);
}

int test_torch_start() {
    return run_blinking_test("> Test Torch", "The Torch is Flickering!", kTorchCase, flash_torch);
}

// The RTC test (case 24): the time of day must pass three changes of second in two to
// three seconds.
#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "cases/cases.h"
#include "cases/sysfs.h"
#include "gr/graphics.h"
#include "log.h"
#include "result.h"
#include "ui/ui.h"
#include "util.h"

namespace {

// Measures whether the clock's seconds advance at a plausible rate. test_rtc_start samples the
// time of day about every 10 ms, redraws the display when the second changes and stops at the
// third change. The time elapsed since the start then goes to rtc_elapsed_in_window, together with
// the length of the last sampling step.
constexpr int kRtcCase = 24;
constexpr int kPollMs = 10;

long long micros(const timeval& t) {
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
}

void show_time(time_t seconds) {
    tm local{};
    localtime_r(&seconds, &local);
    char date[32], clock[32];
    std::strftime(date, sizeof date, "Data:%Y/%m/%d", &local);
    std::strftime(clock, sizeof clock, "Time:%I:%M:%S", &local);
    ui_clear_rows(2, 3);
    ui_set_color(CL_GREEN);
    int row = ui_show_text(2, 0, date);
    ui_show_text(row, 0, clock);
}

}  // namespace

// A start at .999999 meets its third change after 1 + 2000000 µs, the lower bound. With a last
// step of 12000 µs the upper bound is 3011998, so 2605000 passes.
bool rtc_elapsed_in_window(long long elapsed_us, long long step_us) {
    // The third change is seen up to one polling step after it came.
    return elapsed_us >= 2000001 && elapsed_us <= 2999998 + step_us;
}

int test_rtc_start() {
    ui_clear_screen();
    ui_set_title("> Test RTC");
    timeval start{};
    gettimeofday(&start, nullptr);
    time_t second = start.tv_sec;
    LOGD("%s: start gettimeofday time last is %ld\n", __func__, static_cast<long>(second));
    long long previous = micros(start);
    int changes = 0;
    bool pass = false;
    // first makes the loop show the time at once instead of waiting for a change.
    for (bool first = true;; first = false) {
        timeval now{};
        gettimeofday(&now, nullptr);
        // The real distance between two samples, drawing included, so the tolerance grows with an
        // actual delay and not just with kPollMs.
        long long step = micros(now) - previous;
        previous = micros(now);
        show_time(now.tv_sec);
        bool changed = now.tv_sec != second;
        if (first || changed) gr_flip();
        if (changed) {
            second = now.tv_sec;
            if (++changes == 3) {
                long long elapsed = micros(now) - micros(start);
                LOGD("%s: time_use time is %d\n", __func__, static_cast<int>(elapsed));
                pass = rtc_elapsed_in_window(elapsed, step);
                break;
            }
        }
        sleep_ms(kPollMs);
    }
    if (pass)
        show_logged(__func__, 4, CL_GREEN, "Test Pass!");
    else
        show_logged(__func__, 4, CL_RED, "Test Fail!");
    gr_flip();
    sleep_ms(1000);
    int result = pass ? RESULT_PASS : RESULT_FAIL;
    save_case_result(kRtcCase, result);
    return result;
}

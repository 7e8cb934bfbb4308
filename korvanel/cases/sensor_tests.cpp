// The sensor tests: accelerometer (case 31), magnetometer (32), gyroscope (34), light
// and proximity (35) and pressure (36).
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "cases/cases.h"
#include "cases/sensor_access.h"
#include "config.h"
#include "gr/graphics.h"
#include "log.h"
#include "result.h"
#include "ui/keys.h"
#include "ui/ui.h"
#include "util.h"

namespace {

// Limit in seconds for one motion run. run_motion() checks it only after a sensor_poll() has
// returned, so motion_test() waits one second longer, (19 + 1) * 1000 = 20000 ms, which lets the
// loop end by its own clock first.
constexpr int kMotionSeconds = 19;

// The common screen: title, "The Info of the Sensor:", the HAL loaded. Returns the
// next row, or -1 without a HAL.
int sensor_screen(const char* title) {
    ui_clear_screen();
    ui_set_title(title);
    ui_set_color(CL_WHITE);
    return sensor_load_on_screen(ui_show_text(2, 0, "The Info of the Sensor:"));
}

}  // namespace

int sensor_load_on_screen(int row) {
    // The waiting message appears only while no load has been tried, and it is flipped to the
    // screen before sensor_load() runs on this same thread. Clearing the row afterwards lets the
    // caller start its own text there.
    if (!sensor_load_tried()) {
        ui_show_text(row, 0, "Sensor is Opening, Please Wait...");
        gr_flip();
        sensor_load();
        ui_clear_rows(row, 1);
    }
    // Called again for its status, so a first visit calls sensor_load() twice and later visits
    // once. Any nonzero return counts as failure, and -1 tells the caller to enable nothing and
    // draw nothing more.
    if (sensor_load() != 0) {
        ui_set_color(CL_RED);
        ui_show_text(row, 0, "Open Sensor Failed!!");
        gr_flip();
        sleep_ms(1000);
        return -1;
    }
    return row;
}

namespace {

// Used when the HAL is loaded but sensor_enable() gave a negative id. There is no wait here; the
// 500 ms pause in finish_case() keeps the message on the screen.
void show_sensor_missing(int row) {
    ui_set_color(CL_WHITE);
    ui_show_text(row, 0, "Open Sensor Failed!!");
    gr_flip();
}

void show_result_word(int row, int result) {
    if (result == RESULT_PASS) {
        ui_set_color(CL_GREEN);
        ui_show_text(row, 0, "Test Pass!");
    } else if (result == RESULT_FAIL) {
        ui_set_color(CL_RED);
        ui_show_text(row, 0, "Test Fail!");
    } else {
        ui_set_color(CL_WHITE);
        ui_show_text(row, 0, "Test Unfinish!");
    }
    gr_flip();
}

// Shared end of the sensor cases. The result is stored before the pause, and the logged time is a
// difference of whole seconds that leaves the final 500 ms out.
void finish_case(int case_id, int result, time_t start, const char* which) {
    save_case_result(case_id, result);
    LOGD("%s: mmitest casetime %s is %ld s\n", "sensor_test", which,
         static_cast<long>(time(nullptr) - start));
    sleep_ms(500);
}

// The three axis rows from `row` in green.
int show_axis_rows(int row) {
    ui_set_color(CL_GREEN);
    row = ui_show_text(row, 0, "X-axis:");
    row = ui_show_text(row, 0, "Y-axis:");
    // The three labels sit on consecutive rows, which lets run_motion() address axis a as axis_row
    // + a.
    return ui_show_text(row, 0, "Z-axis:");
}

struct motion_rule {
    const char* sensor;
    bool gyroscope;  // the reference and flush rules
};

// The accelerometer's and gyroscope's reading: true once all three axes passed.
bool run_motion(const motion_rule& rule, int id, int axis_row, const std::atomic<bool>& running) {
    // Latched per axis: a passed axis is skipped from then on, so the three can pass in different
    // events, for example Z with the phone lying flat and X later with it on its side.
    bool passed[3] = {false, false, false};
    float reference[3] = {0, 0, 0};
    bool have_reference = false;
    int flushes = 0;
    int type = sensor_type(id);
    auto start = std::chrono::steady_clock::now();
    while (running) {
        sensors_event_t events[16];
        int n = sensor_poll(events, 16);
        // An interrupted poll is not an error. With n negative the event loop is skipped, but the
        // time limit below still applies.
        if (n < 0 && n != -EINTR) break;
        for (int i = 0; i < n; ++i) {
            const sensors_event_t& ev = events[i];
            // Has to come before the type filter, which would drop meta data events. For the
            // gyroscope no axis passes until at least one flush has been counted.
            if (rule.gyroscope && ev.type == SENSOR_TYPE_META_DATA) {
                ++flushes;
                LOGD("%s: data flush completed!\n", __func__);
                continue;
            }
            if (ev.type != type) continue;
            float v[3] = {ev.data[0], ev.data[1], ev.data[2]};
            LOGD("%s: mmitest value=<%5.1f,%5.1f,%5.1f>\n\n", __func__, static_cast<double>(v[0]),
                 static_cast<double>(v[1]), static_cast<double>(v[2]));
            // The first gyroscope event with all three axes nonzero becomes the reference and is
            // not judged itself. Events before it are skipped, so one axis stuck at exactly 0
            // keeps the whole test from passing.
            if (rule.gyroscope && !have_reference) {
                if (v[0] != 0 && v[1] != 0 && v[2] != 0) {
                    std::copy(v, v + 3, reference);
                    have_reference = true;
                }
                continue;
            }
            for (int a = 0; a < 3; ++a) {
                if (passed[a]) continue;
                float value = v[a];
                bool ok;
                if (rule.gyroscope) {
                    // The cast cuts toward zero, so the limits are really 4 and -4: 3.9 becomes 3
                    // and does not pass, 4.0 and -4.2 do. The value must also differ from the
                    // reference, so a constant output never passes.
                    int whole = static_cast<int>(value);
                    ok = (whole > 3 || whole < -3) && value != reference[a] && flushes > 0;
                } else {
                    // Readings in milli-units (beyond any reading in m/s²) are scaled first.
                    if (std::fabs(value) > 1000) value /= 1000;
                    // Gravity is about 9.8 m/s², so an axis passes when it points nearly straight
                    // up or down. A raw 9810 is first scaled to 9.81 and passes; 8 and 11
                    // themselves are outside the range.
                    ok = (value > 8 && value < 11) || (value < -8 && value > -11);
                }
                if (!ok) continue;
                passed[a] = true;
                ui_set_color(CL_GREEN);
                ui_show_text(axis_row + a, 6, "Pass!");
                gr_flip();
            }
            sleep_ms(2);
        }
        if (passed[0] && passed[1] && passed[2]) return true;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(kMotionSeconds)) break;
    }
    return passed[0] && passed[1] && passed[2];
}

int motion_test(const char* title, const char* sensor, const char* testing, const char* hint,
                bool gyroscope, int case_id, const char* which) {
    time_t start = time(nullptr);
    int row = sensor_screen(title);
    // Without a sensor the result left by the previous run is stored again.
    int result = get_case_result(case_id);
    if (row >= 0) {
        // The id is needed twice: a negative one means there is no such sensor, and otherwise
        // run_motion() turns it into the event type it filters on.
        int id = sensor_enable(sensor);
        if (id < 0) {
            show_sensor_missing(row);
        } else {
            row = ui_show_text(row, 0, testing);
            row = ui_show_text(row, 0, hint);
            int axis_row = row;
            row = show_axis_rows(row);
            gr_flip();
            // Written by the worker and read here, hence atomic. It is declared outside the inner
            // block so that it outlives the worker, and it stays false if run_motion() never
            // finishes, which gives a fail.
            std::atomic<bool> all{false};
            motion_rule rule{sensor, gyroscope};
            {
                sensor_worker worker([&](const std::atomic<bool>& running) {
                    all = run_motion(rule, id, axis_row, running);
                });
                // The worker ends by itself; this bounds a HAL that stops delivering.
                worker.wait_for((kMotionSeconds + 1) * 1000);
            }
            // Comes after the inner block, so the worker object has been destroyed before the
            // sensor is switched off and before the result is read.
            sensor_disable(sensor);
            result = all ? RESULT_PASS : RESULT_FAIL;
            show_result_word(row + 1, result);
        }
    }
    finish_case(case_id, result, start, which);
    return result;
}

}  // namespace

int test_asensor_start() {
    return motion_test("> Test Accelerometer", "Accelerometer Sensor",
                       "Accelerometer Sensor Testing...", "Please Put the Phone in X/Y/Z!", false,
                       31, "asensor");
}

int test_gsensor_start() {
    return motion_test("> Test Gyroscope", "Gyroscope Sensor", "Gyroscope Sensor Testing...",
                       "Please Shaking the Phone!", true, 34, "gsensor");
}

namespace {

// The magnetometer's shared readings: the reader thread stores them, the display
// thread draws them, both under the mutex.
struct compass_state {
    std::mutex mutex;
    std::condition_variable cond;
    float value[3] = {0, 0, 0};
    // Bit a is set once axis a has moved far enough from the reference. Bits are never cleared, so
    // 7 (1 + 2 + 4) means all three have moved, not necessarily at the same time.
    unsigned bits = 0;
    // Set by an event of any type, the discarded ones included. The five second watch in
    // test_msensor_start() looks only for this sign of life.
    bool data = false;
    bool passed = false;
    bool running = true;
    // Counts the batches read, so the display can tell a new batch from a spurious wake-up.
    // Batches that arrive while it is drawing merge into one redraw.
    unsigned batches = 0;
};

void compass_reader(compass_state* s, int type, const std::atomic<bool>& running) {
    float reference[3] = {0, 0, 0};
    bool have_reference = false;
    while (running) {
        sensors_event_t events[100];
        // Until a reference exists, each round waits a second and throws one batch away, so the
        // reference comes from a later batch and not from the first readings after enabling.
        if (!have_reference) {
            sleep_ms(1000);
            if (!running) break;
            int dropped = sensor_poll(events, 100);
            LOGD("%s: mmitest: discard the first time data, data_num = %d\n", __func__, dropped);
            // No notify is needed here: wait_for() in the watch thread evaluates its condition
            // once more at the deadline and sees the flag then.
            if (dropped > 0) {
                std::lock_guard lock(s->mutex);
                s->data = true;
            }
        }
        int n = sensor_poll(events, 100);
        if (n < 0) {
            if (n == -EINTR) continue;
            break;
        }
        // Held to the end of the round, so the display never sees half of a batch, nor `passed`
        // without the cleared `running`.
        std::lock_guard lock(s->mutex);
        for (int i = 0; i < n; ++i) {
            s->data = true;
            if (events[i].type != type) continue;
            // The reference event is not stored in `value`, so the screen shows zeros until a
            // second matching event arrives.
            if (!have_reference) {
                std::copy(events[i].data, events[i].data + 3, reference);
                have_reference = true;
                continue;
            }
            for (int a = 0; a < 3; ++a) {
                s->value[a] = events[i].data[a];
                // Change against the reference, in either direction. With a reference of 12, a
                // reading of 33 differs by 21 and sets the bit, while 32 differs by exactly 20 and
                // does not.
                if (std::fabs(events[i].data[a] - reference[a]) > 20) s->bits |= 1u << a;
            }
        }
        ++s->batches;
        if (s->bits == 7) {
            s->passed = true;
            s->running = false;
        }
        s->cond.notify_all();
        if (s->passed) break;
    }
}

void compass_display(compass_state* s, int row) {
    static const char* const kNames[3] = {"Azimuth:", "Pitch:", "Roll:"};
    unsigned seen = 0;
    for (;;) {
        std::unique_lock lock(s->mutex);
        // Also wakes when `running` is cleared without a new batch. The values are then drawn one
        // last time before the loop returns.
        s->cond.wait(lock, [&] { return s->batches != seen || !s->running; });
        seen = s->batches;
        char text[3][64];
        for (int a = 0; a < 3; ++a) {
            std::snprintf(text[a], sizeof text[a], "%s  %5.1f", kNames[a],
                          static_cast<double>(s->value[a]));
            ui_set_color((s->bits & (1u << a)) != 0 ? CL_GREEN : CL_WHITE);
            ui_clear_rows(row + a, 1);
            ui_show_text(row + a, 0, text[a]);
        }
        gr_flip();
        LOGD("%s: mmi test msensor data: <%s,%s,%s>\n\n", __func__, text[0], text[1], text[2]);
        // Tested before `running`, because the reader clears `running` in the same step as it sets
        // `passed`; the other order would return without reporting the pass.
        if (s->passed) {
            // Released before the one second pause, since test_msensor_start() needs the mutex to
            // begin its shutdown as soon as the key has arrived.
            lock.unlock();
            ui_push_result_key(RESULT_PASS);
            ui_set_color(CL_GREEN);
            ui_show_text(12, 0, "Test Pass!");
            gr_flip();
            LOGD("%s: mmitest msensor test pass\n", __func__);
            sleep_ms(1000);
            return;
        }
        if (!s->running) return;
    }
}

}  // namespace

int test_msensor_start() {
    time_t start = time(nullptr);
    const char* sensor = "Magnetic field Sensor";
    int row = sensor_screen("> Test Magnetic");
    // As in motion_test(), a missing HAL or sensor stores this earlier result again instead of a
    // fail.
    int result = get_case_result(32);
    if (row >= 0) {
        row = ui_show_text(row, 0, "Magnetic field Sensor");
        int id = sensor_enable(sensor);
        if (id < 0) {
            show_sensor_missing(row);
        } else {
            row = ui_show_text(row, 0, "Magnetic Sensor Testing...");
            row = ui_show_text(row, 0, "Please Shaking the Phone!");
            gr_flip();
            // Lives on this stack frame while three threads hold its address, so each of them has
            // to be finished before the block is left.
            compass_state state;
            int type = sensor_type(id);
            std::thread display(compass_display, &state, row);
            sensor_worker reader(
                [&](const std::atomic<bool>& running) { compass_reader(&state, type, running); });
            // No event of any kind within 5 s fails the test without a key.
            std::thread watch([&state] {
                std::unique_lock lock(state.mutex);
                // False only if neither an event nor the shutdown came in time. The reader's first
                // one second wait is part of the five seconds.
                if (!state.cond.wait_for(lock, std::chrono::seconds(5),
                                         [&] { return state.data || !state.running; }) &&
                    !state.passed) {
                    lock.unlock();
                    ui_push_result_key(RESULT_FAIL);
                }
            });
            // The display pushes a pass key and the watch a fail key, so the result is decided in
            // this one place and not by the threads themselves.
            result = ui_handle_button(nullptr, nullptr, nullptr);
            {
                // Changed under the mutex so that a thread between testing its condition and going
                // to sleep cannot miss the notify below.
                std::lock_guard lock(state.mutex);
                state.running = false;
            }
            state.cond.notify_all();
            // The reader is stopped and the others are joined before the sensor is disabled. The
            // display join also lasts through the second for which "Test Pass!" is shown.
            reader.stop();
            display.join();
            watch.join();
            sensor_disable(sensor);
        }
    }
    finish_case(32, result, start, "msensor");
    return result;
}

int test_psensor_start() {
    time_t start = time(nullptr);
    const char* sensor = "Pressure";
    int row = sensor_screen("> Test Pressure");
    int result = get_case_result(36);
    if (row >= 0) {
        int id = sensor_enable(sensor);
        if (id < 0) {
            show_sensor_missing(row);
        } else {
            row = ui_show_text(row, 0, "Pressure Sensor Testing...");
            gr_flip();
            int type = sensor_type(id);
            int value_row = row;
            // Captures locals of this block by reference, so worker.stop() must come before the
            // block ends.
            sensor_worker worker([&](const std::atomic<bool>& running) {
                bool passed = false;
                bool have_previous = false;
                float previous = 0;
                while (running && !passed) {
                    sensors_event_t events[16];
                    int n = sensor_poll(events, 16);
                    if (n < 0 && n != -EINTR) break;
                    for (int i = 0; i < n && !passed; ++i) {
                        if (events[i].type != type) continue;
                        float v = events[i].data[0];
                        LOGD("%s: mmitest pressure value=<%5.1f>\n\n", "psensor_thread",
                             static_cast<double>(v));
                        // Needs a reading from 900 to 1100 hPa, limits included, that differs from
                        // the one before. 1013.2 followed by 1013.3 passes on the second; a first
                        // reading or a repeated one never does. The previous reading may itself
                        // lie outside the range.
                        if (v >= 900 && v <= 1100 && have_previous && v != previous) passed = true;
                        previous = v;
                        have_previous = true;
                        char text[64];
                        std::snprintf(text, sizeof text, "%s %5.1f hPa",
                                      "Pressure Sensor Value:", static_cast<double>(v));
                        // Two rows are cleared for each reading, which is why "Test Pass!" goes to
                        // value_row + 2.
                        ui_clear_rows(value_row, 2);
                        ui_set_color(passed ? CL_GREEN : CL_RED);
                        ui_show_text(value_row, 0, text);
                        gr_flip();
                    }
                }
                if (passed) {
                    ui_push_result_key(RESULT_PASS);
                    ui_set_color(CL_GREEN);
                    ui_show_text(value_row + 2, 0, "Test Pass!");
                    gr_flip();
                    sleep_ms(1000);
                }
            });
            result = ui_handle_button(nullptr, nullptr, nullptr);
            // Stopped before the sensor is disabled, so that the reading loop is no longer wanted
            // when its source goes away.
            worker.stop();
            sensor_disable(sensor);
        }
    }
    finish_case(36, result, start, "psensor");
    return result;
}

namespace {

// Needs no lock: test_lsensor_start() draws it once before the worker starts, and from then on
// only light_thread() touches it.
struct light_state {
    int proximity = 1;  // far
    int lux = 0;
    // Counts every distance report, whatever its value, whereas lux_changes counts only values
    // that differ from the last.
    int proximity_reports = 0;
    int lux_changes = 0;
    bool lux_passed = false;
};

// Owns rows `row` and `row + 1` and clears both on each call. Messages meant to stay are therefore
// put at row + 2 or lower.
void show_light_status(const light_state& s, int row) {
    ui_clear_rows(row, 2);
    ui_set_color(s.proximity != 0 ? CL_WHITE : CL_RED);
    row = ui_show_text(row, 0, s.proximity != 0 ? "Proximity Sensor Far" : "Proximity Sensor Near");
    char text[64];
    std::snprintf(text, sizeof text, "%s %d", "Light Sensor Lux: ", s.lux);
    ui_set_color(s.lux_passed ? CL_GREEN : CL_RED);
    ui_show_text(row, 0, text);
    gr_flip();
}

void light_thread(const std::atomic<bool>& running, light_state* s, int row) {
    const char* func = "lsensor_thread";
    const char* pxy = get_sensor_name(SENSOR_PXY);
    const char* lux = get_sensor_name(SENSOR_LUX);
    if (pxy[0] == '\0') LOGE("%s: mmitest get pxy sensor %s failed\n", func, pxy);
    if (lux[0] == '\0') LOGE("%s: mmitest get lux sensor %s failed\n", func, lux);
    // The same function name is used in two ways: with a sensor constant it gave the name above,
    // with a name it gives the descriptor. An empty name is not tried and yields -1.
    UniqueFd pxy_fd(pxy[0] != '\0' ? get_sensor_name(pxy) : -1);
    UniqueFd lux_fd(lux[0] != '\0' ? get_sensor_name(lux) : -1);
    // Both devices are required. This exit pushes no result key, so the result is left to the
    // ui_handle_button() call in test_lsensor_start().
    if (!pxy_fd || !lux_fd) {
        ui_set_color(CL_RED);
        ui_show_text(row + 2, 0, "Open Sensor Failed!!");
        gr_flip();
        return;
    }
    while (running) {
        pollfd fds[2] = {{pxy_fd.get(), POLLIN, 0}, {lux_fd.get(), POLLIN, 0}};
        // The one second timeout makes the loop look at `running` again even when no event comes,
        // so the join can take about that long.
        if (poll(fds, 2, 1000) <= 0) continue;
        for (const pollfd& p : fds) {
            if ((p.revents & POLLIN) == 0) continue;
            input_event ev;
            // One event is taken per ready device and round; any others stay queued and make the
            // next poll() return at once.
            if (read(p.fd, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev)) continue;
            if (ev.type != EV_ABS) continue;
            if (ev.code == ABS_DISTANCE) {
                s->proximity = ev.value;
                ++s->proximity_reports;
            } else if (ev.code == ABS_MISC) {
                // The starting value 0 counts as the previous one. Readings of 120, 120, 80 give
                // changes 1, 1, 2, so the third one passes; a first reading of 0 adds nothing.
                if (ev.value != s->lux) ++s->lux_changes;
                s->lux = ev.value;
                if (s->lux_changes > 1) s->lux_passed = true;
            } else {
                continue;
            }
            show_light_status(*s, row);
        }
        // Light and proximity may reach their goals in either order, as both counts are kept
        // across rounds.
        if (s->lux_passed && s->proximity_reports >= 2) {
            ui_push_result_key(RESULT_PASS);
            ui_set_color(CL_GREEN);
            ui_show_text(row + 3, 0, "Test Pass!");
            gr_flip();
            sleep_ms(1000);
            return;
        }
    }
}

}  // namespace

int test_lsensor_start() {
    time_t start = time(nullptr);
    light_state state;
    ui_clear_screen();
    ui_set_title("> Test Light&Proximity");
    ui_set_color(CL_WHITE);
    int row = ui_show_text(2, 0, "The Info of the Sensor:");
    // Fixed text where the other cases show the loaded HAL, because this one reads input devices
    // directly and does not go through sensor_screen().
    row = ui_show_text(row, 0, "NULL");
    row = ui_show_text(row + 1, 0, "Light Distance Sensor Testing...");
    int status_row = row;
    show_light_status(state, status_row);
    sensor_load();
    enable_sensor();
    std::atomic<bool> running{true};
    std::thread worker([&] { light_thread(running, &state, status_row); });
    int result = ui_handle_button(nullptr, nullptr, nullptr);
    // Cleared before the join, otherwise the worker would go on polling until its own pass.
    // Joining before sensor_stop() also keeps `state` alive for as long as it is used.
    running = false;
    worker.join();
    sensor_stop();
    finish_case(35, result, start, "lsensor");
    return result;
}

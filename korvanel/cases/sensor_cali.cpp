// The sensor calibrations: accelerometer (case 51), gyroscope (52), magnetometer (53)
// and proximity, automatic and manual (both case 54), through the sensor hub's command
// and data files while the sensor runs.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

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

// Calibrates sensors by writing numbered steps to the hub's command file and reading the outcome
// from its data file. For the automatic cases cali_round sends the start step, enables the sensor,
// lets a worker thread show live values for 4 s and then has compute_and_finish send the last two
// steps. The manual proximity case instead runs two points, each begun by the operator, and shows
// no live values. The verdict is drawn and saved under the case number in both flows.
constexpr const char* kCaliCmd = "/sys/class/zelk_sensorhub/sensor_hub/calibrator_cmd";
constexpr const char* kCaliData = "/sys/class/zelk_sensorhub/sensor_hub/calibrator_data";

constexpr int kStepStart = 0;
constexpr int kStepCompute = 1;
constexpr int kStepFinish = 3;
// What the data file must hold after the compute step. After the finish step success is 0 instead.
constexpr int kDataReady = 2;

constexpr int TYPE_ACC = 1;
constexpr int TYPE_MAG = 2;
constexpr int TYPE_GYRO = 4;
constexpr int TYPE_PROX = 8;

std::mutex g_draw_mutex;  // the reading thread and the case's flow both draw

// The data file's value as a decimal integer; false when it cannot be opened or read.
bool read_cali_data(int* value) {
    UniqueFd fd(open(kCaliData, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // "faild" as the log readers know the text.
        LOGE_ERRNO("%s: open sensor cali data: %s faild[%d][%s][%d]\n", __func__, kCaliData);
        return false;
    }
    // One byte longer than the largest read and zeroed, so the text is terminated for atoi and the
    // log.
    char text[129] = {};
    ssize_t n = read(fd.get(), text, 128);
    // An empty file counts as a failure too.
    if (n <= 0) {
        LOGE_ERRNO("%s: mmitest [fp:%d] read calibrator_data length error[%d][%s][%d]\n", __func__,
                   fd.get());
        return false;
    }
    *value = std::atoi(text);
    LOGD("%s: calibrator_data = %s; %d\n", __func__, text, *value);
    return true;
}

// A negative parameter is left out of the command: (0, 8, 5) writes "0 8 5", while (1, 8, -1)
// writes "1 8".
int send_step(int step, int type, int parameter) {
    char text[32];
    if (parameter >= 0)
        std::snprintf(text, sizeof text, "%d %d %d", step, type, parameter);
    else
        std::snprintf(text, sizeof text, "%d %d", step, type);
    return SenCaliCmd(text);
}

// Steps 1 and 3 of a calibration: 1 success, 2 failure.
int compute_and_finish(int type, int parameter, bool magnetometer, int row) {
    send_step(kStepCompute, type, parameter);
    int value = 0;
    // The finish step is sent only when the hub reports the data as ready; otherwise the
    // calibration ends here as failed.
    if (!read_cali_data(&value) || value != kDataReady) {
        // Only the magnetometer gets this extra hint. The general verdict is drawn later by
        // show_cali_word.
        if (magnetometer) {
            std::lock_guard lock(g_draw_mutex);
            ui_set_color(CL_RED);
            ui_show_text(row, 0, "Please Import Cali Data or Recali again!");
            gr_flip();
        }
        return RESULT_FAIL;
    }
    send_step(kStepFinish, type, parameter);
    if (!read_cali_data(&value)) return RESULT_FAIL;
    return value == 0 ? RESULT_PASS : RESULT_FAIL;
}

// Clears the row first so that no rest of a longer text stays. Anything other than pass or fail,
// such as RESULT_NONE, is shown as unfinished.
void show_cali_word(int row, int result) {
    std::lock_guard lock(g_draw_mutex);
    ui_clear_rows(row, 1);
    if (result == RESULT_PASS) {
        ui_set_color(CL_GREEN);
        ui_show_text(row, 0, "Sensor Cali Success!");
    } else if (result == RESULT_FAIL) {
        ui_set_color(CL_RED);
        ui_show_text(row, 0, "Sensor Cali Failed!");
    } else {
        ui_set_color(CL_WHITE);
        ui_show_text(row, 0, "Sensor Cali Unfinish!");
    }
    gr_flip();
}

// Title, the sensor's lines and the HAL; the next row, or -1 without a HAL.
int cali_screen(const char* title, const char* name) {
    ui_clear_screen();
    ui_set_title(title);
    ui_set_color(CL_WHITE);
    int row = ui_show_text(2, 0, "The Info of the Sensor:");
    return sensor_load_on_screen(ui_show_text(row, 0, name));
}

struct cali_def {
    int case_id;
    const char* title;
    const char* name;  // null: the configured "Acc" name
    const char* instruction;
    const char* sensor;   // null: the configured "Acc" name
    const char* sensor2;  // a second sensor enabled, or null
    // The code used in the hub's commands. It is separate from the HAL's type, which cali_round
    // gets from sensor_type to filter events.
    int type;
    const char* labels[3];  // the value rows, or null for the proximity line
};

// Needs three non-null labels. A value of -9.81 under "X-axis:" is drawn as "X-axis:  -9.8".
void draw_values(const cali_def& d, int row, const float v[3]) {
    std::lock_guard lock(g_draw_mutex);
    ui_clear_rows(row, 3);
    ui_set_color(CL_GREEN);
    for (int a = 0; a < 3; ++a) {
        char text[64];
        std::snprintf(text, sizeof text, "%s %5.1f", d.labels[a], static_cast<double>(v[a]));
        ui_show_text(row + a, 0, text);
    }
    gr_flip();
}

void draw_proximity(int row, float value) {
    std::lock_guard lock(g_draw_mutex);
    ui_clear_rows(row, 1);
    ui_set_color(CL_GREEN);
    ui_show_text(row, 0, value != 0 ? "Proximity Sensor Far" : "Proximity Sensor Near");
    gr_flip();
}

void reading_thread(const cali_def& d, int type, int row, const std::atomic<bool>& running) {
    // Differs from a normal reading, so the first proximity event is drawn.
    float last_proximity = -1;
    while (running) {
        sensors_event_t events[16];
        int n = sensor_poll(events, 16);
        // -EINTR comes from the worker's stop(): the event loop below then does nothing and the
        // flag is tested again. Other errors end the thread.
        if (n < 0 && n != -EINTR) break;
        for (int i = 0; i < n; ++i) {
            // The poll returns events of all active sensors, including a second one that the case
            // enabled, so others are skipped here.
            if (events[i].type != type) continue;
            const float* v = events[i].data;
            if (d.labels[0] == nullptr) {
                // Draws only on a change, as proximity events may repeat the same state.
                if (v[0] == last_proximity) continue;
                last_proximity = v[0];
                LOGD("%s: mmitest Proximity:%5.1f\n", __func__, static_cast<double>(v[0]));
                draw_proximity(row, v[0]);
                continue;
            }
            LOGD("%s: mmitest value=<%5.1f,%5.1f,%5.1f>\n\n", __func__, static_cast<double>(v[0]),
                 static_cast<double>(v[1]), static_cast<double>(v[2]));
            draw_values(d, row, v);
            sleep_ms(2);
        }
    }
}

// Returns RESULT_NONE when the HAL or the sensor is not available; the case is then saved and
// shown as unfinished.
int cali_round(const cali_def& d) {
    time_t start = time(nullptr);
    const char* acc = get_sensor_name(SENSOR_ACC);
    // Of the cases below only the accelerometer leaves name and sensor null, so it takes both from
    // the configuration.
    const char* name = d.name != nullptr ? d.name : acc;
    const char* sensor = d.sensor != nullptr ? d.sensor : acc;
    int row = cali_screen(d.title, name);
    int result = RESULT_NONE;
    // The verdict's row when there is no HAL and the layout below is not reached.
    int word_row = 3;
    if (row >= 0) {
        ui_set_color(CL_GREEN);
        int instruction_row = row;
        row = ui_show_text(row, 0, d.instruction);
        // Fixes the layout: with the instruction in row 4 the verdict goes to row 5, the values to
        // rows 6 to 8 and the magnetometer's hint to row 9.
        word_row = instruction_row + 1;
        gr_flip();
        // The hub is told to start before the sensor is enabled, so the calibration covers its
        // first readings.
        send_step(kStepStart, d.type, 1);
        // An empty name is not looked up: strstr finds an empty text in any name, which would
        // enable the first listed sensor.
        int id = sensor[0] != '\0' ? sensor_enable(sensor) : -1;
        if (d.sensor2 != nullptr) sensor_enable(d.sensor2);
        if (id < 0) {
            ui_set_color(CL_WHITE);
            ui_show_text(row, 0, "Open Sensor Failed!!");
            gr_flip();
        } else {
            int type = sensor_type(id);
            int values_row = word_row + 1;
            // The lambda refers to local variables, so the thread must end inside this block.
            // stop() does that, and the destructor would as well.
            sensor_worker worker([&](const std::atomic<bool>& running) {
                reading_thread(d, type, values_row, running);
            });
            // Time for the sensor to deliver data to the calibration while the worker draws it.
            sleep_ms(4000);
            result = compute_and_finish(d.type, 1, d.type == TYPE_MAG, values_row + 3);
            // Stopped before the verdict is drawn and the sensor disabled, so no late value
            // appears on the screen.
            worker.stop();
        }
    }
    show_cali_word(word_row, result);
    sleep_ms(1000);
    // Without a HAL there is nothing to switch off. A name that was not found is ignored by
    // sensor_disable.
    if (row >= 0) {
        if (sensor[0] != '\0') sensor_disable(sensor);
        if (d.sensor2 != nullptr) sensor_disable(d.sensor2);
    }
    save_case_result(d.case_id, result);
    LOGD("%s: mmitest casetime cali %d is %ld s\n", __func__, d.case_id,
         static_cast<long>(time(nullptr) - start));
    return result;
}

const char* const kAxes[3] = {"X-axis:", "Y-axis:", "Z-axis:"};

}  // namespace

// Returns 0 only when a single write took the whole text. A short write is reported as -1 and not
// continued, so the hub does not get the rest as a separate command.
int SenCaliCmd(const char* cmd) {
    if (cmd == nullptr) {
        LOGE_ERRNO("%s: cmd is NULL[%d][%s][%d]\n", __func__);
        return -1;
    }
    int ret = -1;
    UniqueFd fd(open(kCaliCmd, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd) {
        size_t len = std::strlen(cmd);
        ssize_t n = write(fd.get(), cmd, len);
        if (n == static_cast<ssize_t>(len))
            ret = 0;
        else
            LOGE("%s: cali_write_cmd ret is %d, byte is %d\n", __func__, static_cast<int>(n),
                 static_cast<int>(len));
    } else {
        LOGE_ERRNO("%s: open %s failed[%d][%s][%d]\n", __func__, kCaliCmd);
    }
    LOGD("%s: sensor cali cmd write:%s, ret = %d\n", __func__, cmd, ret);
    return ret;
}

// The instructions keep their "Caling" as the operators know them.
int cali_asensor_start() {
    return cali_round({51,
                       "> Acceler Cali",
                       nullptr,
                       "Put Phone on the Level, Acceler Caling...",
                       nullptr,
                       nullptr,
                       TYPE_ACC,
                       {kAxes[0], kAxes[1], kAxes[2]}});
}

int cali_gsensor_start() {
    return cali_round({52,
                       "> Gyroscope Cali",
                       "Gyroscope Sensor",
                       "Put Phone on the Level, Gyroscope Caling...",
                       "Gyroscope Sensor",
                       nullptr,
                       TYPE_GYRO,
                       {kAxes[0], kAxes[1], kAxes[2]}});
}

int cali_msensor_start() {
    return cali_round({53,
                       "> Magnetic Cali",
                       "Magnetic field Sensor",
                       "Reading Magnetic Cali data...",
                       "Magnetic field Sensor",
                       nullptr,
                       TYPE_MAG,
                       {"Azimuth:", "Pitch:", "Roll:"}});
}

int cali_auto_prosensor_start() {
    // The light sensor runs alongside but its events are filtered out by type. The null labels
    // select the near or far line in reading_thread.
    return cali_round({54,
                       "> Proximity Auto Cali",
                       "Proximity Sensor",
                       "Put Phone on the Level without shelter",
                       "Proximity Sensor",
                       "Light Sensor",
                       TYPE_PROX,
                       {nullptr, nullptr, nullptr}});
}

namespace {

// One point of the manual proximity calibration: 1 success, 2 failure.
int manual_point(int parameter, int row) {
    // The point's number goes only into the start step. For the first point the commands are "0 8
    // 5", then "1 8" and "3 8", because -1 drops the parameter.
    send_step(kStepStart, TYPE_PROX, parameter);
    {
        std::lock_guard lock(g_draw_mutex);
        ui_set_color(CL_WHITE);
        ui_show_text(row, 0, "Sensor on Cali, Please Wait...");
        gr_flip();
    }
    sleep_ms(4000);
    return compute_and_finish(TYPE_PROX, -1, false, row);
}

int manual_cali(int row) {
    ui_set_color(CL_GREEN);
    ui_show_text(row, 0, "Put Shelter 3cm away from the Sensor, and Press Start Button");
    int r = ui_handle_start_button("Start");
    // Any answer but the start button's ends the calibration and becomes its result.
    if (r != RESULT_NEXT_PAGE) return r;
    LOGD("%s: mmitest prosensor cali 1 of 2 start !\n", __func__);
    int result = manual_point(5, row + 1);
    // A failed first point makes the second pointless, so the operator is not asked for it.
    if (result == RESULT_FAIL) return result;
    ui_clear_rows(row + 1, 1);
    ui_set_color(CL_GREEN);
    ui_show_text(row + 1, 0, "Put Shelter 5cm away from the Sensor, and Press Start Button");
    LOGD("%s: mmitest prosensor cali 2 or 2 ready to start !\n", __func__);
    r = ui_handle_start_button("Start");
    if (r != RESULT_NEXT_PAGE) return r;
    LOGD("%s: mmitest prosensor cali 2 of 2 start !\n", __func__);
    // One row lower than the first point's message, since row + 1 now holds the second
    // instruction.
    return manual_point(6, row + 2);
}

}  // namespace

int cali_manual_prosensor_start() {
    time_t start = time(nullptr);
    int row = cali_screen("> Proximity Manual Cali", "Proximity Sensor");
    int result = RESULT_NONE;
    if (row >= 0) {
        std::thread worker([&] { result = manual_cali(row); });
        // Joined at once, so result can be read below without a lock and the captured locals
        // outlive the thread.
        worker.join();
        ui_clear_rows(row + 3, 2);
        show_cali_word(row + 3, result);
        sleep_ms(1000);
    }
    // Shares its number with the automatic proximity calibration, and is saved even when the HAL
    // was missing.
    save_case_result(54, result);
    LOGD("%s: mmitest casetime cali 54 is %ld s\n", __func__,
         static_cast<long>(time(nullptr) - start));
    return result;
}

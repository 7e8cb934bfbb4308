// How the tests reach the sensors: the sensors HAL module (motion and pressure sensors)
// and Linux input event devices found by their device names (light, proximity, touch).
#pragma once

#include <hardware/sensors.h>

#include <atomic>
#include <functional>
#include <thread>

// The first "/dev/input/event0" to "event9" (up to the first missing one) whose device
// name contains `text`, opened read-only and non-blocking; -1 when none.
int get_sensor_name(const char* text);

// Loads the HAL once ("sensors" module, its "poll" device, the sensor list); 0 or -1.
// The result is kept: a failed load is not tried again.
int sensor_load();
// Whether sensor_load was called.
bool sensor_load_tried();
// The index of the first listed sensor whose name contains `text`, or -1.
int getSensorId(const char* text);
// Restarts the sensor with a 50 ms period; its index, or -1.
int sensor_enable(const char* text);
void sensor_disable(const char* text);
// Every listed sensor on (1 ms period) or off.
void enable_sensor();
void sensor_stop();
// The listed sensor's type and name.
int sensor_type(int index);
const char* sensor_list_name(int index);
// Waits for up to `count` events: their number, or a negative error (-EINTR when the
// thread was interrupted by sensor_worker::stop).
int sensor_poll(sensors_event_t* events, int count);

// A test's worker thread that may wait inside the HAL: stop() clears its running flag
// and interrupts a wait until the thread has ended, then joins it.
class sensor_worker {
  public:
    explicit sensor_worker(std::function<void(const std::atomic<bool>& running)> body);
    ~sensor_worker();
    sensor_worker(const sensor_worker&) = delete;
    sensor_worker& operator=(const sensor_worker&) = delete;
    // Waits until the thread ends by itself or `ms` have passed; whether it ended.
    bool wait_for(int ms);
    void stop();

  private:
    std::atomic<bool> running_{true};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

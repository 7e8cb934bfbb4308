// The sensors HAL module: its sensor list, the "poll" device that activates sensors,
// sets their sampling periods and delivers their events.
//
// The host stand-in (sensors.default.so) is driven from the phone root:
//   /data/misc/sensors/list    one sensor per line: "HANDLE TYPE NAME" (NAME to the line end)
//   /data/misc/sensors/events  a FIFO of event lines: "HANDLE TYPE V0 V1 V2" (type 0 is a
//                              flush-complete event of that handle); an active sensor
//                              repeats its last reading at its sampling period, as a
//                              sensor reports steadily
//   /data/misc/sensors/calls   what the program asked, one line each: "activate HANDLE 0|1",
//                              "delay HANDLE NANOSECONDS"
#pragma once

#include <stdint.h>

#include "hardware/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SENSORS_HARDWARE_MODULE_ID "sensors"
#define SENSORS_HARDWARE_POLL "poll"

#define SENSOR_TYPE_META_DATA 0
#define SENSOR_TYPE_ACCELEROMETER 1
#define SENSOR_TYPE_MAGNETIC_FIELD 2
#define SENSOR_TYPE_ORIENTATION 3
#define SENSOR_TYPE_GYROSCOPE 4
#define SENSOR_TYPE_LIGHT 5
#define SENSOR_TYPE_PRESSURE 6
#define SENSOR_TYPE_PROXIMITY 8

struct sensor_t {
    const char* name;
    const char* vendor;
    int version;
    int handle;
    int type;
    float maxRange;
    float resolution;
    float power;
    int32_t minDelay;
    uint32_t fifoReservedEventCount;
    uint32_t fifoMaxEventCount;
    void* reserved[6];
};

// One event as the module delivers it: 104 bytes.
typedef struct sensors_event_t {
    int32_t version;
    int32_t sensor;
    int32_t type;
    int32_t reserved0;
    int64_t timestamp;
    float data[16];
    uint32_t flags;
    uint32_t reserved1[3];
} sensors_event_t;

struct sensors_module_t {
    struct hw_module_t common;
    // Points *list at the module's sensors; returns their count.
    int (*get_sensors_list)(struct sensors_module_t* module, struct sensor_t const** list);
};

struct sensors_poll_device_t {
    struct hw_device_t common;
    int (*activate)(struct sensors_poll_device_t* dev, int handle, int enabled);
    int (*setDelay)(struct sensors_poll_device_t* dev, int handle, int64_t ns);
    // Waits for events; returns how many were stored (at most count) or a negative error
    // (-EINTR when a signal interrupted the wait).
    int (*poll)(struct sensors_poll_device_t* dev, sensors_event_t* data, int count);
};

#ifdef __cplusplus
}

static_assert(sizeof(sensors_event_t) == 104);
#endif

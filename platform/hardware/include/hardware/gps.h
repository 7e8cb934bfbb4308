// The GPS HAL module: its "gps" device gives the GPS interface (init with the callbacks,
// start, stop); satellite status reports come through the callbacks.
//
// The host stand-in (gps.default.so) reads one satellite status report per line from
// the FIFO /data/misc/gps/satellites ("SNR SNR ...", one value per satellite in view)
// on a thread made through the thread-creation callback, and records its calls ("init",
// "start", "stop") in /data/misc/gps/calls.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "hardware/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GPS_HARDWARE_MODULE_ID "gps"
#define GPS_MAX_SVS 32

typedef struct {
    size_t size;
    int prn;
    float snr;
    float elevation;
    float azimuth;
} GpsSvInfo;

typedef struct {
    size_t size;
    int num_svs;
    GpsSvInfo sv_list[GPS_MAX_SVS];
    uint32_t ephemeris_mask;
    uint32_t almanac_mask;
    uint32_t used_in_fix_mask;
} GpsSvStatus;

typedef struct {
    size_t size;
    void (*location_cb)(const void* location);
    void (*status_cb)(const void* status);
    void (*sv_status_cb)(GpsSvStatus* status);
    void (*nmea_cb)(int64_t timestamp, const char* nmea, int length);
    void (*set_capabilities_cb)(uint32_t capabilities);
    void (*acquire_wakelock_cb)(void);
    void (*release_wakelock_cb)(void);
    pthread_t (*create_thread_cb)(const char* name, void (*start)(void*), void* arg);
    void (*request_utc_time_cb)(void);
} GpsCallbacks;

typedef struct {
    size_t size;
    int (*init)(GpsCallbacks* callbacks);
    int (*start)(void);
    int (*stop)(void);
    void (*cleanup)(void);
} GpsInterface;

struct gps_device_t {
    struct hw_device_t common;
    const GpsInterface* (*get_gps_interface)(struct gps_device_t* dev);
};

#ifdef __cplusplus
}
#endif

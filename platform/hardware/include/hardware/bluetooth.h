// The Bluetooth HAL module: its "bluetooth" device gives the Bluetooth interface (init with
// the callbacks, enable, disable, cleanup, set an adapter property, start and cancel
// discovery); adapter state, discovery state and found devices come through the callbacks.
//
// The host stand-in (bluetooth.default.so) reads its script at init from
// /data/misc/bluetooth/script, one line each:
//   device AA:BB:CC:DD:EE:FF NAME   a device found by discovery (the name is the rest of
//                                   the line, passed without a terminating NUL)
//   enable N                        enable answers status N (no state change follows)
//   silent                          the adapter never reports a state change
// and records its calls ("init", "enable", "set_property TYPE VALUE", "start_discovery",
// "cancel_discovery", "disable", "cleanup") in /data/misc/bluetooth/calls.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hardware/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BT_HARDWARE_MODULE_ID "bluetooth"
#define BT_STACK_MODULE_ID "bluetooth"

typedef enum {
    BT_STATUS_SUCCESS = 0,
    BT_STATUS_FAIL = 1,
    BT_STATUS_NOT_READY = 2,
    BT_STATUS_NOMEM = 3,
    BT_STATUS_BUSY = 4,
    BT_STATUS_DONE = 5,
    BT_STATUS_UNSUPPORTED = 6,
} bt_status_t;

typedef enum { BT_STATE_OFF = 0, BT_STATE_ON = 1 } bt_state_t;

typedef enum { BT_DISCOVERY_STOPPED = 0, BT_DISCOVERY_STARTED = 1 } bt_discovery_state_t;

typedef enum { ASSOCIATE_JVM = 0, DISASSOCIATE_JVM = 1 } bt_cb_thread_evt;

typedef enum {
    BT_PROPERTY_BDNAME = 1,
    BT_PROPERTY_BDADDR = 2,
    BT_PROPERTY_ADAPTER_SCAN_MODE = 7,
} bt_property_type_t;

typedef enum { BT_SCAN_MODE_CONNECTABLE_DISCOVERABLE = 2 } bt_scan_mode_t;

typedef struct {
    uint8_t address[6];
} bt_bdaddr_t;

typedef struct {
    bt_property_type_t type;
    int len;
    void* val;  // a name is not NUL-terminated
} bt_property_t;

typedef struct {
    size_t size;
    void (*adapter_state_changed_cb)(bt_state_t state);
    void (*device_found_cb)(int num_properties, bt_property_t* properties);
    void (*discovery_state_changed_cb)(bt_discovery_state_t state);
    void (*thread_evt_cb)(bt_cb_thread_evt event);
} bt_callbacks_t;

typedef struct {
    size_t size;
    int (*init)(bt_callbacks_t* callbacks);
    int (*enable)(void);
    int (*disable)(void);
    void (*cleanup)(void);
    int (*set_adapter_property)(const bt_property_t* property);
    int (*start_discovery)(void);
    int (*cancel_discovery)(void);
} bt_interface_t;

typedef struct {
    struct hw_device_t common;
    const bt_interface_t* (*get_bluetooth_interface)(void);
} bluetooth_device_t;

#ifdef __cplusplus
}
#endif

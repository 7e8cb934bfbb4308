// HAL modules as the phone's libhardware offers them: a module is found by its id in
// /system/lib/hw/ID.default.so, whose symbol "HMI" is its module record.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct hw_module_t;
struct hw_module_methods_t;
struct hw_device_t;

struct hw_module_t {
    uint32_t tag;
    uint16_t module_api_version;
    uint16_t hal_api_version;
    const char* id;
    const char* name;
    const char* author;
    struct hw_module_methods_t* methods;
    void* dso;
    uint32_t reserved[32 - 7];
};

struct hw_module_methods_t {
    // Opens the module's device of the given name.
    int (*open)(const struct hw_module_t* module, const char* id, struct hw_device_t** device);
};

struct hw_device_t {
    uint32_t tag;
    uint32_t version;
    struct hw_module_t* module;
    uint32_t reserved[12];
    int (*close)(struct hw_device_t* device);
};

#define HAL_MODULE_INFO_SYM HMI
#define HAL_MODULE_INFO_SYM_AS_STR "HMI"

// 0 and the module, or a negative error.
int hw_get_module(const char* id, const struct hw_module_t** module);

#ifdef __cplusplus
}
#endif

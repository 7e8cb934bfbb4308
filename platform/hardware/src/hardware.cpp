// The module loader: /system/lib/hw/ID.default.so and its module record "HMI".
#include "hardware/hardware.h"

#include <dlfcn.h>

#include <cerrno>
#include <string>

extern "C" int hw_get_module(const char* id, const struct hw_module_t** module) {
    std::string path = std::string("/system/lib/hw/") + id + ".default.so";
    // Every module exports the same symbol name; RTLD_LOCAL and a lookup through this handle keep
    // them apart.
    void* dso = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dso == nullptr) return -ENOENT;
    auto* hmi = static_cast<hw_module_t*>(dlsym(dso, HAL_MODULE_INFO_SYM_AS_STR));
    if (hmi == nullptr) {
        dlclose(dso);
        return -EINVAL;
    }
    // Success leaves the library loaded, as the returned record lives inside it.
    hmi->dso = dso;
    *module = hmi;
    return 0;
}

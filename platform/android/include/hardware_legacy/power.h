// Wake locks as libhardware_legacy takes them: the lock's name written to
// /sys/power/wake_lock, and to /sys/power/wake_unlock to release it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define PARTIAL_WAKE_LOCK 1

// 0, or -1 when the kernel's file cannot be written.
int acquire_wake_lock(int lock, const char* id);
int release_wake_lock(const char* id);

#ifdef __cplusplus
}
#endif

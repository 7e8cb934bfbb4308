// Reboot and power off. On this phone they are recorded, never carried out.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define ANDROID_RB_RESTART 0xDEAD0001
#define ANDROID_RB_POWEROFF 0xDEAD0002
#define ANDROID_RB_RESTART2 0xDEAD0003

#define ANDROID_RB_FLAG_NO_SYNC 0x1
#define ANDROID_RB_FLAG_NO_REMOUNT_RO 0x2

// Appends "<restart|poweroff|restart2> [arg]" to /data/misc/reboot.log; returns 0 or -1.
int android_reboot(int cmd, int flags, const char* arg);

#ifdef __cplusplus
}
#endif

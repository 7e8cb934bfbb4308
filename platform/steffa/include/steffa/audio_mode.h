// The audio parameter library of the phone's maker (libsteffa), as pelto calls it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Number of audio modes of the phone. This stand-in answers 4, or the number written in
// /system/etc/steffa/modenum.
int adev_get_audiomodenum4eng(void);

#ifdef __cplusplus
}
#endif

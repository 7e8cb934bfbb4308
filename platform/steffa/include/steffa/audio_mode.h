// The audio parameter library of the phone's maker (libsteffa), as pelto calls it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Number of audio modes of the phone. This stand-in answers 4, or the number written in
// /system/etc/steffa/modenum.
int adev_get_audiomodenum4eng(void);

// Applies the whole audio parameter area (every mode's record) to the audio effects; 0 on
// success. This stand-in appends "parse_vb_effect_params SIZE" to
// /data/misc/steffa/calls.log and keeps the area in /data/misc/steffa/effect_params.
int parse_vb_effect_params(const void* area, unsigned int size);

#ifdef __cplusplus
}
#endif

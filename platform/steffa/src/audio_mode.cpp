#include <steffa/audio_mode.h>

#include <cstdio>

extern "C" int adev_get_audiomodenum4eng(void) {
    int n = 4;
    if (FILE* f = std::fopen("/system/etc/steffa/modenum", "r")) {
        if (std::fscanf(f, "%d", &n) != 1) n = 4;
        std::fclose(f);
    }
    return n;
}

/*
 * Answers the mode count from a text file or a default, and leaves the parameter area on disk
 * beside a log line.
 */
#include <steffa/audio_mode.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

extern "C" int adev_get_audiomodenum4eng(void) {
    int n = 4;
    if (FILE* f = std::fopen("/system/etc/steffa/modenum", "r")) {
        // An empty file or text that is no number gives 4 again.
        if (std::fscanf(f, "%d", &n) != 1) n = 4;
        std::fclose(f);
    }
    return n;
}

extern "C" int parse_vb_effect_params(const void* area, unsigned int size) {
    ::mkdir("/data/misc/steffa", 0755);
    std::ofstream("/data/misc/steffa/calls.log", std::ios::app)
        << "parse_vb_effect_params " << size << "\n";
    std::ofstream f("/data/misc/steffa/effect_params", std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(area), size);
    // A failed open also leaves the stream false, so it gives -1 too.
    return f ? 0 : -1;
}

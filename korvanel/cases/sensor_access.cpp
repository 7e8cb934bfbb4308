// Input event devices found by name.
#include "cases/sensor_access.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "log.h"
#include "util.h"

int get_sensor_name(const char* text) {
    for (int i = 0; i < 10; ++i) {
        char path[32];
        std::snprintf(path, sizeof path, "/dev/input/event%d", i);
        struct stat st;
        if (stat(path, &st) != 0) {
            LOGE_ERRNO("%s: stat '%s' error![%d][%s][%d]\n", __func__, path);
            break;
        }
        UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
        if (!fd) continue;
        char name[64] = {};
        if (ioctl(fd.get(), EVIOCGNAME(sizeof name - 1), name) < 0) continue;
        if (std::strstr(name, text) == nullptr) continue;
        fcntl(fd.get(), F_SETFL, O_NONBLOCK);
        LOGD("%s: open '%s' OK, dev fd = %d\n", __func__, path, fd.get());
        return fd.release();
    }
    return -1;
}

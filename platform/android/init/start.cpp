// init's `start` and `stop`: ask init to start or stop each named service.
#include <cutils/properties.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const char* self = std::strrchr(argv[0], '/');
    self = self != nullptr ? self + 1 : argv[0];
    const char* control = std::strcmp(self, "stop") == 0 ? "ctl.stop" : "ctl.start";
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SERVICE...\n", self);
        return 1;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        if (property_set(control, argv[i]) != 0) {
            std::fprintf(stderr, "%s: cannot %s %s\n", self, self, argv[i]);
            status = 1;
        }
    }
    return status;
}

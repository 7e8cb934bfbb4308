// `getprop NAME [DEFAULT]` and `setprop NAME VALUE`.
#include <cutils/properties.h>

#include <cstdio>
#include <cstring>

// Reads or sets one system property, the program name in argv[0] choosing which: "setprop" sets,
// any other name reads. An unset property without a given default prints an empty line and still
// exits with 0, so a script cannot tell it by the status.
int main(int argc, char** argv) {
    const char* self = std::strrchr(argv[0], '/');
    self = self != nullptr ? self + 1 : argv[0];
    if (std::strcmp(self, "setprop") == 0) {
        if (argc != 3) {
            std::fprintf(stderr, "usage: setprop NAME VALUE\n");
            return 1;
        }
        if (property_set(argv[1], argv[2]) != 0) {
            std::fprintf(stderr, "setprop: failed to set property '%s' to '%s'\n", argv[1],
                         argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: getprop NAME [DEFAULT]\n");
        return 1;
    }
    char value[PROPERTY_VALUE_MAX];
    property_get(argv[1], value, argc == 3 ? argv[2] : "");
    std::printf("%s\n", value);
    return 0;
}

// Host stand-in of the fingerprint vendor's factory library. Every check answers the
// value that /data/misc/fingerprint/results gives it ("NAME VALUE" lines, 0 when not
// listed) and is recorded, one name per line, in /data/misc/fingerprint/calls.
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

int answer(const char* name) {
    ::mkdir("/data/misc/fingerprint", 0777);
    std::ofstream("/data/misc/fingerprint/calls", std::ios::app) << name << "\n";
    std::ifstream in("/data/misc/fingerprint/results");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        int value = 0;
        if (words >> word >> value && word == name) return value;
    }
    return 0;
}

}  // namespace

#define CHECK(name) \
    extern "C" __attribute__((visibility("default"))) int name() { return answer(#name); }

CHECK(factory_init)
CHECK(factory_deinit)
CHECK(spi_test)
CHECK(interrupt_test)
CHECK(reset_test)
CHECK(deadpixel_test)
CHECK(bubble_test)
CHECK(finger_detect)

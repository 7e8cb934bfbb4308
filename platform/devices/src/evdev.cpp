// The input event driver's requests: the device name, the event types and absolute axes
// it reports, and each axis's range.
#include <linux/input.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "node_internal.hpp"

namespace devices {

namespace {

struct Description {
    std::string name;
    std::map<int, input_absinfo> axes;
};

// Parsed again for each request, so no state is kept here. A repeated name or axis code replaces
// the earlier one, and lines with too few words are skipped.
Description describe(const std::string& node) {
    Description d;
    for (const auto& words : read_description(node)) {
        if (words[0] == "name" && words.size() > 1) d.name = words[1];
        if (words[0] == "abs" && words.size() >= 4) {
            input_absinfo info{};
            info.minimum = std::atoi(words[2].c_str());
            info.maximum = std::atoi(words[3].c_str());
            d.axes[std::atoi(words[1].c_str())] = info;
        }
    }
    return d;
}

// Fills a bit array of `size` bytes with the given bits.
int fill_bits(void* arg, size_t size, const std::vector<int>& bits) {
    auto* bytes = static_cast<unsigned char*>(arg);
    std::memset(bytes, 0, size);
    for (int bit : bits) {
        // Bits past the caller's array are dropped. With axes, the event types 0, 1 and 3 make the
        // first byte 0x0b.
        if (static_cast<size_t>(bit / 8) < size)
            bytes[bit / 8] |= static_cast<unsigned char>(1 << (bit % 8));
    }
    return static_cast<int>(size);
}

}  // namespace

// True means the request was answered and *result is set, with errno beside a -1; false passes it
// on to the caller's next handler.
bool evdev_ioctl(const std::string& node, int, unsigned long request, void* arg, int* result) {
    if (_IOC_TYPE(request) != 'E' || _IOC_DIR(request) != _IOC_READ) return false;
    unsigned nr = _IOC_NR(request);
    size_t size = _IOC_SIZE(request);
    Description d = describe(node);
    // Only the number is compared, because the request code also carries the caller's buffer size.
    if (nr == _IOC_NR(EVIOCGNAME(0))) {
        if (size == 0) {
            *result = 0;
            return true;
        }
        // A long name is cut to leave room for the NUL: "touch" with size 4 gives "tou" and the
        // result 4, terminator included.
        size_t n = std::min(size - 1, d.name.size());
        std::memcpy(arg, d.name.data(), n);
        static_cast<char*>(arg)[n] = '\0';
        *result = static_cast<int>(n + 1);
        return true;
    }
    // The axis code is added to 0x40 in the request number: 0x75 asks for axis 0x35, described as
    // "abs 53 MIN MAX".
    if (nr >= 0x40 && nr < 0x40 + ABS_CNT && size == sizeof(input_absinfo)) {
        auto it = d.axes.find(static_cast<int>(nr - 0x40));
        if (it == d.axes.end()) {
            errno = EINVAL;
            *result = -1;
            return true;
        }
        std::memcpy(arg, &it->second, sizeof it->second);
        *result = 0;
        return true;
    }
    if (nr == 0x20) {  // the event types
        std::vector<int> types = {EV_SYN, EV_KEY};
        if (!d.axes.empty()) types.push_back(EV_ABS);
        *result = fill_bits(arg, size, types);
        return true;
    }
    // Codes are listed for absolute axes only; the same question about keys falls through to
    // false.
    if (nr == 0x20 + EV_ABS) {
        std::vector<int> codes;
        for (const auto& [code, info] : d.axes) codes.push_back(code);
        *result = fill_bits(arg, size, codes);
        return true;
    }
    return false;
}

}  // namespace devices

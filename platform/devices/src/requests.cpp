// A driver that answers a fixed set of requests: the description's lines
// "request CODE RESULT [BYTES]" (CODE in hexadecimal, BYTES the hexadecimal bytes copied
// into the request's argument on success). Every request on the node is recorded.
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "node_internal.hpp"

namespace devices {

namespace {

// Held while a line is appended, so that threads of this process do not mix their records.
std::mutex g_mu;

std::string hex_bytes(const void* data, size_t n) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", static_cast<const unsigned char*>(data)[i]);
        out += b;
    }
    return out;
}

// The argument's bytes are added only when the request's direction bits say the caller passes data
// in. Their number is the size encoded in the request, so arg must point to at least that many
// bytes.
void record(const std::string& node, unsigned long request, const void* arg) {
    const size_t size = _IOC_SIZE(request);
    const bool in = (_IOC_DIR(request) & _IOC_WRITE) != 0 && arg != nullptr;
    char code[24];
    std::snprintf(code, sizeof code, "0x%lx", request);
    const std::string name = node.substr(node.rfind('/') + 1);
    std::lock_guard lock(g_mu);
    ::mkdir("/data/misc/devices", 0755);
    std::ofstream("/data/misc/devices/" + name + ".requests", std::ios::app)
        << code << (in ? " " + hex_bytes(arg, size) : std::string()) << "\n";
}

}  // namespace

// The first "request" line with a matching code decides the answer. False means the node has no
// "request" lines at all, which differs from a described node that does not know this code.
bool requests_ioctl(const std::string& node, unsigned long request, void* arg, int* result) {
    bool described = false;
    for (const auto& words : read_description(node)) {
        if (words.empty() || words[0] != "request") continue;
        described = true;
        if (words.size() < 3 || std::strtoul(words[1].c_str(), nullptr, 16) != request) continue;
        // This comes before the reply is copied, because the reply overwrites the same argument.
        record(node, request, arg);
        *result = std::atoi(words[2].c_str());
        if (*result < 0) {
            *result = -1;
            errno = EIO;
            return true;
        }
        if (words.size() > 3 && arg != nullptr) {
            const std::string& bytes = words[3];
            // Two digits make one byte, and the request's encoded size caps the copy: "01020304"
            // for a 2-byte request copies 01 and 02, and a request that encodes no size gets
            // nothing.
            const size_t n = std::min(bytes.size() / 2, static_cast<size_t>(_IOC_SIZE(request)));
            for (size_t i = 0; i < n; ++i)
                static_cast<unsigned char*>(arg)[i] = static_cast<unsigned char>(
                    std::strtoul(bytes.substr(2 * i, 2).c_str(), nullptr, 16));
        }
        return true;
    }
    if (!described) return false;
    // An unknown code on a described node is still recorded, then fails as an unsupported ioctl
    // does.
    record(node, request, arg);
    *result = -1;
    errno = ENOTTY;
    return true;
}

}  // namespace devices

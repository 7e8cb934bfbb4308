// The FM radio driver's requests on /dev/fm (a regular file with the description "fm"):
// each request and its 8-byte parameter block as sent is appended to
// /data/misc/fm/requests ("REQUEST BLOCK", both in hex, the block byte by byte); the
// description's lines "seek FREQ", "rssi N" and "REQUEST fail" (powerup, powerdown, tune,
// seek, rssi) say the answers. A seek without "seek" fails, as does a strength request
// without "rssi".
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "node_internal.hpp"

namespace devices {

namespace {

const char* request_name(unsigned long request) {
    switch (request) {
        case 0xc004f500:
            return "powerup";
        case 0xc004f501:
            return "powerdown";
        case 0xc004f502:
            return "tune";
        case 0xc004f503:
            return "seek";
        case 0xc004f507:
            return "rssi";
        default:
            return nullptr;
    }
}

void record(unsigned long request, const unsigned char* block) {
    ::mkdir("/data/misc/fm", 0775);
    if (FILE* f = std::fopen("/data/misc/fm/requests", "ae")) {
        std::fprintf(f, "%08lx ", request);
        for (int i = 0; i < 8; ++i) std::fprintf(f, "%02x", block[i]);
        std::fprintf(f, "\n");
        std::fclose(f);
    }
}

}  // namespace

bool fm_ioctl(const std::string& node, unsigned long request, void* arg, int* result) {
    const char* name = request_name(request);
    if (name == nullptr || arg == nullptr) return false;
    auto* block = static_cast<unsigned char*>(arg);
    record(request, block);
    long seek = -1, rssi = -1;
    bool fail = false;
    for (const auto& words : read_description(node)) {
        if (words.size() < 2) continue;
        if (words[0] == name && words[1] == "fail") fail = true;
        if (words[0] == "seek" && words[1] != "fail") seek = std::stol(words[1]);
        if (words[0] == "rssi" && words[1] != "fail") rssi = std::stol(words[1]);
    }
    if (std::strcmp(name, "seek") == 0 && seek < 0) fail = true;
    if (std::strcmp(name, "rssi") == 0 && rssi < 0) fail = true;
    if (fail) {
        errno = EIO;
        *result = -1;
        return true;
    }
    if (std::strcmp(name, "seek") == 0) {
        block[6] = static_cast<unsigned char>(seek & 0xff);
        block[7] = static_cast<unsigned char>((seek >> 8) & 0xff);
    }
    if (std::strcmp(name, "rssi") == 0) {
        const auto v = static_cast<int32_t>(rssi);
        std::memcpy(block, &v, sizeof v);
    }
    *result = 0;
    return true;
}

}  // namespace devices

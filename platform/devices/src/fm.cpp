// The FM radio driver's requests on /dev/fm (a regular file with the description "fm"):
// each request and its parameter block as sent (8 bytes; 10 for the register request) is
// appended to /data/misc/fm/requests ("REQUEST BLOCK", both in hex, the block byte by
// byte); the description's lines "seek FREQ", "rssi N", "reg ADDRESS VALUE" (hexadecimal;
// other registers read 0) and "REQUEST fail" (powerup, powerdown, tune, seek, rssi, reg) say
// the answers. A seek without "seek" fails, as does a strength request without "rssi".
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
        case 0xc004f50c:
            return "reg";
        default:
            return nullptr;
    }
}

// The register request's block: {u8 error; u32 address; u32 value; u8 direction (1 read)}.
constexpr size_t kRegBlock = 10;

void record(unsigned long request, const unsigned char* block, size_t n) {
    ::mkdir("/data/misc/fm", 0775);
    if (FILE* f = std::fopen("/data/misc/fm/requests", "ae")) {
        std::fprintf(f, "%08lx ", request);
        for (size_t i = 0; i < n; ++i) std::fprintf(f, "%02x", block[i]);
        std::fprintf(f, "\n");
        std::fclose(f);
    }
}

}  // namespace

bool fm_ioctl(const std::string& node, unsigned long request, void* arg, int* result) {
    const char* name = request_name(request);
    if (name == nullptr || arg == nullptr) return false;
    auto* block = static_cast<unsigned char*>(arg);
    const bool reg = std::strcmp(name, "reg") == 0;
    record(request, block, reg ? kRegBlock : 8);
    long seek = -1, rssi = -1;
    uint32_t address = 0, value = 0;
    std::memcpy(&address, block + 1, sizeof address);
    bool fail = false;
    for (const auto& words : read_description(node)) {
        if (words.size() < 2) continue;
        if (words[0] == name && words[1] == "fail") fail = true;
        if (words[0] == "seek" && words[1] != "fail") seek = std::stol(words[1]);
        if (words[0] == "rssi" && words[1] != "fail") rssi = std::stol(words[1]);
        if (words[0] == "reg" && words.size() >= 3 && std::stoul(words[1], nullptr, 16) == address)
            value = static_cast<uint32_t>(std::stoul(words[2], nullptr, 16));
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
    if (reg && block[9] == 1) std::memcpy(block + 5, &value, sizeof value);
    if (std::strcmp(name, "rssi") == 0) {
        const auto v = static_cast<int32_t>(rssi);
        std::memcpy(block, &v, sizeof v);
    }
    *result = 0;
    return true;
}

}  // namespace devices

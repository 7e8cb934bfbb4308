/*
 * Logs a request as hexadecimal, then copies a file's bytes into the caller's buffer, cut to its
 * size. The status does not affect the copy: a failing call still fills the buffer.
 */
#include <castrel/tee.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// A missing file leaves *v alone, so the caller's preset value is the default.
bool read_int(const char* path, long* v) {
    std::ifstream f(path);
    return static_cast<bool>(f >> *v);
}

}  // namespace

extern "C" int TEECex_SendMsg_To_TEE(unsigned char* in, unsigned int in_len, unsigned char* out,
                                     unsigned int* out_len) {
    ::mkdir("/data/misc/castrel", 0755);
    std::string line;
    char b[4];
    for (unsigned int i = 0; i < in_len; ++i) {
        std::snprintf(b, sizeof b, "%02x", in[i]);
        line += b;
    }
    std::ofstream("/data/misc/castrel/requests.log", std::ios::app) << line << "\n";
    long status = 0;
    read_int("/data/misc/castrel/status", &status);
    std::ifstream f("/data/misc/castrel/answer", std::ios::binary);
    const std::string answer((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t n = answer.size() < *out_len ? answer.size() : *out_len;
    answer.copy(reinterpret_cast<char*>(out), n);
    long reported = static_cast<long>(n);
    // Changes only the reported length: a 4-byte answer with 100 here copies 4 bytes and reports
    // 100.
    read_int("/data/misc/castrel/answer_len", &reported);
    *out_len = static_cast<unsigned int>(reported);
    return static_cast<int>(status);
}

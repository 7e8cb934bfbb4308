/*
 * Answers the fuse calls from small text files and logs each call before reading any of them, so a
 * failed read is logged too. Turning secure boot on writes the file that the enabled query reads,
 * which carries the state from one call to the next. A hash write leaves the text that hash reads
 * return as it was.
 */
#include <brannic/efuse.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

const std::string kDir = "/data/misc/brannic/";

void record(const std::string& line) {
    ::mkdir(kDir.c_str(), 0755);
    std::ofstream(kDir + "calls.log", std::ios::app) << line << "\n";
}

bool read_text(const std::string& name, std::string* out) {
    std::ifstream f(kDir + name);
    if (!f) return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
    return true;
}

int read_int(const std::string& name, int fallback) {
    std::string t;
    return read_text(name, &t) && !t.empty() ? std::stoi(t) : fallback;
}

int answer_text(const char* name, char* out, int len) {
    record(std::string(name) + "_read");
    std::string t;
    if (len <= 0 || !read_text(name, &t)) return -1;
    // One byte is kept for the terminator: 8 characters with len 5 give n = 4, and the cut text
    // returns 4.
    const size_t n =
        t.size() < static_cast<size_t>(len - 1) ? t.size() : static_cast<size_t>(len - 1);
    std::memcpy(out, t.data(), n);
    out[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

extern "C" int efuse_uid_read(char* uid, int len) { return answer_text("uid", uid, len); }

extern "C" int efuse_hash_read(char* hash, int len) { return answer_text("hash", hash, len); }

extern "C" int efuse_hash_write(const char* hash, int len, int secure) {
    record("hash_write " + std::string(hash, static_cast<size_t>(len)) + " " +
           std::to_string(secure));
    return read_int("hash_write", len);
}

extern "C" int efuse_secure_enable(void) {
    record("secure_enable");
    const int rc = read_int("secure_enable", 0);
    // A negative answer leaves the secure state unchanged.
    if (rc >= 0) std::ofstream(kDir + "secure") << "1";
    return rc;
}

extern "C" int efuse_secure_is_enabled(void) {
    record("secure_is_enabled");
    return read_int("secure", 0);
}

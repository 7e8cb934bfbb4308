// System properties kept as one file per property under /dev/__properties__, so that
// every process of the phone (and a test looking at the phone's root) shares them.
// A value is replaced by renaming a complete temporary file over the old one, so a
// reader sees the old value or the new one, never a mix.
#include <cutils/properties.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "record.h"

namespace {

constexpr char kPropertyDir[] = "/dev/__properties__";

bool valid_key(std::string_view key) {
    if (key.empty() || key.size() >= PROPERTY_KEY_MAX || key.front() == '.') return false;
    for (char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == ':' ||
                        c == '@';
        if (!ok) return false;
    }
    return key.find("..") == std::string_view::npos;
}

// The file of a valid key ("/dev/__properties__/KEY"), built on the stack.
struct PropertyPath {
    char text[sizeof kPropertyDir + PROPERTY_KEY_MAX];
    explicit PropertyPath(std::string_view key) {
        constexpr size_t dir = sizeof kPropertyDir - 1;
        std::memcpy(text, kPropertyDir, dir);
        text[dir] = '/';
        std::memcpy(text + dir + 1, key.data(), key.size());
        text[dir + 1 + key.size()] = '\0';
    }
};

// Reads the value of a valid key into `buf` (PROPERTY_VALUE_MAX bytes, NUL-terminated);
// its length, or -1 when the property is not set.
int read_value(std::string_view key, char* buf) {
    int fd = ::open(PropertyPath(key).text, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t len = 0;
    while (len < PROPERTY_VALUE_MAX - 1) {
        const size_t want = PROPERTY_VALUE_MAX - 1 - len;
        ssize_t n = ::read(fd, buf + len, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        len += static_cast<size_t>(n);
        // A short read of a regular file is its end: no second read to find it.
        if (static_cast<size_t>(n) < want) break;
    }
    ::close(fd);
    buf[len] = '\0';
    return static_cast<int>(len);
}

bool write_value(std::string_view key, std::string_view value) {
    const PropertyPath path(key);
    // Processes of different sandboxes may share pid numbers: let the kernel pick the name.
    std::string tmp = std::string(kPropertyDir) + "/.tmp." + std::string(key) + ".XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::fchmod(fd, 0644);
    bool ok = platform_write_all(fd, value.data(), value.size());
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), path.text) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// init's service control: the named service is recorded and its state property set.
int control_service(bool start, std::string_view name) {
    if (name.empty() || name.size() + 9 >= PROPERTY_KEY_MAX) return -1;
    const std::string line = std::string(start ? "start " : "stop ") + std::string(name);
    if (!platform_append_record("/data/misc/init.log", line)) return -1;
    return write_value("init.svc." + std::string(name), start ? "running" : "stopped") ? 0 : -1;
}

}  // namespace

extern "C" {

int property_get(const char* key, char* value, const char* default_value) {
    // The value is read straight into the caller's buffer: no allocation on this path,
    // which a server may take once per connection.
    if (key != nullptr && valid_key(key)) {
        const int len = read_value(key, value);
        if (len >= 0) return len;
    }
    if (default_value != nullptr) {
        size_t len = std::strlen(default_value);
        if (len > PROPERTY_VALUE_MAX - 1) len = PROPERTY_VALUE_MAX - 1;
        std::memcpy(value, default_value, len);
        value[len] = '\0';
        return static_cast<int>(len);
    }
    value[0] = '\0';
    return 0;
}

int property_set(const char* key, const char* value) {
    if (key == nullptr || !valid_key(key)) return -1;
    if (value == nullptr) value = "";
    const std::string_view v(value);
    if (v.size() >= PROPERTY_VALUE_MAX) return -1;
    const std::string_view k(key);
    if (k == "ctl.start" || k == "ctl.stop") return control_service(k == "ctl.start", v);
    if (k.starts_with("ro.")) {
        char existing[PROPERTY_VALUE_MAX];
        if (read_value(k, existing) >= 0) return -1;
    }
    return write_value(k, v) ? 0 : -1;
}

}  // extern "C"

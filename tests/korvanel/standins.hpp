// The connectivity stand-ins of a test phone, laid out in its root with their scripts: the
// Bluetooth, GPS and NFC HAL modules, the Wi-Fi supplicant and the NFC driver node.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "devices/node.hpp"
#include "phone/sandbox.hpp"

namespace korvanel_test {

// Links a HAL module of the build at /system/lib/hw/ID.default.so.
inline void add_module(phone::Root& root, const char* id, const char* module) {
    std::filesystem::create_directories(root.host("/system/lib/hw"));
    std::filesystem::create_symlink(module,
                                    root.host(std::string("/system/lib/hw/") + id + ".default.so"));
}

// The Bluetooth module (or none) with its script.
inline void add_bt(phone::Root& root, bool module, const std::string& script) {
    if (module) add_module(root, "bluetooth", BT_MODULE);
    std::filesystem::create_directories(root.host("/data/misc/bluetooth"));
    root.write_file("/data/misc/bluetooth/script", script);
}

// The Wi-Fi driver and supplicant's script.
inline void add_wifi(phone::Root& root, const std::string& script) {
    std::filesystem::create_directories(root.host("/data/misc/wifi"));
    root.write_file("/data/misc/wifi/script", script);
}

// The GPS module of a test phone, with its satellite FIFO and the wake lock files.
struct Gps {
    phone::Root& root;
    int fd = -1;
    explicit Gps(phone::Root& r) : root(r) {
        add_module(root, "gps", GPS_MODULE);
        std::filesystem::create_directories(root.host("/data/misc/gps"));
        std::filesystem::create_directories(root.host("/sys/power"));
        root.write_file("/sys/power/wake_lock", "");
        root.write_file("/sys/power/wake_unlock", "");
        std::string fifo = root.host("/data/misc/gps/satellites");
        ::mkfifo(fifo.c_str(), 0666);
        fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~Gps() { ::close(fd); }
    Gps(const Gps&) = delete;
    Gps& operator=(const Gps&) = delete;
    void report(const std::string& snrs) const {
        std::string line = snrs + "\n";
        ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    std::string calls() const { return root.read_file("/data/misc/gps/calls").value_or(""); }
};

// The NFC controller's node /dev/sec-nfc with its description (none without lines), and the
// NCI HAL module with its script (none without one).
inline void add_nfc(phone::Root& root, const std::vector<std::string>& driver,
                    const std::optional<std::string>& hal) {
    std::filesystem::create_directories(root.host("/data/misc/nfc"));
    if (!driver.empty()) {
        root.write_file("/dev/sec-nfc", "");
        phone::write_device_description(root.host("/dev/sec-nfc"), driver);
    }
    if (hal) {
        add_module(root, "nfc_nci", NFC_MODULE);
        root.write_file("/data/misc/nfc/script", *hal);
    }
}

}  // namespace korvanel_test

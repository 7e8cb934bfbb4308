// The sensors HAL module of a test phone, scripted through its event FIFO, and the
// sensor hub driver's calibration files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "phone/sandbox.hpp"

namespace korvanel_test {

// The sensors HAL of the phone: the module, its sensor list and its event FIFO.
struct SensorHub {
    phone::Root& root;
    int fd = -1;
    explicit SensorHub(phone::Root& r, bool with_module = true) : root(r) {
        std::filesystem::create_directories(root.host("/system/lib/hw"));
        if (with_module)
            std::filesystem::create_symlink(SENSORS_MODULE,
                                            root.host("/system/lib/hw/sensors.default.so"));
        root.write_file("/data/misc/sensors/list",
                        "1 1 Accelerometer Sensor\n2 4 Gyroscope Sensor\n"
                        "3 2 Magnetic field Sensor\n4 6 Pressure Sensor\n"
                        "5 5 Light Sensor\n6 8 Proximity Sensor\n");
        std::string fifo = root.host("/data/misc/sensors/events");
        ::mkfifo(fifo.c_str(), 0666);
        fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~SensorHub() {
        if (fd >= 0) ::close(fd);
    }
    void send(const std::string& line) {
        std::string text = line + "\n";
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::string calls() const { return root.read_file("/data/misc/sensors/calls").value_or(""); }
};

// The sensor hub driver: its command and data files are FIFOs, so that each command
// is read as written and the program's read of the data waits for the driver's answer.
struct CaliDriver {
    static constexpr const char* kDir = "/sys/class/zelk_sensorhub/sensor_hub";
    std::map<std::string, std::string> answers;  // command -> the data it makes
    int cmd = -1, data = -1;
    std::atomic<bool> running{true};
    std::mutex mu;
    std::vector<std::string> commands;
    std::thread thread;

    CaliDriver(phone::Root& root, std::map<std::string, std::string> script)
        : answers(std::move(script)) {
        std::filesystem::create_directories(root.host(kDir));
        std::string c = root.host(std::string(kDir) + "/calibrator_cmd");
        std::string d = root.host(std::string(kDir) + "/calibrator_data");
        ::mkfifo(c.c_str(), 0666);
        ::mkfifo(d.c_str(), 0666);
        cmd = ::open(c.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        data = ::open(d.c_str(), O_RDWR | O_CLOEXEC);
        thread = std::thread([this] {
            while (running) {
                char buf[64];
                ssize_t n = ::read(cmd, buf, sizeof buf);
                if (n <= 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                std::string text(buf, static_cast<size_t>(n));
                {
                    std::lock_guard lock(mu);
                    commands.push_back(text);
                }
                auto it = answers.find(text);
                if (it != answers.end() &&
                    ::write(data, it->second.data(), it->second.size()) < 0) {
                    ADD_FAILURE() << "data write";
                }
            }
        });
    }
    ~CaliDriver() {
        running = false;
        thread.join();
        ::close(cmd);
        ::close(data);
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mu);
        return commands;
    }
};

}  // namespace korvanel_test

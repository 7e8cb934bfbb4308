// Input event devices of the phone: /dev/input/eventN in the phone root is a FIFO that
// the program finds and opens read-only. With the device stand-in (platform/devices)
// every open gets a reader FIFO of its own beside the node, and this side writes each
// `struct input_event` record into every reader's FIFO, so that each opener sees every
// event sent after its open, as with the kernel's devices.
#pragma once

#include <linux/input.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace phone {

class InputDevice {
  public:
    // Creates ROOT/dev/input/NAME (NAME begins with "event").
    InputDevice(const std::filesystem::path& root, const std::string& name);
    ~InputDevice();
    InputDevice(const InputDevice&) = delete;
    InputDevice& operator=(const InputDevice&) = delete;

    // What the device's driver reports: its name and absolute axes {code, min, max}.
    void describe(const std::string& name, const std::vector<std::array<int, 3>>& axes = {});
    bool send(int type, int code, int value);
    // A key press, its release and the frame ends after each.
    bool key(int code);
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace phone

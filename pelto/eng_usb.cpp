// USB gadget nodes and the USB event thread.
#include <android/log.h>
#include <cutils/properties.h>
#include <cutils/uevent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "eng_pcclient.h"
#include "eng_util.h"

namespace {

constexpr const char* kGadgetUdc = "/config/usb_gadget/g1/UDC";
constexpr const char* kAndroidUsbEnable = "/sys/class/android_usb/android0/enable";
constexpr const char* kAndroidUsbState = "/sys/class/android_usb/android0/state";
constexpr const char* kUsbMaximumSpeed = "/sys/devices/soc/soc:ap-ahb/20500000.usb3/maximum_speed";

int write_node(const char* path, const char* text, size_t len) {
    const unique_fd fd(::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd.ok()) {
        ENG_LOG("%s: open %s failed: %s\n", __func__, path, std::strerror(errno));
        return -1;
    }
    const ssize_t w = ::write(fd.get(), text, len);
    if (w != static_cast<ssize_t>(len)) {
        ENG_LOG("%s: write %s failed: %s\n", __func__, path, std::strerror(errno));
        return -1;
    }
    return 0;
}

}  // namespace

int eng_usb_enable() {
    if (::access(kGadgetUdc, F_OK) == 0) {
        char controller[PROPERTY_VALUE_MAX];
        if (property_get("sys.usb.controller", controller, "") <= 0) {
            ENG_LOG("%s: sys.usb.controller is not set\n", __func__);
            return -1;
        }
        return write_node(kGadgetUdc, controller, std::strlen(controller));
    }
    return write_node(kAndroidUsbEnable, "1", 1);
}

int eng_usb_maximum_speed(int speed) {
    const std::string text = std::to_string(speed);
    return write_node(kUsbMaximumSpeed, text.c_str(), text.size());
}

bool eng_usb_state() {
    char buf[32] = {};
    const unique_fd fd(::open(kAndroidUsbState, O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return false;
    const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
    return n >= 10 && std::strncmp(buf, "CONFIGURED", 10) == 0;
}

void* eng_uevt_thread(void*) {
    int sock = uevent_open_socket(256 * 1024, true);
    if (sock < 0) {
        ENG_LOG("%s: socket init failed !\n", __func__);
        return nullptr;
    }
    if (eng_usb_state()) {
        usb_configured = 1;
        sem_post(&log_sem);
    }
    char msg[1024 + 2];
    for (;;) {
        pollfd p{sock, POLLIN, 0};
        if (::poll(&p, 1, -1) <= 0) continue;
        if (!(p.revents & POLLIN)) continue;
        ssize_t n = uevent_kernel_multicast_recv(sock, msg, 1024 + 1);
        if (n <= 0 || n > 1024) continue;
        msg[n] = '\0';
        msg[n + 1] = '\0';
        const char* action = "";
        const char* devpath = "";
        const char* subsystem = "";
        const char* usb_state = "";
        for (const char* f = msg; f < msg + n; f += std::strlen(f) + 1) {
            if (std::strncmp(f, "ACTION=", 7) == 0)
                action = f + 7;
            else if (std::strncmp(f, "DEVPATH=", 8) == 0)
                devpath = f + 8;
            else if (std::strncmp(f, "SUBSYSTEM=", 10) == 0)
                subsystem = f + 10;
            else if (std::strncmp(f, "USB_STATE=", 10) == 0)
                usb_state = f + 10;
        }
        ENG_LOG("%s: event { '%s', '%s', '%s', '%s' }\n", __func__, action, devpath, subsystem,
                usb_state);
        if (std::strncmp(usb_state, "CONFIGURED", 10) == 0) {
            ENG_LOG("%s: enable arm log\n", __func__);
            usb_configured = 1;
            sem_post(&log_sem);
        } else if (std::strncmp(usb_state, "DISCONNECTED", 12) == 0) {
            ENG_LOG("%s: disable arm log\n", __func__);
            usb_configured = 0;
        }
    }
    return nullptr;
}

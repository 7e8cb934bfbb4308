// Host stand-in of the NFC NCI HAL module: a controller with a working firmware whose
// answers and failures are scripted in a file of the phone root, calls recorded there
// (see nfc.h). Events and packets arrive on the stand-in's own thread, as on the phone.
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hardware/nfc.h"

namespace {

using packet = std::vector<uint8_t>;

// State between nci_open and nci_close. The script's values are complete before any command is
// handled; tasks and stopping are shared with the thread under mutex.
struct controller {
    nfc_stack_callback_t* event_cb = nullptr;
    nfc_stack_data_callback_t* data_cb = nullptr;
    int open_status = 0;
    bool reset_on_open = false;
    int post_init_status = 0;
    bool silent = false;
    // The key is the first byte shifted up by eight plus the second, so the command 20 00 is found
    // under 0x2000.
    std::map<int, packet> answers;  // by the command's first two bytes
    std::vector<packet> tags;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::thread thread;
};

controller* g_controller = nullptr;

std::string hex(const uint8_t* data, size_t length) {
    std::string out;
    // Room for a blank, two digits and the terminating NUL.
    char byte[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", data[i]);
        out += byte;
    }
    return out;
}

void record(const std::string& call) {
    ::mkdir("/data/misc/nfc", 0777);
    std::ofstream("/data/misc/nfc/calls", std::ios::app) << call << "\n";
}

// Takes the rest of the line up to the first word that is not hexadecimal, keeping the low eight
// bits of each value.
packet read_hex(std::istringstream& words) {
    packet out;
    unsigned value;
    while (words >> std::hex >> value) out.push_back(static_cast<uint8_t>(value));
    return out;
}

// The order matters: scripted answers go in first, the defaults then fill the gaps, and silenced
// commands are removed last.
void read_script(controller* c) {
    int major = 1, minor = 2, build = 3;
    std::ifstream in("/data/misc/nfc/script");
    std::string line;
    // Held back until the end, because a command erased while reading would get its default answer
    // again.
    std::vector<int> quiet;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word, arg;
        words >> word;
        if (word == "open") {
            words >> arg;
            if (arg == "reset")
                c->reset_on_open = true;
            else
                c->open_status = std::atoi(arg.c_str());
        } else if (word == "post_init") {
            words >> c->post_init_status;
        } else if (word == "firmware") {
            words >> major >> minor >> build;
        } else if (word == "answer" && words >> arg) {
            // A later line for the same command replaces the earlier one.
            c->answers[static_cast<int>(std::strtol(arg.c_str(), nullptr, 16))] = read_hex(words);
        } else if (word == "silent") {
            if (words >> arg)
                quiet.push_back(static_cast<int>(std::strtol(arg.c_str(), nullptr, 16)));
            else
                c->silent = true;
        } else if (word == "tag") {
            c->tags.push_back(read_hex(words));
        }
    }
    // try_emplace leaves an answer from the script as it is, so this and the next defaults apply
    // only to commands the script did not mention.
    c->answers.try_emplace(0x2000, packet{0x40, 0x00, 0x03, 0x00, 0x10, 0x01});
    // Three header bytes and a payload of 0x14 = 20 bytes make 23.
    packet init(23, 0);
    init[0] = 0x40;
    init[1] = 0x01;
    init[2] = 0x14;
    // Major and minor share a byte, four bits each, and build takes the next two, high byte first:
    // 1 2 3 gives 12 00 03.
    init[19] = static_cast<uint8_t>((major & 0xf) << 4 | (minor & 0xf));
    init[20] = static_cast<uint8_t>(build >> 8);
    init[21] = static_cast<uint8_t>(build);
    c->answers.try_emplace(0x2001, init);
    c->answers.try_emplace(0x2100, packet{0x41, 0x00, 0x01, 0x00});
    c->answers.try_emplace(0x2103, packet{0x41, 0x03, 0x01, 0x00});
    for (int command : quiet) c->answers.erase(command);
}

// Needs an open controller. Tasks run in posting order, so packets and events reach the stack in
// the order they were queued here.
void post(std::function<void()> task) {
    std::lock_guard lock(g_controller->mutex);
    g_controller->tasks.push_back(std::move(task));
    g_controller->wake.notify_one();
}

void run(controller* c) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(c->mutex);
            c->wake.wait(lock, [&] { return c->stopping || !c->tasks.empty(); });
            // Reached with an empty queue only when closing, so everything queued before nci_close
            // is still delivered.
            if (c->tasks.empty()) break;
            task = std::move(c->tasks.front());
            c->tasks.pop_front();
        }
        // The mutex is free here, so a callback can answer a packet by calling nci_write, which
        // posts again.
        task();
    }
}

void send(packet data) {
    // The task owns its copy of the packet, and mutable lets it pass the non-const pointer data_cb
    // takes. That pointer is valid only during the callback.
    post([data]() mutable {
        g_controller->data_cb(static_cast<uint16_t>(data.size()), data.data());
    });
}

void event(uint8_t what, int status) {
    post([what, status] { g_controller->event_cb(what, static_cast<uint8_t>(status)); });
}

int nci_open(const nfc_nci_device_t*, nfc_stack_callback_t* event_cb,
             nfc_stack_data_callback_t* data_cb) {
    record("open");
    // One controller at a time: a second open fails until nci_close has run.
    if (g_controller != nullptr) return -EBUSY;
    g_controller = new controller;
    g_controller->event_cb = event_cb;
    g_controller->data_cb = data_cb;
    read_script(g_controller);
    g_controller->thread = std::thread(run, g_controller);
    // Still a successful return; the program notices a silent controller only by the open event
    // not coming.
    if (g_controller->silent) return 0;
    if (g_controller->reset_on_open)
        send(g_controller->answers[0x2000]);
    else
        event(HAL_NFC_OPEN_CPLT_EVT, g_controller->open_status);
    return 0;
}

// Returns the full length for each packet while a controller is open, answered or not, so a
// missing answer shows only as a callback that does not come.
int nci_write(const nfc_nci_device_t*, uint16_t length, const uint8_t* data) {
    record("write " + hex(data, length));
    if (g_controller == nullptr) return -EIO;
    if (g_controller->silent || length < 2) return length;
    // The first two bytes form the key: 20 01 looks up 0x2001. A command without an entry gets no
    // answer.
    auto answer = g_controller->answers.find(data[0] << 8 | data[1]);
    if (answer != g_controller->answers.end()) send(answer->second);
    // Queued after the answer above, so the stack sees discovery confirmed before a tag appears.
    // The tags are sent again on each such command, even when its answer is silenced.
    if (length >= 2 && data[0] == 0x21 && data[1] == 0x03) {
        for (const packet& tag : g_controller->tags) send(tag);
    }
    return length;
}

int nci_core_initialized(const nfc_nci_device_t*, uint8_t* init_response) {
    // The init response's length is its header's third byte plus the header.
    record("core_initialized " + hex(init_response, 3u + init_response[2]));
    if (g_controller == nullptr) return -EIO;
    if (!g_controller->silent) event(HAL_NFC_POST_INIT_CPLT_EVT, g_controller->post_init_status);
    return 0;
}

// Closing without an open controller succeeds. No close event is posted, and the call must not
// come from a callback, since it joins the thread that runs them.
int nci_close(const nfc_nci_device_t*) {
    record("close");
    if (g_controller == nullptr) return 0;
    {
        std::lock_guard lock(g_controller->mutex);
        g_controller->stopping = true;
        g_controller->wake.notify_one();
    }
    // The thread must end before the delete: its remaining tasks still read g_controller.
    g_controller->thread.join();
    delete g_controller;
    g_controller = nullptr;
    return 0;
}

// Frees only the device record. The controller is separate and ends through nci_close, the
// device's own close.
int close_device(hw_device_t* device) {
    record("common_close");
    delete reinterpret_cast<nfc_nci_device_t*>(device);
    return 0;
}

int open_device(const hw_module_t* module, const char* id, hw_device_t** device) {
    // The device name "nci" is expected here, not the module id "nfc_nci" that finds the library.
    if (std::strcmp(id, NFC_NCI_CONTROLLER) != 0) return -EINVAL;
    auto* dev = new nfc_nci_device_t{};
    dev->common.module = const_cast<hw_module_t*>(module);
    dev->common.close = close_device;
    dev->open = nci_open;
    dev->write = nci_write;
    dev->core_initialized = nci_core_initialized;
    dev->close = nci_close;
    *device = &dev->common;
    return 0;
}

hw_module_methods_t g_methods = {open_device};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) hw_module_t HMI = {0x48574d54 /* "HWMT" */,
                                                          1,
                                                          0,
                                                          NFC_NCI_HARDWARE_MODULE_ID,
                                                          "nfc nci stand-in",
                                                          "phone",
                                                          &g_methods,
                                                          nullptr,
                                                          {}};
}

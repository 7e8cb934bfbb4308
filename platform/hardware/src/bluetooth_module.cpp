// Host stand-in of the Bluetooth HAL module: found devices and failures scripted in a file
// of the phone root, calls recorded there (see bluetooth.h). Callbacks arrive on the
// stand-in's own stack thread, as on the phone.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hardware/bluetooth.h"

namespace {

struct scripted_device {
    bt_bdaddr_t address{};
    std::string name;
};

// State of one session from bt_init to bt_cleanup. The callbacks and script values are set before
// the thread starts and stay unchanged here, so they are read without a lock; tasks and stopping
// pass between threads under mutex.
struct stack {
    bt_callbacks_t callbacks{};
    std::vector<scripted_device> devices;
    int enable_status = 0;
    bool silent = false;
    // Atomic because bt_cancel_discovery sets it on the caller's thread while a discovery task
    // reads it on the stack thread, outside the mutex.
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::thread thread;
};

// Null outside a session. Queued tasks reach their stack through this pointer, so it must stay set
// until the thread has been joined.
stack* g_stack = nullptr;

void record(const std::string& call) {
    ::mkdir("/data/misc/bluetooth", 0777);
    // The temporary stream closes at the end of the statement, so the line is written out before
    // the call goes on.
    std::ofstream("/data/misc/bluetooth/calls", std::ios::app) << call << "\n";
}

void post(std::function<void()> task) {
    std::lock_guard lock(g_stack->mutex);
    g_stack->tasks.push_back(std::move(task));
    g_stack->wake.notify_one();
}

// Runs queued tasks one at a time in the order they were posted. The two thread events bracket all
// other callbacks, so the program can attach this thread to its JVM first and detach it last.
void run_stack(stack* s) {
    if (s->callbacks.thread_evt_cb != nullptr) s->callbacks.thread_evt_cb(ASSOCIATE_JVM);
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(s->mutex);
            s->wake.wait(lock, [&] { return s->stopping || !s->tasks.empty(); });
            // With an empty queue the wait ends only when stopping is set, so tasks posted before
            // cleanup still run before the thread leaves.
            if (s->tasks.empty()) break;
            task = std::move(s->tasks.front());
            s->tasks.pop_front();
        }
        // Called with the mutex released: a callback may itself call the interface, for example
        // bt_start_discovery, whose post takes the same mutex.
        task();
    }
    if (s->callbacks.thread_evt_cb != nullptr) s->callbacks.thread_evt_cb(DISASSOCIATE_JVM);
}

// Runs before the thread exists. A missing script leaves no devices and a successful enable; lines
// starting with another word are ignored.
void read_script(stack* s) {
    std::ifstream in("/data/misc/bluetooth/script");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "device") {
            std::string text;
            words >> text;
            scripted_device d;
            unsigned b[6];
            // Bytes are hexadecimal and kept in written order: AA:BB:CC:DD:EE:FF gives address[0]
            // = 0xAA and address[5] = 0xFF. A line without six of them is skipped.
            if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4],
                            &b[5]) != 6)
                continue;
            for (int i = 0; i < 6; ++i) d.address.address[i] = static_cast<uint8_t>(b[i]);
            // Skipping the leading blanks first keeps only those inside the name, so "My Phone"
            // stays whole. A line without a name still adds a device, with an empty name.
            std::getline(words >> std::ws, d.name);
            s->devices.push_back(d);
        } else if (word == "enable") {
            words >> s->enable_status;
        } else if (word == "silent") {
            s->silent = true;
        }
    }
}

int bt_init(bt_callbacks_t* callbacks) {
    record("init");
    // A second init changes nothing: the running session keeps its first callbacks and script.
    if (g_stack != nullptr) return BT_STATUS_DONE;
    g_stack = new stack;
    g_stack->callbacks = *callbacks;
    // The script and callbacks must be in place before the next step, since run_stack uses the
    // callbacks at once.
    read_script(g_stack);
    g_stack->thread = std::thread(run_stack, g_stack);
    return BT_STATUS_SUCCESS;
}

void change_state(bt_state_t state) {
    if (g_stack->silent) return;
    post([state] { g_stack->callbacks.adapter_state_changed_cb(state); });
}

int bt_enable() {
    record("enable");
    // A scripted failure is returned directly and posts nothing: "enable 4" answers BT_STATUS_BUSY
    // with no state callback.
    if (g_stack->enable_status != 0) return g_stack->enable_status;
    change_state(BT_STATE_ON);
    return BT_STATUS_SUCCESS;
}

int bt_disable() {
    record("disable");
    change_state(BT_STATE_OFF);
    return BT_STATUS_SUCCESS;
}

// Must be called from a thread other than the stack's own, because it joins that thread. Callbacks
// may still arrive until it returns.
void bt_cleanup() {
    record("cleanup");
    if (g_stack == nullptr) return;
    {
        std::lock_guard lock(g_stack->mutex);
        g_stack->stopping = true;
        g_stack->wake.notify_one();
    }
    // The join comes before the delete because run_stack and the remaining tasks use the stack
    // until the thread ends.
    g_stack->thread.join();
    delete g_stack;
    g_stack = nullptr;
}

int bt_set_adapter_property(const bt_property_t* property) {
    // Only one-byte values are decoded; any other length is recorded as -1. Type 7 with the byte 2
    // gives "set_property 7 2".
    int value = property->len == 1 ? *static_cast<const uint8_t*>(property->val) : -1;
    record("set_property " + std::to_string(property->type) + " " + std::to_string(value));
    return BT_STATUS_SUCCESS;
}

int bt_start_discovery() {
    record("start_discovery");
    // Cleared here and not in the task, so a cancel that comes before the task runs still counts:
    // discovery then reports started and stopped with no device between.
    g_stack->cancelled = false;
    post([] {
        stack* s = g_stack;
        s->callbacks.discovery_state_changed_cb(BT_DISCOVERY_STARTED);
        for (scripted_device& d : s->devices) {
            if (s->cancelled) break;
            // The values point into the script's device entries and the array is local to this
            // loop pass, so a callback that keeps anything must copy it.
            bt_property_t properties[2] = {
                {BT_PROPERTY_BDNAME, static_cast<int>(d.name.size()), d.name.data()},
                {BT_PROPERTY_BDADDR, static_cast<int>(sizeof d.address), &d.address}};
            s->callbacks.device_found_cb(2, properties);
        }
        s->callbacks.discovery_state_changed_cb(BT_DISCOVERY_STOPPED);
    });
    return BT_STATUS_SUCCESS;
}

// Only raises the flag. The running discovery task sees it before its next device and then reports
// the stop itself.
int bt_cancel_discovery() {
    record("cancel_discovery");
    g_stack->cancelled = true;
    return BT_STATUS_SUCCESS;
}

const bt_interface_t g_interface = {sizeof(bt_interface_t),
                                    bt_init,
                                    bt_enable,
                                    bt_disable,
                                    bt_cleanup,
                                    bt_set_adapter_property,
                                    bt_start_discovery,
                                    bt_cancel_discovery};

const bt_interface_t* get_interface() { return &g_interface; }

int close_device(hw_device_t* device) {
    // The cast relies on common being the first member of bluetooth_device_t, so both pointers
    // have the same address.
    delete reinterpret_cast<bluetooth_device_t*>(device);
    return 0;
}

int open_device(const hw_module_t* module, const char* id, hw_device_t** device) {
    if (std::strcmp(id, BT_STACK_MODULE_ID) != 0) return -EINVAL;
    auto* dev = new bluetooth_device_t{};
    dev->common.module = const_cast<hw_module_t*>(module);
    dev->common.close = close_device;
    dev->get_bluetooth_interface = get_interface;
    *device = &dev->common;
    return 0;
}

hw_module_methods_t g_methods = {open_device};

}  // namespace

extern "C" {
// C linkage and default visibility let hw_get_module find the record by its plain name. It is not
// const because the loader stores the library handle in it.
__attribute__((visibility("default"))) hw_module_t HMI = {0x48574d54 /* "HWMT" */,
                                                          1,
                                                          0,
                                                          BT_HARDWARE_MODULE_ID,
                                                          "bluetooth stand-in",
                                                          "phone",
                                                          &g_methods,
                                                          nullptr,
                                                          {}};
}

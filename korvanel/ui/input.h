// Input: the event devices ("/dev/input/event*", polled together) and the input thread's
// steps, one event at a time: relative motion, touch on virtual keys, queued keys.
#pragma once

#include <linux/input.h>

constexpr int kMaxInputDevices = 16;
int input_devices_open();
void input_devices_close();
// Waits for one event of any open device (without time-out when `wait_ms` is 0);
// returns that device's descriptor, or -1.
int input_event_poll(input_event* event, int wait_ms);

// Starts the detached input thread.
void ui_input_thread_start();

struct rel_state {
    int sum = 0;
};
// Relative motion: may turn the event into a key press of 108 or 103.
void ui_handle_rel(rel_state* state, input_event* ev);
void ui_handle_input_event(input_event* ev);

// Touch handling of one device.
constexpr int kMaxVirtualKeys = 32;
struct virtual_key {
    int code, centre_x, centre_y, width, height;
};
struct touch_state {
    int fd = -1;
    bool is_touch = false;
    int min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    int slot = 0;          // the slot that the device's events now address
    int contact_slot = 0;  // the slot of the tracked contact
    int tracking_id = -1;
    int last_tracking_id = -1;
    int contacts = 0;
    bool x_seen = false, y_seen = false, report_seen = false, tracking_seen = false;
    bool start_recorded = false;
    int last_x = -1, last_y = -1;
    int start_x = -1, start_y = -1;
    virtual_key keys[kMaxVirtualKeys] = {};
    int key_count = 0;
};
// Returns true when the event became a key event (type 1, value 2) of a virtual key.
bool touch_handle_event(touch_state* state, input_event* ev, int screen_w, int screen_h);
// Parses the virtual-key text "0x01:code:x:y:w:h:..." into the state's keys.
int parse_virtual_keys(touch_state* state, const char* text);

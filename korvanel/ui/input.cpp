// Input: the event devices, polled together, and the input thread that turns their
// events (keys, relative motion, touch on virtual keys) into queued keys.
#include "ui/input.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "config.h"
#include "gr/graphics.h"
#include "log.h"
#include "ui/keys.h"

namespace {

// Upper limit of devices with touch state. kMaxInputDevices is 16, so touch_slot_for can run out
// of entries; it then returns null and the thread handles that device's events without touch
// tracking.
constexpr int kMaxTouchDevices = 8;

// Entries 0 to g_fd_count - 1 are in use. An entry that was dropped after an error stays in place
// with its descriptor stored as -fd - 1, because poll ignores negative descriptors.
pollfd g_fds[kMaxInputDevices];
int g_fd_count = 0;

touch_state g_touch[kMaxTouchDevices];  // each starts without a device (fd -1)
rel_state g_rel;

}  // namespace

// Appends to g_fds from g_fd_count on, so a second call without input_devices_close in between
// would list the devices twice. Returns -1 only when the directory cannot be opened; 0 does not
// mean that a device was found.
int input_devices_open() {
    DIR* dir = opendir("/dev/input");
    if (dir == nullptr) return -1;
    while (dirent* de = readdir(dir)) {
        if (std::strncmp(de->d_name, "event", 5) != 0) continue;
        if (g_fd_count >= kMaxInputDevices) break;
        std::string path = std::string("/dev/input/") + de->d_name;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // A node that cannot be opened is passed over, and the others still work.
        if (fd < 0) continue;
        g_fds[g_fd_count].fd = fd;
        g_fds[g_fd_count].events = POLLIN;
        ++g_fd_count;
    }
    closedir(dir);
    return 0;
}

void input_devices_close() {
    // Undoes the -fd - 1 marking so that dropped devices are closed too: a stored -6 gives back
    // descriptor 5.
    for (int i = 0; i < g_fd_count; ++i) close(g_fds[i].fd >= 0 ? g_fds[i].fd : -g_fds[i].fd - 1);
    g_fd_count = 0;
}

// Reads one whole event record of this machine's `struct input_event` size.
int input_event_poll(input_event* event, int wait_ms) {
    // A wait_ms of 0 becomes poll's endless time-out of -1. An interrupted poll also ends in -1
    // here, so a caller that waits without time-out still has to loop.
    int ret = poll(g_fds, static_cast<nfds_t>(g_fd_count), wait_ms == 0 ? -1 : wait_ms);
    if (ret <= 0) return -1;
    // Reads a single record from the first ready device. Other ready devices lose nothing: their
    // data stays in the kernel and the next poll reports them at once.
    for (int i = 0; i < g_fd_count; ++i) {
        if ((g_fds[i].revents & POLLIN) == 0) {
            // A device that went away would wake every poll: it is left out from now on.
            if ((g_fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && g_fds[i].fd >= 0) {
                LOGE("%s: input device %d gone\n", __func__, g_fds[i].fd);
                // The extra - 1 keeps descriptor 0 distinguishable, since it becomes -1 and not 0.
                g_fds[i].fd = -g_fds[i].fd - 1;
            }
            continue;
        }
        ssize_t n;
        do {
            n = read(g_fds[i].fd, event, sizeof *event);
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(sizeof *event)) return g_fds[i].fd;
        return -1;
    }
    return -1;
}

namespace {

// Loads the key areas from sysfs, where the file name ends in the device's own name. Without a
// "Menu" key in the configuration, or on failure, the key list stays empty and touches never turn
// into keys.
void setup_virtual_keys(touch_state* state) {
    if (!config_has_key("Menu")) return;
    char name[256] = "unknown";
    if (ioctl(state->fd, EVIOCGNAME(sizeof name - 1), name) < 0) {
        LOGE_ERRNO("%s: [Touch] Could not find virtual keys device name[%d][%s][%d]\n", __func__);
        return;
    }
    std::string path = std::string("/sys/board_properties/virtualkeys.") + name;
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        LOGE_ERRNO("%s: [Touch] Could not open virtual keys file[%d][%s][%d]\n", __func__);
        return;
    }
    std::string text;
    char line[1281];
    for (int n = 0; n < 32 && std::fgets(line, sizeof line, f) != nullptr; ++n) {
        if (line[0] == '#') continue;
        line[std::strcspn(line, "\r\n")] = '\0';
        // Lines are joined with ':' so that the parser sees one continuous list of fields, however
        // the file splits its keys over lines.
        if (!text.empty()) text += ':';
        text += line;
    }
    std::fclose(f);
    parse_virtual_keys(state, text.c_str());
}

// Finds the state of a descriptor, or claims a free entry on the first event from it. The axis
// ranges and virtual keys are therefore read once per device. Devices without touch axes take an
// entry too, with is_touch false.
touch_state* touch_slot_for(int fd) {
    for (auto& t : g_touch) {
        if (t.fd == fd) return &t;
    }
    for (auto& t : g_touch) {
        if (t.fd != -1) continue;
        t = touch_state{};
        t.fd = fd;
        input_absinfo ax{}, ay{};
        if (ioctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &ax) == 0 &&
            ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &ay) == 0) {
            t.min_x = ax.minimum;
            t.max_x = ax.maximum;
            t.min_y = ay.minimum;
            t.max_y = ay.maximum;
            // An axis with equal limits has no usable range, so such a device is not treated as a
            // touch screen. This also keeps the divisor in the position scaling from being zero.
            t.is_touch = t.min_x != t.max_x && t.min_y != t.max_y;
        }
        if (t.is_touch) setup_virtual_keys(&t);
        return &t;
    }
    return nullptr;
}

// Runs for the life of the process. The same event record passes through the touch step, which may
// rewrite it into a key, and then through the relative-motion and queueing steps.
void input_thread() {
    for (;;) {
        input_event ev;
        int fd = input_event_poll(&ev, 0);
        if (fd < 0) continue;
        touch_state* t = touch_slot_for(fd);
        if (t != nullptr && touch_handle_event(t, &ev, gr_screen_width(), gr_screen_height())) {
            // Clearing has to come before the queueing below: it drops older device keys, while
            // the virtual key just made is still to be added.
            ui_clear_input_keys();
        }
        ui_handle_input_event(&ev);
    }
}

}  // namespace

// Call input_devices_open first: with no devices listed, the thread's first poll has nothing to
// wake it and no time-out.
void ui_input_thread_start() { std::thread(input_thread).detach(); }

// Replaces the state's key list and returns the new count. For example "0x01:158:100:1900:80:60"
// gives code 158, centre 100,1900, width 80 and height 60. A last group with fewer than six fields
// is ignored.
int parse_virtual_keys(touch_state* state, const char* text) {
    state->key_count = 0;
    std::string fields[6];
    int n = 0, taken = 0;
    const char* p = text;
    // 192 fields are 32 keys of six fields, the capacity of the key array.
    while (*p != '\0' && taken < 192) {
        const char* end = std::strchr(p, ':');
        size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        fields[n++] = std::string(p, len);
        ++taken;
        p += len;
        if (*p == ':') ++p;
        if (n == 6) {
            n = 0;
            // Groups of another type are skipped as a whole, so the next group still starts at the
            // right field.
            if (fields[0] != "0x01" || state->key_count >= kMaxVirtualKeys) continue;
            virtual_key& k = state->keys[state->key_count++];
            k.code = std::atoi(fields[1].c_str());
            k.centre_x = std::atoi(fields[2].c_str());
            k.centre_y = std::atoi(fields[3].c_str());
            k.width = std::atoi(fields[4].c_str());
            k.height = std::atoi(fields[5].c_str());
        }
    }
    return state->key_count;
}

// Collects positions until SYN_REPORT ends the frame, and decides on a release only there. On a
// hit it overwrites that SYN_REPORT with the key event. Sizes are in screen pixels, the same units
// as the key areas it compares with.
bool touch_handle_event(touch_state* t, input_event* ev, int screen_w, int screen_h) {
    if (!t->is_touch) return false;
    if (ev->type == EV_ABS) {
        switch (ev->code) {
            case ABS_MT_SLOT:
                t->slot = ev->value;
                return false;
            case ABS_MT_TRACKING_ID:
                t->tracking_seen = true;
                if (ev->value != t->tracking_id) {
                    // The slot is chosen before the count goes up, so only a finger that lands
                    // while no contact is counted becomes the tracked one.
                    if (ev->value >= 0 && t->contacts <= 0) t->contact_slot = t->slot;
                    t->contacts += ev->value >= 0 ? 1 : -1;
                    t->last_tracking_id = t->tracking_id;
                    t->tracking_id = ev->value;
                }
                return false;
            // While a contact exists, the positions of other slots are not its own.
            case ABS_MT_POSITION_X:
                if (t->contacts > 0 && t->slot != t->contact_slot) return false;
                // Scales device units to pixels: with an axis of 0 to 4096 and a screen 1080 wide,
                // 2048 becomes 540.
                t->last_x = t->max_x != t->min_x ? ev->value * screen_w / (t->max_x - t->min_x) : 0;
                t->x_seen = true;
                return false;
            case ABS_MT_POSITION_Y:
                if (t->contacts > 0 && t->slot != t->contact_slot) return false;
                t->last_y = t->max_y != t->min_y ? ev->value * screen_h / (t->max_y - t->min_y) : 0;
                t->y_seen = true;
                return false;
            default:
                return false;
        }
    }
    if (ev->type != EV_SYN) return false;
    bool frame_end = ev->code == SYN_REPORT;
    if (ev->code == SYN_MT_REPORT) t->report_seen = true;
    // Devices without tracking ids close each contact with SYN_MT_REPORT; devices with them have
    // only SYN_REPORT. A start is recorded once both coordinates are known, and no release counts
    // without one.
    if (ev->code == SYN_MT_REPORT || (frame_end && t->tracking_seen)) {
        if (!t->start_recorded && t->last_x >= 0 && t->last_y >= 0) {
            t->start_x = t->last_x;
            t->start_y = t->last_y;
            t->start_recorded = true;
        }
    }
    if (!frame_end) return false;
    // A lift shows in two ways: an SYN_MT_REPORT in a frame without positions, or tracking id -1.
    bool released =
        (t->report_seen && !t->x_seen && !t->y_seen) || (t->tracking_seen && t->tracking_id == -1);
    bool became_key = false;
    if (released && t->start_recorded) {
        for (int i = 0; i < t->key_count; ++i) {
            const virtual_key& k = t->keys[i];
            // The last position decides, not the start. The bounds are exclusive: centre 100 and
            // width 80 match x from 61 to 139. Where areas overlap, the first key in the list
            // wins.
            if (std::abs(t->last_x - k.centre_x) < k.width / 2 &&
                std::abs(t->last_y - k.centre_y) < k.height / 2) {
                ev->type = EV_KEY;
                ev->code = static_cast<__u16>(k.code);
                ev->value = 2;
                became_key = true;
                t->last_x = -1;
                t->last_y = -1;
                break;
            }
        }
        t->start_recorded = false;
    }
    // These flags describe a single frame; left set, they would make the next frame look like a
    // release or hide one.
    t->x_seen = t->y_seen = t->report_seen = t->tracking_seen = false;
    return became_key;
}

// Adds up vertical motion until it passes 3 in either direction, then sends one key and starts
// again from zero: steps of 2 and 2 reach 4 and give KEY_DOWN. A single step of 10 also gives just
// one key.
void ui_handle_rel(rel_state* state, input_event* ev) {
    if (ev->type == EV_REL && ev->code == REL_Y) {
        state->sum += ev->value;
        if (state->sum > 3 || state->sum < -3) {
            ev->code = static_cast<__u16>(state->sum > 0 ? KEY_DOWN : KEY_UP);
            ev->type = EV_KEY;
            ev->value = 1;
            state->sum = 0;
        }
    } else if (ev->type != EV_SYN) {
        // Other events restart the sum. EV_SYN must not, because it follows each motion report and
        // would stop small steps from adding up.
        state->sum = 0;
    }
}

void ui_handle_input_event(input_event* ev) {
    ui_handle_rel(&g_rel, ev);
    // Presses (1) and repeats (2, also used for virtual keys) are queued; releases (0) are not.
    if (ev->type == EV_KEY && ev->code < 768 && ev->value > 0) ui_queue_input_key(ev->code);
}

// The key queue, the input thread (keys, relative motion, touch on virtual keys), the
// key-to-action mapping and the prompts.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "config.h"
#include "gr/graphics.h"
#include "log.h"
#include "ui/ui.h"

std::atomic<int> pass_key_locked{0};

namespace {

constexpr int kQueueSize = 256;
constexpr int kWaitKeyMs = 20000;
constexpr int kMaxTouchDevices = 8;

struct queued_key {
    int code;
    bool from_test;  // pushed by a test's worker thread
};

struct key_queue {
    queued_key keys[kQueueSize];
    int count = 0;
    std::mutex mutex;
    std::condition_variable cond;
};

key_queue g_queue;
touch_state g_touch[kMaxTouchDevices];  // each starts without a device (fd -1)
rel_state g_rel;

void queue_key(int code, bool from_test) {
    if (g_queue.count >= kQueueSize) {
        LOGE("%s: key queue full, key %d dropped\n", __func__, code);
        return;
    }
    g_queue.keys[g_queue.count++] = {code, from_test};
}

// Drops the keys that came from input devices; answers of test threads stay queued.
void clear_input_keys_locked() {
    int kept = 0;
    for (int i = 0; i < g_queue.count; ++i) {
        if (g_queue.keys[i].from_test) g_queue.keys[kept++] = g_queue.keys[i];
    }
    g_queue.count = kept;
}

void clear_input_keys() {
    std::lock_guard lock(g_queue.mutex);
    clear_input_keys_locked();
}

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
        if (!text.empty()) text += ':';
        text += line;
    }
    std::fclose(f);
    parse_virtual_keys(state, text.c_str());
}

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
            t.is_touch = t.min_x != t.max_x && t.min_y != t.max_y;
        }
        if (t.is_touch) setup_virtual_keys(&t);
        return &t;
    }
    return nullptr;
}

void input_thread() {
    for (;;) {
        input_event ev;
        int fd = input_event_poll(&ev, 0);
        if (fd < 0) continue;
        touch_state* t = touch_slot_for(fd);
        if (t != nullptr && touch_handle_event(t, &ev, gr_screen_width(), gr_screen_height())) {
            clear_input_keys();
        }
        ui_handle_input_event(&ev);
    }
}

}  // namespace

void ui_input_thread_start() { std::thread(input_thread).detach(); }

int parse_virtual_keys(touch_state* state, const char* text) {
    state->key_count = 0;
    std::string fields[6];
    int n = 0, taken = 0;
    const char* p = text;
    while (*p != '\0' && taken < 192) {
        const char* end = std::strchr(p, ':');
        size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        fields[n++] = std::string(p, len);
        ++taken;
        p += len;
        if (*p == ':') ++p;
        if (n == 6) {
            n = 0;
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
                    t->contacts += ev->value >= 0 ? 1 : -1;
                    t->last_tracking_id = t->tracking_id;
                    t->tracking_id = ev->value;
                }
                return false;
            case ABS_MT_POSITION_X:
                if (t->contacts > 0 && t->slot != 0) return false;
                t->last_x = t->max_x != t->min_x ? ev->value * screen_w / (t->max_x - t->min_x) : 0;
                t->x_seen = true;
                return false;
            case ABS_MT_POSITION_Y:
                if (t->contacts > 0 && t->slot != 0) return false;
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
    if (ev->code == SYN_MT_REPORT || (frame_end && t->tracking_seen)) {
        if (!t->start_recorded && t->last_x >= 0 && t->last_y >= 0) {
            t->start_x = t->last_x;
            t->start_y = t->last_y;
            t->start_recorded = true;
        }
    }
    if (!frame_end) return false;
    bool released =
        (t->report_seen && !t->x_seen && !t->y_seen) || (t->tracking_seen && t->tracking_id == -1);
    bool became_key = false;
    if (released && t->start_recorded) {
        for (int i = 0; i < t->key_count; ++i) {
            const virtual_key& k = t->keys[i];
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
    t->x_seen = t->y_seen = t->report_seen = t->tracking_seen = false;
    return became_key;
}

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
        state->sum = 0;
    }
}

void ui_handle_input_event(input_event* ev) {
    ui_handle_rel(&g_rel, ev);
    if (ev->type == EV_KEY && ev->code < 768 && ev->value > 0) ui_queue_input_key(ev->code);
}

void ui_queue_input_key(int code) {
    {
        std::lock_guard lock(g_queue.mutex);
        queue_key(code, false);
    }
    g_queue.cond.notify_all();
}

int ui_wait_key_for(int timeout_ms) {
    std::unique_lock lock(g_queue.mutex);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (g_queue.count > 0) {
            int key = g_queue.keys[0].code;
            std::memmove(g_queue.keys, g_queue.keys + 1,
                         sizeof(queued_key) * static_cast<size_t>(g_queue.count - 1));
            --g_queue.count;
            if (key == KEY_MENU) key = KEY_VOLUMEUP;
            if (key == KEY_BACK) key = KEY_VOLUMEDOWN;
            return key;
        }
        if (g_queue.cond.wait_until(lock, deadline) == std::cv_status::timeout &&
            g_queue.count == 0) {
            return KEY_TIMEOUT;
        }
    }
}

int ui_wait_key() { return ui_wait_key_for(kWaitKeyMs); }

int ui_key_queue_count() {
    std::lock_guard lock(g_queue.mutex);
    return g_queue.count;
}

void ui_clear_key_queue() {
    std::lock_guard lock(g_queue.mutex);
    g_queue.count = 0;
}

void ui_push_result_key(int result) {
    {
        std::lock_guard lock(g_queue.mutex);
        if (result == RESULT_PASS)
            queue_key(KEY_VOLUMEDOWN, true);
        else if (result == RESULT_FAIL)
            queue_key(KEY_POWER, true);
        else if (result == RESULT_NONE)
            queue_key(KEY_BACK, true);
    }
    g_queue.cond.notify_all();
}

int device_handle_key(int key) {
    if (key >= 1 && key <= g_ui.max_items) {
        LOGD("%s: press item No = %d\n", __func__, key);
        return key;
    }
    switch (key) {
        case KEY_VIR_NEXT_PAGE:
            LOGD("%s: press KEY_VIR_NEXT_PAGE, the action: NEXT_PAGE\n", __func__);
            return NEXT_PAGE;
        case KEY_UP:
            LOGD("%s: press KEY_UP, the action: HIGHLIGHT_UP\n", __func__);
            return HIGHLIGHT_UP;
        case KEY_DOWN:
            LOGD("%s: press KEY_DOWN, the action: HIGHLIGHT_DOWN\n", __func__);
            return HIGHLIGHT_DOWN;
        case KEY_ENTER:
            LOGD("%s: press KEY_ENTER, the action: SELECT_ITEM\n", __func__);
            return SELECT_ITEM;
        case KEY_VOLUMEDOWN:
        case KEY_POWER:
            LOGD("%s: press KEY_POWER or KEY_VOLUMEDOWN, the action: GO_BACK\n", __func__);
            return GO_BACK;
        case KEY_VIR_FAIL:
            LOGD("%s: press KEY_VIR_FAIL, the action: GO_HOME\n", __func__);
            return GO_HOME;
        default:
            LOGD("%s: default, the action: NO_ACTION\n", __func__);
            return NO_ACTION;
    }
}

namespace {

// Takes keys until one of the enabled prompt keys comes; returns that key code.
int prompt_key(const char* pass, const char* next, const char* fail) {
    if (pass != nullptr || next != nullptr || fail != nullptr) gr_flip();
    clear_input_keys();
    LOGD("%s: mmitest waite key\n", __func__);
    for (;;) {
        int key = ui_wait_key();
        switch (key) {
            case KEY_VIR_PASS:
                if (pass_key_locked == 1 || pass == nullptr) continue;
                return key;
            case KEY_VOLUMEDOWN:
                if (pass_key_locked == 1) continue;
                return key;
            case KEY_VIR_FAIL:
                if (fail == nullptr) continue;
                return key;
            case KEY_POWER:
                return key;
            case KEY_VIR_NEXT_PAGE:
            case KEY_VOLUMEUP:
                if (next == nullptr) continue;
                return key;
            default:
                continue;  // the time-out and every other key
        }
    }
}

}  // namespace

int ui_handle_button(const char* pass, const char* next, const char* fail) {
    int key = prompt_key(pass, next, fail);
    int result = 0;
    switch (key) {
        case KEY_VIR_PASS:
            LOGD("%s: mmitest vir pass solved\n", __func__);
            result = RESULT_PASS;
            break;
        case KEY_VOLUMEDOWN:
            LOGD("%s: mmitest keyVD solved\n", __func__);
            result = RESULT_PASS;
            break;
        case KEY_VIR_FAIL:
            LOGD("%s: mmitest key vir fail solved\n", __func__);
            result = RESULT_FAIL;
            break;
        case KEY_POWER:
            LOGD("%s: mmitest keyP solved\n", __func__);
            result = RESULT_FAIL;
            break;
        case KEY_VIR_NEXT_PAGE:
            LOGD("%s: mmitest key vir next page solved\n", __func__);
            result = RESULT_NEXT_PAGE;
            break;
        case KEY_VOLUMEUP:
            LOGD("%s: mmitest keyVU solved\n", __func__);
            result = RESULT_NEXT;
            break;
    }
    pass_key_locked = 0;
    return result;
}

int ui_wait_button(const char* pass, const char* next, const char* fail) {
    int key = prompt_key(pass, next, fail);
    switch (key) {
        case KEY_VIR_PASS:
            LOGD("%s: mmitest VIR_PASS solved\n", __func__);
            break;
        case KEY_VIR_FAIL:
            LOGD("%s: mmitest VIR_FAIL solved\n", __func__);
            break;
        case KEY_VIR_NEXT_PAGE:
            LOGD("%s: mmitest VIR_NEXT_PAGE solved\n", __func__);
            break;
        case KEY_VOLUMEDOWN:
            LOGD("%s: mmitest KEY_VOLUMEDOWN solved\n", __func__);
            break;
        case KEY_VOLUMEUP:
            LOGD("%s: mmitest KEY_VOLUMEUP solved\n", __func__);
            break;
        case KEY_POWER:
            LOGD("%s: mmitest KEY_POWER solved\n", __func__);
            break;
    }
    pass_key_locked = 0;
    return key;
}

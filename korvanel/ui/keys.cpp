// The key queue, the timed key wait, the key-to-action mapping and the prompts.
#include "ui/keys.h"

#include <linux/input.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "gr/graphics.h"
#include "log.h"
#include "result.h"
#include "ui/ui.h"

// While this is 1, prompts ignore the pass keys but still take fail and next. Both button
// functions set it back to 0 when they return, so it has to be set again for each prompt.
std::atomic<int> pass_key_locked{0};

namespace {

constexpr int kQueueSize = 256;
// Default wait of 20 seconds. The prompts simply wait again after it, while other callers receive
// KEY_TIMEOUT.
constexpr int kWaitKeyMs = 20000;

struct queued_key {
    int code;
    bool from_test;  // pushed by a test's worker thread
};

// Keys 0 to count - 1 are waiting, the oldest at index 0. The mutex guards both the array and the
// count.
struct key_queue {
    queued_key keys[kQueueSize];
    int count = 0;
    std::mutex mutex;
    std::condition_variable cond;
};

key_queue g_queue;

// The caller must hold the queue mutex. A full queue keeps its older keys and drops the new one.
void queue_key(int code, bool from_test) {
    if (g_queue.count >= kQueueSize) {
        LOGE("%s: key queue full, key %d dropped\n", __func__, code);
        return;
    }
    g_queue.keys[g_queue.count++] = {code, from_test};
}

// Drops the keys that came from input devices; answers of test threads stay queued.
void clear_input_keys_locked() {
    // Compacts in place and keeps the order. It is safe to write while reading because kept never
    // passes i.
    int kept = 0;
    for (int i = 0; i < g_queue.count; ++i) {
        if (g_queue.keys[i].from_test) g_queue.keys[kept++] = g_queue.keys[i];
    }
    g_queue.count = kept;
}

}  // namespace

void ui_clear_input_keys() {
    std::lock_guard lock(g_queue.mutex);
    clear_input_keys_locked();
}

void ui_queue_input_key(int code) {
    {
        std::lock_guard lock(g_queue.mutex);
        queue_key(code, false);
    }
    // Notified after the lock is released, so that a woken thread does not run straight into a
    // held mutex.
    g_queue.cond.notify_all();
}

namespace {

// The oldest queued key within `timeout_ms`, or KEY_TIMEOUT; with `replace` the menu
// key comes as volume up and the back key as volume down.
int take_key(int timeout_ms, bool replace) {
    std::unique_lock lock(g_queue.mutex);
    // One fixed deadline for the whole call: a wake-up without a key, or with a key that another
    // thread took first, does not extend the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (g_queue.count > 0) {
            int key = g_queue.keys[0].code;
            // The remaining keys move down by one; the ranges overlap, hence memmove. With a
            // single key the size is zero.
            std::memmove(g_queue.keys, g_queue.keys + 1,
                         sizeof(queued_key) * static_cast<size_t>(g_queue.count - 1));
            --g_queue.count;
            // Translated only when taken, so the queue holds the original codes and each reader
            // chooses the form it wants.
            if (replace && key == KEY_MENU) key = KEY_VOLUMEUP;
            if (replace && key == KEY_BACK) key = KEY_VOLUMEDOWN;
            return key;
        }
        // A key may arrive just as the time runs out, so the count is checked again; if there is
        // one, the loop goes round and takes it. With a time-out of 0, a queued key is still
        // returned.
        if (g_queue.cond.wait_until(lock, deadline) == std::cv_status::timeout &&
            g_queue.count == 0) {
            return KEY_TIMEOUT;
        }
    }
}

}  // namespace

int ui_wait_key_for(int timeout_ms) { return take_key(timeout_ms, true); }

int ui_wait_key() { return ui_wait_key_for(kWaitKeyMs); }

// For callers that must tell the menu and back keys from the volume keys.
int ui_wait_key_as_pressed() { return take_key(kWaitKeyMs, false); }

int ui_key_queue_count() {
    std::lock_guard lock(g_queue.mutex);
    return g_queue.count;
}

// Unlike ui_clear_input_keys, this also throws away answers that test threads have pushed.
void ui_clear_key_queue() {
    std::lock_guard lock(g_queue.mutex);
    g_queue.count = 0;
}

// Lets a test's worker thread answer a waiting prompt by queueing the key a person would press:
// volume down for pass, power for fail. The entry is marked as coming from a test, so it survives
// the clearing at the start of a prompt even when pushed before it. Other result values queue
// nothing.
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
    // Item numbers share the key queue with key codes and are checked first: with max_items at 5,
    // keys 1 to 5 come back unchanged as the chosen item.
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
        // The back key ends here too when it was read with ui_wait_key, which delivers it as
        // volume down.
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
    // Shows the finished screen only if there is a label; a prompt without labels leaves the
    // flipping to its caller.
    if (pass != nullptr || next != nullptr || fail != nullptr) gr_flip();
    // Done after the flip so that presses made before the prompt was visible do not answer it.
    ui_clear_input_keys();
    LOGD("%s: mmitest waite key\n", __func__);
    for (;;) {
        int key = ui_wait_key();
        switch (key) {
            case KEY_VIR_PASS:
                // The touch key needs its label on the screen, whereas volume down below passes
                // without one. Fail and next differ: power works without a label, volume up does
                // not.
                if (pass_key_locked == 1 || pass == nullptr) continue;
                return key;
            case KEY_VOLUMEDOWN:
                if (pass_key_locked == 1) continue;
                return key;
            case KEY_VIR_FAIL:
                if (fail == nullptr) continue;
                return key;
            // Accepted whatever the labels or the lock, so a prompt can always be left with a
            // fail.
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

// Turns the answer into a RESULT_* value. The two ways to go on stay apart: the touch key gives
// RESULT_NEXT_PAGE, volume up gives RESULT_NEXT.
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
    // Released only after the answer is in, so the lock covers the whole prompt and does not carry
    // over to the next.
    pass_key_locked = 0;
    return result;
}

// Same prompt as ui_handle_button, but returns the key code itself, for callers that need to know
// which key was used.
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

// Only the next label is given, but volume down still counts as a pass in the prompt. A pass is no
// answer to a start button, so it asks again; the caller sees RESULT_NEXT, RESULT_NEXT_PAGE or,
// from the power key, RESULT_FAIL.
int ui_handle_start_button(const char* label) {
    int r;
    do {
        r = ui_handle_button(nullptr, label, nullptr);
    } while (r == RESULT_PASS);
    return r;
}

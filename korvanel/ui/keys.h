// The key queue fed by the input thread and the test threads, the timed key wait, the
// key-to-action mapping and the pass/fail prompts.
#pragma once

#include <atomic>

// Key codes the prompts and menus know.
constexpr int KEY_VIR_PASS = 105;
constexpr int KEY_VIR_FAIL = 106;
constexpr int KEY_VIR_NEXT_PAGE = 107;
constexpr int KEY_TIMEOUT = 110;

// Menu actions.
constexpr int NO_ACTION = -1;
constexpr int HIGHLIGHT_UP = -2;
constexpr int HIGHLIGHT_DOWN = -3;
constexpr int SELECT_ITEM = -4;
constexpr int GO_BACK = -5;
constexpr int GO_HOME = -6;
constexpr int NEXT_PAGE = -7;

extern std::atomic<int> pass_key_locked;

int ui_wait_key();
int ui_wait_key_for(int timeout_ms);
// The same wait, with every key code as it came (the key test compares them with the
// configured codes, where the menu and back keys have their own).
int ui_wait_key_as_pressed();
void ui_clear_key_queue();
// Drops the keys that came from input devices; answers of test threads stay queued.
void ui_clear_input_keys();
int ui_key_queue_count();
void ui_push_result_key(int result);
// Queues a key as the input thread does (for key codes from devices).
void ui_queue_input_key(int code);
int device_handle_key(int key);
int ui_handle_button(const char* pass, const char* next, const char* fail);
int ui_wait_button(const char* pass, const char* next, const char* fail);
// A prompt with only the next label, asked again while a pass key answers it: 4 for
// the next key, or the result of another key.
int ui_handle_start_button(const char* label);

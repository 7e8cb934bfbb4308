// The audio tests: the two loopbacks (cases 9 and 10), the receiver (12), the headset (13),
// the FM radio (18) and the sound trigger (46), with the audio test pipe, the modem's audio
// loop commands and the FM driver's requests they use.
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "audio.h"
#include "cases/sensor_access.h"
#include "cases/timed_sem.h"
#include "config.h"
#include "gr/graphics.h"
#include "log.h"
#include "mixer/mixer.h"
#include "modem.h"
#include "result.h"
#include "ui/keys.h"
#include "ui/ui.h"
#include "util.h"

// Returns the bytes written, which after a write error may be fewer than length; -1 is for a null
// text or when neither target opens. The fall-back file is not created here, so it has to exist
// already.
int SendAudioTestCmd(const char* text, size_t length) {
    if (text == nullptr) return -1;
    // Without O_NONBLOCK, opening a pipe for writing would wait until a reader has it open; with
    // it the open fails at once and the fall-back is tried.
    int fd = ::open(kAudioPipe, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // The fall-back file holds the last command alone.
    if (fd < 0) fd = ::open(kAudioPipeFile, O_WRONLY | O_NONBLOCK | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        LOGE_ERRNO("%s: open %s failed[%d][%s][%d]\n", __func__, kAudioPipeFile);
        return -1;
    }
    UniqueFd owner(fd);
    size_t written = 0;
    while (written < length) {
        ssize_t ret = ::write(fd, text + written, length - written);
        // A full pipe is retried every millisecond with no limit, so the call lasts until the
        // reader has made room.
        if (ret < 0 && (errno == EAGAIN || errno == EINTR)) {
            LOGE("%s: pipe_write_warning ret is %d\n", __func__, static_cast<int>(ret));
            sleep_ms(1);
            continue;
        }
        if (ret < 0) {
            LOGE_ERRNO("%s: pipe write error ,bytes read is %d[%d][%s][%d]\n", __func__,
                       static_cast<int>(written));
            return static_cast<int>(written);
        }
        written += static_cast<size_t>(ret);
    }
    return static_cast<int>(written);
}

namespace {

// The headset worker sends from its own thread, so each command goes out under g_at_mutex. No
// reply buffer is passed.
void send_loop_command(const char* command) {
    std::lock_guard lock(g_at_mutex);
    modem_send_at(-1, command, nullptr, 0, 0);
}

int send_text(const char* text) {
    LOGD("%s: write:%s\n", __func__, text);
    return SendAudioTestCmd(text, std::strlen(text));
}

}  // namespace

void at_cmd_audio_loop(int enable, int mode, int volume, int type, int format, int delay) {
    if (volume > 9) volume = 9;
    LOGD("%s: mmitest en:%d,mode:%d,vol:%d,type:%d,format:%d,delay:%d\n", __func__, enable, mode,
         volume, type, format, delay);
    // Six numbers of up to 11 characters, the prefix and five commas come to 82 characters, so the
    // text always fits.
    char command[96];
    std::snprintf(command, sizeof command, "AT+QXVLOOP=%d,%d,%d,%d,%d,%d", enable, mode, volume,
                  type, format, delay);
    send_loop_command(command);
}

void at_cmd_change_outindevice(int out, int in) {
    LOGD("%s: mmitest:outdevice:%d,indevice:%d\n", __func__, out, in);
    char command[64];
    std::snprintf(command, sizeof command, "AT+QXVLOOP=4,,,,,,%d,%d", out, in);
    send_loop_command(command);
}

// The loopbacks.

namespace {

// The fields stand in the order of the AT command: {1, 1, 8, 2, 3, 0} is sent as
// "AT+QXVLOOP=1,1,8,2,3,0".
struct loop_values {
    int enable, mode, volume, type, format, delay;
};

void audio_loop(const loop_values& v) {
    at_cmd_audio_loop(v.enable, v.mode, v.volume, v.type, v.format, v.delay);
}

// One loopback test as data: run_loopback sends on, then the out and in devices, and sends off
// after the operator's answer.
struct loopback_case {
    int id;
    const char* title;
    const char* text;
    loop_values on;
    int out, in;
    loop_values off;
};

constexpr loopback_case kMainLoopback{
    9, "> Test Main Loopback", "Please Test the Mic&Speaker Loop...", {1, 1, 8, 2, 3, 0}, 2,
    1, {0, 1, 8, 2, 3, 0}};
constexpr loopback_case kAssisLoopback{
    10, "> Test Assis Loopback", "Please Test the Mic&Receiver Loop...", {1, 1, 8, 2, 3, 0}, 2,
    2,  {0, 3, 8, 2, 3, 0}};

// Starts the loop, waits for the operator's answer, stops the loop and only then saves the result,
// so audio is no longer looping when the test returns.
int run_loopback(const loopback_case& c) {
    ui_clear_screen();
    ui_set_title(c.title);
    ui_clear_rows(2, 2);
    ui_set_color(CL_WHITE);
    ui_show_text(2, 0, c.text);
    gr_flip();
    // Switches off a loop that may still be on before the new one is set up.
    audio_loop({0, 0, 0, 0, 0, 0});
    sleep_ms(5);
    audio_loop(c.on);
    at_cmd_change_outindevice(c.out, c.in);
    int result = ui_handle_button("PASS", nullptr, "FAIL");
    audio_loop(c.off);
    save_case_result(c.id, result);
    return result;
}

}  // namespace

int test_main_loopback_start() { return run_loopback(kMainLoopback); }
int test_assis_loopback_start() { return run_loopback(kAssisLoopback); }

// The receiver.

int test_receiver_start() {
    ui_clear_screen();
    ui_set_title("> Test Receiver");
    ui_set_color(CL_WHITE);
    ui_show_text(2, 0, "Audio is Playing on the Receiver...");
    gr_flip();
    timed_sem done;
    // The player sends the start command, sleeps on done and sends the stop command once the
    // operator has answered. It holds done by reference, so it must be joined before done goes out
    // of scope.
    std::thread player([&done] {
        char command[256];
        std::snprintf(command, sizeof command,
                      "out_devices_test=1;test_stream_route=%d;samplerate=44100;channels=2;"
                      "filepath=%s;",
                      1, "/system/media/engtest_sample.pcm");
        send_text(command);
        done.wait();
        send_text("out_devices_test=0");
    });
    int result = ui_handle_button("PASS", nullptr, "FAIL");
    // Posting before the join is what lets the player finish; the other way round the join would
    // never return.
    done.post();
    player.join();
    save_case_result(12, result);
    sleep_ms(500);
    return result;
}

// The headset and the FM radio.

namespace {

constexpr const char* kSwitchNode = "/sys/class/switch/h2w/state";
constexpr int kHeadsetRow = 2;

// The node's presence decides how the headset and FM tests detect a headset: by polling this file,
// or by input events when it is absent.
bool switch_node_exists() {
    struct stat st {};
    return ::stat(kSwitchNode, &st) == 0;
}

// The headset state from the start of the switch node, or -1.
int read_switch_state(int fd) {
    char text[16] = {};
    // Reading at offset 0 lets one open descriptor be asked again and again. The last byte of text
    // stays NUL, so atoi stops in time; an empty or failed read gives -1.
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    return n > 0 ? std::atoi(text) : -1;
}

// One event of an input device within `ms` (false on none).
bool read_event(int fd, input_event* ev, int ms) {
    // The time limit lets the callers' loops look at their running flag even when no event comes.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    return ::read(fd, ev, sizeof *ev) == static_cast<ssize_t>(sizeof *ev);
}

// Draws only; the caller shows the row with gr_flip, often together with others.
void show_rows(int row, const char* text, int colour) {
    ui_clear_rows(row, 1);
    ui_set_color(colour);
    ui_show_text(row, 0, text);
}

void show_key_state(bool pressed) {
    ui_clear_rows(kHeadsetRow + 3, 1);
    ui_set_color(CL_WHITE);
    ui_show_text(kHeadsetRow + 3, 0, "Key State on Headset:");
    // The state is drawn next to the label: its x is the label's width plus half a character size.
    gr_text(get_string_room_size("Key State on Headset:") + g_ui.font_size / 2,
            ui_text_baseline(kHeadsetRow + 3), pressed ? "Pressed!" : "Release!");
}

// The screen of a headset that came in, with or without its microphone.
void show_headset_in(bool mic, int mic_colour, bool key_line) {
    // Clears rows 2 to 5, so an old key state on the last of them disappears too when key_line is
    // false.
    ui_clear_rows(kHeadsetRow, 4);
    ui_set_color(CL_WHITE);
    ui_show_text(kHeadsetRow, 0, "Headset Inserted!");
    ui_set_color(mic_colour);
    ui_show_text(kHeadsetRow + 1, 0, mic ? "Mic on Headset" : "No Mic on Headset");
    ui_set_color(CL_WHITE);
    ui_show_text(kHeadsetRow + 2, 0, "Please Test the HD&Speaker Loop...");
    if (key_line) show_key_state(false);
}

void show_headset_out() {
    ui_clear_rows(kHeadsetRow, 4);
    show_rows(kHeadsetRow, "Headset Uninsert!", CL_RED);
}

// By the switch node and the headset's key device.
void headset_by_node(const std::atomic<bool>& running) {
    UniqueFd node(::open(kSwitchNode, O_RDONLY | O_CLOEXEC));
    if (!node) {
        LOGE_ERRNO("%s: open %s fail[%d][%s][%d]\n", __func__, kSwitchNode);
        return;
    }
    UniqueFd keys(get_sensor_name("headset-keyboard"));
    if (!keys) {
        LOGE_ERRNO("%s: open %s fail[%d][%s][%d]\n", __func__, "headset-keyboard");
        return;
    }
    // last is the state already handled; -1 makes the first valid reading count as a change. Three
    // key changes end the test.
    int last = -1, changes = 0, last_value = -1;
    while (running && changes < 3) {
        int state = read_switch_state(node.get());
        LOGD("%s: %d-%d\n", __func__, last, state);
        if (state != last) {
            if (state == 1 || state == 2) {
                // With the headset in, a pass may count; it is locked again below when the headset
                // is pulled out.
                pass_key_locked = 0;
                show_headset_in(state == 1, CL_WHITE, true);
                gr_flip();
                // State 1 is a headset with a microphone and state 2 one without; each has its own
                // loop mode and input device.
                if (state == 1) {
                    audio_loop({1, 2, 8, 2, 3, 0});
                    at_cmd_change_outindevice(4, 4);
                } else {
                    audio_loop({1, 4, 8, 2, 3, 0});
                    at_cmd_change_outindevice(4, 1);
                }
            } else if (state == 0) {
                pass_key_locked = 1;
                show_headset_out();
                gr_flip();
                audio_loop({0, 0, 0, 0, 0, 0});
            }
            last = state;
        }
        // Without a headset no key can come, so only the node is read, five times a second. With
        // one in, the wait for a key event of up to 500 ms paces the loop instead.
        if (state != 1 && state != 2) {
            sleep_ms(200);
            continue;
        }
        input_event ev{};
        if (!read_event(keys.get(), &ev, 500)) continue;
        // Only a value that differs from the last one counts, so press, release, press (1, 0, 1)
        // makes the three changes needed.
        if (ev.type == EV_KEY && (ev.code == 226 || ev.code == 107) && ev.value != last_value) {
            show_key_state(ev.value == 1);
            gr_flip();
            last_value = ev.value;
            ++changes;
        }
    }
    // Switches off in the mode that was switched on: 4 for a headset without a microphone,
    // otherwise 2.
    audio_loop(last == 2 ? loop_values{0, 4, 8, 2, 3, 0} : loop_values{0, 2, 8, 2, 3, 0});
    ui_push_result_key(RESULT_PASS);
}

// The configured device of a kind opened by its name, or -1.
int open_configured(int kind) {
    // The overload taking a kind gives the configured name, the one taking a name opens the
    // device. A missing or empty name is never looked up.
    const char* name = get_sensor_name(kind);
    return name != nullptr && name[0] != '\0' ? get_sensor_name(name) : -1;
}

// By the configured jack and key devices' events.
void headset_by_events(const std::atomic<bool>& running) {
    LOGD("%s: mmitest HEK_DEV_NAME = %s; HED_DEV_NAME = %s\n", __func__,
         get_sensor_name(SENSOR_HDK), get_sensor_name(SENSOR_HDE));
    UniqueFd keys(open_configured(SENSOR_HDK));
    UniqueFd jack(open_configured(SENSOR_HDE));
    // Both devices are needed. The row shows which one is missing, the key device first when
    // neither opened.
    if (!keys || !jack) {
        ui_push_result_key(RESULT_FAIL);
        show_rows(kHeadsetRow, !keys ? "headset-keyboard" : "zelkphone-Jack", CL_RED);
        gr_flip();
        sleep_ms(1000);
        return;
    }
    show_rows(kHeadsetRow, "Please Reinsert the Headset!", CL_RED);
    gr_flip();
    // Events only set these values; the screen and the audio loop follow at the end of the event
    // frame. -1 means that no such event has come yet.
    int headset = -1, mic = -1, key = -1, changes = 0;
    bool switched = false;
    while (running && changes < 3) {
        // Both devices are watched at once, and the 500 ms limit keeps the running flag looked at.
        pollfd p[2] = {{keys.get(), POLLIN, 0}, {jack.get(), POLLIN, 0}};
        if (::poll(p, 2, 500) <= 0) continue;
        for (const pollfd& one : p) {
            if ((one.revents & POLLIN) == 0) continue;
            input_event ev{};
            if (::read(one.fd, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev)) continue;
            if (ev.type == EV_KEY &&
                (ev.code == 107 || ev.code == 114 || ev.code == 115 || ev.code == 226)) {
                key = ev.value;
            } else if (ev.type == EV_SW && (ev.code == SW_HEADPHONE_INSERT || ev.code == 4)) {
                (ev.code == SW_HEADPHONE_INSERT ? headset : mic) = ev.value;
                switched = true;
            } else if (ev.type != EV_KEY && ev.type != EV_SW) {
                // The frame's end: show what it changed.
                if (switched) {
                    // A pulled headset is decided by this value alone, whatever mic says.
                    if (headset == 0) {
                        pass_key_locked = 1;
                        show_headset_out();
                    } else if (headset == 1 && mic == 1) {
                        // A headset that is in lets the pass keys (and the pushed pass) count,
                        // as by the switch node.
                        pass_key_locked = 0;
                        show_headset_in(true, CL_WHITE, true);
                        audio_loop({1, 1, 8, 2, 3, 0});
                        at_cmd_change_outindevice(4, 4);
                    } else if (headset == 1 && mic == 0) {
                        pass_key_locked = 0;
                        // Without a microphone the line is red and no key state is drawn; the loop
                        // then takes input device 1 instead of 4.
                        show_headset_in(false, CL_RED, false);
                        audio_loop({1, 1, 8, 2, 3, 0});
                        at_cmd_change_outindevice(4, 1);
                    } else {
                        // The pair is incomplete, for example headset 1 while mic is still -1, so
                        // the operator is asked to plug in again.
                        ui_clear_rows(kHeadsetRow, 4);
                        show_rows(kHeadsetRow, "Please Reinsert the Headset!", CL_RED);
                    }
                    switched = false;
                }
                // Only press (1) and release (0) count, so a repeat event with value 2 is passed
                // over. Setting key back to -1 keeps one event from being counted again in the
                // next frame.
                if (key == 0 || key == 1) {
                    show_key_state(key == 1);
                    ++changes;
                    key = -1;
                }
                gr_flip();
            }
        }
    }
    audio_loop({0, 1, 8, 2, 3, 0});
    ui_push_result_key(RESULT_PASS);
}

// Runs a test's worker while the menu thread prompts; the worker is stopped and joined.
int run_with_worker(int case_id, void (*body)(const std::atomic<bool>&), int prompt_delay_ms) {
    // Locked before the worker starts, since the worker unlocks it on finding a headset; set
    // later, this could undo that.
    pass_key_locked = 1;
    std::atomic<bool> running{true};
    // std::thread copies its arguments and an atomic cannot be copied, hence cref. The flag lives
    // in this frame, so the worker has to be joined before the return.
    std::thread worker(body, std::cref(running));
    if (prompt_delay_ms > 0) sleep_ms(prompt_delay_ms);
    int result = ui_handle_button("PASS", nullptr, "FAIL");
    // The worker sees this when its current wait or sleep ends, so the join can take a moment.
    running = false;
    worker.join();
    save_case_result(case_id, result);
    // Released only after the join, when the worker can no longer change it.
    pass_key_locked = 0;
    sleep_ms(500);
    return result;
}

void headset_worker(const std::atomic<bool>& running) {
    if (switch_node_exists())
        headset_by_node(running);
    else
        headset_by_events(running);
}

// Waits for a headset: true once it is in, false when the test stopped first (the fail
// result pushed).
bool fm_wait_headset(const std::atomic<bool>& running) {
    if (switch_node_exists()) {
        UniqueFd node(::open(kSwitchNode, O_RDONLY | O_CLOEXEC));
        // Goes on while the node is not open or reads 0; any other state ends the wait.
        while (running && (!node || read_switch_state(node.get()) == 0)) {
            show_rows(kHeadsetRow, "Headset Uninsert!", CL_RED);
            gr_flip();
            sleep_ms(200);
        }
        // A stop wins even if the headset came in during the same round.
        if (!running) {
            ui_push_result_key(RESULT_FAIL);
            return false;
        }
        return true;
    }
    // Switch events report changes only. A headset that is already in sends none, which is why the
    // prompt asks for it to be plugged in again.
    UniqueFd jack(open_configured(SENSOR_HDE));
    if (!jack) {
        ui_push_result_key(RESULT_FAIL);
        show_rows(kHeadsetRow, "zelkphone-Jack", CL_RED);
        gr_flip();
        sleep_ms(1000);
        return false;
    }
    show_rows(kHeadsetRow, "Please Reinsert the Headset!", CL_RED);
    gr_flip();
    while (running) {
        input_event ev{};
        if (!read_event(jack.get(), &ev, 500)) continue;
        if (ev.type == EV_SW && ev.code == SW_HEADPHONE_INSERT) {
            LOGD("%s: headset event: tmp= %d\n", "fm_start", ev.value);
            // A value of 0 is the headset being pulled out, so the wait goes on.
            if (ev.value == 1) return true;
        }
    }
    LOGD("%s: mmitest headset check failed\n", "fm_start");
    ui_push_result_key(RESULT_FAIL);
    return false;
}

// The driver can answer in the same block: a seek leaves the frequency it found in w6.
int fm_request(int fd, unsigned long request, fm_param_block* block) {
    return ::ioctl(fd, request, block);
}

// Shows the reason for a second before pushing the result, so that the operator can read it before
// the test ends.
void fm_fail(const char* first, const char* second) {
    ui_set_color(CL_RED);
    ui_show_text(kHeadsetRow + 2, 0, first);
    if (second != nullptr) ui_show_text(kHeadsetRow + 3, 0, second);
    gr_flip();
    sleep_ms(1000);
    ui_push_result_key(RESULT_FAIL);
}

// Waits for a headset, powers the radio up at 87.5 MHz (875), seeks upward, tunes to the station
// found, reads its signal strength and powers down. The strength alone decides the result once the
// seek has worked.
void fm_start(const std::atomic<bool>& running) {
    const char* func = "fm_start";
    constexpr int kStart = 875;
    LOGD("%s: mmitest freq=%d, fm quellin test\n", func, kStart);
    if (!fm_wait_headset(running)) return;
    // The headset is in, so the pass key and a pass pushed at the end may count.
    pass_key_locked = 0;
    ui_clear_rows(kHeadsetRow, 6);
    ui_set_color(CL_GREEN);
    ui_show_text(kHeadsetRow, 0, "Headset Inserted!");
    ui_show_text(kHeadsetRow + 1, 0, "FM Scaning...");  // the screen text as operators know it
    gr_flip();
    UniqueFd fd(::open("/dev/fm", O_RDWR | O_CLOEXEC));
    if (!fd) {
        LOGE_ERRNO("%s: Open %s failed, %s.[%d][%s][%d]\n", func, "/dev/fm", std::strerror(errno));
        fm_fail("FM Testing Failed!", nullptr);
        return;
    }
    // The start frequency goes into w4 here, but into w6 for the seek below.
    fm_param_block up{0, 1, 1, 0, kStart, 0};
    if (fm_request(fd.get(), FM_IOCTL_POWERUP, &up) != 0) {
        LOGE_ERRNO("%s: fm power up failed.[%d][%s][%d]\n", func);
        fd.reset();
        fm_fail("FM Testing Failed!", nullptr);
        return;
    }
    fm_param_block seek{0, 1, 1, 0, 0x0401, kStart};  // byte 4 = 1 (up), byte 5 = 4
    if (fm_request(fd.get(), FM_IOCTL_SEEK, &seek) != 0) {
        // The radio is already on here, so it has to be powered down before the device is closed.
        fm_param_block down{0, 0, 0, 0, 0, 0};
        fm_request(fd.get(), FM_IOCTL_POWERDOWN, &down);
        fd.reset();
        fm_fail("Seeking Timeout!", "FM Testing Failed!");
        return;
    }
    // The request has replaced the start frequency in w6 with the one found.
    const int freq = seek.w6;
    LOGD("%s: mmitest new freq write=%d\n", func, freq);
    fm_param_block tune{0, 1, 1, 0, static_cast<uint16_t>(freq), 0};
    fm_request(fd.get(), FM_IOCTL_TUNE, &tune);
    fm_param_block rssi_block{};
    // Stays 0 when the request fails, which lies outside the passing range and so fails the test.
    int rssi = 0;
    if (fm_request(fd.get(), FM_IOCTL_GETRSSI, &rssi_block) != 0) {
        LOGE_ERRNO("%s: FM get rssi faild:%d![%d][%s][%d]\n", func, rssi);  // kept as spelled
    } else {
        // The strength is the first four bytes of the block, b0 to b3, read as one int.
        std::memcpy(&rssi, &rssi_block, sizeof rssi);
    }
    fm_param_block down{0, 0, 0, 0, 0, 0};
    fm_request(fd.get(), FM_IOCTL_POWERDOWN, &down);
    fd.reset();
    // The driver gives the strength without its minus sign: 60 is shown as -60 dBm and passes, 110
    // as -110 dBm and fails. Zero and negative values fail as well.
    const bool pass = rssi >= 1 && rssi <= 105;
    char text[64];
    ui_set_color(CL_GREEN);
    // Units of 100 kHz: 1013 is shown as 101.3MHz.
    std::snprintf(text, sizeof text, "%s:%d.%dMHz", "Searching Freq", freq / 10, freq % 10);
    ui_show_text(kHeadsetRow + 2, 0, text);
    std::snprintf(text, sizeof text, "%s:%d(dBm)", "Signal Intensity", -rssi);
    ui_show_text(kHeadsetRow + 3, 0, text);
    ui_set_color(pass ? CL_GREEN : CL_RED);
    std::snprintf(text, sizeof text, pass ? "%s>=-105(dBm)" : "%s<-105(dBm)", "Signal Intensity");
    ui_show_text(kHeadsetRow + 4, 0, text);
    ui_show_text(kHeadsetRow + 5, 0, pass ? "FM Testing Success!" : "FM Testing Failed!");
    gr_flip();
    sleep_ms(1000);
    ui_push_result_key(pass ? RESULT_PASS : RESULT_FAIL);
}

}  // namespace

int test_headset_start() {
    ui_clear_screen();
    ui_set_title("> Test Headset");
    gr_flip();
    return run_with_worker(13, headset_worker, 0);
}

int test_fm_start() {
    ui_clear_screen();
    ui_set_title("> Test FM");
    gr_flip();
    // The worker gets 500 ms to draw its first rows before the buttons are set up.
    return run_with_worker(18, fm_start, 500);
}

// The sound trigger.

namespace {

constexpr const char* kDsp = "/dev/rt5512";
constexpr const char* kDspFirmware = "/system/etc/korvanel/SMicTD1.dat";
constexpr unsigned long kDspStopRecognition = 2;

// What the sound trigger test holds open. bias belongs to mix and is usable only until
// mixer_close; mix and bias stay null when they cannot be had. running is shared by the menu
// thread, the listener and the timer.
struct sound_trigger {
    UniqueFd dsp;
    mixer* mix = nullptr;
    mixer_ctl* bias = nullptr;
    std::atomic<bool> running{false};
};

// Sends only the first character of text: "1" before recognition, "0" at the start and at the end.
// A failure is logged and the test goes on.
void dsp_write(const sound_trigger& st, const char* text) {
    if (!st.dsp || ::write(st.dsp.get(), text, 1) != 1)
        LOGE_ERRNO("%s: write dsp  error! %d IN\n[%d][%s][%d]\n", "soundtrigger_init", __LINE__);
}

// Failures here are only logged. A missing DSP makes load_firmware fail afterwards, and a missing
// bias control makes set_bias do nothing.
void soundtrigger_init(sound_trigger& st) {
    st.dsp.reset(::open(kDsp, O_RDWR | O_CLOEXEC));
    if (!st.dsp) LOGE_ERRNO("%s: can't open dev! %d IN\n[%d][%s][%d]\n", __func__, __LINE__);
    st.mix = mixer_open(0);
    if (st.mix == nullptr) {
        LOGE_ERRNO("%s: can't open mixer! %d IN\n[%d][%s][%d]\n", __func__, __LINE__);
    } else {
        st.bias = mixer_get_ctl_by_name(st.mix, "micbias2 power");
        if (st.bias == nullptr)
            LOGE_ERRNO("%s: can't get mixer name! %d IN\n[%d][%s][%d]\n", __func__, __LINE__);
    }
    dsp_write(st, "0");
}

// Hands over the whole file in a single write; a short write counts as a failure and is not
// continued.
bool load_firmware(const sound_trigger& st) {
    std::ifstream in(kDspFirmware, std::ios::binary);
    if (!in || !st.dsp) return false;
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (::write(st.dsp.get(), data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        return false;
    LOGD("%s: load dsp firmware success! %d IN\n\n", __func__, __LINE__);
    return true;
}

void set_bias(const sound_trigger& st, int value) {
    if (st.bias != nullptr) mixer_ctl_set_value(st.bias, 0, value);
}

// Reads the DSP's bytes one at a time until it stops or sends anything but a wake-up; a stop
// of the test ends the wait too.
void soundtrigger_listen(sound_trigger* st) {
    while (st->running) {
        pollfd p{st->dsp.get(), POLLIN, 0};
        // A limit of 100 ms, so that a cleared running flag is noticed soon.
        int ready = ::poll(&p, 1, 100);
        if (ready == 0) continue;
        unsigned char byte = 0;
        // byte is still 0 after a failed poll or read, so one comparison with 1 and one log line
        // serve all these endings. The listener pushes no result then; that is left to the
        // operator or the timer.
        if (ready < 0 || ::read(st->dsp.get(), &byte, 1) != 1 || byte != 1) {
            LOGD("%s: mmitest: soundtrigger abort %d \n\n", __func__, byte);
            return;
        }
        LOGD("%s: mmitest: soundtrigger:wake up happened \n\n", __func__);
        ui_push_result_key(RESULT_PASS);
    }
}

// Pushes a fail after 31 seconds. A post on stop ends the wait early, and a cleared running flag
// is checked as well, so a test that is already answered gets no late result.
void soundtrigger_timer(const std::atomic<bool>* running, timed_sem* stop) {
    if (stop->wait_ms(31000) || !*running) return;
    ui_set_color(CL_RED);
    ui_show_text(5, 0, "Recognition Timeout!");
    gr_flip();
    sleep_ms(1000);
    ui_push_result_key(RESULT_FAIL);
}

}  // namespace

int test_soundtrigger_start() {
    ui_clear_screen();
    ui_set_title("> Test Soundtrigger");
    ui_set_color(CL_WHITE);
    ui_show_text(2, 0, "Soundtrigger being Initializing...");
    gr_flip();
    sound_trigger st;
    soundtrigger_init(st);
    int result;
    // Each way out only sets result and falls through to the common end, where the devices are
    // released and the result is saved.
    if (!load_firmware(st)) {
        ui_set_color(CL_RED);
        ui_show_text(3, 0, "Initialization Failed! Please Try Again!");
        gr_flip();
        sleep_ms(1000);
        result = RESULT_FAIL;
    } else {
        ui_set_color(CL_GREEN);
        ui_show_text(3, 0, "Initialization Complete, Press \"Start\" to Start Recognition...");
        gr_flip();
        int start = ui_handle_start_button("Start");
        // Any answer other than the start button's fails the test without starting recognition.
        if (start != RESULT_NEXT_PAGE) {
            result = RESULT_FAIL;
        } else {
            ui_set_color(CL_GREEN);
            ui_show_text(4, 0, "Recognition Starting...");
            gr_flip();
            char command[160];
            std::snprintf(command, sizeof command,
                          "out_devices_test=%d;test_stream_route=0x1;samplerate=48000;channels=2;"
                          "filepath=%s;",
                          1, "/system/etc/korvanel/sleep.pcm");
            send_text(command);
            set_bias(st, 1);
            dsp_write(st, "1");
            // Set before the threads start, as both read it; the listener would otherwise return
            // at once.
            st.running = true;
            std::thread listener(soundtrigger_listen, &st);
            timed_sem stop_timer;
            std::thread timer(soundtrigger_timer, &st.running, &stop_timer);
            result = ui_handle_button("PASS", nullptr, "FAIL");
            // Wakes the timer first, so that the join below does not wait for the rest of its 31
            // seconds.
            stop_timer.post();
            if (::ioctl(st.dsp.get(), kDspStopRecognition) == 0)
                // Log readers match "recogniton" as it stands.
                LOGD("%s: stop recogniton success! %d IN\n\n", __func__, __LINE__);
            send_text("out_devices_test=0");
            st.running = false;
            // Both threads use st, and the timer uses stop_timer, which ends with this block; they
            // have to be joined before either goes away.
            listener.join();
            timer.join();
        }
    }
    ui_set_color(result == RESULT_PASS ? CL_GREEN : CL_RED);
    ui_show_text(6, 0, result == RESULT_PASS ? "Test Pass!" : "Test Fail!");
    gr_flip();
    sleep_ms(1000);
    // The order matters: the bias is switched off while the mixer it belongs to is open, and the
    // DSP gets its "0" before its descriptor is closed.
    set_bias(st, 0);
    dsp_write(st, "0");
    if (st.mix != nullptr) mixer_close(st.mix);
    st.dsp.reset();
    save_case_result(46, result);
    sleep_ms(500);
    return result;
}

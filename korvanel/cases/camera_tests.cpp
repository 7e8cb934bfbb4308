// The camera preview tests (cases 7 with the flash case 8, 6, 50 and 49), the
// flashlight test (47) and the fingerprint sensor test (41): the camera HAL library and
// the fingerprint vendor's factory library are loaded by path at the start of each test.
#include <cutils/properties.h>
#include <dlfcn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cases/cases.h"
#include "config.h"
#include "gr/graphics.h"
#include "log.h"
#include "result.h"
#include "ui/keys.h"
#include "ui/ui.h"
#include "util.h"

namespace {

constexpr int kFlashCase = 8;
constexpr const char* kFlashOn = "echo 0x30 > /sys/class/misc/zelk_flash/test";
constexpr const char* kFlashOnOther =
    "echo 0x02 > /sys/devices/virtual/flash_test/flash_test/flash_value";
constexpr const char* kFlashOff = "echo 0x31 > /sys/class/misc/zelk_flash/test";
constexpr const char* kFlashOffOther =
    "echo 0x00 > /sys/devices/virtual/flash_test/flash_test/flash_value";

// True only if the shell ran and exited with 0. Writing to a device node that does not exist makes
// the redirection fail with a nonzero status, which is how the callers below know to try the other
// node.
bool shell_ok(const char* line) {
    int status = std::system(line);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void flash_on() {
    if (!shell_ok(kFlashOn)) shell_ok(kFlashOnOther);
}
void flash_off() {
    if (!shell_ok(kFlashOff)) shell_ok(kFlashOffOther);
}

// Sleeps `ms` in steps, ending early once `running` is cleared.
void sleep_while(const std::atomic<bool>& running, int ms) {
    // At 1000 ms this makes 20 steps of 50 ms, so a stop request is noticed after about one step
    // instead of a full second.
    for (int t = 0; t < ms && running; t += 50) sleep_ms(50);
}

// Body of flash_worker's thread. The mode is read once, from the value of case 8, also when the
// flashlight test starts it; for any value but 1 or 2 the thread ends without touching the light.
void flash_thread(const std::atomic<bool>* running) {
    int mode = case_enable_value(kFlashCase);
    LOGD("%s: flash thread begin...\n", __func__);
    if (mode == 1) LOGD("%s: flashing light\n", __func__);
    if (mode == 2) LOGD("%s: always light on\n", __func__);
    while (*running && (mode == 1 || mode == 2)) {
        flash_on();
        // Mode 1 switches the light on and off for a second each and always reaches flash_off
        // before it checks running again. Mode 2 repeats the on command every half second and
        // leaves the light on when it stops.
        if (mode == 1) {
            sleep_while(*running, 1000);
            flash_off();
            sleep_while(*running, 1000);
        } else {
            sleep_while(*running, 500);
        }
    }
    LOGD("%s: flash thread end...\n", __func__);
}

// Ties the flash thread to a scope: it starts on construction, and the destructor stops and joins
// it. The order of the members matters, since running must be initialised before the thread that
// reads it starts.
struct flash_worker {
    std::atomic<bool> running{true};
    std::thread thread{flash_thread, &running};
    ~flash_worker() {
        running = false;
        thread.join();
    }
};

using frame_callback = void (*)(int, int, unsigned char*);
using camera_init_fn = int (*)(int, int, int, int, frame_callback);
using camera_call_fn = int (*)();

// Owns the loaded library. The three function pointers are valid only while the handle is open, so
// none of them may be called after this object is gone.
struct camera_lib {
    void* handle = nullptr;
    camera_init_fn init = nullptr;
    camera_call_fn deinit = nullptr;
    camera_call_fn close = nullptr;
    ~camera_lib() {
        if (handle != nullptr) dlclose(handle);
    }
};

// The preview's shared state: the callback runs on the library's thread.
struct preview_state {
    std::mutex mutex;
    int camera_id = 0;
    int bpp = 4;
    std::vector<unsigned char> rotated;  // screen width x screen height x bytes per pixel
};

// camera_test fills this in before the preview starts and empties the buffer afterwards, while
// camera_draw_cb uses it for each frame. An empty buffer also works as an off switch: any frame is
// then too large and gets dropped.
preview_state g_preview;

}  // namespace

// Copies an image into dst, turned by degree; any value other than 90, 180 or 270 gives a plain
// copy. The buffers must not overlap, and dst needs the same number of bytes as src. After 90 or
// 270 the result is height pixels wide and width pixels high.
void pic_rotate(const unsigned char* src, unsigned char* dst, int width, int height, int bpp,
                int degree) {
    if (src == nullptr || dst == nullptr) {
        LOGE_ERRNO("%s: pic rotate error, data is NULL[%d][%s][%d]\n", __func__);
        return;
    }
    LOGD("%s: RGBRotate %d degree\n", __func__, degree);
    // Gives the address of pixel (x, y) in an image w pixels wide. For the output of a quarter
    // turn w is the source's height.
    auto at = [&](const unsigned char* base, int x, int y, int w) {
        return base + (static_cast<size_t>(y) * w + x) * bpp;
    };
    // This is a counterclockwise turn. A source 3 wide and 2 high with rows ABC and DEF becomes
    // the rows CF, BE and AD.
    if (degree == 90) {
        // Output row i holds source column width - 1 - i, from the source's top row on.
        for (int i = 0; i < width; ++i)
            for (int j = 0; j < height; ++j)
                std::memcpy(const_cast<unsigned char*>(at(dst, j, i, height)),
                            at(src, width - 1 - i, j, width), static_cast<size_t>(bpp));
    } else if (degree == 270) {
        // The opposite, clockwise turn: source row y becomes output column height - 1 - y, so ABC
        // and DEF become DA, EB and FC.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                std::memcpy(const_cast<unsigned char*>(at(dst, height - 1 - y, x, height)),
                            at(src, x, y, width), static_cast<size_t>(bpp));
    } else if (degree == 180) {
        // A half turn is the pixel sequence read backwards: ABC and DEF become FED and CBA.
        size_t n = static_cast<size_t>(width) * height;
        for (size_t k = 0; k < n; ++k)
            std::memcpy(dst + k * bpp, src + (n - 1 - k) * bpp, static_cast<size_t>(bpp));
    } else {
        std::memcpy(dst, src, static_cast<size_t>(width) * height * bpp);
    }
}

// Swaps left and right in place, row by row. At a width of 5 it swaps pixels 0 and 4, then 1 and
// 3, and leaves the middle one alone.
void pic_mirror(unsigned char* data, int width, int height, int bpp) {
    if (data == nullptr) {
        LOGE_ERRNO("%s: pic mirror error, data is NULL[%d][%s][%d]\n", __func__);
        return;
    }
    // Holds one pixel during a swap, so bpp must not be above 8.
    unsigned char tmp[8];
    for (int y = 0; y < height; ++y) {
        unsigned char* row = data + static_cast<size_t>(y) * width * bpp;
        for (int x = 0; x < width / 2; ++x) {
            std::memcpy(tmp, row + x * bpp, static_cast<size_t>(bpp));
            std::memcpy(row + x * bpp, row + (width - 1 - x) * bpp, static_cast<size_t>(bpp));
            std::memcpy(row + (width - 1 - x) * bpp, tmp, static_cast<size_t>(bpp));
        }
    }
}

// Called by the camera library for each frame: turns the picture upright in the rotation buffer,
// copies it below the title and flips the screen. Frames with no size or no pixels are rejected
// before any shared state is touched.
void camera_draw_cb(int width, int height, unsigned char* pixels) {
    auto start = std::chrono::steady_clock::now();
    if (width < 1 || height < 1 || pixels == nullptr) {
        LOGE_ERRNO("%s: fram size error, size=(%d, %d)[%d][%s][%d]\n", __func__, width, height);
        return;
    }
    // Held until the frame is on the screen, so camera_test cannot change the camera or release
    // the buffer in the middle of a draw.
    std::lock_guard lock(g_preview.mutex);
    gr_surface* s = gr_get_draw_surface();
    int bpp = g_preview.bpp;
    // Pixels are copied as they are, without conversion, so the surface must use the pixel size
    // that was agreed at init.
    if (s == nullptr || s->pixel_bytes != bpp) return;
    // A frame that does not fit the rotation buffer is not drawn.
    if (static_cast<size_t>(width) * height * bpp > g_preview.rotated.size()) {
        LOGE("%s: frame of %dx%d larger than the screen, dropped\n", __func__, width, height);
        return;
    }
    int id = g_preview.camera_id;
    bool quarter = id == 0 || id == 1 || id == 2 || id == 3;
    // Cameras 1 and 3 are turned the opposite way from cameras 0 and 2.
    int degree = id == 1 || id == 3 ? 90 : 270;
    if (quarter) pic_rotate(pixels, g_preview.rotated.data(), width, height, bpp, degree);
    // A quarter turn swaps the sides: a 1200x720 frame is 720 wide and 1200 high from here on.
    int out_w = quarter ? height : width, out_h = quarter ? width : height;
    // Only camera 1 is mirrored, not camera 3. This comes after the rotation, so it takes the
    // swapped sizes and flips left and right as seen on the screen.
    if (id == 1) pic_mirror(g_preview.rotated.data(), out_w, out_h, bpp);
    int top = g_ui.title_height;
    // Clips the picture to the space under the title. If the title took up the whole surface, rows
    // would be zero or less and the loop would copy nothing.
    int rows = std::min(out_h, s->height - top);
    int row_bytes = std::min(out_w * bpp, s->row_bytes);
    // Clips each row to both the surface's stride and its visible width, so that a wide picture
    // cannot spill into the next row or past the end of the surface.
    row_bytes = std::min(row_bytes, s->width * bpp);
    // Copied row by row because the two sides step differently: the source advances by out_w *
    // bpp, the surface by row_bytes, which may include padding.
    for (int r = 0; r < rows; ++r) {
        std::memcpy(s->data + static_cast<size_t>(top + r) * s->row_bytes,
                    g_preview.rotated.data() + static_cast<size_t>(r) * out_w * bpp,
                    static_cast<size_t>(row_bytes));
    }
    // The previous setting is put back after the flip, so the override lasts for this frame only
    // and other screens keep their own mode.
    bool single = gr_get_single_buffer();
    gr_set_single_buffer(true);
    gr_flip();
    gr_set_single_buffer(single);
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    __android_log_print(ANDROID_LOG_INFO, FACTORY_LOG_TAG, "camera_draw_cb use %3.1f ms",
                        took.count());
}

namespace {

void show_red_for_a_second(const char* text) {
    ui_set_color(CL_RED);
    ui_show_text(3, 0, text);
    gr_flip();
    sleep_ms(1000);
}

// 0, 254 (an entry point missing) or 255 (the library missing).
int camera_test_init(camera_lib* lib) {
    gr_surface* s = gr_get_draw_surface();
    // The draw surface decides the pixel size, with 4 bytes as the fallback. The value is passed
    // to the library's init, sizes the rotation buffer and is compared again for each frame.
    g_preview.bpp = s != nullptr ? s->pixel_bytes : 4;
    char platform[PROPERTY_VALUE_MAX] = {};
    property_get("ro.board.platform", platform, "");
    char path[256];
    std::snprintf(path, sizeof path, "%scamera.%s.so", "/system/lib/hw/", platform);
    LOGD("%s: camera lib:%s\n", __func__, path);
    // RTLD_NOW makes a library with unresolved symbols fail here, where it can be reported,
    // instead of at some call during the preview.
    lib->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib->handle == nullptr) {
        LOGE_ERRNO("%s: %s, lib dlopen fail[%d][%s][%d]\n", __func__, path);
        return 255;
    }
    lib->init = reinterpret_cast<camera_init_fn>(dlsym(lib->handle, "eng_tst_camera_init"));
    lib->deinit = reinterpret_cast<camera_call_fn>(dlsym(lib->handle, "eng_tst_camera_deinit"));
    lib->close = reinterpret_cast<camera_call_fn>(dlsym(lib->handle, "eng_test_camera_close"));
    // All three pointers are checked before success is reported, so test_camera_start can call
    // them without testing for null.
    if (lib->init == nullptr) {
        LOGE_ERRNO("%s: not found eng_tst_camera_init in camera lib[%d][%s][%d]\n", __func__);
        return 254;
    }
    if (lib->deinit == nullptr) {
        LOGE_ERRNO("%s: not found eng_tst_camera_deinit in camera lib[%d][%s][%d]\n", __func__);
        return 254;
    }
    if (lib->close == nullptr) {
        LOGE_ERRNO("%s: not found eng_camera_close in camera lib[%d][%s][%d]\n", __func__);
        return 254;
    }
    return 0;
}

// Runs the preview until the operator gives a verdict. Each round calls init, waits for a button
// and calls deinit; close comes once, on the way out. The rotation buffer and camera id must be
// set beforehand, as frames may arrive once init is called.
int test_camera_start(camera_lib* lib, int id) {
    // Asks for the area below the title, which is also where camera_draw_cb puts the picture.
    int w = gr_screen_width(), h = gr_screen_height() - g_ui.title_height;
    LOGD("%s: camera id:%d, preview size:(%d,%d)\n", __func__, id, w, h);
    for (;;) {
        if (lib->init(id, w, h, g_preview.bpp, camera_draw_cb) != 0) {
            LOGE_ERRNO("%s: fail to call eng_test_camera_init[%d][%s][%d]\n", __func__);
            show_red_for_a_second("preview fail");
            // After a failed init only close is called; deinit belongs to a preview that has
            // started.
            lib->close();
            return RESULT_FAIL;
        }
        int result;
        {
            // The worker exists only for camera 0 with the flash case enabled. It is destroyed at
            // the end of this block, after deinit, so the flash thread has been joined before a
            // new round could start another.
            std::optional<flash_worker> flash;
            if (id == 0) {
                LOGD("%s: open flash success.\n", __func__);
                if (is_case_enabled(kFlashCase)) flash.emplace();
            }
            result = ui_handle_button("PASS", "capture", "FAIL");
            lib->deinit();
        }
        // The capture button does not end the test: after a second's pause the preview is started
        // again from init.
        if (result == RESULT_NEXT_PAGE) {
            LOGD("%s: switch to capture\n", __func__);
            sleep_ms(1000);
            continue;
        }
        lib->close();
        // Any answer other than pass or fail is stored as a failure.
        return result == RESULT_PASS || result == RESULT_FAIL ? result : RESULT_FAIL;
    }
}

int camera_test(int id, int case_id, const char* title, const char* what) {
    LOGD("%s: enter %s test, cameraID= %d\n", __func__, what, id);
    ui_clear_screen();
    ui_set_title(title);
    gr_flip();
    int result;
    {
        // The inner scope unloads the library before the results are saved. Every path out of it
        // sets result.
        camera_lib lib;
        int status = camera_test_init(&lib);
        if (status != 0) {
            show_red_for_a_second(status == 255 ? "camera lib load fail" : "symbol not found");
            LOGE_ERRNO("%s: camera test fail[%d][%s][%d]\n", __func__);
            result = RESULT_FAIL;
        } else {
            {
                std::lock_guard lock(g_preview.mutex);
                g_preview.camera_id = id;
                // Sized for a full screen at the current pixel size: 720x1280 at 4 bytes gives
                // 3,686,400 bytes. A frame and its rotated copy have equally many pixels, so one
                // size check covers both.
                g_preview.rotated.assign(
                    static_cast<size_t>(gr_screen_width()) * gr_screen_height() * g_preview.bpp, 0);
            }
            result = test_camera_start(&lib, id);
            if (result != RESULT_PASS) LOGE_ERRNO("%s: camera test fail[%d][%s][%d]\n", __func__);
            // Taking the lock waits for a frame that is still being drawn. Once the buffer is
            // empty, a late callback drops its frame instead of writing to freed memory.
            std::lock_guard lock(g_preview.mutex);
            g_preview.rotated.clear();
            g_preview.rotated.shrink_to_fit();
        }
    }
    save_case_result(case_id, result);
    // The flash has no verdict of its own here: the operator judges it together with camera 0, so
    // a failed preview also fails case 8 if that is enabled.
    if (id == 0 && is_case_enabled(kFlashCase)) save_case_result(kFlashCase, result);
    return result;
}

}  // namespace

// Each wrapper fixes a camera id and the case its result is saved under: 0 with 7, 1 with 6, 2
// with 50 and 3 with 49. The id also selects the rotation and mirroring in camera_draw_cb.
int test_bcamera_start() { return camera_test(0, 7, "> Test Back Camera", "back camera"); }
int test_fcamera_start() { return camera_test(1, 6, "> Test Front Camera", "front camera"); }
int test_acamera_start() {
    return camera_test(2, 50, "> Test Back Aux Camera", "rear auxiliary camera");
}
int test_facamera_start() {
    return camera_test(3, 49, "> Test Front Aux Camera", "front auxiliary camera");
}

int test_flashlight_start() {
    LOGD("%s: enter flashlight test\n", __func__);
    ui_clear_screen();
    ui_set_title("> Test FlashLight");
    gr_flip();
    int ret;
    {
        // Lives only while the buttons are shown; leaving the block joins the thread.
        flash_worker flash;
        ret = ui_handle_button("PASS", nullptr, "FAIL");
    }
    // Needed because mode 2 leaves the light on. It must follow the join, or the thread could
    // switch the light on again after this.
    flash_off();
    save_case_result(47, ret);
    sleep_ms(500);
    return ret;
}

namespace {

// Owns the fingerprint library, which is unloaded on every return from fingerprint_checks. The
// slots in fn follow the order of kFactoryNames.
struct factory_lib {
    void* handle = nullptr;
    int (*fn[8])() = {};
    ~factory_lib() {
        if (handle != nullptr) dlclose(handle);
    }
};

constexpr const char* kFactoryNames[8] = {"factory_init",   "factory_deinit", "spi_test",
                                          "interrupt_test", "reset_test",     "deadpixel_test",
                                          "bubble_test",    "finger_detect"};
// Indexes into kFactoryNames and fn, so the order must match. F_SPI to F_BUBBLE, 2 to 6, must also
// stay adjacent, because the check loop steps through them.
enum { F_INIT, F_DEINIT, F_SPI, F_INTERRUPT, F_RESET, F_DEADPIXEL, F_BUBBLE, F_DETECT };

void show_for_a_second(int colour, const char* text) {
    ui_clear_rows(2, 1);
    ui_set_color(colour);
    ui_show_text(2, 0, text);
    gr_flip();
    sleep_ms(1000);
}

// Checks the untouched sensor first, then asks for a finger. It returns RESULT_NONE if a prompt
// ends without Start or the library does not load, and RESULT_FAIL for a missing symbol, a sensor
// defect or a failed detection.
int fingerprint_checks() {
    ui_set_color(CL_WHITE);
    ui_show_text(2, 0, "Please Do Not Touch The Fingersor, Press \"Start\" to Init");
    int r = ui_handle_start_button("Start");
    ui_clear_rows(2, 1);
    if (r != RESULT_NEXT_PAGE) {
        show_for_a_second(CL_RED, "Test Fail!");
        return RESULT_NONE;
    }
    ui_set_color(CL_GREEN);
    ui_show_text(2, 0, "Fingersor Being Initialized, Please Do Not Touch The FingerSor!");
    gr_flip();
    factory_lib lib;
    lib.handle = dlopen("/system/lib/libfactorylib.so", RTLD_NOW | RTLD_LOCAL);
    if (lib.handle == nullptr) {
        LOGE_ERRNO("%s: fingersor lib dlopen failed! %s, %d IN\n[%d][%s][%d]\n", __func__,
                   dlerror(), __LINE__);
        return RESULT_NONE;
    }
    // All eight symbols are resolved before the first call, so the sensor is not initialised
    // unless factory_deinit is there to undo it.
    for (int i = 0; i < 8; ++i) {
        lib.fn[i] = reinterpret_cast<int (*)()>(dlsym(lib.handle, kFactoryNames[i]));
        if (lib.fn[i] == nullptr) {
            show_for_a_second(CL_RED, "Fingersor Lib Open Failed!");
            LOGE_ERRNO("%s: could not find symbol, %d IN\n[%d][%s][%d]\n", __func__, __LINE__);
            return RESULT_FAIL;
        }
    }
    lib.fn[F_INIT]();
    int values[5];
    // Runs all five checks even if an early one fails, so that the log line below shows the full
    // picture. With i = 3 the index is 5, deadpixel_test.
    for (int i = 0; i < 5; ++i) {
        LOGD("%s: %s\n", __func__, kFactoryNames[F_SPI + i]);
        values[i] = lib.fn[F_SPI + i]();
    }
    LOGD("%s: spi %d, interrupt %d, reset %d, deadpixel %d, bubble %d\n", __func__, values[0],
         values[1], values[2], values[3], values[4]);
    // Zero means a check passed. The first nonzero value ends the test, and the sensor is
    // deinitialised before the return.
    for (int v : values) {
        if (v == 0) continue;
        ui_clear_rows(2, 1);
        ui_set_color(CL_RED);
        ui_show_text(2, 0, "FingerSor Recognition Failed!");
        gr_flip();
        sleep_ms(1000);
        lib.fn[F_DEINIT]();
        LOGE_ERRNO("%s: sensor has defect! %d IN\n[%d][%s][%d]\n", __func__, __LINE__);
        return RESULT_FAIL;
    }
    ui_clear_rows(2, 1);
    ui_set_color(CL_GREEN);
    ui_show_text(2, 0, "Put Finger on Fingersor, Press \"Start\" to Start Recognition...");
    r = ui_handle_start_button("Start");
    ui_clear_rows(2, 1);
    int result = RESULT_NONE;
    if (r == RESULT_NEXT_PAGE) {
        ui_set_color(CL_GREEN);
        ui_show_text(2, 0, "Recognition Starting...");
        gr_flip();
        int value = lib.fn[F_DETECT]();
        LOGD("%s: finger detect value : %d , %d IN\n\n\n", __func__, value, __LINE__);
        sleep_ms(1000);
        result = value == 0 ? RESULT_PASS : RESULT_FAIL;
    }
    // Reached with or without a detection, so factory_init is also undone when the operator
    // declines the second prompt.
    lib.fn[F_DEINIT]();
    show_for_a_second(result == RESULT_PASS ? CL_GREEN : CL_RED,
                      result == RESULT_PASS ? "Test Pass!" : "Test Fail!");
    return result;
}

}  // namespace

int test_fingersor_start() {
    ui_clear_screen();
    ui_set_title("> Test Fingersor");
    int result = fingerprint_checks();
    // Saves whatever the checks returned, including RESULT_NONE for a run that was not completed.
    save_case_result(41, result);
    sleep_ms(500);
    return result;
}

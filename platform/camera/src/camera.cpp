// Host stand-in of the camera HAL library's factory-test entry points. The preview is a
// test pattern of the asked size turned on its side (the sensor's frames are landscape):
// the first half of each frame row red, the second half blue, delivered about every
// 50 ms on the library's own thread. The phone root drives and records it:
//   /data/misc/camera/calls       one line per call: "init ID W H BPP", "deinit", "close"
//   /data/misc/camera/init_result the value eng_tst_camera_init returns (default 0)
//   /data/misc/camera/frame_size  "WxH": frames of that size instead
//   /data/misc/camera/frames      the number of frames delivered so far
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using frame_callback = void (*)(int width, int height, unsigned char* pixels);

std::mutex g_mu;
std::thread g_thread;
std::atomic<bool> g_running{false};
unsigned g_frames = 0;

std::string read_text(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const char* path, const std::string& text, bool append) {
    ::mkdir("/data/misc/camera", 0777);
    std::ofstream out(path, append ? std::ios::app : std::ios::trunc);
    out << text;
}

void record(const std::string& line) { write_text("/data/misc/camera/calls", line + "\n", true); }

void preview(int w, int h, int bpp, frame_callback cb) {
    std::vector<unsigned char> frame(static_cast<size_t>(w) * h * bpp, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char* px = frame.data() + (static_cast<size_t>(y) * w + x) * bpp;
            if (bpp == 4) {
                px[0] = x < w / 2 ? 255 : 0;
                px[2] = x < w / 2 ? 0 : 255;
            }
        }
    }
    while (g_running) {
        cb(w, h, frame.data());
        {
            std::lock_guard lock(g_mu);
            write_text("/data/misc/camera/frames", std::to_string(++g_frames) + "\n", false);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int eng_tst_camera_init(int id, int width, int height,
                                                               int bpp, frame_callback cb) {
    record("init " + std::to_string(id) + " " + std::to_string(width) + " " +
           std::to_string(height) + " " + std::to_string(bpp));
    int result = std::atoi(read_text("/data/misc/camera/init_result").c_str());
    if (result != 0) return result;
    int fw = height, fh = width;  // landscape frames of the portrait preview
    unsigned a = 0, b = 0;
    if (std::sscanf(read_text("/data/misc/camera/frame_size").c_str(), "%ux%u", &a, &b) == 2) {
        fw = static_cast<int>(a);
        fh = static_cast<int>(b);
    }
    g_running = true;
    g_thread = std::thread(preview, fw, fh, bpp, cb);
    return 0;
}

__attribute__((visibility("default"))) int eng_tst_camera_deinit() {
    record("deinit");
    g_running = false;
    if (g_thread.joinable()) g_thread.join();
    return 0;
}

__attribute__((visibility("default"))) int eng_test_camera_close() {
    record("close");
    return 0;
}

}  // extern "C"

// The framebuffer driver's requests: screen information read and written (the buffer
// shown is the one at the written vertical offset) and blanking.
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "node_internal.hpp"

namespace devices {

namespace {

constexpr const char* kRecordDir = "/data/misc/display";

std::mutex g_mu;
// Filled at a node's first read or accepted write and kept in this process only, so another
// process starts again from the description. g_mu guards it.
std::map<std::string, fb_var_screeninfo> g_var;  // node -> its variable information

struct Fixed {
    unsigned xres = 0, yres = 0, bits = 32, line = 0;
};

Fixed read_fixed(const std::string& node) {
    Fixed f;
    for (const auto& words : read_description(node)) {
        if (words.size() < 2) continue;
        unsigned value = static_cast<unsigned>(std::strtoul(words[1].c_str(), nullptr, 10));
        if (words[0] == "xres") f.xres = value;
        if (words[0] == "yres") f.yres = value;
        if (words[0] == "bits") f.bits = value;
        if (words[0] == "line") f.line = value;
    }
    // Without a "line" value the rows have no padding: 1080 pixels of 32 bits make 4320 bytes.
    if (f.line == 0) f.line = f.xres * f.bits / 8;
    return f;
}

// The state before any write: the virtual height is a single screen, so a program must raise
// yres_virtual in its write before it can show a second buffer. The colour offsets put red in the
// lowest byte of a pixel.
fb_var_screeninfo initial_var(const Fixed& f) {
    fb_var_screeninfo v{};
    v.xres = v.xres_virtual = f.xres;
    v.yres = v.yres_virtual = f.yres;
    v.bits_per_pixel = f.bits;
    v.red = {0, 8, 0};
    v.green = {8, 8, 0};
    v.blue = {16, 8, 0};
    v.transp = {24, 8, 0};
    return v;
}

// Writes a temporary file and renames it over the record, so that a reader finds either the old
// text or the new one, never a half-written one. If opening or writing fails, the old record
// stays.
void record(const std::string& node, const char* what, const std::string& text) {
    ::mkdir("/data/misc", 0777);
    ::mkdir(kRecordDir, 0777);
    std::string name = node.substr(node.rfind('/') + 1);
    std::string path = std::string(kRecordDir) + "/" + name + "." + what;
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (ok) ::rename(tmp.c_str(), path.c_str());
}

}  // namespace

// Returns false only for a request it does not know, which the caller then offers to its next
// handler. A failed request returns true with -1 in *result.
bool framebuffer_ioctl(const std::string& node, int fd, unsigned long request, void* arg,
                       int* result) {
    *result = 0;
    switch (request) {
        case FBIOGET_FSCREENINFO: {
            struct stat st;
            if (::fstat(fd, &st) != 0) {
                *result = -1;
                return true;
            }
            Fixed f = read_fixed(node);
            fb_fix_screeninfo fi{};
            std::snprintf(fi.id, sizeof fi.id, "stand-in fb");
            // The memory size is the node file's own size: two screens of 1080 x 1920 with 4-byte
            // pixels give 16588800.
            fi.smem_len = static_cast<__u32>(st.st_size);
            fi.type = FB_TYPE_PACKED_PIXELS;
            fi.visual = FB_VISUAL_TRUECOLOR;
            fi.line_length = f.line;
            std::memcpy(arg, &fi, sizeof fi);
            return true;
        }
        case FBIOGET_VSCREENINFO: {
            std::lock_guard lock(g_mu);
            auto it = g_var.find(node);
            if (it == g_var.end()) it = g_var.emplace(node, initial_var(read_fixed(node))).first;
            std::memcpy(arg, &it->second, sizeof it->second);
            return true;
        }
        case FBIOPUT_VSCREENINFO: {
            fb_var_screeninfo v;
            std::memcpy(&v, arg, sizeof v);
            Fixed f = read_fixed(node);
            // The resolution is fixed by the description, and the shown screen must lie inside the
            // virtual height: with yres 1920, an offset of 1920 needs yres_virtual of at least
            // 3840. A refused write changes neither the stored state nor the record.
            if (v.xres != f.xres || v.yres != f.yres || v.yoffset + v.yres > v.yres_virtual) {
                errno = EINVAL;
                *result = -1;
                return true;
            }
            {
                std::lock_guard lock(g_mu);
                g_var[node] = v;
            }
            record(node, "yoffset", std::to_string(v.yoffset) + "\n");
            return true;
        }
        case FBIOBLANK: {
            // The blank level is passed as the argument's value, not through a pointer, so arg
            // must not be dereferenced. Every level but unblank is recorded as off.
            auto level = reinterpret_cast<uintptr_t>(arg);
            record(node, "power", level == FB_BLANK_UNBLANK ? "on\n" : "off\n");
            return true;
        }
        default:
            return false;
    }
}

}  // namespace devices

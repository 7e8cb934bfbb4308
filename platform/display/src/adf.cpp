// Host stand-in for the ADF display library: each display device is a file /dev/adfN that
// holds its mode; posted buffers are written out as the shown screen (raw pixels and PNG)
// under /data/misc/display so that tests and people can look at the display.
#include <adf/adf.h>
#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr const char* kDeviceDir = "/dev";
constexpr const char* kOutputDir = "/data/misc/display";

// The mode is read once, when the interface is opened, and later buffers and posts are checked
// against it. The posts are counted per descriptor.
struct Interface {
    uint32_t width = 0;
    uint32_t height = 0;
    unsigned posts = 0;
};

// Guards g_interfaces. The functions below hold it for the lookup and release it before any slow
// work on files or buffers.
std::mutex g_mu;
std::map<int, Interface> g_interfaces;  // interface descriptor -> state

std::string device_path(adf_id_t id) {
    return std::string(kDeviceDir) + "/adf" + std::to_string(id);
}

// Reads at offset 0 without moving the descriptor's position, so the mode can be read again later.
// "480x800" gives 480 and 800; a zero side or one above 8192 is refused, which keeps a
// 4-byte-per-pixel frame at 268435456 bytes or less. The outputs are set only on success.
bool read_mode(int fd, uint32_t* w, uint32_t* h) {
    char buf[64] = {};
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return false;
    unsigned a = 0, b = 0;
    if (std::sscanf(buf, "%ux%u", &a, &b) != 2 || a == 0 || b == 0 || a > 8192 || b > 8192)
        return false;
    *w = a;
    *h = b;
    return true;
}

// Fills a sibling file and renames it over the target, so a reader does not see a half-written
// one. Short writes go on from where they stopped and interrupted ones are retried; any other
// write error removes the sibling and leaves the old target in place.
bool write_atomic(const std::string& path, const void* data, size_t size) {
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
    return ::rename(tmp.c_str(), path.c_str()) == 0;
}

// Drops the fourth byte of each pixel and packs the rows. Source rows are pitch bytes apart and
// packed rows w * 3: with w 2 and pitch 16, row 1 is read from byte 16 and stored at byte 6.
bool write_png(const std::string& path, const uint8_t* pixels, uint32_t w, uint32_t h,
               uint32_t pitch) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* src = pixels + static_cast<size_t>(y) * pitch;
        uint8_t* dst = rgb.data() + static_cast<size_t>(y) * w * 3;
        for (uint32_t x = 0; x < w; ++x) {
            dst[3 * x] = src[4 * x];
            dst[3 * x + 1] = src[4 * x + 1];
            dst[3 * x + 2] = src[4 * x + 2];
        }
    }
    png_image image;
    // libpng's simplified interface needs the opaque pointer null and the version set before the
    // first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGB;
#ifdef PNG_IMAGE_FLAG_FAST
    image.flags |= PNG_IMAGE_FLAG_FAST;
#endif
    std::string tmp = path + ".tmp";
    if (png_image_write_to_file(&image, tmp.c_str(), 0, rgb.data(), static_cast<png_int_32>(w * 3),
                                nullptr) == 0) {
        png_image_free(&image);
        ::unlink(tmp.c_str());
        return false;
    }
    return ::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

extern "C" {

// The result pointer is null from the start, so an error or an empty list leaves the caller
// nothing to free.
ssize_t adf_devices(adf_id_t** ids) {
    *ids = nullptr;
    DIR* dir = ::opendir(kDeviceDir);
    if (dir == nullptr) return -errno;
    std::vector<adf_id_t> found;
    while (dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (std::strncmp(name, "adf", 3) != 0 || name[3] == '\0') continue;
        char* end = nullptr;
        unsigned long id = std::strtoul(name + 3, &end, 10);
        // The number must run to the end of the name: "adf0" is taken, "adf0.tmp" is not.
        if (*end != '\0') continue;
        found.push_back(static_cast<adf_id_t>(id));
    }
    ::closedir(dir);
    if (found.empty()) return 0;
    *ids = static_cast<adf_id_t*>(std::malloc(found.size() * sizeof(adf_id_t)));
    if (*ids == nullptr) return -ENOMEM;
    std::memcpy(*ids, found.data(), found.size() * sizeof(adf_id_t));
    return static_cast<ssize_t>(found.size());
}

// The device is filled in only on success, so after an error its fields are as the caller left
// them.
int adf_device_open(adf_id_t id, int flags, struct adf_device* dev) {
    int fd = ::open(device_path(id).c_str(), flags | O_CLOEXEC);
    if (fd < 0) return -errno;
    dev->id = id;
    dev->fd = fd;
    return 0;
}

void adf_device_close(struct adf_device* dev) {
    if (dev->fd >= 0) ::close(dev->fd);
    // Marks the device closed, so a second close does nothing.
    dev->fd = -1;
}

// Interface 0 and engine 0 are the only pair on offer. RGBX8888 may stand anywhere in the list; a
// list without it gives -EINVAL, because a post takes no other format. A device file without a
// valid mode gives -ENODEV.
int adf_find_simple_post_configuration(struct adf_device* dev, const uint32_t* formats,
                                       size_t n_formats, adf_id_t* interface,
                                       adf_id_t* overlay_engine) {
    uint32_t w, h;
    if (!read_mode(dev->fd, &w, &h)) return -ENODEV;
    for (size_t i = 0; i < n_formats; ++i) {
        if (formats[i] == ADF_FORMAT_RGBX8888) {
            *interface = 0;
            *overlay_engine = 0;
            return 0;
        }
    }
    return -EINVAL;
}

// There is nothing to attach here, so the answer is the one for a pair that is already attached.
int adf_device_attach(struct adf_device*, adf_id_t, adf_id_t) { return -EALREADY; }

// Opens the device file again, so the interface has a descriptor of its own that outlives
// adf_device_close. That descriptor is the key to the state used by the calls below.
int adf_interface_open(struct adf_device* dev, adf_id_t id, int flags) {
    if (id != 0) return -ENODEV;
    int fd = ::open(device_path(dev->id).c_str(), flags | O_CLOEXEC);
    if (fd < 0) return -errno;
    Interface intf;
    if (!read_mode(fd, &intf.width, &intf.height)) {
        ::close(fd);
        return -ENODEV;
    }
    std::lock_guard lock(g_mu);
    // The system reuses descriptor numbers, so this replaces an older entry under the same number
    // and its post count starts at 0.
    g_interfaces[fd] = intf;
    return fd;
}

int adf_get_interface_data(int fd, struct adf_interface_data* data) {
    std::lock_guard lock(g_mu);
    auto it = g_interfaces.find(fd);
    if (it == g_interfaces.end()) return -EBADF;
    // Fields not set below, the type and the power state, stay zero.
    std::memset(data, 0, sizeof *data);
    std::snprintf(data->name, sizeof data->name, "display%d", fd);
    data->current_mode.hdisplay = it->second.width;
    data->current_mode.vdisplay = it->second.height;
    return 0;
}

// The data holds no allocated memory, so clearing it is enough.
void adf_free_interface_data(struct adf_interface_data* data) {
    std::memset(data, 0, sizeof *data);
}

int adf_interface_blank(int fd, uint8_t mode) {
    {
        std::lock_guard lock(g_mu);
        if (g_interfaces.find(fd) == g_interfaces.end()) return -EBADF;
    }
    ::mkdir("/data/misc", 0777);
    ::mkdir(kOutputDir, 0777);
    // Every mode other than ADF_POWER_ON is written as off.
    const char* text = mode == ADF_POWER_ON ? "on\n" : "off\n";
    return write_atomic(std::string(kOutputDir) + "/power", text, std::strlen(text)) ? 0 : -EIO;
}

int adf_interface_simple_buffer_alloc(int fd, uint32_t w, uint32_t h, uint32_t format,
                                      uint32_t* offset, uint32_t* pitch) {
    {
        std::lock_guard lock(g_mu);
        auto it = g_interfaces.find(fd);
        if (it == g_interfaces.end()) return -EBADF;
        // Buffers must have exactly the size of the mode; nothing is scaled.
        if (w != it->second.width || h != it->second.height) return -EINVAL;
    }
    uint32_t bpp = format == ADF_FORMAT_RGBX8888 ? 4 : format == ADF_FORMAT_RGB565 ? 2 : 0;
    if (bpp == 0) return -EINVAL;
    // An anonymous memory file gives the caller a descriptor it can map and must close.
    int buf = ::memfd_create("adf-buffer", MFD_CLOEXEC);
    if (buf < 0) return -errno;
    // The new size reads as zeros. For 480 x 800 in RGBX8888 it is 1536000 bytes with a pitch of
    // 1920.
    if (::ftruncate(buf, static_cast<off_t>(w) * h * bpp) != 0) {
        // Saved first, because close may change errno.
        int err = errno;
        ::close(buf);
        return -err;
    }
    *offset = 0;
    *pitch = w * bpp;
    return buf;
}

// Checks the post against the mode, maps the buffer, writes the raw picture, the PNG and the count
// in that order, and returns a fence that the caller owns.
int adf_interface_simple_post(int fd, adf_id_t, uint32_t w, uint32_t h, uint32_t format, int buf_fd,
                              uint32_t offset, uint32_t pitch, int acquire_fence) {
    unsigned posts;
    {
        std::lock_guard lock(g_mu);
        auto it = g_interfaces.find(fd);
        if (it == g_interfaces.end()) return -EBADF;
        if (w != it->second.width || h != it->second.height || format != ADF_FORMAT_RGBX8888)
            return -EINVAL;
        // Counted under the lock, so two posts on one descriptor get different numbers. A post
        // that fails further down has still used its number.
        posts = ++it->second.posts;
    }
    if (acquire_fence >= 0) ::close(acquire_fence);
    size_t size = static_cast<size_t>(pitch) * h;
    // Mapped from the start of the file, since mmap accepts only page-aligned offsets; the
    // buffer's own offset is added to the pointer instead.
    void* map = ::mmap(nullptr, size + offset, PROT_READ, MAP_SHARED, buf_fd, 0);
    if (map == MAP_FAILED) return -errno;
    const uint8_t* pixels = static_cast<const uint8_t*>(map) + offset;
    ::mkdir("/data/misc", 0777);
    ::mkdir(kOutputDir, 0777);
    std::string dir = kOutputDir;
    // The raw file has no padding: rows are copied from pitch apart to w * 4 apart.
    std::vector<uint8_t> raw(static_cast<size_t>(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(raw.data() + static_cast<size_t>(y) * w * 4,
                    pixels + static_cast<size_t>(y) * pitch, w * 4);
    bool ok = write_atomic(dir + "/screen.raw", raw.data(), raw.size()) &&
              write_png(dir + "/screen.png", pixels, w, h, pitch);
    ::munmap(map, size + offset);
    if (!ok) return -EIO;
    // Written after both pictures, so whoever sees the new count finds that post's files already
    // in place.
    std::string count = std::to_string(posts) + "\n";
    if (!write_atomic(dir + "/posts", count.data(), count.size())) return -EIO;
    // An eventfd that starts at 1 is readable at once, so a wait on the release fence ends
    // immediately. The pixels are already copied out by now.
    int fence = ::eventfd(1, EFD_CLOEXEC);
    return fence >= 0 ? fence : -errno;
}

}  // extern "C"

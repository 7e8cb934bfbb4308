// Display backend over the Linux framebuffer "/dev/graphics/fb0" (fall-back to ADF).
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "gr/graphics.h"

namespace {

// Maps the framebuffer memory and shows frames in one of two ways, chosen by how much memory the
// driver reports. With room for two screens, drawing goes to one half while the other is shown,
// and a flip moves the visible offset. Otherwise drawing goes to ordinary memory and a flip copies
// it to the screen. State lives in a single static object, which fbdev_init fills and
// fbdev_release empties.
struct fbdev_pdata : gr_backend {
    int fd = -1;
    gr_surface gr_framebuffer[2] = {};
    bool double_buffered = false;
    std::vector<unsigned char> memory;
    gr_surface gr_draw_memory = {};
    gr_surface* gr_draw = nullptr;
    int displayed_buffer = 0;
    void* bits = nullptr;
    size_t bits_size = 0;
    fb_var_screeninfo vi = {};
};

fbdev_pdata g_fbdev;

// Shows page n by moving the vertical offset: with 1280 rows, page 1 starts at yoffset 1280.
// displayed_buffer then receives the page to draw on next, which is the other one, 1 - n, or n
// itself in single buffer mode. Without a second page nothing happens.
void set_displayed_framebuffer(fbdev_pdata* fb, int n) {
    if (n > 1 || !fb->double_buffered) return;
    fb->vi.yres_virtual = fb->gr_framebuffer[0].height * 2;
    fb->vi.yoffset = static_cast<__u32>(n * fb->gr_framebuffer[0].height);
    fb->vi.bits_per_pixel = static_cast<__u32>(fb->gr_framebuffer[0].pixel_bytes * 8);
    if (ioctl(fb->fd, FBIOPUT_VSCREENINFO, &fb->vi) < 0) std::perror("active fb swap failed");
    if (!gr_get_single_buffer())
        fb->displayed_buffer = 1 - n;
    else
        fb->displayed_buffer = n;
}

void fbdev_blank(gr_backend* backend, bool blank) {
    auto* fb = static_cast<fbdev_pdata*>(backend);
    if (ioctl(fb->fd, FBIOBLANK, blank ? FB_BLANK_POWERDOWN : FB_BLANK_UNBLANK) < 0)
        std::perror("ioctl(): blank");
}

// Can run at any stage of fbdev_init and more than once, because pointer and descriptor are reset
// after use. That matters in gr_setup, where exit follows an init that has already released
// everything.
void fbdev_release(fbdev_pdata* fb) {
    if (fb->bits != nullptr) munmap(fb->bits, fb->bits_size);
    fb->bits = nullptr;
    if (fb->fd >= 0) close(fb->fd);
    fb->fd = -1;
    fb->memory.clear();
    fb->memory.shrink_to_fit();
    fb->gr_draw = nullptr;
}

gr_surface* fbdev_init(gr_backend* backend) {
    auto* fb = static_cast<fbdev_pdata*>(backend);
    int fd = open("/dev/graphics/fb0", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::perror("cannot open fb0");
        return nullptr;
    }
    fb->fd = fd;
    fb_fix_screeninfo fi;
    if (ioctl(fd, FBIOGET_FSCREENINFO, &fi) < 0 || ioctl(fd, FBIOGET_VSCREENINFO, &fb->vi) < 0) {
        std::perror("failed to get fb0 info");
        fbdev_release(fb);
        return nullptr;
    }
    const fb_var_screeninfo& vi = fb->vi;
    std::printf(
        "fb0 reports (possibly inaccurate):\n"
        "  vi.bits_per_pixel = %d\n"
        "  vi.red.offset   = %3d   .length = %3d\n"
        "  vi.green.offset = %3d   .length = %3d\n"
        "  vi.blue.offset  = %3d   .length = %3d\n",
        vi.bits_per_pixel, vi.red.offset, vi.red.length, vi.green.offset, vi.green.length,
        vi.blue.offset, vi.blue.length);
    // Kept in a local until it is checked: MAP_FAILED is not null, so fbdev_release would try to
    // unmap it if it were stored in fb->bits.
    void* bits = mmap(nullptr, fi.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (bits == MAP_FAILED) {
        std::perror("failed to mmap framebuffer");
        fbdev_release(fb);
        return nullptr;
    }
    fb->bits = bits;
    fb->bits_size = fi.smem_len;
    std::memset(bits, 0, fi.smem_len);
    fb->gr_framebuffer[0] = {
        static_cast<int>(vi.xres), static_cast<int>(vi.yres), static_cast<int>(fi.line_length),
        static_cast<int>(vi.bits_per_pixel / 8), static_cast<unsigned char*>(bits)};
    // Row length comes from the driver and may be more than width times pixel size. For example,
    // 1280 rows of 2880 bytes make 3686400 bytes, so double buffering needs smem_len of at least
    // 7372800.
    size_t screen = static_cast<size_t>(vi.yres) * fi.line_length;
    if (fi.smem_len >= screen * 2) {
        fb->double_buffered = true;
        fb->gr_framebuffer[1] = fb->gr_framebuffer[0];
        fb->gr_framebuffer[1].data = static_cast<unsigned char*>(bits) + screen;
        fb->gr_draw = &fb->gr_framebuffer[1];
    } else {
        fb->double_buffered = false;
        fb->memory.assign(screen, 0);
        if (fb->memory.size() != screen) {
            std::printf("failed to allocate in-memory surface\n");
            fbdev_release(fb);
            return nullptr;
        }
        fb->gr_draw_memory = fb->gr_framebuffer[0];
        fb->gr_draw_memory.data = fb->memory.data();
        fb->gr_draw = &fb->gr_draw_memory;
    }
    std::memset(fb->gr_draw->data, 0,
                static_cast<size_t>(fb->gr_draw->height) * fb->gr_draw->row_bytes);
    // Shows page 0 while gr_draw already points to page 1, so the first drawing is not visible
    // before the first flip.
    set_displayed_framebuffer(fb, 0);
    std::printf("framebuffer: %d (%d x %d)\n", fd, fb->gr_draw->width, fb->gr_draw->height);
    fbdev_blank(backend, true);
    fbdev_blank(backend, false);
    return fb->gr_draw;
}

gr_surface* fbdev_flip(gr_backend* backend) {
    auto* fb = static_cast<fbdev_pdata*>(backend);
    if (fb->double_buffered) {
        // The page just drawn is found from the pointer. If it is page 1, that page is shown,
        // displayed_buffer becomes 0 and drawing goes on in page 0.
        int drawn = fb->gr_draw == &fb->gr_framebuffer[1] ? 1 : 0;
        set_displayed_framebuffer(fb, drawn);
        fb->gr_draw = &fb->gr_framebuffer[fb->displayed_buffer];
    } else {
        // The draw surface stays the same here, so gr_flip sees an unchanged pointer and skips its
        // own copy.
        std::memcpy(fb->gr_framebuffer[0].data, fb->gr_draw->data,
                    static_cast<size_t>(fb->gr_draw->height) * fb->gr_draw->row_bytes);
    }
    return fb->gr_draw;
}

void fbdev_exit(gr_backend* backend) { fbdev_release(static_cast<fbdev_pdata*>(backend)); }

}  // namespace

// Returns the same static object each time. Its exit releases the resources but leaves the object
// in place, unlike the ADF backend, which is allocated and deleted.
gr_backend* fbdev_backend_create() {
    g_fbdev.init = fbdev_init;
    g_fbdev.flip = fbdev_flip;
    g_fbdev.blank = fbdev_blank;
    g_fbdev.exit = fbdev_exit;
    return &g_fbdev;
}

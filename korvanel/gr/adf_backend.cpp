// Display backend over the platform's ADF display library.
#include <adf/adf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gr/graphics.h"
#include "log.h"

namespace {

// Shows frames through ADF: it finds a device with a simple post configuration, allocates up to
// two buffers on its interface and maps them for drawing. adf_backend_create fills in the function
// pointers, adf_init has to succeed before a flip, and exit frees the backend object itself. A
// flip posts the current buffer and hands back the surface to draw on next. Under 180 degree
// rotation the caller draws on a plain memory copy, which is turned into the mapped buffer at flip
// time.
struct adf_surface_pdata {
    gr_surface base;
    int fd;
    uint32_t offset;
    uint32_t pitch;
    std::vector<unsigned char> copy;  // draw surface when rotated by 180 degrees
    gr_surface copy_surface;
};

struct adf_pdata : gr_backend {
    int intf_fd;
    adf_id_t eng_id;
    uint32_t format;
    unsigned int n_surfaces;
    adf_surface_pdata surfaces[2];
    // Index of the surface the next flip will post. It stays below n_surfaces, which is 2, or 1
    // when the second allocation failed.
    unsigned int current_surface;
};

// Prints a message and logs it with the same wording.
#define ADF_REPORT(fmt, ...)                                      \
    do {                                                          \
        std::fprintf(stderr, fmt "\n", __VA_ARGS__);              \
        LOGE("%s: adf_ui_init " fmt "\n", __func__, __VA_ARGS__); \
    } while (0)

gr_surface* draw_surface_of(adf_surface_pdata* surf) {
    return gr_get_rotation() == GR_ROTATE_180 ? &surf->copy_surface : &surf->base;
}

// Also works on a partly built surface: data is null until the mapping has succeeded and fd is
// negative without a buffer, so only what was obtained is given back. The unmapped length must be
// the same pitch times height that was mapped.
void adf_surface_destroy(adf_surface_pdata* surf) {
    if (surf->base.data != nullptr) {
        munmap(surf->base.data, static_cast<size_t>(surf->pitch) * surf->base.height);
        surf->base.data = nullptr;
    }
    if (surf->fd >= 0) close(surf->fd);
    surf->fd = -1;
    surf->copy.clear();
    surf->copy.shrink_to_fit();
}

int adf_surface_init(adf_pdata* pdata, const adf_mode* mode, adf_surface_pdata* surf) {
    std::memset(&surf->base, 0, sizeof surf->base);
    surf->fd = adf_interface_simple_buffer_alloc(pdata->intf_fd, mode->hdisplay, mode->vdisplay,
                                                 pdata->format, &surf->offset, &surf->pitch);
    if (surf->fd < 0) return surf->fd;
    LOGD("%s: adf_ui_init surf->fd = %d, surf->offset = %d, surf->pitch = %d!\n", __func__,
         surf->fd, static_cast<int>(surf->offset), static_cast<int>(surf->pitch));
    surf->base.width = static_cast<int>(mode->hdisplay);
    surf->base.height = static_cast<int>(mode->vdisplay);
    surf->base.row_bytes = static_cast<int>(surf->pitch);
    surf->base.pixel_bytes = pdata->format == ADF_FORMAT_RGB565 ? 2 : 4;
    surf->copy.assign(static_cast<size_t>(surf->pitch) * mode->vdisplay, 0);
    // The copy takes over size, row length and pixel size from the mapped buffer and differs only
    // in its data pointer, so gr_rotate_180 can go from one to the other.
    surf->copy_surface = surf->base;
    surf->copy_surface.data = surf->copy.data();
    void* map = mmap(nullptr, static_cast<size_t>(surf->pitch) * surf->base.height,
                     PROT_WRITE | PROT_READ, MAP_SHARED, surf->fd, surf->offset);
    if (map == MAP_FAILED) {
        // errno is saved before the clean-up, because the calls in there may overwrite it.
        int err = -errno;
        adf_surface_destroy(surf);
        return err;
    }
    surf->base.data = static_cast<unsigned char*>(map);
    return 0;
}

int adf_interface_init(adf_pdata* pdata) {
    adf_interface_data intf_data;
    int err = adf_get_interface_data(pdata->intf_fd, &intf_data);
    if (err < 0) return err;
    int ret = 0;
    err = adf_surface_init(pdata, &intf_data.current_mode, &pdata->surfaces[0]);
    if (err < 0) {
        ADF_REPORT("allocating surface 0 failed: %s", std::strerror(-err));
        ret = err;
    } else {
        err = adf_surface_init(pdata, &intf_data.current_mode, &pdata->surfaces[1]);
        if (err < 0) {
            ADF_REPORT("allocating surface 1 failed: %s", std::strerror(-err));
            std::memset(&pdata->surfaces[1].base, 0, sizeof(gr_surface));
            // One surface is enough to run, so ret stays 0. The flip then computes (0 + 1) % 1 = 0
            // and keeps posting surface 0.
            pdata->n_surfaces = 1;
        } else {
            pdata->n_surfaces = 2;
        }
    }
    adf_free_interface_data(&intf_data);
    return ret;
}

int adf_device_init(adf_pdata* pdata, adf_device* dev) {
    adf_id_t intf_id;
    int err = adf_find_simple_post_configuration(dev, &pdata->format, 1, &intf_id, &pdata->eng_id);
    if (err < 0) return err;
    err = adf_device_attach(dev, pdata->eng_id, intf_id);
    // -EALREADY means that engine and interface are attached to each other already, which serves
    // as well as a fresh attachment.
    if (err < 0 && err != -EALREADY) return err;
    pdata->intf_fd = adf_interface_open(dev, intf_id, O_RDWR);
    if (pdata->intf_fd < 0) return pdata->intf_fd;
    err = adf_interface_init(pdata);
    if (err < 0) {
        close(pdata->intf_fd);
        pdata->intf_fd = -1;
    }
    return err;
}

void adf_blank(gr_backend* backend, bool blank) {
    auto* pdata = static_cast<adf_pdata*>(backend);
    adf_interface_blank(pdata->intf_fd, blank ? ADF_POWER_OFF : ADF_POWER_ON);
}

gr_surface* adf_init(gr_backend* backend) {
    auto* pdata = static_cast<adf_pdata*>(backend);
    // Four bytes per pixel, which gr_rotate_180 relies on. It is the only format offered when a
    // post configuration is searched for.
    pdata->format = ADF_FORMAT_RGBX8888;
    adf_id_t* dev_ids = nullptr;
    ssize_t n_dev_ids = adf_devices(&dev_ids);
    LOGD("%s: adf_ui_init n_dev_ids = %d\n", __func__, static_cast<int>(n_dev_ids));
    if (n_dev_ids == 0) return nullptr;
    if (n_dev_ids < 0) {
        ADF_REPORT("enumerating adf devices failed: %s",
                   std::strerror(static_cast<int>(-n_dev_ids)));
        return nullptr;
    }
    pdata->intf_fd = -1;
    // Ends at the first device that yields an interface with at least one surface. adf_device_init
    // leaves intf_fd negative when it fails, so the loop goes on to the next device.
    for (ssize_t i = 0; i < n_dev_ids && pdata->intf_fd < 0; ++i) {
        adf_device dev;
        int err = adf_device_open(dev_ids[i], O_RDWR, &dev);
        if (err < 0) {
            ADF_REPORT("opening adf device %u failed: %s", dev_ids[i], std::strerror(-err));
            continue;
        }
        err = adf_device_init(pdata, &dev);
        if (err < 0)
            ADF_REPORT("initializing adf device %u failed: %s", dev_ids[i], std::strerror(-err));
        // The device handle serves the set-up only; posting and blanking go through intf_fd, which
        // stays open.
        adf_device_close(&dev);
    }
    std::free(dev_ids);
    if (pdata->intf_fd < 0) return nullptr;
    adf_blank(backend, true);
    adf_blank(backend, false);
    pdata->current_surface = 0;
    return draw_surface_of(&pdata->surfaces[0]);
}

gr_surface* adf_backend_flip(gr_backend* backend) {
    auto* pdata = static_cast<adf_pdata*>(backend);
    adf_surface_pdata* surf = &pdata->surfaces[pdata->current_surface];
    // The turn has to come before the post, since the caller's drawing is only in the copy until
    // then.
    if (gr_get_rotation() == GR_ROTATE_180) gr_rotate_180(&surf->copy_surface, &surf->base);
    int fence = adf_interface_simple_post(pdata->intf_fd, pdata->eng_id,
                                          static_cast<uint32_t>(surf->base.width),
                                          static_cast<uint32_t>(surf->base.height), pdata->format,
                                          surf->fd, surf->offset, surf->pitch, -1);
    // Nothing waits on the returned fence. Left open, it would cost one more descriptor at every
    // flip.
    if (fence >= 0) close(fence);
    // With two surfaces the index goes 0, 1, 0, so drawing moves off the buffer just posted. In
    // single buffer mode it stays where it is.
    if (!gr_get_single_buffer())
        pdata->current_surface = (pdata->current_surface + 1) % pdata->n_surfaces;
    return draw_surface_of(&pdata->surfaces[pdata->current_surface]);
}

// Deletes the backend, so the pointer must not be used afterwards.
void adf_backend_exit(gr_backend* backend) {
    auto* pdata = static_cast<adf_pdata*>(backend);
    for (unsigned i = 0; i < pdata->n_surfaces; ++i) adf_surface_destroy(&pdata->surfaces[i]);
    if (pdata->intf_fd >= 0) close(pdata->intf_fd);
    delete pdata;
}

}  // namespace

gr_backend* adf_backend_create() {
    auto* pdata = new (std::nothrow) adf_pdata();
    if (pdata == nullptr) {
        std::printf("allocating adf backend failed\n");
        return nullptr;
    }
    // 0 is a valid descriptor, so -1 stands for "not open". gr_setup calls exit even after a
    // failed init, and exit closes only descriptors that are not negative.
    pdata->intf_fd = -1;
    pdata->surfaces[0].fd = -1;
    pdata->surfaces[1].fd = -1;
    pdata->init = adf_init;
    pdata->flip = adf_backend_flip;
    pdata->blank = adf_blank;
    pdata->exit = adf_backend_exit;
    return pdata;
}

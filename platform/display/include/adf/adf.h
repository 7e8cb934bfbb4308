// The platform's ADF display library as this phone provides it: display devices
// /dev/adfN, one interface and one overlay engine each, simple buffers and posts.
//
// The host stand-in keeps the frame last posted and writes it into the phone root:
// /data/misc/display/screen.raw (4 bytes per pixel, rows of width * 4 bytes),
// /data/misc/display/screen.png (the same picture for people), and
// /data/misc/display/posts (the number of posts so far, written last).
// A display device exists while the file /dev/adfN holds its mode, "WIDTHxHEIGHT".
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t adf_id_t;

#define ADF_FOURCC(a, b, c, d) \
    ((uint32_t)(a) | ((uint32_t)(b) << 8) | ((uint32_t)(c) << 16) | ((uint32_t)(d) << 24))
#define ADF_FORMAT_RGBX8888 ADF_FOURCC('R', 'X', '2', '4')
#define ADF_FORMAT_RGB565 ADF_FOURCC('R', 'G', '1', '6')

#define ADF_POWER_ON 0
#define ADF_POWER_OFF 4

struct adf_device {
    adf_id_t id;
    int fd;
};

struct adf_mode {
    uint32_t hdisplay;
    uint32_t vdisplay;
};

struct adf_interface_data {
    char name[32];
    uint32_t type;
    uint32_t dpms_state;
    struct adf_mode current_mode;
};

// Fills *ids with a malloc'ed array of the device ids; returns their count or -errno.
ssize_t adf_devices(adf_id_t** ids);
int adf_device_open(adf_id_t id, int flags, struct adf_device* dev);
void adf_device_close(struct adf_device* dev);
// Finds an interface and an overlay engine that take one of the formats.
int adf_find_simple_post_configuration(struct adf_device* dev, const uint32_t* formats,
                                       size_t n_formats, adf_id_t* interface,
                                       adf_id_t* overlay_engine);
// Returns 0, -EALREADY when already attached, or -errno.
int adf_device_attach(struct adf_device* dev, adf_id_t overlay_engine, adf_id_t interface);
// Returns the interface descriptor or -errno.
int adf_interface_open(struct adf_device* dev, adf_id_t id, int flags);
int adf_get_interface_data(int fd, struct adf_interface_data* data);
void adf_free_interface_data(struct adf_interface_data* data);
int adf_interface_blank(int fd, uint8_t mode);
// Returns the buffer descriptor (mappable) or -errno.
int adf_interface_simple_buffer_alloc(int fd, uint32_t w, uint32_t h, uint32_t format,
                                      uint32_t* offset, uint32_t* pitch);
// Shows the buffer; returns a release fence descriptor or -errno.
int adf_interface_simple_post(int fd, adf_id_t overlay_engine, uint32_t w, uint32_t h,
                              uint32_t format, int buf_fd, uint32_t offset, uint32_t pitch,
                              int acquire_fence);

#ifdef __cplusplus
}
#endif

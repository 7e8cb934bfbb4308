// The stand-in's own steps: node descriptions and the per-family request handlers.
#pragma once

#include <string>
#include <vector>

namespace devices {

// The description's lines split into words ("name" keeps the rest of its line whole).
std::vector<std::vector<std::string>> read_description(const std::string& node);
bool has_description(const std::string& node);

// Each answers a request on a described node: true when it handled it (`result` is the
// ioctl result, with errno set on -1).
bool framebuffer_ioctl(const std::string& node, int fd, unsigned long request, void* arg,
                       int* result);
bool evdev_ioctl(const std::string& node, int fd, unsigned long request, void* arg, int* result);
bool fm_ioctl(const std::string& node, unsigned long request, void* arg, int* result);
// A node described by "request" lines (any path under /dev).
bool requests_ioctl(const std::string& node, unsigned long request, void* arg, int* result);

// The NFC controller's node: whether `path` is one, an opener's descriptor, and its
// requests (false for a descriptor that is not an opener's).
bool is_nfc_node(const char* path);
int nfc_open(const char* path, int flags);
bool nfc_ioctl(int fd, unsigned long request, void* arg, int* result);

}  // namespace devices

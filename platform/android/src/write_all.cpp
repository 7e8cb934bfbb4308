/*
 * Writes a whole buffer to a descriptor, going on after short or interrupted writes; on failure
 * part may already be written.
 */
#include <unistd.h>

#include <cerrno>

#include "record.h"

bool platform_write_all(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

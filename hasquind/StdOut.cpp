#include "StdOut.h"

#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// A short write (a pipe that a reader empties slowly) goes on with the rest; an error
// (standard output closed) drops the print, as the stream would: false.
bool writeAll(iovec* next, size_t count) {
    while (count > 0) {
        ssize_t n = ::writev(STDOUT_FILENO, next, static_cast<int>(count));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        while (count > 0 && static_cast<size_t>(n) >= next->iov_len) {
            n -= static_cast<ssize_t>(next->iov_len);
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + n;
            next->iov_len -= static_cast<size_t>(n);
        }
    }
    return true;
}

}  // namespace

void printOut(std::initializer_list<std::string_view> pieces) {
    // Every print here has fewer pieces than this, and goes out in one write; a longer
    // one would go in several.
    constexpr size_t kBatch = 8;
    iovec iov[kBatch];
    size_t count = 0;
    for (const std::string_view piece : pieces) {
        if (piece.empty()) continue;
        iov[count++] = {const_cast<char*>(piece.data()), piece.size()};
        if (count == kBatch) {
            if (!writeAll(iov, count)) return;
            count = 0;
        }
    }
    writeAll(iov, count);
}

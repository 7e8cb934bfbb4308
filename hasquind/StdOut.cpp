#include "StdOut.h"

#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>

void printOut(std::initializer_list<std::string_view> pieces) {
    constexpr size_t kMaxPieces = 8;
    iovec iov[kMaxPieces];
    size_t count = 0;
    for (const std::string_view piece : pieces) {
        if (piece.empty()) continue;
        if (count == kMaxPieces) break;
        iov[count++] = {const_cast<char*>(piece.data()), piece.size()};
    }
    // A short write (a pipe that a reader empties slowly) goes on with the rest; an error
    // (standard output closed) drops the print, as the stream would.
    iovec* next = iov;
    while (count > 0) {
        ssize_t n = ::writev(STDOUT_FILENO, next, static_cast<int>(count));
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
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
}

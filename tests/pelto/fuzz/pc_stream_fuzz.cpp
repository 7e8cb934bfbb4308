// The PC's byte stream on the diagnostic channel: gathering frames in arbitrary pieces,
// unescaping and eng_diag with its handlers. Reboot and power off reach the platform's
// recording stand-in; the test-configuration command (which ends the process) and deep
// sleep (a thread that waits a minute) are mapped but not run.
#include <fcntl.h>

#include <cstring>
#include <vector>

#include "diag/eng_diag.h"
#include "diag/eng_diag_codes.h"
#include "diag/eng_diag_frame.h"
#include "diag/eng_pc_channel.h"

// What goes to the PC is written to a sink.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    eng_set_diag_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte sets the size of the pieces the stream arrives in.
    const int piece = data[0] % 64 + 1;
    ++data;
    --size;
    diag_gather g;
    std::vector<uint8_t> copy, mapped;
    while (size > 0) {
        int n = static_cast<int>(std::min<size_t>(size, static_cast<size_t>(piece)));
        const uint8_t* p = data;
        data += n;
        size -= static_cast<size_t>(n);
        while (n > 0) {
            int consumed = n;
            if (get_user_diag_buf(&g, p, n, &consumed)) {
                const int len = static_cast<int>(g.len);
                copy.assign(g.buf.begin(), g.buf.begin() + len);
                copy.push_back(0);  // handlers that take the frame as text find its end
                g.len = 0;
                mapped = copy;
                int mapped_len = len;
                const int cmd = eng_diag_parse(mapped.data(), &mapped_len);
                if (cmd != CMD_TEST_CONFIG && cmd != CMD_DEEP_SLEEP) eng_diag(copy.data(), len);
            } else if (g.len >= DIAG_GATHER_MAX) {
                g.len = 0;
            }
            p += consumed;
            n -= consumed;
        }
    }
    return 0;
}

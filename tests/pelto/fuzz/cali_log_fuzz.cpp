// The modem's calibration log stream: split into frames, the modem's own log types dropped,
// the rest sent on.
#include <fcntl.h>

#include "diag/eng_cali_log.h"
#include "diag/eng_pc_channel.h"

// What goes to the PC is written to a sink.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    eng_set_diag_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cali_log log;
    log.fd.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    // Two calls: a frame may be cut between two reads of the stream.
    const size_t half = size / 2;
    eng_filter_calibration_log_diag(&log, data, half);
    eng_filter_calibration_log_diag(&log, data + half, size - half);
    return 0;
}

// The calibration log: the modem's stream kept in a file under the external storage while
// calibrating, and its frames sent to the PC, all but the modem's own log types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "eng_util.h"

constexpr size_t CALI_FRAME_BUF = 512 * 1024;

struct cali_log {
    unique_fd fd;
    std::vector<uint8_t> frame = std::vector<uint8_t>(CALI_FRAME_BUF);
    size_t frame_len = 0;
};

// Makes "<storage>/armlog" and opens a new log file named after the time in it.
int create_log_dir(cali_log* log);
// Splits the calibration log stream into frames and sends them to the PC.
void eng_filter_calibration_log_diag(cali_log* log, const uint8_t* data, size_t len);

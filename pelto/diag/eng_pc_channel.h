// The PC diagnostic channel and the PC write rule. The channel's descriptor is written by
// the modem-to-PC thread (the modem's stream) and by the dispatcher (answers); each
// write reaches the PC whole, and an answer waits, for a short while, until the modem's
// stream is between two frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag/eng_diag_frame.h"
#include "eng_util.h"

struct eng_dev_info;

// The device record whose connect type and calibration flag the write rule follows
// (the process's record until the modem-to-PC thread sets its own).
void eng_pc_set_dev(eng_dev_info* dev);

// Hands the PC diagnostic descriptor to the channel, which owns it from then on (and
// closes the one it had).
void eng_set_diag_fd(int fd);

// Sets the speed of the PC diagnostic line (a UART link): 0, or -1.
int eng_pc_set_speed(int speed);

// The PC write rule shared by the diagnostic writer and the log writers. `fd` is the
// writer's descriptor, reopened from `path` after hard errors. Returns the bytes written,
// 0 when it gave up.
int eng_pc_write_rule(unique_fd* fd, const char* path, const uint8_t* data, int length, bool diag);
// The split of the PC write rule: how many bytes the first write carries.
int eng_pc_first_write_len(int length, int connect_type, int cali, bool autotest);

// The modem's diagnostic stream to the PC: keeps the frame state for the answers.
int eng_pc_relay_modem_stream(const uint8_t* data, int length);

// Writes everything to the PC diagnostic channel (or gives up): the bytes written, 0 when
// it gave up. Each call's bytes reach the PC together, never interleaved with another's.
int eng_diag_write2pc(const uint8_t* data, int length);
// Frames and writes one plain message (header and data) to the PC diagnostic channel.
int eng_diag_send_msg(const uint8_t* msg, int length);
// Builds the message of `head` (its `len` becomes header plus data) and `n` data bytes,
// then frames and writes it as eng_diag_send_msg does.
int eng_diag_send_head(diag_msg_head head, const void* data, size_t n);

void report_nmea_log(const char* text, int n);

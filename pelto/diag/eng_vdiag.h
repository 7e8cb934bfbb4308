// The diagnostic relay between the PC serial channels and the modem: the PC-to-modem
// and modem-to-PC threads, the log relays and the PC write rule.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "diag/eng_diag_frame.h"

struct eng_dev_info;

// 0 normal; 1 a modem-bound frame larger than the gather limit is being forwarded raw.
extern std::atomic<int> g_diag_status;
// Set while the autotest service runs (the diagnostic writer then splits 64-byte multiples).
extern std::atomic<int> g_autotest_running;
// Set when the PC has asserted the modem (type 0x05 subtype 4): every byte is logged.
extern std::atomic<int> g_modem_assert_debug;

int eng_open_serial(const char* path, int flags);
int set_raw_data_speed(int fd, int speed);
int restart_gser(int* fd, const char* path);

// The PC diagnostic descriptor shared for answers.
int eng_get_diag_fd();
// Publishes the PC diagnostic descriptor that answers and the modem's stream share.
void eng_set_diag_fd(int fd);
// Writes everything to the PC diagnostic channel (or gives up): the bytes written, 0 when
// it gave up. Each call's bytes reach the PC together, never interleaved with another's.
int eng_diag_write2pc(const uint8_t* data, int length, int fd);
// Frames and writes one plain message (header and data) to the PC diagnostic channel.
int eng_diag_send_msg(const uint8_t* msg, int length);
// Builds the message of `head` (its `len` becomes header plus data) and `n` data bytes,
// then frames and writes it as eng_diag_send_msg does.
int eng_diag_send_head(diag_msg_head head, const void* data, size_t n);

// The split of the PC write rule: how many bytes the first write carries.
int eng_pc_first_write_len(int length, int connect_type, int cali, bool autotest);

void eng_dump_count(const uint8_t* data, size_t length);
void report_nmea_log(const char* text, int n);

void* eng_vdiag_wthread(void* arg);
void* eng_vdiag_rthread(void* arg);
void* eng_vlog_thread(void* arg);
void* eng_agdsp_log_thread(void* arg);

// AG-DSP record header of `n` payload bytes from `channel` (0 log, 1 PCM, 2 memory).
constexpr size_t AGDSP_HEAD_LEN = 20;
void eng_agdsp_head(uint8_t* out, size_t n, uint32_t counter, int channel);

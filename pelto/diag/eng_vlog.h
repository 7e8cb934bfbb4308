// The log relays: the modem's log channel to the PC log channel, and the AG-DSP's three
// channels to the PC log channel as records.
#pragma once

#include <cstddef>
#include <cstdint>

void* eng_vlog_thread(void* arg);
void* eng_agdsp_log_thread(void* arg);

// AG-DSP record header of `n` payload bytes from `channel` (0 log, 1 PCM, 2 memory).
constexpr size_t AGDSP_HEAD_LEN = 20;
void eng_agdsp_head(uint8_t* out, size_t n, uint32_t counter, int channel);

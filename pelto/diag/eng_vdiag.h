// The diagnostic relay between the PC serial channels and the modem: the PC-to-modem and
// modem-to-PC threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// 0 normal; 1 a modem-bound frame larger than the gather limit is being forwarded raw.
extern std::atomic<int> g_diag_status;
// Set while the autotest service runs (the diagnostic writer then splits 64-byte multiples).
extern std::atomic<int> g_autotest_running;
// Set when the PC has asserted the modem (type 0x05 subtype 4): every byte is logged.
extern std::atomic<int> g_modem_assert_debug;

// Counts the bytes of a memory dump the modem sends, and logs the total at its end.
void eng_dump_count(const uint8_t* data, size_t length);

void* eng_vdiag_wthread(void* arg);
void* eng_vdiag_rthread(void* arg);

// The modem time-sync thread: modem reset notices from the modem control daemon and the
// modem's time pairs from the time notifier, turned into time stamps for the PC.
#pragma once

#include <cstdint>

#include "diag/eng_diag.h"

// The phone's time for a modem time pair: seconds (with the local time-zone offset added),
// microseconds and the modem counter (ms) now.
struct eng_ap_time {
    uint32_t seconds;
    uint32_t microseconds;
    uint32_t counter;
};
// `uptime_now` is the system uptime in seconds.
eng_ap_time current_ap_time_stamp_handle(const eng_time_sync& pair, long uptime_now);
// The same at the current system uptime, logged.
eng_ap_time current_ap_time_stamp_handle(const eng_time_sync& pair);

void* eng_timesync_thread(void* arg);

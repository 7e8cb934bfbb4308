// Dispatch of the frames that the PC-to-modem thread gathers: the code table, the
// answers and the inline control commands.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

// Maps a plain message (header and data, `length` bytes as received) to a command code;
// -1 means not for the phone. May set the also-to-the-modem flag.
int eng_diag_map(const uint8_t* msg, int length);
// Decodes the frame (0x7E, escaped message, 0x7E) in place, updates `*length` and maps it.
int eng_diag_parse(uint8_t* frame, int* length);
// Handles one gathered frame (a copy: it is decoded in place). Returns 1 when the phone
// consumed it, 0 when the modem must get it as well.
int eng_diag(uint8_t* frame, int length);

// The three frames that answer AT text carried in frames: the empty 0xD5 frame, the text
// in a 0x9C frame and the fixed OK frame.
void eng_diag_at_answer(const char* text, int n);

// Makes the modem get this message (framed here) in place of the frame as gathered, when
// the current frame goes to the modem at all.
void eng_diag_forward_as(const uint8_t* msg, int length);
// The frame that replaces the gathered one for the modem; empty when there is none.
const std::vector<uint8_t>& eng_diag_forward_frame();

// Starts the deep-sleep thread: once the USB cable is out (within 60 s) the phone goes to
// sleep. False when the thread cannot start.
bool eng_start_fastsleep();
// Reboots into recovery once the current frame is answered.
void eng_diag_reboot_to_recovery();

// The also-to-the-modem flag of the current frame.
extern int send_to_cp;
// Set by a handler that has written its answer itself.
extern int eng_diag_own_answer;

// The last modem time pair (filled by the time-sync thread).
struct eng_time_sync {
    uint32_t sys_cnt;
    uint32_t uptime;
};
extern std::mutex g_time_sync_lock;
extern eng_time_sync g_time_sync;

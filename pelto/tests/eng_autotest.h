// The autotest bridge: a local socket server that the phone's autotest client connects to;
// autotest frames from the PC are passed to it and its answers go back to the PC.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag/eng_diag_answer.h"

// Starts the server (once) and the autotest service: 0 once the service runs, -1 when the
// server cannot be made, -2 when the service does not start.
int eng_autotestStart();
// 1 with a client, -1 without.
int eng_autotestIsConnect();
// Sends the message to the client and reads its answer (a u32 little-endian length and that
// many bytes) into `answer`: the answer's length, or -1 (no client), -2 (the write failed),
// -3 (no length came), -4 (the answer did not come whole or does not fit `capacity`).
int eng_autotestDoTest(const uint8_t* msg, size_t n, uint8_t* answer, size_t capacity);

// Code 25: an autotest frame from the PC.
void eng_diag_attest(const diag_req& r);

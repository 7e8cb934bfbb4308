// What a command handler sees of its request and the answer forms it writes back to the
// PC (the request's header with the answer's length).
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag/eng_diag_frame.h"

// The request as seen by a handler: its message (header and data) as received.
struct diag_req {
    const uint8_t* msg;
    int len;
    diag_msg_head head;
    const uint8_t* data() const { return msg + DIAG_HEAD_LEN; }
    int data_len() const { return len - static_cast<int>(DIAG_HEAD_LEN); }
};

// The answer buffer (8192 bytes) of the dispatcher, free for a handler to build in.
constexpr int DIAG_ANSWER_CAP = 8192;

// A text answer with the request's header and `subtype`.
void eng_diag_text_answer(const diag_req& r, uint8_t subtype, const char* text, int n);
// A built answer: the request's header with `len` 8 + n and the given data.
void eng_diag_data_answer(const diag_req& r, const uint8_t* data, size_t n);
// The same with another subtype.
void eng_diag_data_answer_sub(const diag_req& r, uint8_t subtype, const uint8_t* data, size_t n);
// The 0x62 answer form {u16 status, u16 length, value}.
void eng_diag_status_answer(const diag_req& r, uint16_t status, const uint8_t* value, size_t n);

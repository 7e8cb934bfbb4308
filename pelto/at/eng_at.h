// The built-in AT command table, its lookup rule, the AT parameter scanner and the answer
// helpers of the AT commands carried in diagnostic frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A handler gets the request text and fills the answer text; it returns its result.
using eng_linuxcmd_func = int (*)(const char* request, std::string* answer);

struct eng_linuxcmd_entry {
    int id;    // carried, not used for dispatch (the row number is)
    int kind;  // 1: handled on the phone only, 2: on the phone and passed to the modem too
    const char* prefix;
    eng_linuxcmd_func handler;
};

constexpr int ENG_LINUXCMD_ROWS = 37;
constexpr int AT_KIND_PHONE = 1;
constexpr int AT_KIND_PHONE_AND_MODEM = 2;

// The row of the first entry whose prefix occurs in `text` (any letter case), or -1.
int eng_at2linux(const char* text);
// The row's kind; 0 for a row past the table.
int eng_at2linux_kind(int row);
// Runs the row's handler; -1 for a row past the table.
int eng_linuxcmd_hdlr(int row, const char* request, std::string* answer);

// The row of the current type 0x68 frame (set by the code table).
extern int s_cmd_index;

// Writes an answer frame of its own (type 0x9C, at most 120 bytes of text) to the PC
// diagnostic channel: 0, or -1.
int send_rsp2pc(const char* text, int n);

// The AT parameter scanner: a cursor into the text.
int eng_at_tok_start(const char** cursor);
// The next field (a quoted field without its quotes); -1 at the end of the text.
int eng_at_tok_next(const char** cursor, std::string* field);
int eng_at_tok_nextint(const char** cursor, int* value);
int eng_at_tok_nextstr(const char** cursor, std::string* value);
// Pairs of hexadecimal digits into at most `n` bytes, up to the first other character;
// the number of bytes.
int eng_ascii2hex(const char* text, uint8_t* out, size_t n);

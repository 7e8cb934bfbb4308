// A plug-in library as a maker would write one: a diagnostic command of type 0x5D, an
// AT command answered at once, an AT command answered in two steps, an AT-only entry, and a
// 0x62 command that the modem gets too.
#include <cstdio>
#include <cstring>

#include "diag/eng_modules.h"

namespace {

// Puts an AT answer with its terminating NUL (pelto's answer buffer holds far more).
void put_answer(char* answer, const char* text) {
    std::memcpy(answer, text, std::strlen(text) + 1);
}

// Answers 0x7E, the request's header with subtype 0 and "plugin:" + the data, 0x7E.
int diag_5d(char* frame, int length, char* answer, int capacity) {
    const int data_len = length - 10;  // 0x7E, header, data, 0x7E
    const int msg_len = 8 + 7 + data_len;
    if (data_len < 0 || msg_len + 2 > capacity) return 0;
    answer[0] = 0x7E;
    std::memcpy(answer + 1, frame + 1, 8);
    answer[1 + 4] = static_cast<char>(msg_len & 0xFF);
    answer[1 + 5] = static_cast<char>(msg_len >> 8);
    answer[1 + 7] = 0;
    std::memcpy(answer + 9, "plugin:", 7);
    std::memcpy(answer + 16, frame + 9, static_cast<size_t>(data_len));
    answer[16 + data_len] = 0x7E;
    return msg_len + 2;
}

int diag_62(char* frame, int, char* answer, int) {
    answer[0] = 0x7E;
    std::memcpy(answer + 1, frame + 1, 8);
    answer[5] = 12;
    answer[6] = 0;
    std::memcpy(answer + 9, "\x77\x00\x01\x00", 4);
    answer[13] = 0x7E;
    return 14;
}

int at_plugtest(char*, char* answer) {
    put_answer(answer, "+PLUGTEST: ok\r\n");
    return 0;
}

int s_step = 0;
// First answer asks for more; the continuation frame (no "AT" in it) gets the second.
int at_plugstep(char* frame, char* answer) {
    if (std::strstr(frame + 9, "AT+PLUGSTEP") != nullptr) {
        s_step = 1;
        put_answer(answer, "+PLUGSTEP: send data\r\nPENDING\r\n");
    } else {
        std::snprintf(answer, 64, "+PLUGSTEP: got %s", frame + 9);
        char* end = std::strchr(answer, '\x7E');
        if (end) *end = '\0';
        s_step = 2;
    }
    return 0;
}

int at_fail(char*, char* answer) {
    put_answer(answer, "+PLUGFAIL: error\r\nPENDING\r\n");
    return 0;
}

}  // namespace

extern "C" void register_this_module(struct eng_module_entry* e) {
    e->type = 0x5D;
    e->subtype = 0x01;
    e->data_cmd = 0x12345678;
    e->eng_diag_func = diag_5d;
}

extern "C" void register_this_module_ext(struct eng_module_entry* e, int* count) {
    std::strcpy(e[0].at_cmd, "AT+PLUGTEST");
    e[0].eng_linuxcmd_func = at_plugtest;
    std::strcpy(e[1].at_cmd, "AT+PLUGSTEP");
    e[1].eng_linuxcmd_func = at_plugstep;
    std::strcpy(e[2].at_cmd, "AT+PLUGFAIL");
    e[2].eng_linuxcmd_func = at_fail;
    e[3].type = 0x62;
    e[3].subtype = 0x00;
    e[3].data_cmd = 0x77;
    e[3].also_to_modem = 1;
    e[3].eng_diag_func = diag_62;
    *count = 4;
}

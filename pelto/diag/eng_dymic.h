// The plug-in registry: loading the libraries and offering frames and AT lines to them.
#pragma once

#include <cstddef>

#include "diag/eng_modules.h"

constexpr const char* ENG_MODULES_DIR = "/system/lib/pelto";
constexpr const char* ENG_MODULES_VENDOR_DIR = "/vendor/lib/npidevice";

// Loads the plug-ins of both directories once (the first user loads them).
void eng_modules_once();
int eng_modules_load();
size_t eng_modules_count();

// A decoded frame (0x7E at byte 0): 0 not handled, 1 handled, 2 handled and forwarded too.
int eng_diag_dymic_hdlr(unsigned char* frame, int length, char* answer, int capacity);
// The AT handler of the entry whose AT command text is `at` (in any letter case), or null.
using eng_at_func = int (*)(char* request, char* answer);
eng_at_func eng_modules_at_handler(const char* at);

// A line of the serial AT bridge: 1 when a plug-in answered it through `send`.
int eng_at_dymic_hdlr(char* line, int length, char* answer, int capacity,
                      int (*send)(char* data, int length));

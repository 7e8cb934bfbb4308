// The Bluetooth radio test library of the connectivity chip's maker (libpawsey), as pelto
// calls it.
//
// This stand-in appends "MODULE REQUEST" (module 0 Bluetooth, 3 Bluetooth LE) to
// /data/misc/pawsey/calls.log and answers with the content of /data/misc/pawsey/answer
// (without its final line end; "+QXBTTEST:OK" when the file is missing).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The size of the answer area the caller hands in.
#define BT_EUT_ANSWER_MAX 1024

// Runs one radio test sub-command of `request` (the whole AT text) and writes the answer
// text into `answer` (BT_EUT_ANSWER_MAX bytes): 0, or -1 for a sub-command it refuses.
int bt_eut_parse(int module, const char* request, char* answer);

#ifdef __cplusplus
}
#endif

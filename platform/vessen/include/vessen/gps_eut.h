// The GPS test library (libvessen): its radio test entry, as pelto calls it.
//
// This stand-in appends each request to /data/misc/vessen/calls.log and answers with the
// content of /data/misc/vessen/answer (without its final line end; "+QXGPSTEST:OK" when
// the file is missing).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The size of the answer area the caller hands in.
#define GPS_EUT_ANSWER_MAX 1024

// Runs one radio test sub-command of `request` (the whole AT text) and writes the answer
// text into `answer` (GPS_EUT_ANSWER_MAX bytes): 0, or -1 for a sub-command it refuses.
int gps_eut_parse(const char* request, char* answer);

#ifdef __cplusplus
}
#endif

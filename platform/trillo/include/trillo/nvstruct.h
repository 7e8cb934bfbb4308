// The NV structure converter of the phone's maker (libtrillo), as pelto calls it: an audio
// parameter file to the binary structure and back.
//
// In this stand-in the file holds the structure's bytes as hexadecimal text (white space
// ignored; a shorter file leaves the rest of the structure zero). Each call is appended to
// /data/misc/trillo/calls.log ("stringfile2nvstruct PATH SIZE").
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 0 on success, -1 when the file cannot be read or does not hold the text.
int stringfile2nvstruct(const char* path, void* buf, unsigned int size);
// 0 on success, -1 when the file cannot be written.
int nvstruct2stringfile(const char* path, const void* buf, unsigned int size);

#ifdef __cplusplus
}
#endif

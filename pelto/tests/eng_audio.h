// Audio calibration carried as AT text in type 0x68 frames (code 3): the audio parameter
// area, its stored image in the audio parameter file and the media server's tuning FIFOs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "diag/eng_diag_answer.h"

// Flags of a media-server notification.
constexpr uint32_t AUDIO_NOTIFY_RECORD = 0x1;     // the mode's record goes along
constexpr uint32_t AUDIO_NOTIFY_FLASH = 0x10;     // the stored parameters changed
constexpr uint32_t AUDIO_NOTIFY_CHANGED = 0x100;  // volume or enhancement data changed
constexpr uint32_t AUDIO_NOTIFY_INFO = 0x1000;    // the media server answers its tuning data
constexpr uint32_t AUDIO_NOTIFY_LOOP = 0x10000;   // loop enable and route go along

// Allocates the audio parameter area (3360 bytes for each mode the audio library has) and
// loads the parameters once; false when the area cannot be had.
bool eng_audio_init();
// Whether the AT text of a type 0x68 frame (without its terminator) is audio calibration;
// keeps what it found for eng_diag_audio.
bool is_audio_at_cmd_need_to_handle(const char* text, size_t n);
// Code 3: carries out the recognised text and answers it in a type 0x9C frame.
void eng_diag_audio(const diag_req& r);
// Notifies the media server through its FIFO. With AUDIO_NOTIFY_INFO, `info` gets the
// size of its answer as decimal text in 4 bytes and then the answer. Returns the last
// count written or read, negative on error.
int eng_notify_mediaserver_updatapara(uint32_t flags, int mode, const uint8_t* record,
                                      std::string* info = nullptr);

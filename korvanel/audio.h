// What the audio tests send outside: the audio test pipe of the platform's audio service,
// the modem's audio loop over SIM 1's AT channel, and the FM radio driver's requests.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* kAudioPipe = "/dev/pipe/mmi.audio.ctrl";
constexpr const char* kAudioPipeFile = "/data/local/media/mmi.audio.ctrl";

// Writes one command text (without a NUL) to the audio test pipe, or to the fall-back file
// when the pipe cannot be opened: the bytes written, or -1.
int SendAudioTestCmd(const char* text, size_t length);

// "AT+QXVLOOP=enable,mode,volume,type,format,delay" (a volume above 9 is sent as 9).
void at_cmd_audio_loop(int enable, int mode, int volume, int type, int format, int delay);
// "AT+QXVLOOP=4,,,,,,out,in".
void at_cmd_change_outindevice(int out, int in);

// The FM driver "/dev/fm": requests with one 8-byte parameter block; frequencies in units
// of 100 kHz.
constexpr unsigned long FM_IOCTL_POWERUP = 0xc004f500;
constexpr unsigned long FM_IOCTL_POWERDOWN = 0xc004f501;
constexpr unsigned long FM_IOCTL_TUNE = 0xc004f502;
constexpr unsigned long FM_IOCTL_SEEK = 0xc004f503;
constexpr unsigned long FM_IOCTL_GETRSSI = 0xc004f507;

struct __attribute__((packed)) fm_param_block {
    uint8_t b0, b1, b2, b3;
    uint16_t w4;  // the frequency (power up, tune); byte 4 and 5 of a seek
    uint16_t w6;  // the seek's start and found frequency
};
static_assert(sizeof(fm_param_block) == 8);

// The phone's tone generator (libmedia). This stand-in plays nothing: it records what it
// was asked, one line each, in /data/misc/media/tone.log (when /data/misc exists) and in
// memory for tests in the same process (ToneGenerator::journal()).
#pragma once

#include <system/audio.h>

#include <string>
#include <vector>

namespace android {

class ToneGenerator {
  public:
    enum tone_type {
        TONE_DTMF_0 = 0,
        TONE_DTMF_1,
        TONE_DTMF_2,
        TONE_DTMF_3,
        TONE_DTMF_4,
        TONE_DTMF_5,
        TONE_DTMF_6,
        TONE_DTMF_7,
        TONE_DTMF_8,
        TONE_DTMF_9,
        TONE_DTMF_S,
        TONE_DTMF_P,
        TONE_DTMF_A,
        TONE_DTMF_B,
        TONE_DTMF_C,
        TONE_DTMF_D,
    };

    ToneGenerator(audio_stream_type_t streamType, float volume, bool threadCanCallJava = false);
    ~ToneGenerator();
    bool startTone(tone_type toneType, int durationMs = -1);
    void stopTone();
    bool isInited() const { return true; }

    static std::vector<std::string> journal();
};

}  // namespace android

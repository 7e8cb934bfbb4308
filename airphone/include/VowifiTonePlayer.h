// DTMF tones over the platform's tone generator, one at a time.
#pragma once

#include <media/ToneGenerator.h>
#include <system/audio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "VowifiExport.h"

namespace zelk_vowifi {

class VOWIFI_EXPORT VowifiTonePlayer {
  public:
    using tone_type = android::ToneGenerator::tone_type;

    VowifiTonePlayer(audio_stream_type_t stream, float volume);
    ~VowifiTonePlayer();
    VowifiTonePlayer(const VowifiTonePlayer&) = delete;
    VowifiTonePlayer& operator=(const VowifiTonePlayer&) = delete;

    static VowifiTonePlayer* GetInstance();

    bool StartTone(tone_type type, int durationMs);
    bool StartTone(std::string& name, int durationMs);
    bool StartOnce(tone_type type);
    bool StartOnce(std::string& name);
    bool StopTone();
    tone_type Name2Type(std::string& name);

    static VowifiTonePlayer* mpPlayer_;
    static const std::pair<const char*, tone_type> mRingToneMapTab[12];

  private:
    void Acquire();
    void Release();

    android::ToneGenerator* mpGenerator;
    // The tone lock: one place, released by whichever thread stops the tone.
    std::mutex mToneMux;
    std::condition_variable mToneCond;
    bool mRunning = false;
};

}  // namespace zelk_vowifi

/*
 * Plays DTMF tones through one shared android ToneGenerator. mRunning, mToneMux and mToneCond form
 * a lock that StartTone takes and leaves taken while the tone sounds; StopTone gives it back, so a
 * second StartTone blocks until then. StartOnce gives the lock back as soon as the tone is
 * started. The lock is a flag and belongs to no thread, so StopTone may be called from a different
 * thread than StartTone.
 */
#include "VowifiTonePlayer.h"

namespace zelk_vowifi {

using android::ToneGenerator;

VowifiTonePlayer* VowifiTonePlayer::mpPlayer_ = nullptr;

const std::pair<const char*, VowifiTonePlayer::tone_type> VowifiTonePlayer::mRingToneMapTab[12] = {
    {"Tone0", ToneGenerator::TONE_DTMF_0},    {"Tone1", ToneGenerator::TONE_DTMF_1},
    {"Tone2", ToneGenerator::TONE_DTMF_2},    {"Tone3", ToneGenerator::TONE_DTMF_3},
    {"Tone4", ToneGenerator::TONE_DTMF_4},    {"Tone5", ToneGenerator::TONE_DTMF_5},
    {"Tone6", ToneGenerator::TONE_DTMF_6},    {"Tone7", ToneGenerator::TONE_DTMF_7},
    {"Tone8", ToneGenerator::TONE_DTMF_8},    {"Tone9", ToneGenerator::TONE_DTMF_9},
    {"ToneStar", ToneGenerator::TONE_DTMF_S}, {"TonePound", ToneGenerator::TONE_DTMF_P},
};

VowifiTonePlayer::VowifiTonePlayer(audio_stream_type_t stream, float volume)
    : mpGenerator(new ToneGenerator(stream, volume, false)) {
    mpPlayer_ = this;
}

VowifiTonePlayer::~VowifiTonePlayer() {
    delete mpGenerator;
    if (mpPlayer_ == this) mpPlayer_ = nullptr;
}

VowifiTonePlayer* VowifiTonePlayer::GetInstance() {
    // The constructor stores the new object in mpPlayer_, so the result of new is not needed here.
    if (mpPlayer_ == nullptr) new VowifiTonePlayer(AUDIO_STREAM_MUSIC, 100.0f);
    return mpPlayer_;
}

void VowifiTonePlayer::Acquire() {
    std::unique_lock lock(mToneMux);
    mToneCond.wait(lock, [this] { return !mRunning; });
    mRunning = true;
}

void VowifiTonePlayer::Release() {
    std::lock_guard lock(mToneMux);
    mRunning = false;  // releasing a free lock leaves it free
    mToneCond.notify_one();
}

bool VowifiTonePlayer::StartTone(tone_type type, int durationMs) {
    Acquire();
    mpGenerator->startTone(type, durationMs);
    return true;
}

bool VowifiTonePlayer::StartTone(std::string& name, int durationMs) {
    return StartTone(Name2Type(name), durationMs);
}

bool VowifiTonePlayer::StartOnce(tone_type type) {
    Acquire();
    mpGenerator->startTone(type, -1);
    Release();
    return true;
}

bool VowifiTonePlayer::StartOnce(std::string& name) { return StartOnce(Name2Type(name)); }

bool VowifiTonePlayer::StopTone() {
    // The running tone is stopped before a waiting start may begin its own, so the stop
    // never silences the next caller's tone.
    mpGenerator->stopTone();
    Release();
    return true;
}

VowifiTonePlayer::tone_type VowifiTonePlayer::Name2Type(std::string& name) {
    // Drops everything from the first dot: "Tone5.x" becomes "Tone5". Without a dot, find returns
    // npos and the whole name is kept. A name missing from the table gives the tone for digit 0.
    const std::string base = name.substr(0, name.find('.'));
    for (const auto& [text, type] : mRingToneMapTab)
        if (base == text) return type;
    return ToneGenerator::TONE_DTMF_0;
}

}  // namespace zelk_vowifi

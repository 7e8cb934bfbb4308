/*
 * Turns each call into a line of text and plays nothing. All generators of the process share one
 * journal, guarded by g_mu, and note adds each line to it before trying the log file.
 */
#include <media/ToneGenerator.h>
#include <sys/stat.h>

#include <cstdio>
#include <mutex>

namespace android {

namespace {

std::mutex g_mu;
std::vector<std::string> g_journal;

void note(const std::string& line) {
    // Held during the file write too, so that threads leave their lines in the same order in both
    // places.
    std::lock_guard lock(g_mu);
    g_journal.push_back(line);
    struct stat st {};
    if (::stat("/data/misc", &st) != 0) return;
    ::mkdir("/data/misc/media", 0775);
    if (FILE* f = std::fopen("/data/misc/media/tone.log", "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

}  // namespace

ToneGenerator::ToneGenerator(audio_stream_type_t streamType, float volume, bool threadCanCallJava) {
    char text[96];
    std::snprintf(text, sizeof text, "ToneGenerator(%d, %.1f, %s)", static_cast<int>(streamType),
                  volume, threadCanCallJava ? "true" : "false");
    note(text);
}

ToneGenerator::~ToneGenerator() { note("~ToneGenerator()"); }

bool ToneGenerator::startTone(tone_type toneType, int durationMs) {
    // The tone is written as its number: TONE_DTMF_S without a duration gives "startTone(10, -1)".
    note("startTone(" + std::to_string(static_cast<int>(toneType)) + ", " +
         std::to_string(durationMs) + ")");
    return true;
}

void ToneGenerator::stopTone() { note("stopTone()"); }

std::vector<std::string> ToneGenerator::journal() {
    std::lock_guard lock(g_mu);
    return g_journal;
}

}  // namespace android

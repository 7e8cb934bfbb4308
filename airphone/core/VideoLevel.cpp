/*
 * Translates between numeric video levels and picture size, frame rate and bit rates. The
 * constructor fills mLevels from a fixed table, and the two lookups search it in opposite
 * directions.
 */
#include "VideoLevel.h"

namespace zelk_vowifi {

std::string VideoQuality::toString() const {
    return "[ width=" + std::to_string(width) + ", height=" + std::to_string(height) +
           ", frameRate=" + std::to_string(frameRate) + ", bitRate=" + std::to_string(bitRate) +
           ", BrHi=" + std::to_string(BrHi) + ", BrLo=" + std::to_string(BrLo) +
           ", FrHi=" + std::to_string(FrHi) + ", FrLo=" + std::to_string(FrLo) + " ]";
}

VideoLevel::VideoLevel() : mpDefault(std::make_unique<DefaultConfiguration>()) {
    // The values are positional, so each row must follow the order in which VideoQuality declares
    // its members.
    const struct {
        int level;
        VideoQuality q;
    } rows[] = {
        {31, {1280, 720, 30, 3000000, 4000000, 200000, 30, 1}},
        {22, {480, 640, 15, 400000, 660000, 150000, 15, 1}},
        {30, {480, 640, 30, 600000, 980000, 150000, 30, 1}},
        {12, {240, 320, 15, 256000, 320000, 100000, 15, 1}},
        {13, {240, 320, 30, 384000, 512000, 100000, 30, 1}},
        {14, {352, 288, 30, 300000, 400000, 100000, 30, 1}},
        {11, {176, 144, 30, 100000, 300000, 60000, 30, 1}},
    };
    for (const auto& r : rows) mLevels[r.level] = std::make_unique<VideoQuality>(r.q);
}

// Returns null for an unknown level. The object still belongs to mLevels, so the caller must not
// delete it.
const VideoQuality* VideoLevel::getVideoQuailty(int level) const {
    auto it = mLevels.find(level);
    return it == mLevels.end() ? nullptr : it->second.get();
}

// All three values must match exactly: 480, 640 and 15 give level 22, and with 30 the level is 30.
// Swapping width and height to 640, 480 matches no row and gives the default level.
int VideoLevel::getVideoLevel(int width, int height, int frameRate) const {
    for (const auto& entry : mLevels) {
        const VideoQuality* q = entry.second.get();
        if (q != nullptr && q->width == width && q->height == height && q->frameRate == frameRate)
            return entry.first;
    }
    const DefaultConfiguration* d = mpDefault.get();
    return d != nullptr ? d->videoLevel : mDefaultLevel;
}

}  // namespace zelk_vowifi

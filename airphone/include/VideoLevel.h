// The video levels the call service offers: size, frame rate and bit rates of each.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "DefaultConfiguration.h"
#include "VowifiExport.h"

namespace zelk_vowifi {

struct VOWIFI_EXPORT VideoQuality {
    int width = 0;
    int height = 0;
    int frameRate = 0;
    int bitRate = 0;
    int BrHi = 0;
    int BrLo = 0;
    int FrHi = 0;
    int FrLo = 0;
    std::string toString() const;
};

class VOWIFI_EXPORT VideoLevel {
  public:
    VideoLevel();
    // The quality of `level`, or null.
    const VideoQuality* getVideoQuailty(int level) const;
    // The first level (ascending) with exactly this size and frame rate, else the default.
    int getVideoLevel(int width, int height, int frameRate) const;

  private:
    std::map<int, std::unique_ptr<VideoQuality>> mLevels;
    std::unique_ptr<DefaultConfiguration> mpDefault;
    int mDefaultLevel = 12;
};

}  // namespace zelk_vowifi

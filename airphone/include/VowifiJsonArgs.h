// Collector of the "args" object of one outgoing event.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

#include "VowifiExport.h"

namespace zelk_vowifi {

class VOWIFI_EXPORT VowifiJsonArgs {
  public:
    bool addArg(const std::string& key, const std::string& value);
    bool addArg(const std::string& key, const char* value);
    bool addArg(const std::string& key, int32_t value);
    bool addArg(const std::string& key, uint32_t value);
    bool addArg(const std::string& key, bool value);
    bool addArg(const std::string& key, const Json::Value& value);
    // Moves the collected arguments into `out` (null when none were added) and starts over.
    void takeArgs(Json::Value& out);

  private:
    int32_t mCount = 0;
    Json::Value mArgs;
};

}  // namespace zelk_vowifi

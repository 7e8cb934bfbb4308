// Collector of the "args" object of one outgoing event.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "VowifiExport.h"

namespace zelk_vowifi {

class VOWIFI_EXPORT VowifiJsonArgs {
  public:
    using Member = std::pair<std::string, Json::Value>;

    bool addArg(const std::string& key, const std::string& value);
    bool addArg(const std::string& key, const char* value);
    bool addArg(const std::string& key, int32_t value);
    bool addArg(const std::string& key, uint32_t value);
    bool addArg(const std::string& key, bool value);
    bool addArg(const std::string& key, const Json::Value& value);
    // Moves the collected arguments into `out` (null when none were added) and starts over.
    void takeArgs(Json::Value& out);
    // The arguments collected so far, one per name, in the order of an object's members.
    const std::vector<Member>& members() const { return mArgs; }
    // Starts over without handing the arguments out.
    void clear() { mArgs.clear(); }

  private:
    bool put(const std::string& key, Json::Value&& value);

    std::vector<Member> mArgs;
};

}  // namespace zelk_vowifi

// Collector of the "args" object of one outgoing event.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VowifiExport.h"

namespace zelk_vowifi {

class VOWIFI_EXPORT VowifiJsonArgs {
  public:
    using Member = std::pair<std::string, Json::Value>;

    bool addArg(std::string_view key, const std::string& value);
    bool addArg(std::string_view key, const char* value);
    bool addArg(std::string_view key, int32_t value);
    bool addArg(std::string_view key, uint32_t value);
    bool addArg(std::string_view key, bool value);
    bool addArg(std::string_view key, const Json::Value& value);
    // Moves the collected arguments into `out` (null when none were added) and starts over.
    void takeArgs(Json::Value& out);
    // The arguments collected so far, one per name, in the order of an object's members.
    const std::vector<Member>& members() const;
    // The same in the order they were first added.
    const std::vector<Member>& added() const { return mArgs; }
    // Starts over without handing the arguments out.
    void clear() {
        mArgs.clear();
        mSorted = true;
    }

  private:
    template <class V>
    bool put(std::string_view key, V&& value);

    // Kept in the order added and put in the order of an object's members only when asked.
    mutable std::vector<Member> mArgs;
    mutable bool mSorted = true;
};

}  // namespace zelk_vowifi

// Collector of the "args" object of one outgoing event.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VowifiExport.h"

namespace zelk_vowifi {

class VOWIFI_EXPORT VowifiJsonArgs {
  public:
    using Member = std::pair<std::string, Json::Value>;

    // One argument as added: numbers, booleans and texts are kept as they are and become
    // JSON values only when the arguments are read as such.
    struct Arg {
        enum class Kind : uint8_t { Int, UInt, Bool, Text, Value };
        std::string key;
        Kind kind = Kind::Int;
        int64_t number = 0;                  // Int, UInt, Bool (0 or 1)
        std::string text;                    // Text
        std::unique_ptr<Json::Value> value;  // Value

        Json::Value toJson() const;
    };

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
    // The same as added, one per name, in the order first added.
    std::span<const Arg> args() const { return {mArgs.data(), mCount}; }
    // Starts over without handing the arguments out.
    void clear() {
        mCount = 0;
        mMembers.clear();
        mMembersRead = false;
    }

  private:
    // The argument `key`, added now when it is new.
    Arg& slot(std::string_view key);

    // Arguments beyond mCount are kept from earlier events, so that the next ones reuse
    // their room.
    std::vector<Arg> mArgs;
    size_t mCount = 0;
    mutable std::vector<Member> mMembers;
    mutable bool mMembersRead = false;
};

}  // namespace zelk_vowifi

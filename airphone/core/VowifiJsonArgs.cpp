#include "VowifiJsonArgs.h"

#include <algorithm>
#include <utility>

namespace zelk_vowifi {

bool VowifiJsonArgs::addArg(const std::string& key, const std::string& value) {
    return put(key, Json::Value(value));
}

bool VowifiJsonArgs::addArg(const std::string& key, const char* value) {
    return put(key, Json::Value(value != nullptr ? value : ""));
}

bool VowifiJsonArgs::addArg(const std::string& key, int32_t value) {
    return put(key, Json::Value(static_cast<Json::Int>(value)));
}

bool VowifiJsonArgs::addArg(const std::string& key, uint32_t value) {
    return put(key, Json::Value(static_cast<Json::UInt>(value)));
}

bool VowifiJsonArgs::addArg(const std::string& key, bool value) {
    return put(key, Json::Value(value));
}

bool VowifiJsonArgs::addArg(const std::string& key, const Json::Value& value) {
    return put(key, Json::Value(value));
}

// Kept sorted by name as an object sorts its members (bytes compared unsigned, a name
// before the longer ones it begins); a name added again keeps its last value.
bool VowifiJsonArgs::put(const std::string& key, Json::Value&& value) {
    if (mArgs.empty()) mArgs.reserve(8);
    auto it = std::lower_bound(mArgs.begin(), mArgs.end(), key,
                               [](const Member& m, const std::string& k) { return m.first < k; });
    if (it != mArgs.end() && it->first == key)
        it->second = std::move(value);
    else
        mArgs.emplace(it, key, std::move(value));
    return true;
}

void VowifiJsonArgs::takeArgs(Json::Value& out) {
    Json::Value args;
    for (auto& [key, value] : mArgs) args[key] = std::move(value);
    out = std::move(args);
    mArgs.clear();
}

}  // namespace zelk_vowifi

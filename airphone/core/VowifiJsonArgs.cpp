#include "VowifiJsonArgs.h"

#include <algorithm>
#include <utility>

namespace zelk_vowifi {

bool VowifiJsonArgs::addArg(std::string_view key, const std::string& value) {
    return put(key, value);
}

bool VowifiJsonArgs::addArg(std::string_view key, const char* value) {
    return put(key, value != nullptr ? value : "");
}

bool VowifiJsonArgs::addArg(std::string_view key, int32_t value) {
    return put(key, static_cast<Json::Int>(value));
}

bool VowifiJsonArgs::addArg(std::string_view key, uint32_t value) {
    return put(key, static_cast<Json::UInt>(value));
}

bool VowifiJsonArgs::addArg(std::string_view key, bool value) { return put(key, value); }

bool VowifiJsonArgs::addArg(std::string_view key, const Json::Value& value) {
    return put(key, value);
}

// A name added again keeps its last value; events carry a handful of arguments, so the
// name is looked for from the end, where an argument set twice usually stands.
template <class V>
bool VowifiJsonArgs::put(std::string_view key, V&& value) {
    if (mArgs.empty()) mArgs.reserve(8);
    for (auto it = mArgs.rbegin(); it != mArgs.rend(); ++it) {
        if (it->first == key) {
            it->second = Json::Value(std::forward<V>(value));
            return true;
        }
    }
    if (!mArgs.empty() && key < mArgs.back().first) mSorted = false;
    mArgs.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                       std::forward_as_tuple(std::forward<V>(value)));
    return true;
}

// Sorted by name as an object sorts its members (bytes compared unsigned, a name before the
// longer ones it begins).
const std::vector<VowifiJsonArgs::Member>& VowifiJsonArgs::members() const {
    if (!mSorted) {
        // A few members, nearly in order: an insertion sort moves the fewest.
        for (size_t i = 1; i < mArgs.size(); ++i)
            for (size_t j = i; j > 0 && mArgs[j].first < mArgs[j - 1].first; --j)
                std::swap(mArgs[j], mArgs[j - 1]);
        mSorted = true;
    }
    return mArgs;
}

void VowifiJsonArgs::takeArgs(Json::Value& out) {
    Json::Value args;
    for (auto& [key, value] : mArgs) args[key] = std::move(value);
    out = std::move(args);
    clear();
}

}  // namespace zelk_vowifi

#include "VowifiJsonArgs.h"

#include <utility>

namespace zelk_vowifi {

bool VowifiJsonArgs::addArg(const std::string& key, const std::string& value) {
    return addArg(key, Json::Value(value));
}

bool VowifiJsonArgs::addArg(const std::string& key, const char* value) {
    return addArg(key, Json::Value(value != nullptr ? value : ""));
}

bool VowifiJsonArgs::addArg(const std::string& key, int32_t value) {
    return addArg(key, Json::Value(static_cast<Json::Int>(value)));
}

bool VowifiJsonArgs::addArg(const std::string& key, uint32_t value) {
    return addArg(key, Json::Value(static_cast<Json::UInt>(value)));
}

bool VowifiJsonArgs::addArg(const std::string& key, bool value) {
    return addArg(key, Json::Value(value));
}

bool VowifiJsonArgs::addArg(const std::string& key, const Json::Value& value) {
    mArgs[key] = value;
    ++mCount;
    return true;
}

void VowifiJsonArgs::takeArgs(Json::Value& out) {
    out = std::move(mArgs);
    mArgs = Json::Value();
    mCount = 0;
}

}  // namespace zelk_vowifi

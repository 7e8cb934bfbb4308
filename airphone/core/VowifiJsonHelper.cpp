#include "VowifiJsonHelper.h"

#include <json/writer.h>

#include "VowifiJsonArgs.h"
#include "VowifiKeys.h"
#include "VowifiLog.h"

namespace zelk_vowifi {

namespace {

// The member `key` when `args` is an object that has it and its type converts to `type`.
const Json::Value* member(const Json::Value& args, const std::string& key, Json::ValueType type,
                          const char* reader) {
    if (!args.isObject()) return nullptr;
    const Json::Value* v = args.find(key.data(), key.data() + key.size());
    if (v == nullptr) return nullptr;
    if (!v->isConvertibleTo(type)) {
        VLOGW("%s: the member %s has a wrong type, skip it!", reader, key.c_str());
        return nullptr;
    }
    return v;
}

}  // namespace

bool getJsonIntValue(const Json::Value& args, const std::string& key, int32_t& out) {
    const Json::Value* v = member(args, key, Json::intValue, "getJsonIntValue");
    if (v == nullptr) return false;
    out = v->asInt();
    return true;
}

bool getJsonUIntValue(const Json::Value& args, const std::string& key, uint32_t& out) {
    const Json::Value* v = member(args, key, Json::uintValue, "getJsonUIntValue");
    if (v == nullptr) return false;
    out = v->asUInt();
    return true;
}

bool getJsonDoubleValue(const Json::Value& args, const std::string& key, double& out) {
    const Json::Value* v = member(args, key, Json::realValue, "getJsonDoubleValue");
    if (v == nullptr) return false;
    out = v->asDouble();
    return true;
}

bool getJsonStrValue(const Json::Value& args, const std::string& key, std::string& out) {
    const Json::Value* v = member(args, key, Json::stringValue, "getJsonStrValue");
    if (v == nullptr) return false;
    out = v->asString();
    return true;
}

bool getJsonStrListValue(const Json::Value& args, const std::string& key,
                         std::vector<std::string>& out) {
    const Json::Value* v = member(args, key, Json::arrayValue, "getJsonStrListValue");
    if (v == nullptr) return false;
    for (const auto& e : *v) {
        if (!e.isConvertibleTo(Json::stringValue)) {
            VLOGW("getJsonStrListValue: the member %s has a wrong type, skip it!", key.c_str());
            return false;
        }
    }
    for (const auto& e : *v) out.push_back(e.asString());
    return true;
}

// The two writers are the layouts the adapter has always received; the library keeps
// them although JsonCpp marks them deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::string vowifiStyledText(const Json::Value& event) {
    Json::StyledWriter writer;
    return writer.write(event);
}

std::string vowifiFastText(const Json::Value& event) {
    Json::FastWriter writer;
    return writer.write(event);
}
#pragma GCC diagnostic pop

std::string vowifiEventText(const char* group, int eventId, const std::string& name,
                            VowifiJsonArgs& args, bool compact) {
    Json::Value event;
    event[VowifiKeys::kGroupId] = group;
    event[VowifiKeys::kEventId] = eventId;
    event[VowifiKeys::kEventName] = name;
    args.takeArgs(event[VowifiKeys::kArgs]);
    return compact ? vowifiFastText(event) : vowifiStyledText(event);
}

}  // namespace zelk_vowifi

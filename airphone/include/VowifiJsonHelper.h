// Reading one argument out of a command, and writing events in the adapter's two layouts.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VowifiExport.h"

namespace zelk_vowifi {

// Each reader gives true and sets `out` when `args` has the member `key` in a type that
// converts to the wanted one; a missing member gives false, and so does a member of the
// wrong type (logged), `out` then untouched.
VOWIFI_EXPORT bool getJsonIntValue(const Json::Value& args, const std::string& key, int32_t& out);
VOWIFI_EXPORT bool getJsonUIntValue(const Json::Value& args, const std::string& key, uint32_t& out);
VOWIFI_EXPORT bool getJsonDoubleValue(const Json::Value& args, const std::string& key, double& out);
VOWIFI_EXPORT bool getJsonStrValue(const Json::Value& args, const std::string& key,
                                   std::string& out);
// Appends the texts of the array member `key` to `out`.
VOWIFI_EXPORT bool getJsonStrListValue(const Json::Value& args, const std::string& key,
                                       std::vector<std::string>& out);

// The styled layout (several indented lines) of most events, and the compact one-line
// layout (ending in a newline) of the SMS and supplementary-service callback events.
VOWIFI_EXPORT std::string vowifiStyledText(const Json::Value& event);
VOWIFI_EXPORT std::string vowifiFastText(const Json::Value& event);

class VowifiJsonArgs;
// An event of `group` with its id, its name and the arguments collected in `args` (taken),
// in the styled layout or, with `compact`, the one-line one.
VOWIFI_EXPORT std::string vowifiEventText(const char* group, int eventId, std::string_view name,
                                          VowifiJsonArgs& args, bool compact = false);

}  // namespace zelk_vowifi

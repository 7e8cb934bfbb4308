// The system's ping tools, run directly (never through a shell) and always waited for.
#pragma once

#include <string>
#include <vector>

#include "VowifiExport.h"

namespace zelk_vowifi {

inline constexpr const char* kPingTool = "/system/bin/ping";
inline constexpr const char* kPing6Tool = "/system/bin/ping6";

// True when `text` is a literal address of `family` (AF_INET or AF_INET6).
VOWIFI_EXPORT bool isAddressOf(int family, const std::string& text);

// Runs `tool` with the argument vector `args` (args[0] is its name), returns what it
// printed, at most `maxOutput` bytes, and kills it once `waitMs` have passed. `started` is
// false (and `error` says why) when it could not be run.
VOWIFI_EXPORT std::string runTool(const char* tool, std::vector<std::string> args, int waitMs,
                                  size_t maxOutput, bool& started, std::string& error);

}  // namespace zelk_vowifi

// The daemon's view of the network: which interface the default route goes over.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace updater::network_utils {

enum class Connectivity { Wifi, Cell, Other };

// The classification of `ip route list` output.
Connectivity classify_routes(std::string_view output);
// Runs "ip route list" (through PATH, without a shell); none when it cannot run or fails.
std::optional<Connectivity> connectivity();

// "Some(Wifi)", "Some(Cell)", "Some(Other)" or "None".
std::string debug_text(const std::optional<Connectivity>& c);

}  // namespace updater::network_utils

// The daemon's configuration file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace updater::config {

struct Config {
    std::string factory_path;
    std::string running_path;
    std::string root_path;
    std::string base_url;
    bool verbose = false;
    uint64_t update_interval = 0;
    uint64_t reconnect_interval = 0;
    std::string socket_path;
    std::string cert_type;
    bool auto_update = false;
};

// Reads the configuration at `path`; logs its own failures and gives nothing on any.
std::optional<Config> load_config(const std::string& path);

// The same from the file's text (for tests); `text` must already be valid UTF-8.
std::optional<Config> parse_config(std::string_view text);

// The directories of the installed and the available set under `running_path`.
std::string installed_dir(const Config& config);
std::string available_dir(const Config& config);

}  // namespace updater::config

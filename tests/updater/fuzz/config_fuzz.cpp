// The daemon's TOML configuration file.
#include <string_view>

#include "config.hpp"
#include "utils.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // As the file reader does: text that is not UTF-8 is refused before parsing.
    if (!updater::utils::valid_utf8(text)) return 0;
    if (auto config = updater::config::parse_config(text)) {
        (void)updater::config::installed_dir(*config);
        (void)updater::config::available_dir(*config);
    }
    return 0;
}

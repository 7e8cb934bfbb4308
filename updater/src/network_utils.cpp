/*
 * Tells which kind of interface carries the default route by running `ip route list` and looking
 * at interface names. connectivity gives no value when the command cannot run or exits with an
 * error; otherwise classify_routes reads all lines of its output. debug_text turns the result into
 * text.
 */
#include "network_utils.hpp"

#include <vector>

#include "logging.hpp"
#include "utils.hpp"

namespace updater::network_utils {

namespace {
constexpr const char* kTarget = "updater::network_utils";
}

Connectivity classify_routes(std::string_view output) {
    Connectivity result = Connectivity::Other;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = output.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Skips just this line; the others still count.
        if (!utils::valid_utf8(line)) continue;
        // Words split at every single space; the third word of "default dev IF" is the
        // interface (for "default via GW dev IF" it is the gateway, which gives Other).
        std::vector<std::string_view> words;
        // "default dev wlan0 scope link" gives "wlan0" as the third word and so Wifi. At least one
        // word is pushed even for an empty line, which makes words[0] valid below.
        for (size_t p = 0;;) {
            size_t sp = line.find(' ', p);
            words.push_back(
                line.substr(p, sp == std::string_view::npos ? std::string_view::npos : sp - p));
            if (sp == std::string_view::npos) break;
            p = sp + 1;
        }
        if (words[0] != "default" || words.size() < 3) continue;
        const std::string_view dev = words[2];
        // Wifi wins over Cell in whichever order the routes come: an rmnet line after a wlan line
        // changes nothing, while a wlan line after an rmnet line does.
        if (dev.starts_with("wlp") || dev.starts_with("wlan"))
            result = Connectivity::Wifi;
        else if (dev.starts_with("rmnet") && result != Connectivity::Wifi)
            result = Connectivity::Cell;
    }
    return result;
}

std::optional<Connectivity> connectivity() {
    std::string output;
    auto status = utils::spawn_and_wait({"ip", "route", "list"}, &output);
    if (!status) {
        ULOG_ERROR(kTarget) << "Failed to run `ip route list` : "
                            << utils::os_error(status.error());
        return std::nullopt;
    }
    if (*status != 0) return std::nullopt;
    return classify_routes(output);
}

std::string debug_text(const std::optional<Connectivity>& c) {
    if (!c) return "None";
    switch (*c) {
        case Connectivity::Wifi:
            return "Some(Wifi)";
        case Connectivity::Cell:
            return "Some(Cell)";
        case Connectivity::Other:
            return "Some(Other)";
    }
    return "None";
}

}  // namespace updater::network_utils

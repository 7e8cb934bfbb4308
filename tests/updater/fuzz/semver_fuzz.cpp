// Semantic versions and version requirements: the input's first line is read as a version,
// the rest as a requirement. A version that reads must read back from its own text with the
// same precedence.
#include <string_view>

#include "semver.hpp"

using namespace updater::semver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t nl = text.find('\n');
    const std::string_view first = text.substr(0, nl);
    const std::string_view rest = nl == std::string_view::npos ? "" : text.substr(nl + 1);
    const auto version = Version::parse(first);
    const auto req = VersionReq::parse(rest);
    if (version) {
        const auto again = Version::parse(version->to_string());
        if (!again || !same_precedence(*again, *version) || again->build != version->build)
            __builtin_trap();
        (void)version->debug();
    }
    if (req && version) (void)req->matches(*version);
    if (const auto other = Version::parse(rest); other && version) (void)compare(*version, *other);
    return 0;
}

/*
 * Turns TOML text into a Config in two stages: typed extraction of the keys, then checks on the
 * values. The small readers return either a value or an error text, and the first error ends the
 * extraction, so a Config comes out only when all ten keys are present with the right type.
 * load_config reads the file and checks its encoding before passing the text to parse_config,
 * which logs extraction errors and applies the rules for base_url and cert_type.
 */
#include "config.hpp"

#include <toml++/toml.h>

#include <array>
#include <boost/url/parse.hpp>
#include <expected>
#include <sstream>

#include "logging.hpp"
#include "toml_text.hpp"
#include "utils.hpp"

namespace updater::config {

namespace {

constexpr const char* kTarget = "updater::config";

using Error = std::string;

std::expected<const toml::node*, Error> field(const toml::table& table, const char* key) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return std::unexpected("missing field `" + std::string(key) + "`");
    return node;
}

Error type_error(const char* key, const char* expected) {
    return "invalid type for key `" + std::string(key) + "`: expected " + expected;
}

std::expected<std::string, Error> text(const toml::table& table, const char* key) {
    auto node = field(table, key);
    if (!node) return std::unexpected(node.error());
    auto v = (*node)->value<std::string>();
    if (!(*node)->is_string() || !v) return std::unexpected(type_error(key, "a string"));
    return *v;
}

// A text that names a file or directory: a NUL byte inside would cut the path short.
std::expected<std::string, Error> path(const toml::table& table, const char* key) {
    auto v = text(table, key);
    if (v && v->find('\0') != std::string::npos)
        return std::unexpected("invalid value for key `" + std::string(key) +
                               "`: a path cannot hold a NUL byte");
    return v;
}

std::expected<bool, Error> boolean(const toml::table& table, const char* key) {
    auto node = field(table, key);
    if (!node) return std::unexpected(node.error());
    if (!(*node)->is_boolean()) return std::unexpected(type_error(key, "a boolean"));
    return *(*node)->value<bool>();
}

std::expected<uint64_t, Error> seconds(const toml::table& table, const char* key) {
    auto node = field(table, key);
    if (!node) return std::unexpected(node.error());
    // The type test comes first because value<>() in toml++ can convert between number types;
    // without it 30.0 would be read as 30 instead of being refused. After the test the optional is
    // known to hold a value.
    if (!(*node)->is_integer()) return std::unexpected(type_error(key, "a non-negative integer"));
    const int64_t v = *(*node)->value<int64_t>();
    if (v < 0) return std::unexpected(type_error(key, "a non-negative integer"));
    return static_cast<uint64_t>(v);
}

// Reads the keys in a fixed order and stops at the first bad one, so the error text names a single
// key. Keys it does not ask for are ignored.
std::expected<Config, Error> from_toml(std::string_view source) {
    toml::table t;
    try {
        t = toml::parse(source);
    } catch (const toml::parse_error& e) {
        return std::unexpected(toml_error_text(e));
    }
    Config c;
    auto fail = [](const Error& e) { return std::unexpected(e); };
    if (auto v = path(t, "factory_path"))
        c.factory_path = *v;
    else
        return fail(v.error());
    if (auto v = path(t, "running_path"))
        c.running_path = *v;
    else
        return fail(v.error());
    if (auto v = path(t, "root_path"))
        c.root_path = *v;
    else
        return fail(v.error());
    if (auto v = text(t, "base_url"))
        c.base_url = *v;
    else
        return fail(v.error());
    if (auto v = boolean(t, "verbose"))
        c.verbose = *v;
    else
        return fail(v.error());
    if (auto v = seconds(t, "update_interval"))
        c.update_interval = *v;
    else
        return fail(v.error());
    // Zero is accepted here; only update_interval has a lower bound beyond being non-negative.
    if (auto v = seconds(t, "reconnect_interval"))
        c.reconnect_interval = *v;
    else
        return fail(v.error());
    if (auto v = path(t, "socket_path"))
        c.socket_path = *v;
    else
        return fail(v.error());
    if (auto v = text(t, "cert_type"))
        c.cert_type = *v;
    else
        return fail(v.error());
    if (auto v = boolean(t, "auto_update"))
        c.auto_update = *v;
    else
        return fail(v.error());
    // The periodic check cannot run with a period of 0.
    if (c.update_interval == 0)
        return fail("invalid value for key `update_interval`: must be at least 1 second");
    return c;
}

}  // namespace

std::optional<Config> parse_config(std::string_view source) {
    auto config = from_toml(source);
    if (!config) {
        ULOG_ERROR(kTarget) << "Failed to parse configuration: " << config.error();
        return std::nullopt;
    }
    // The parsed result serves only as a check, and the Config keeps the original text. An
    // absolute URI needs a scheme and cannot carry a fragment, so a bare `host/path` is refused.
    auto url = boost::urls::parse_absolute_uri(config->base_url);
    if (!url) {
        ULOG_ERROR(kTarget) << "Failed to parse base_url: " << url.error().message();
        return std::nullopt;
    }
    static constexpr std::array<std::string_view, 3> kCertTypes{"production", "stage", "test"};
    bool known = false;
    for (auto type : kCertTypes) known = known || config->cert_type == type;
    // An unknown type does not fail the load but falls back to "test". The comparison is exact, so
    // "Production" also ends up as "test". The message is written before the assignment so that it
    // still shows the configured text.
    if (!known) {
        ULOG_ERROR(kTarget) << "Forced configuration cert_type to 'test' instead of '"
                            << config->cert_type << "'.";
        config->cert_type = "test";
    }
    return std::move(*config);
}

std::optional<Config> load_config(const std::string& file) {
    auto content = utils::read_file(file);
    if (!content) {
        // With `opened` false nothing is logged here; the caller sees only the empty result, and
        // the daemon's run() then logs the path.
        if (content.error().opened)
            ULOG_ERROR(kTarget) << "Failed to read configuration: " << content.error().text;
        return std::nullopt;
    }
    const std::string& source = *content;
    if (!utils::valid_utf8(source)) {
        ULOG_ERROR(kTarget) << "Failed to read configuration: stream did not contain valid UTF-8";
        return std::nullopt;
    }
    return parse_config(source);
}

// Plain concatenation: a running_path of `/var/x` gives `/var/x/installed`. Nothing is created
// here; the daemon's initialize() makes both directories.
std::string installed_dir(const Config& config) { return config.running_path + "/installed"; }
std::string available_dir(const Config& config) { return config.running_path + "/available"; }

}  // namespace updater::config

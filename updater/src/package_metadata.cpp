/*
 * Turns the TOML text of a package description into a PackageMetadata and builds the file name
 * stem that belongs to it. Reading from disk checks the encoding and then hands the text to the
 * parser, which checks fields one at a time and stops at the first bad one. The field helpers
 * report problems through a shared error string, which the parser logs. The result is all or
 * nothing: a caller gets a complete description or none.
 */
#include "package_metadata.hpp"

#include <toml++/toml.h>

#include <sstream>

#include "logging.hpp"
#include "toml_text.hpp"
#include "utils.hpp"

namespace updater::package_metadata {

namespace {

constexpr const char* kTarget = "updater::package_metadata";

// The debug form of a TOML value: its kind and content, such as Integer(2).
std::string debug_value(const toml::node& node) {
    std::ostringstream os;
    if (auto v = node.as_integer())
        os << "Integer(" << v->get() << ")";
    else if (auto f = node.as_floating_point())
        os << "Float(" << f->get() << ")";
    else if (auto b = node.as_boolean())
        os << "Boolean(" << (b->get() ? "true" : "false") << ")";
    else if (auto s = node.as_string())
        os << "String(" << utils::quoted(s->get()) << ")";
    else if (auto a = node.as_array()) {
        // Containers recurse into their elements, so [1, true] gives Array([Integer(1),
        // Boolean(true)]).
        os << "Array([";
        for (size_t i = 0; i < a->size(); ++i) os << (i ? ", " : "") << debug_value(*a->get(i));
        os << "])";
    } else if (auto t = node.as_table()) {
        os << "Table({";
        bool first = true;
        for (auto&& [k, v] : *t) {
            os << (first ? "" : ", ") << utils::quoted(k.str()) << ": " << debug_value(v);
            first = false;
        }
        os << "})";
    } else if (auto d = node.as_date()) {
        os << "Datetime(" << *d << ")";
    } else if (auto tm = node.as_time()) {
        os << "Datetime(" << *tm << ")";
    } else if (auto dt = node.as_date_time()) {
        os << "Datetime(" << *dt << ")";
    }
    return os.str();
}

// An absent key and a wrongly typed one both return nothing; only `err` tells them apart. It is
// not cleared here, so the caller must pass it in empty and test it afterwards.
std::optional<std::string> opt_string(const toml::table& t, const char* key, std::string& err) {
    const toml::node* n = t.get(key);
    if (n == nullptr) return std::nullopt;
    if (!n->is_string())
        err = "invalid type for key `" + std::string(key) + "`: expected a string";
    else
        return n->as_string()->get();
    return std::nullopt;
}

// For a required field: whenever nothing is returned, `err` has been set, so callers need to test
// only the result.
std::optional<uint32_t> size_field(const toml::table& t, const char* key, std::string& err) {
    const toml::node* n = t.get(key);
    if (n == nullptr) {
        err = "missing field `" + std::string(key) + "`";
    } else if (!n->is_integer()) {
        err = "invalid type for key `" + std::string(key) + "`: expected an integer";
    } else {
        const int64_t v = n->as_integer()->get();
        // The range is tested on the 64-bit value before narrowing, since the cast would wrap:
        // 4294967296 would become 0 and -1 would become 4294967295.
        if (v >= 0 && v <= static_cast<int64_t>(UINT32_MAX)) return static_cast<uint32_t>(v);
        err = "invalid value for key `" + std::string(key) + "`: " + std::to_string(v) +
              ", expected u32";
    }
    return std::nullopt;
}

}  // namespace

// Joins the parts as given, without checking or normalising them: "foo" and "1.2.0" give
// "foo-1.2.0".
std::string package_stem(std::string_view name, std::string_view version) {
    std::string out(name);
    out += '-';
    out += version;
    return out;
}

// Uses the parsed version written back as text, not the spelling in the description, so the stem
// depends only on the version's value.
std::string PackageMetadata::stem() const { return package_stem(name, version.to_string()); }

std::string PackageMetadata::file_name() const { return stem() + ".toml"; }

// Keys that are not looked up here are ignored. `name`, `version` and both sizes are required; the
// other fields may be absent.
std::optional<PackageMetadata> parse_package_metadata(std::string_view text) {
    toml::table t;
    try {
        t = toml::parse(text);
    } catch (const toml::parse_error& e) {
        ULOG_ERROR(kTarget) << "Failed to read TOML package description: " << toml_error_text(e);
        return std::nullopt;
    }
    auto toml_fail = [](const std::string& err) {
        ULOG_ERROR(kTarget) << "Failed to read TOML package description: " << err;
        return std::nullopt;
    };
    PackageMetadata m;
    std::string err;
    const toml::node* name = t.get("name");
    if (name == nullptr) return toml_fail("missing field `name`");
    if (!name->is_string()) return toml_fail("invalid type for key `name`: expected a string");
    m.name = name->as_string()->get();
    m.description = opt_string(t, "description", err);
    // An absent description is fine and leaves `err` empty, so the test has to be on `err` and not
    // on the optional.
    if (!err.empty()) return toml_fail(err);
    const toml::node* version = t.get("version");
    if (version == nullptr) return toml_fail("missing field `version`");
    if (!version->is_string())
        return toml_fail("invalid type for key `version`: expected a string");
    // `version` has only had its type checked so far; its syntax is examined after the remaining
    // plain fields.
    auto download = size_field(t, "download_size", err);
    if (!download) return toml_fail(err);
    auto disk = size_field(t, "disk_size", err);
    if (!disk) return toml_fail(err);
    m.download_size = *download;
    m.disk_size = *disk;
    // A missing `files` key leaves the list empty. Paths are stored as written, with no check of
    // where they lead.
    if (const toml::node* files = t.get("files")) {
        const toml::array* a = files->as_array();
        if (a == nullptr) return toml_fail("invalid type for key `files`: expected an array");
        for (const auto& f : *a) {
            if (!f.is_string())
                return toml_fail("invalid type for an element of `files`: expected a string");
            m.files.push_back(f.as_string()->get());
        }
    }
    m.service = opt_string(t, "service", err);
    if (!err.empty()) return toml_fail(err);

    // Comes after the plain fields, so a description with both a missing `disk_size` and a
    // malformed version is logged for the size. `version` still points into `t`, which must
    // outlive this use.
    auto v = semver::Version::parse(version->as_string()->get());
    if (!v) {
        ULOG_ERROR(kTarget) << "Invalid package version: " << v.error();
        return std::nullopt;
    }
    m.version = std::move(*v);

    // An absent table means no dependencies. A single unusable entry discards the whole
    // description, so no package is returned with part of its requirements missing.
    if (const toml::node* deps = t.get("dependencies")) {
        const toml::table* table = deps->as_table();
        if (table == nullptr) return std::nullopt;
        for (auto&& [key, value] : *table) {
            if (!value.is_string()) {
                // Log readers match this text: "Depencies" stays as spelled.
                ULOG_ERROR(kTarget) << "Depencies version are strings, not " << debug_value(value);
                return std::nullopt;
            }
            auto req = semver::VersionReq::parse(value.as_string()->get());
            if (!req) {
                ULOG_ERROR(kTarget) << "Invalid dependency version: " << req.error();
                return std::nullopt;
            }
            PackageDependency dep{std::string(key.str()), std::move(*req)};
            // The name is copied as the map key while the requirement is moved out of `dep`.
            // Unlike operator[], insert_or_assign does not need a default-constructed VersionReq.
            m.dependencies.insert_or_assign(dep.package_name, std::move(dep.version));
        }
    }
    return m;
}

std::optional<PackageMetadata> read_package_metadata(const std::string& path) {
    auto content = utils::read_file(path);
    if (!content) {
        if (content.error().opened)
            ULOG_ERROR(kTarget) << "Failed to read content of package description: "
                                << content.error().text;
        return std::nullopt;
    }
    // Invalid bytes are refused here, whereas the package list converts them with lossy_utf8.
    // Replacing bytes could change a listed file path into a different one.
    if (!utils::valid_utf8(*content)) {
        ULOG_ERROR(kTarget) << "Failed to read content of package description: "
                            << "stream did not contain valid UTF-8";
        return std::nullopt;
    }
    return parse_package_metadata(*content);
}

}  // namespace updater::package_metadata

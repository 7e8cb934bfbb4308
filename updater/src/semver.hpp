// Semantic versions (2.0.0) and version requirements, written here because the daemon's
// rules (partial versions, caret by default, the pre-release rule) are exact.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater::semver {

struct Identifier {
    bool numeric = false;
    uint64_t number = 0;
    std::string text;  // for alphanumeric identifiers
    bool operator==(const Identifier&) const = default;
};

struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<Identifier> pre;
    std::vector<Identifier> build;

    static std::expected<Version, std::string> parse(std::string_view text);
    // major.minor.patch[-pre][+build]
    std::string to_string() const;
    // Version { major: 1, minor: 2, patch: 0, pre: [AlphaNumeric("beta")], build: [] }
    std::string debug() const;
};

// Precedence: build identifiers do not count.
std::strong_ordering compare(const Version& a, const Version& b);
inline bool operator<(const Version& a, const Version& b) { return compare(a, b) < 0; }
inline bool operator>(const Version& a, const Version& b) { return compare(a, b) > 0; }
// Same precedence (build identifiers ignored).
inline bool same_precedence(const Version& a, const Version& b) { return compare(a, b) == 0; }

enum class Op { Exact, Greater, GreaterEq, Less, LessEq, Tilde, Caret, Wildcard };

struct Comparator {
    Op op = Op::Caret;
    uint64_t major = 0;
    std::optional<uint64_t> minor;
    std::optional<uint64_t> patch;
    std::vector<Identifier> pre;
    bool matches(const Version& v) const;
};

struct VersionReq {
    std::vector<Comparator> comparators;  // empty: every version
    std::string text;

    static std::expected<VersionReq, std::string> parse(std::string_view text);
    bool matches(const Version& v) const;
};

}  // namespace updater::semver

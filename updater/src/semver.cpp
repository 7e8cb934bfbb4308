/*
 * Parses version numbers and version requirements, orders versions and decides whether a version
 * meets a requirement. Both parsers share the helpers for numbers and dotted identifiers and
 * report failure as a message instead of throwing. A requirement is a comma-separated list of
 * comparators that must hold together, and its matching adds a rule about pre-releases on top of
 * the single comparators. Ordering goes through one function that leaves build metadata out, so
 * versions differing only there compare as equal.
 */
#include "semver.hpp"

#include <charconv>

namespace updater::semver {

namespace {

// Strips spaces and tabs only; a line break stays in place and makes the later parsing fail.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Empty text is not a number, which is how a missing part, as in "1..3", gets rejected.
bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::expected<uint64_t, std::string> number(std::string_view s, std::string_view what) {
    if (!is_digits(s))
        return std::unexpected("invalid " + std::string(what) + " number: '" + std::string(s) +
                               "'");
    // A lone "0" is fine, but "01" is refused, so a number has exactly one spelling.
    if (s.size() > 1 && s[0] == '0')
        return std::unexpected("invalid leading zero in " + std::string(what) + " version number");
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The text is known to be digits by now, so what fails here is overflow: 18446744073709551615
    // still fits, one more does not.
    if (ec != std::errc() || p != s.data() + s.size())
        return std::unexpected("value of " + std::string(what) +
                               " version number exceeds u64::MAX");
    return v;
}

// Splits a dotted list; "rc.1" as a pre-release gives the text "rc" and the number 1. In build
// metadata digits stay text, so "001" is legal there and keeps its zeros.
std::expected<std::vector<Identifier>, std::string> identifiers(std::string_view s, bool pre) {
    std::vector<Identifier> out;
    const char* what = pre ? "pre-release" : "build metadata";
    if (s.empty()) return std::unexpected("empty identifier segment in " + std::string(what));
    size_t start = 0;
    for (;;) {
        size_t dot = s.find('.', start);
        std::string_view part =
            s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Catches doubled, leading and trailing dots. For "a." the last round starts at the end of
        // the text and finds an empty part.
        if (part.empty())
            return std::unexpected("empty identifier segment in " + std::string(what));
        for (char c : part)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '-'))
                return std::unexpected("unexpected character '" + std::string(1, c) + "' in " +
                                       what);
        Identifier id;
        if (pre && is_digits(part)) {
            if (part.size() > 1 && part[0] == '0')
                return std::unexpected("invalid leading zero in pre-release identifier");
            auto n = number(part, "pre-release");
            if (!n) return std::unexpected(n.error());
            id.numeric = true;
            id.number = *n;
        } else {
            id.text = std::string(part);
        }
        out.push_back(std::move(id));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::string join(const std::vector<Identifier>& ids) {
    std::string out;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) out += '.';
        out += ids[i].numeric ? std::to_string(ids[i].number) : ids[i].text;
    }
    return out;
}

// Shows the kind of each identifier as well as its value. No escaping is needed for parsed
// identifiers, which hold just letters, digits and hyphens.
std::string debug_list(const std::vector<Identifier>& ids) {
    std::string out = "[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ", ";
        out += ids[i].numeric ? "Numeric(" + std::to_string(ids[i].number) + ")"
                              : "AlphaNumeric(\"" + ids[i].text + "\")";
    }
    return out + "]";
}

std::strong_ordering compare_pre(const std::vector<Identifier>& a,
                                 const std::vector<Identifier>& b) {
    // An empty list means a release, which ranks above its own pre-releases: 1.0.0-rc.1 is below
    // 1.0.0.
    if (a.empty() || b.empty()) {
        if (a.empty() && b.empty()) return std::strong_ordering::equal;
        return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const Identifier& x = a[i];
        const Identifier& y = b[i];
        // Numbers compare by value, so rc.2 is below rc.11, where a text comparison would reverse
        // them. A number ranks below text, and two texts compare byte by byte, which puts capitals
        // before small letters.
        if (x.numeric && y.numeric) {
            if (auto c = x.number <=> y.number; c != 0) return c;
        } else if (x.numeric != y.numeric) {
            return x.numeric ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x.text.compare(y.text); c != 0) {
            return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
        }
    }
    // With equal leading identifiers the shorter list is lower: alpha is below alpha.1.
    return a.size() <=> b.size();
}

std::strong_ordering cmp(const Version& v, uint64_t major, uint64_t minor, uint64_t patch,
                         const std::vector<Identifier>& pre) {
    if (auto c = v.major <=> major; c != 0) return c;
    if (auto c = v.minor <=> minor; c != 0) return c;
    if (auto c = v.patch <=> patch; c != 0) return c;
    return compare_pre(v.pre, pre);
}

bool is_wild(std::string_view s) { return s == "*" || s == "x" || s == "X"; }

std::expected<Comparator, std::string> comparator(std::string_view s) {
    Comparator c;
    s = trim(s);
    if (s.empty()) return std::unexpected(std::string("empty comparator in version requirement"));
    // The two-character operators must come before their one-character prefixes; otherwise ">=1.2"
    // would match ">" and leave "=1.2" to be read as a number.
    static constexpr std::pair<std::string_view, Op> kOps[] = {
        {">=", Op::GreaterEq}, {"<=", Op::LessEq}, {"=", Op::Exact}, {">", Op::Greater},
        {"<", Op::Less},       {"~", Op::Tilde},   {"^", Op::Caret}};
    bool explicit_op = false;
    for (auto [text, op] : kOps) {
        if (s.starts_with(text)) {
            c.op = op;
            s.remove_prefix(text.size());
            explicit_op = true;
            break;
        }
    }
    // Trimmed again because blanks may follow the operator, as in ">= 1.2".
    s = trim(s);
    if (s.empty())
        return std::unexpected(
            std::string("unexpected end of input while parsing major version number"));
    std::string_view pre;
    bool has_pre = false;
    // Build metadata is cut off first, since it may contain a hyphen that would otherwise be taken
    // for the start of a pre-release. It is dropped unchecked, as it plays no part in matching.
    if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
    if (auto dash = s.find('-'); dash != std::string_view::npos) {
        pre = s.substr(dash + 1);
        s = s.substr(0, dash);
        has_pre = true;
    }
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        size_t dot = s.find('.', start);
        parts.push_back(
            s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // This limit also keeps the index into kWhat and nums within their three elements.
    if (parts.size() > 3)
        return std::unexpected("unexpected character '.' after patch version number");
    static constexpr const char* kWhat[] = {"major", "minor", "patch"};
    bool wild = false;
    std::optional<uint64_t> nums[3];
    for (size_t i = 0; i < parts.size(); ++i) {
        // A wildcard leaves its slot in nums empty, just like a part that was not written. After
        // it only more wildcards may follow: "1.*.*" passes, "1.*.3" does not.
        if (is_wild(parts[i])) {
            wild = true;
            continue;
        }
        if (wild)
            return std::unexpected(
                std::string("unexpected character after wildcard in version req"));
        auto n = number(parts[i], kWhat[i]);
        if (!n) return std::unexpected(n.error());
        nums[i] = *n;
    }
    if (!nums[0]) {
        // "*" alone: every version that is not a pre-release.
        if (explicit_op && c.op != Op::Exact)
            return std::unexpected(std::string("unexpected wildcard after operator"));
        if (has_pre) return std::unexpected(std::string("unexpected pre-release after wildcard"));
        // Minor and patch are set to 0 so that the comparison has a complete lower bound.
        // Pre-releases are then turned away by VersionReq::matches, not by this comparator.
        c.op = Op::GreaterEq;
        c.minor = 0;
        c.patch = 0;
        return c;
    }
    c.major = *nums[0];
    c.minor = nums[1];
    c.patch = nums[2];
    // Only a wildcard written without an operator becomes Op::Wildcard; "^1.*" stays a caret with
    // an empty minor.
    if (wild && c.op == Op::Caret && !explicit_op) c.op = Op::Wildcard;
    if (has_pre) {
        // A pre-release needs a full major.minor.patch to belong to, so "1.2-rc" and "1.2.*-rc"
        // are refused.
        if (!c.patch)
            return std::unexpected(std::string("unexpected pre-release on a partial version"));
        auto ids = identifiers(pre, true);
        if (!ids) return std::unexpected(ids.error());
        c.pre = std::move(*ids);
    }
    return c;
}

}  // namespace

std::expected<Version, std::string> Version::parse(std::string_view text) {
    std::string_view s = text;
    // Surrounding blanks are refused here, not stripped as in a requirement, and give the same
    // message as empty text.
    if (trim(s) != s || s.empty())
        return std::unexpected(std::string("empty string, expected a semver version"));
    Version v;
    std::string_view build, pre;
    // The build part has to be split off before looking for a hyphen: in "1.0.0+a-b" the hyphen
    // belongs to the build metadata and there is no pre-release.
    if (auto plus = s.find('+'); plus != std::string_view::npos) {
        build = s.substr(plus + 1);
        s = s.substr(0, plus);
        auto ids = identifiers(build, false);
        if (!ids) return std::unexpected(ids.error());
        v.build = std::move(*ids);
    }
    if (auto dash = s.find('-'); dash != std::string_view::npos) {
        pre = s.substr(dash + 1);
        s = s.substr(0, dash);
        auto ids = identifiers(pre, true);
        if (!ids) return std::unexpected(ids.error());
        v.pre = std::move(*ids);
    }
    size_t d1 = s.find('.');
    if (d1 == std::string_view::npos)
        return std::unexpected(
            std::string("unexpected end of input while parsing minor version number"));
    size_t d2 = s.find('.', d1 + 1);
    if (d2 == std::string_view::npos)
        return std::unexpected(
            std::string("unexpected end of input while parsing patch version number"));
    auto major = number(s.substr(0, d1), "major");
    if (!major) return std::unexpected(major.error());
    auto minor = number(s.substr(d1 + 1, d2 - d1 - 1), "minor");
    if (!minor) return std::unexpected(minor.error());
    auto patch = number(s.substr(d2 + 1), "patch");
    if (!patch) return std::unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

// Gives back exactly the text that parse accepted, because parse refuses leading zeros in numbers
// and keeps build identifiers as text.
std::string Version::to_string() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) out += "-" + join(pre);
    if (!build.empty()) out += "+" + join(build);
    return out;
}

std::string Version::debug() const {
    return "Version { major: " + std::to_string(major) + ", minor: " + std::to_string(minor) +
           ", patch: " + std::to_string(patch) + ", pre: " + debug_list(pre) +
           ", build: " + debug_list(build) + " }";
}

std::strong_ordering compare(const Version& a, const Version& b) {
    return cmp(a, b.major, b.minor, b.patch, b.pre);
}

bool Comparator::matches(const Version& v) const {
    static const std::vector<Identifier> kNone;
    const uint64_t mi = minor.value_or(0), pa = patch.value_or(0);
    auto ge = [&](uint64_t M, uint64_t m, uint64_t p, const std::vector<Identifier>& pr) {
        return cmp(v, M, m, p, pr) >= 0;
    };
    auto lt = [&](uint64_t M, uint64_t m, uint64_t p, const std::vector<Identifier>& pr) {
        return cmp(v, M, m, p, pr) < 0;
    };
    switch (op) {
        case Op::Wildcard:
            if (!minor) return v.major == major;
            return v.major == major && v.minor == *minor;
        // A part left out matches whatever the version has there: "=1.2" accepts 1.2.0 and 1.2.9.
        case Op::Exact:
            if (!minor) return v.major == major;
            if (!patch) return v.major == major && v.minor == *minor;
            return cmp(v, major, *minor, *patch, pre) == 0;
        // A partial version stands for its whole range, so ">1.2" rejects 1.2.9 and first accepts
        // from 1.3 on. In the same way "<1.2" rejects 1.2.0, while "<=1.2" accepts 1.2.9.
        case Op::Greater:
            if (!minor) return v.major > major;
            if (!patch) return v.major > major || (v.major == major && v.minor > *minor);
            return cmp(v, major, *minor, *patch, pre) > 0;
        // Here missing parts count as 0, so ">=1.2" starts at 1.2.0.
        case Op::GreaterEq:
            return ge(major, mi, pa, pre);
        case Op::Less:
            if (!minor) return v.major < major;
            if (!patch) return v.major < major || (v.major == major && v.minor < *minor);
            return lt(major, *minor, *patch, pre);
        case Op::LessEq:
            if (!minor) return v.major <= major;
            if (!patch) return v.major < major || (v.major == major && v.minor <= *minor);
            return cmp(v, major, *minor, *patch, pre) <= 0;
        case Op::Tilde:
            if (!minor) return v.major == major;
            // "~1.2.3" accepts 1.2.3 up to, but not including, 1.3.0. The comparison of minor is
            // needed besides the upper bound, because 1.3.0-rc.1 ranks below 1.3.0 and would slip
            // through.
            return ge(major, *minor, pa, pre) && lt(major, *minor + 1, 0, kNone) &&
                   v.major == major && v.minor == *minor;
        case Op::Caret:
            if (!minor) return v.major == major;
            // The leftmost non-zero part has to stay the same. "^1.2.3" accepts 1.9.0 but not
            // 2.0.0, "^0.2.3" accepts 0.2.9 but not 0.3.0, and "^0.0.3" accepts patch 3 alone,
            // where just the pre-release can vary upwards.
            if (major > 0) return ge(major, *minor, pa, pre) && v.major == major;
            if (!patch) return v.major == 0 && v.minor == *minor;
            if (*minor > 0) return ge(0, *minor, *patch, pre) && v.major == 0 && v.minor == *minor;
            return v.major == 0 && v.minor == 0 && v.patch == *patch &&
                   compare_pre(v.pre, pre) >= 0;
    }
    return false;
}

std::expected<VersionReq, std::string> VersionReq::parse(std::string_view text) {
    VersionReq req;
    req.text = std::string(text);
    std::string_view s = trim(text);
    // Blank text is a valid requirement without comparators. A stray comma is not, since ">=1.0,"
    // leaves an empty comparator behind it, which is an error.
    if (s.empty()) return req;
    for (size_t start = 0;;) {
        size_t comma = s.find(',', start);
        auto c = comparator(s.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!c) return std::unexpected(c.error());
        req.comparators.push_back(std::move(*c));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return req;
}

bool VersionReq::matches(const Version& v) const {
    // Returning before the pre-release rule means that a blank requirement accepts pre-releases
    // too, unlike "*".
    if (comparators.empty()) return true;
    for (const auto& c : comparators)
        if (!c.matches(v)) return false;
    if (v.pre.empty()) return true;
    // A pre-release satisfies a requirement only when a comparator names the same
    // major.minor.patch with pre-release identifiers.
    for (const auto& c : comparators)
        if (!c.pre.empty() && c.major == v.major && c.minor == v.minor && c.patch == v.patch)
            return true;
    return false;
}

}  // namespace updater::semver

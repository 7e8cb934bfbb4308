// The host-name rules of the TLS client's verify callback, and the certificate-location
// probe's search.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tls/cert_probe.hpp"
#include "tls/host_check.hpp"

namespace {

using updater::tls::certificate_matches_host;
using updater::tls::dns_pattern_matches;

// One row of the host-name rules. The two names are not interchangeable: `pattern` is the
// certificate's side, where a star can act as a wildcard, and `host` is the name being connected
// to.
struct PatternCase {
    const char* pattern;
    const char* host;
    bool matches;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PatternCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << "\"" << c.pattern << "\" ~ \"" << c.host << "\"";
}

class DnsPattern : public testing::TestWithParam<PatternCase> {};

TEST_P(DnsPattern, Matches) {
    const auto& c = GetParam();
    EXPECT_EQ(dns_pattern_matches(c.pattern, c.host), c.matches)
        << "pattern " << c.pattern << " host " << c.host;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DnsPattern,
    testing::Values(PatternCase{"example.com", "example.com", true},
                    PatternCase{"example.com", "www.example.com", false},
                    PatternCase{"Example.COM", "example.com", true},
                    PatternCase{"example.com", "EXAMPLE.com", true},
                    PatternCase{"example.com.", "example.com", true},
                    PatternCase{"example.com", "example.com.", true},
                    PatternCase{"example.com.", "example.com.", true},
                    PatternCase{"example.com..", "example.com", false},  // one trailing dot only
                    PatternCase{"*.example.com", "www.example.com", true},
                    PatternCase{"*.example.com", "WWW.Example.Com.", true},
                    PatternCase{"*.example.com.", "www.example.com", true},
                    PatternCase{"*.example.com", "a.b.example.com", false},
                    PatternCase{"*.example.com", "example.com", false},
                    PatternCase{"*.example.com", ".example.com", false},
                    PatternCase{"*.example.com", "www.example.org", false},
                    PatternCase{"*.com", "example.com", false},  // a single dot: no wildcard
                    PatternCase{"*.com", "*.com", true},         // ...only the literal text
                    PatternCase{"*", "example", false},
                    PatternCase{"w*.example.com", "www.example.com", false},  // not the whole label
                    PatternCase{"w*.example.com", "w*.example.com", true},
                    PatternCase{"www.*.com", "www.example.com", false},  // not the left-most label
                    PatternCase{"*.*.example.com", "a.b.example.com", false},
                    PatternCase{"", "", true}, PatternCase{"example.com", "", false}));

// Certificates with a given subject common name and subject alternative names.
struct Names {
    const char* common_name;  // nullptr: no common name
    const char* alt_names;    // nullptr: no extension; e.g. "DNS:a.test,IP:127.0.0.1"
};

// Builds an unsigned certificate in memory holding just a version, a subject and, on request, the
// alternative names. It has no key, issuer or validity dates, so it serves name matching and not
// chain verification. The caller owns the result.
std::unique_ptr<X509, decltype(&X509_free)> make_cert(const Names& names) {
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    // This pointer belongs to the certificate: entries added through it change the certificate in
    // place, and it must not be freed here.
    X509_NAME* subject = X509_get_subject_name(cert.get());
    // The organisation is added for every certificate, so a row without a common name still has a
    // non-empty subject. A length of -1 means the text is null-terminated, and the second -1
    // appends the entry at the end.
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Test"), -1, -1, 0);
    if (names.common_name != nullptr)
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(names.common_name), -1,
                                   -1, 0);
    if (names.alt_names != nullptr) {
        X509V3_CTX ctx;
        // With no configuration database behind the context, `alt_names` has to be self-contained
        // and cannot refer to a named section.
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, nullptr, cert.get(), nullptr, nullptr, 0);
        X509_EXTENSION* ext =
            X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, names.alt_names);
        // An ASSERT macro would not compile here, because it returns void from a function that
        // returns a value. A malformed text therefore records a failure and the certificate goes
        // on without the extension.
        EXPECT_NE(ext, nullptr) << names.alt_names;
        if (ext != nullptr) {
            // X509_add_ext stores a copy, so the extension made above is still owned here and has
            // to be freed.
            X509_add_ext(cert.get(), ext, -1);
            X509_EXTENSION_free(ext);
        }
    }
    return cert;
}

struct CertCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and keep to
    // letters, digits and underscores.
    const char* label;
    Names names;
    const char* host;
    bool matches;
};
void PrintTo(const CertCase& c, std::ostream* os) { *os << c.label; }

class CertificateHost : public testing::TestWithParam<CertCase> {};

TEST_P(CertificateHost, Matches) {
    const auto& c = GetParam();
    auto cert = make_cert(c.names);
    EXPECT_EQ(certificate_matches_host(cert.get(), c.host), c.matches) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CertificateHost,
    testing::Values(
        CertCase{"dns_san", {"cn.test", "DNS:a.test,DNS:b.test"}, "b.test", true},
        CertCase{"san_hides_cn", {"cn.test", "DNS:a.test"}, "cn.test", false},
        CertCase{"san_without_dns_hides_cn", {"cn.test", "email:x@cn.test"}, "cn.test", false},
        CertCase{"cn_only", {"cn.test", nullptr}, "cn.test", true},
        CertCase{"cn_only_case", {"CN.Test", nullptr}, "cn.test", true},
        CertCase{"cn_wildcard", {"*.cn.test", nullptr}, "www.cn.test", true},
        CertCase{"cn_only_other", {"cn.test", nullptr}, "other.test", false},
        CertCase{"no_names", {nullptr, nullptr}, "cn.test", false},
        CertCase{"ip_san", {nullptr, "IP:127.0.0.1"}, "127.0.0.1", true},
        CertCase{"ip_san_other", {nullptr, "IP:127.0.0.2"}, "127.0.0.1", false},
        CertCase{"ip_only_as_dns", {nullptr, "DNS:127.0.0.1"}, "127.0.0.1", false},
        CertCase{"dns_host_not_ip_entry", {nullptr, "IP:127.0.0.1"}, "localhost", false},
        CertCase{"ipv6_san", {nullptr, "IP:::1"}, "::1", true},
        CertCase{"ipv6_san_long_form", {nullptr, "IP:0:0:0:0:0:0:0:1"}, "::1", true},
        CertCase{"ipv4_host_ipv6_entry", {nullptr, "IP:::ffff:127.0.0.1"}, "127.0.0.1", false},
        CertCase{"ip_cn", {"127.0.0.1", nullptr}, "127.0.0.1", true},
        CertCase{"ip_cn_other", {"10.0.0.1", nullptr}, "127.0.0.1", false},
        CertCase{"dns_cn_ip_host", {"localhost", nullptr}, "127.0.0.1", false},
        CertCase{"wildcard_san", {nullptr, "DNS:*.wild.test"}, "a.wild.test", true},
        CertCase{"wildcard_two_labels", {nullptr, "DNS:*.wild.test"}, "a.b.wild.test", false},
        CertCase{"wildcard_ip_host", {nullptr, "DNS:*.0.0.1"}, "127.0.0.1", false}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- the certificate-location probe's search ----

struct ProbeCase {
    // Serves as the test's name and as part of its temporary directory, so it has to be valid as
    // both.
    const char* label;
    std::vector<const char*> files;  // relative to the temporary directory
    // Created as directories whatever they are called, which lets a row put a directory where a
    // bundle file would be looked for.
    std::vector<const char*> dirs;
    const char* file;  // expected, relative; nullptr: none
    const char* dir;
};
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.label; }

class CertLocations : public testing::TestWithParam<ProbeCase> {};

// Lays out a small tree under a fresh directory, searches its two bases in order and compares the
// file and the directory found, each on its own.
TEST_P(CertLocations, FirstExistingInSearchOrder) {
    namespace fs = std::filesystem;
    const auto& c = GetParam();
    // The process id and the label keep rows apart when several test processes run at once.
    const fs::path top =
        fs::temp_directory_path() / ("tls_probe_" + std::to_string(::getpid()) + "_" + c.label);
    // Leftovers of an earlier run with the same process id would add entries the row does not
    // list.
    fs::remove_all(top);
    for (const char* d : c.dirs) fs::create_directories(top / d);
    for (const char* f : c.files) {
        // Creating the parent also makes a directory the search can find. That is why
        // "bundle_in_certs" expects "first/certs" although its directory list is empty.
        fs::create_directories((top / f).parent_path());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the search.
        std::ofstream(top / f) << "x";
    }
    // A base need not exist: "file_only" creates nothing under "first", and the search has to go
    // on to "second".
    const std::vector<std::string> bases = {(top / "first").string(), (top / "second").string()};
    const auto found = updater::tls::find_cert_locations(bases);
    if (c.file != nullptr) {
        // An empty optional compares unequal to any string, so a missing result fails here without
        // being dereferenced.
        EXPECT_EQ(found.file, (top / c.file).string());
    } else {
        // The message is evaluated only when the expectation fails, which is when there is a value
        // to print.
        EXPECT_FALSE(found.file) << *found.file;
    }
    if (c.dir != nullptr) {
        EXPECT_EQ(found.dir, (top / c.dir).string());
    } else {
        EXPECT_FALSE(found.dir) << *found.dir;
    }
    // Reached after a failed comparison too, because the checks above are EXPECT and not ASSERT.
    fs::remove_all(top);
}

// File and directory are searched for independently, so they may come from different bases. The
// kind of entry counts as well as its name: a directory called "cert.pem" is passed over as a
// bundle, and a plain file called "certs" is not taken as the directory.
INSTANTIATE_TEST_SUITE_P(
    Search, CertLocations,
    testing::Values(ProbeCase{"nothing", {}, {"first", "second/private"}, nullptr, nullptr},
                    ProbeCase{"file_only", {"second/cert.pem"}, {}, "second/cert.pem", nullptr},
                    ProbeCase{"dir_only", {}, {"second/certs"}, nullptr, "second/certs"},
                    ProbeCase{"bundle_in_certs",
                              {"first/certs/ca-certificates.crt"},
                              {},
                              "first/certs/ca-certificates.crt",
                              "first/certs"},
                    ProbeCase{"first_base_wins",
                              {"first/cacert.pem", "second/cert.pem"},
                              {"first/certs", "second/certs"},
                              "first/cacert.pem",
                              "first/certs"},
                    ProbeCase{"file_and_dir_from_different_bases",
                              {"second/cert.pem"},
                              {"first/certs"},
                              "second/cert.pem",
                              "first/certs"},
                    ProbeCase{"directory_named_like_a_bundle",
                              {"second/tls-ca-bundle.pem"},
                              {"first/cert.pem"},
                              "second/tls-ca-bundle.pem",
                              nullptr},
                    ProbeCase{"file_named_like_the_dir", {"first/certs"}, {}, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

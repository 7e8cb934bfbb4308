/*
 * Searches a list of base directories for a certificate bundle and a certificate directory, then
 * publishes the results as environment variables. The two are looked for independently, so they
 * may come from different bases.
 */
#include "tls/cert_probe.hpp"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace updater::tls {
namespace {

// Bundle file names tried in each base directory, in this order.
constexpr const char* kBundleNames[] = {
    "cert.pem",
    "certs.pem",
    "cacert.pem",
    "ca-bundle.pem",
    "tls-ca-bundle.pem",
    "certs/ca-certificates.crt",
    "certs/ca-bundle.crt",
    "certs/ca-root-nss.crt",
};
constexpr const char* kDirName = "certs";

}  // namespace

// The list is built on first use and lives until the program ends, so the returned reference stays
// valid.
const std::vector<std::string>& default_cert_bases() {
    static const std::vector<std::string> bases = {
        "/etc/ssl",
        "/etc/pki/tls",
        "/etc/pki/ca-trust/extracted/pem",
        "/etc/openssl",
        "/usr/lib/ssl",
        "/usr/local/ssl",
        "/usr/local/etc/openssl",
        "/usr/share/ssl",
        "/usr/ssl",
        "/opt/etc/ssl",
        "/var/ssl",
    };
    return bases;
}

CertLocations find_cert_locations(const std::vector<std::string>& bases) {
    namespace fs = std::filesystem;
    CertLocations found;
    std::error_code ec;
    for (const auto& base : bases) {
        // Earlier bases win, and within a base the order of the names decides. If "/etc/ssl" holds
        // only certs/ca-certificates.crt, that file and "/etc/ssl/certs" are both found in the
        // first round and the search stops.
        if (!found.file) {
            for (const char* name : kBundleNames) {
                const fs::path path = fs::path(base) / name;
                // The overload with an error code does not throw for an unreadable path; it simply
                // counts as not found.
                if (fs::is_regular_file(path, ec)) {
                    found.file = path.string();
                    break;
                }
            }
        }
        if (!found.dir) {
            const fs::path path = fs::path(base) / kDirName;
            if (fs::is_directory(path, ec)) found.dir = path.string();
        }
        if (found.file && found.dir) break;
    }
    return found;
}

void probe_cert_locations() {
    static std::once_flag once;
    std::call_once(once, [] {
        const CertLocations found = find_cert_locations();
        // A variable that is set but empty counts as set and is left alone.
        if (found.file && std::getenv("SSL_CERT_FILE") == nullptr)
            setenv("SSL_CERT_FILE", found.file->c_str(), 0);
        if (found.dir && std::getenv("SSL_CERT_DIR") == nullptr)
            setenv("SSL_CERT_DIR", found.dir->c_str(), 0);
    });
}

}  // namespace updater::tls

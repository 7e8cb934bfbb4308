// The certificate-location probe: finds a certificate bundle file and a certificate
// directory among the usual OpenSSL installation locations, for OpenSSL's default
// verify paths ("SSL_CERT_FILE", "SSL_CERT_DIR").
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace updater::tls {

// The usual installation directories, searched in this order.
const std::vector<std::string>& default_cert_bases();

struct CertLocations {
    std::optional<std::string> file;  // the first existing bundle file
    std::optional<std::string> dir;   // the first existing certificate directory
};
CertLocations find_cert_locations(const std::vector<std::string>& bases = default_cert_bases());

// Sets "SSL_CERT_FILE" and "SSL_CERT_DIR" to what find_cert_locations() found, each only
// when it is not set already; nothing is set for what was not found. Runs once per
// process; setenv is not thread-safe, so the program calls this in main before it
// starts any thread (building a TlsClient does not call it).
void probe_cert_locations();

}  // namespace updater::tls

// The server host-name check of the TLS client's verify callback (our own rules, not
// OpenSSL's built-in host check).
#pragma once

#include <openssl/x509.h>

#include <string_view>

namespace updater::tls {

// A DNS name pattern against a host: case-insensitive after one trailing dot is removed
// from both; "*" is a wildcard only as the whole left-most label of a pattern with at
// least two dots, and then stands for exactly one label of the host.
bool dns_pattern_matches(std::string_view pattern, std::string_view host);

// The leaf certificate against the host: with subject alternative names, an IP host
// matches an iPAddress entry and any other host a dNSName entry; without them the
// subject's first common name is compared the same way.
bool certificate_matches_host(X509* cert, std::string_view host);

}  // namespace updater::tls

/*
 * Decides whether a certificate was issued for a given host name or IP address.
 * certificate_matches_host() goes through the subject alternative names when it obtains them, and
 * otherwise compares the first common name. An IP host is compared as binary address bytes, while
 * other hosts go through dns_pattern_matches(), which handles case, a trailing dot and a leading
 * wildcard label.
 */
#include "tls/host_check.hpp"

#include <arpa/inet.h>
#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace updater::tls {
namespace {

// An IPv4 (4 bytes) or IPv6 (16 bytes) address in network order.
struct IpAddress {
    std::array<unsigned char, 16> bytes{};
    size_t size = 0;
};

std::optional<IpAddress> parse_ip(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string s(text);
    IpAddress ip;
    if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
        ip.size = 4;
        return ip;
    }
    if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
        ip.size = 16;
        return ip;
    }
    return std::nullopt;
}

bool ip_equals(const IpAddress& ip, const ASN1_OCTET_STRING* entry) {
    // The lengths are compared first, so memcmp() stays within the entry and an IPv4 host never
    // equals a 16-byte entry.
    const int len = ASN1_STRING_length(entry);
    return len >= 0 && static_cast<size_t>(len) == ip.size &&
           std::memcmp(ASN1_STRING_get0_data(entry), ip.bytes.data(), ip.size) == 0;
}

// The view points into the certificate's own data and must not outlive it. It uses the stored
// length, so embedded zero bytes remain part of the text.
std::string_view asn1_text(const ASN1_STRING* s) {
    return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
            static_cast<size_t>(ASN1_STRING_length(s))};
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only, independent of the locale.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

void drop_trailing_dot(std::string_view& s) {
    if (!s.empty() && s.back() == '.') s.remove_suffix(1);
}

struct NamesDeleter {
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};

bool matches_name(std::string_view name, std::string_view host) {
    // Comparing bytes lets different spellings of one address agree, such as "::1" and
    // "0:0:0:0:0:0:0:1", and keeps wildcards away from addresses.
    if (auto host_ip = parse_ip(host)) {
        auto name_ip = parse_ip(name);
        return name_ip && name_ip->size == host_ip->size &&
               std::memcmp(name_ip->bytes.data(), host_ip->bytes.data(), host_ip->size) == 0;
    }
    return dns_pattern_matches(name, host);
}

}  // namespace

bool dns_pattern_matches(std::string_view pattern, std::string_view host) {
    drop_trailing_dot(pattern);
    drop_trailing_dot(host);
    const size_t pattern_dot = pattern.find('.');
    // The star must be the entire first label and at least two labels must follow: "*.example.com"
    // qualifies, but "*.com" and "f*.example.com" are compared literally.
    const bool wildcard = pattern_dot != std::string_view::npos &&
                          pattern.substr(0, pattern_dot) == "*" &&
                          pattern.find('.', pattern_dot + 1) != std::string_view::npos;
    if (!wildcard) return iequals(pattern, host);
    const size_t host_dot = host.find('.');
    if (host_dot == std::string_view::npos || host_dot == 0) return false;
    // Both sides are compared from their first dot, so the star covers exactly one label:
    // "a.example.com" fits "*.example.com", while "a.b.example.com" leaves ".b.example.com" and
    // fails.
    return iequals(pattern.substr(pattern_dot), host.substr(host_dot));
}

bool certificate_matches_host(X509* cert, std::string_view host) {
    std::unique_ptr<GENERAL_NAMES, NamesDeleter> names(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
    if (names) {
        const auto host_ip = parse_ip(host);
        for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
            if (host_ip) {
                if (name->type == GEN_IPADD && ip_equals(*host_ip, name->d.iPAddress)) return true;
            } else if (name->type == GEN_DNS) {
                if (dns_pattern_matches(asn1_text(name->d.dNSName), host)) return true;
            }
        }
        // Once alternative names are present they alone decide, even if none is of the host's
        // kind; the common name is not consulted.
        return false;
    }
    X509_NAME* subject = X509_get_subject_name(cert);
    // Starting from -1 searches from the beginning, so the first common name is used.
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) return false;
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, data);
    if (len < 0) return false;
    // Copied with its explicit length before the buffer allocated by OpenSSL is freed.
    const std::string common_name(reinterpret_cast<const char*>(utf8), static_cast<size_t>(len));
    OPENSSL_free(utf8);
    return matches_name(common_name, host);
}

}  // namespace updater::tls

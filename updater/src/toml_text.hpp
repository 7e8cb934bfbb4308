// The TOML reader's error as one line of text.
#pragma once

#include <toml++/toml.h>

#include <string>

namespace updater {

inline std::string toml_error_text(const toml::parse_error& e) {
    const auto& where = e.source().begin;
    return std::string(e.description()) + " at line " + std::to_string(where.line) + " column " +
           std::to_string(where.column);
}

}  // namespace updater

// What the tests of wemb stand on: a phone root with a configuration, the daemon started
// in it, the free-space seam, and views of the log tree.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "phone/sandbox.hpp"

namespace wemb_test {

// A phone root for wemb: the system configuration holds `config` (as "/system/etc/wemb.conf"
// on a debuggable phone), the outside tools stand on the phone's PATH.
class Phone {
  public:
    explicit Phone(std::string_view config = {});

    phone::Root root;

    // Free space that every statfs of the daemon reports, in kilobytes (the seam).
    void set_free_kb(long long kb) const;
    // Starts the daemon with the seam preloaded and `env` (NAME=VALUE) set.
    std::unique_ptr<phone::Process> start(std::vector<std::string> env = {},
                                          phone::Options options = {}) const;

    // The names in a folder of the phone, sorted; empty when it does not exist.
    std::vector<std::string> list(std::string_view phone_dir) const;
    // The current top log folder under `root` ("/data/wemb"): its only "20..." entry.
    std::optional<std::string> top_folder(std::string_view log_root = "/data/wemb") const;
    // Lines an outside tool recorded ("/data/misc/NAME.args").
    std::vector<std::string> tool_calls(std::string_view tool) const;
};

// A configuration line from its fields, joined by tabs.
std::string line(std::initializer_list<std::string_view> fields);

}  // namespace wemb_test

// A phone with the update daemon's configuration, the daemon running in it, and clients.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "client.hpp"
#include "phone/sandbox.hpp"

namespace updater_test {

inline const char* kConfigPath = "/system/etc/updater.toml";

// The configuration's lines by key; tests replace or remove lines.
inline std::map<std::string, std::string> default_config() {
    return {{"factory_path", "\"/system/etc/updater/factory\""},
            {"running_path", "\"/data/updater\""},
            {"root_path", "\"/data/root\""},
            {"base_url", "\"http://127.0.0.1:9/updates\""},
            {"verbose", "false"},
            {"update_interval", "3600"},
            {"reconnect_interval", "1"},
            {"socket_path", "\"/dev/socket/updater\""},
            {"cert_type", "\"test\""},
            {"auto_update", "false"}};
}

inline std::string config_text(const std::map<std::string, std::string>& keys,
                               const std::string& extra = "") {
    std::string out;
    for (const auto& [k, v] : keys) out += k + " = " + v + "\n";
    return out + extra;
}

class Phone {
  public:
    explicit Phone(const std::vector<std::filesystem::path>& fixtures = {}) : root(fixtures) {
        // The route table the daemon's "ip route list" sees.
        root.write_file("/system/bin/ip", "#!/bin/sh\ncat /data/routes 2>/dev/null\n");
        ::chmod(root.host("/system/bin/ip").c_str(), 0755);
        set_routes("default via 10.0.0.1 dev eth0\n");
    }

    void set_routes(const std::string& routes) { root.write_file("/data/routes", routes); }
    void write_config(const std::map<std::string, std::string>& keys,
                      const std::string& extra = "") {
        root.write_file(kConfigPath, config_text(keys, extra));
    }
    // Starts the daemon with the configuration written so far.
    phone::Process& start(std::vector<std::string> args = {kConfigPath}) {
        std::vector<std::string> argv{phone::program("updater").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        daemon = std::make_unique<phone::Process>(root, argv, options);
        return *daemon;
    }
    // Starts the daemon and waits until it listens.
    phone::Process& start_serving() {
        auto& d = start();
        ready = d.wait_line("Starting socket listener").has_value();
        return d;
    }
    std::unique_ptr<Client> connect(const std::string& socket = "/dev/socket/updater") {
        return std::make_unique<Client>(root.connect(socket));
    }

    phone::Root root;
    phone::Options options;  // for the daemon's sandbox
    std::unique_ptr<phone::Process> daemon;
    bool ready = false;
};

}  // namespace updater_test

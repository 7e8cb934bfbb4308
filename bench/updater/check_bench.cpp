// Prints the time of one `check` over HTTPS on loopback for a list of 100 packages (the
// real daemon in the phone sandbox, a new client per description) next to curl fetching
// the same 101 files in one run.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "daemon_fixture.hpp"
#include "phone/sandbox.hpp"
#include "update_server.hpp"

using Clock = std::chrono::steady_clock;

int main() {
    phone::Root root({std::filesystem::path(DATA_DIR) / "phone"});
    const std::string etc = root.host("/system/etc").string();
    if (!updater_test::make_server_certificate(root)) return 1;
    updater_test::install_fake_server(root);
    std::string list;
    std::vector<std::string> files{"packages.toml"};
    for (int i = 0; i < 100; ++i) {
        const std::string name = "pkg" + std::to_string(i);
        list += name + " = \"1.0." + std::to_string(i) + "\"\n";
        files.push_back(name + "-1.0." + std::to_string(i) + ".toml");
        root.write_file("/data/server/updates/" + files.back(),
                        "name = \"" + name + "\"\nversion = \"1.0." + std::to_string(i) +
                            "\"\ndownload_size = 100\ndisk_size = 200\n");
    }
    root.write_file("/data/server/updates/packages.toml", list);
    phone::Process server(
        root, {"/bin/sh", "-c",
               "exec /usr/bin/python3 /data/fake_server.py /data/server /system/etc/server.crt "
               "/system/etc/server.key"});
    const auto port = updater_test::listening_port(server);
    if (!port) return 1;
    const std::string base = "https://127.0.0.1:" + *port + "/updates";
    auto keys = updater_test::default_config();
    keys["base_url"] = "\"" + base + "\"";
    root.write_file(updater_test::kConfigPath, updater_test::config_text(keys));
    phone::Process daemon(root, {"/bin/sh", "-c",
                                 "exec 2>/dev/null; exec " + phone::program("updater").string() +
                                     " /system/etc/updater.toml"});
    int fd = -1;
    phone::wait_until([&] {
        fd = root.connect("/dev/socket/updater");
        return fd >= 0;
    });
    updater_test::Client client(fd);
    const auto start = Clock::now();
    client.send(R"({"name":"check","id":1,"data":{}})");
    const bool ok = client.receive(std::chrono::seconds(120)).has_value();
    const double check_s = std::chrono::duration<double>(Clock::now() - start).count();
    size_t stored = 0;
    for (auto& e : std::filesystem::directory_iterator(root.host("/data/updater/available")))
        stored += e.is_regular_file();

    std::string curl = "curl -s --cacert " + etc + "/ca-bundle.crt --compressed";
    for (const auto& f : files) curl += " -o /dev/null " + base + "/" + f;
    const auto cstart = Clock::now();
    const int rc = std::system(curl.c_str());
    const double curl_s = std::chrono::duration<double>(Clock::now() - cstart).count();
    std::printf(
        "check over HTTPS, 100 packages: daemon %.3f s (%s, %zu stored), curl 101 files %.3f s (rc "
        "%d), "
        "ratio %.2f (target <= 2)\n",
        check_s, ok ? "replied" : "no reply", stored, curl_s, rc, check_s / curl_s);
    return 0;
}

// Prints the time of one `check` over HTTPS on loopback for a list of 100 packages (the
// real daemon in the phone sandbox, a new HTTP client per description, a trust store of
// this machine's size: its CA bundle and root directory) next to curl fetching the same
// 101 files each on its own connection, in the same run; curl with keep-alive is printed
// for reference.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "daemon_fixture.hpp"
#include "phone/sandbox.hpp"
#include "support.hpp"
#include "update_server.hpp"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// The phone's trust store as large as this machine's: its bundle (with the test CA that
// signs the server's certificate appended) and its root directory.
size_t install_host_roots(const phone::Root& root, const std::string& test_ca) {
    root.write_file("/system/etc/ca-bundle.crt",
                    updater_test::read_file("/etc/ssl/certs/ca-certificates.crt") + test_ca);
    size_t roots = 0;
    fs::create_directories(root.host("/system/etc/security/cacerts"));
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/etc/ssl/certs", ec)) {
        if (e.path().extension() != ".0") continue;
        root.write_file("/system/etc/security/cacerts/" + e.path().filename().string(),
                        updater_test::read_file(e.path()));
        ++roots;
    }
    return roots;
}

double seconds_of(const std::string& command) {
    const auto start = Clock::now();
    const int rc = std::system(command.c_str());
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    return rc == 0 ? s : -1;
}

}  // namespace

int main() {
    phone::Root root({fs::path(DATA_DIR) / "phone"});
    const std::string etc = root.host("/system/etc").string();
    if (!updater_test::make_server_certificate(root)) return 1;
    const std::string test_ca = updater_test::read_file(root.host("/system/etc/ca-bundle.crt"));
    const size_t roots = install_host_roots(root, test_ca);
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

    // curl: the same files over HTTPS, trusting the same bundle; without session
    // resumption, as the daemon's client does not resume either.
    std::string urls;
    for (const auto& f : files) urls += " -o /dev/null " + base + "/" + f;
    const std::string curl = "curl -s --no-sessionid --compressed --cacert ";
    const std::string each_own = curl + etc + "/ca-bundle.crt -H 'Connection: close'" + urls;
    const std::string keep_alive = curl + etc + "/ca-bundle.crt" + urls;
    // curl loads its CA file again for each new connection; trusting only the CA that signs
    // the server's certificate shows what the connections themselves cost.
    root.write_file("/system/etc/test-ca.crt", test_ca);
    const std::string each_own_one_ca = curl + etc + "/test-ca.crt -H 'Connection: close'" + urls;

    std::printf("check over HTTPS, 100 packages, trust store of %zu roots\n", roots);
    std::vector<double> ratios, floor_ratios;
    // The fake server sends no entity tag, so every check fetches the list and all 100
    // descriptions again.
    for (int run = 1; run <= 3; ++run) {
        fs::remove_all(root.host("/data/updater/available"));
        fs::create_directories(root.host("/data/updater/available"));
        const auto start = Clock::now();
        client.send(R"({"name":"check","id":)" + std::to_string(run) + R"(,"data":{}})");
        const bool ok = client.receive(std::chrono::seconds(120)).has_value();
        const double check_s = std::chrono::duration<double>(Clock::now() - start).count();
        size_t stored = 0;
        for (auto& e : fs::directory_iterator(root.host("/data/updater/available")))
            stored += e.is_regular_file();
        const double own = seconds_of(each_own);
        const double own_one_ca = seconds_of(each_own_one_ca);
        const double kept = seconds_of(keep_alive);
        ratios.push_back(check_s / own);
        floor_ratios.push_back(check_s / own_one_ca);
        std::printf(
            "  run %d: daemon %.3f s (%s, %zu stored); curl 101 files each on its own connection "
            "%.3f s (ratio %.2f), the same trusting one CA %.3f s (ratio %.2f); curl keep-alive "
            "%.3f s\n",
            run, check_s, ok ? "replied" : "no reply", stored, own, check_s / own, own_one_ca,
            check_s / own_one_ca, kept);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(floor_ratios.begin(), floor_ratios.end());
    std::printf(
        "ratio to curl, each file on its own connection: min %.2f median %.2f max %.2f "
        "(target <= 2.00)\n",
        ratios[0], ratios[1], ratios[2]);
    std::printf("ratio to curl trusting one CA: min %.2f median %.2f max %.2f\n", floor_ratios[0],
                floor_ratios[1], floor_ratios[2]);
    return 0;
}

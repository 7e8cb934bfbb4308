// The Wi-Fi test set-up: the driver and supplicant switch, the power mode (code 19) and the
// IP configuration of wlan0 (code 20). Every tool runs with an argument vector.
#include <android/log.h>
#include <arpa/inet.h>
#include <cutils/properties.h>
#include <dirent.h>

#include <cstring>
#include <string>
#include <vector>

#include "eng_pcclient.h"
#include "eng_run.h"
#include "eng_util.h"
#include "factory/eng_file.h"
#include "tests/eng_hw_diag.h"

namespace {

// Serves two test requests from the PC that prepare wlan0, one for its power mode and one for
// joining an open network with a fixed address. Both handlers first go through
// eng_open_wifi_switch, then run command-line tools in order, stopping at the first failure that
// matters, and answer with one result. Nothing is kept between requests: driver and supplicant
// state is read afresh from /proc.
constexpr const char* kWpaCtrl = "-p/data/system/wpa_supplicant";

bool module_loaded(const char* name) {
    std::string modules;
    if (!eng_read_file("/proc/modules", &modules, 1 << 20)) return false;
    const std::string want = std::string(name) + " ";
    // `at` stands at the start of a line on each pass, so only the first word of a line can match.
    // The space in `want` keeps a longer module name with the same beginning from matching.
    for (size_t at = 0; at < modules.size();) {
        if (modules.compare(at, want.size(), want) == 0) return true;
        at = modules.find('\n', at);
        if (at == std::string::npos) break;
        ++at;
    }
    return false;
}

// Compares the whole comm text, newline included. The kernel cuts comm to 15 characters, so a
// longer name would never be found; "wpa_supplicant" has 14.
bool process_running(const char* comm) {
    DIR* d = ::opendir("/proc");
    if (d == nullptr) return false;
    bool found = false;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        std::string name;
        if (eng_read_file((std::string("/proc/") + e->d_name + "/comm").c_str(), &name, 64) &&
            name == std::string(comm) + "\n") {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

bool run_ok(const std::vector<std::string>& argv) {
    const int rc = eng_run(argv);
    if (rc != 0) ENG_LOG("%s: %s failed: %d\n", __func__, argv[0].c_str(), rc);
    return rc == 0;
}

// wpa_cli ends well even when the supplicant refuses; its reply tells.
bool wpa_cli(const std::vector<std::string>& command) {
    std::vector<std::string> argv{"wpa_cli", kWpaCtrl, "IFNAME=wlan0"};
    argv.insert(argv.end(), command.begin(), command.end());
    std::string reply;
    const int rc = eng_run(argv, &reply, 256);
    if (rc != 0 || reply.starts_with("FAIL")) {
        ENG_LOG("%s: wpa_cli %s failed: %d %s\n", __func__, command[0].c_str(), rc, reply.c_str());
        return false;
    }
    return true;
}

// A text field of the request: up to its first NUL, never past the field.
std::string field(const diag_req& r, size_t at, size_t len) {
    const auto* p = reinterpret_cast<const char*>(r.data() + at);
    return {p, strnlen(p, len)};
}

bool ipv4(const std::string& text) {
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// The data holds 48 bytes of SSID and four fields of 16 bytes, 48 + 4 * 16 = 112 in all. The
// addresses are checked before the driver is touched, so a bad request fails without the 5 s wait.
bool ip_config(const diag_req& r) {
    if (r.data_len() < 112) {
        ENG_LOG("%s: request of %d data bytes is short\n", __func__, r.data_len());
        return false;
    }
    const std::string ssid = field(r, 0, 48);
    const std::string ip = field(r, 48, 16);
    const std::string gateway = field(r, 64, 16);
    const std::string dns = field(r, 80, 16);
    const std::string mask = field(r, 96, 16);
    // The addresses become tool arguments: only dotted IPv4 addresses get there.
    if (!ipv4(ip) || !ipv4(gateway) || !ipv4(dns) || !ipv4(mask)) {
        ENG_LOG("%s: bad address in ip %s gateway %s dns %s netmask %s\n", __func__, ip.c_str(),
                gateway.c_str(), dns.c_str(), mask.c_str());
        return false;
    }
    if (eng_open_wifi_switch() != 1) return false;
    // Removing all networks first makes the added one number 0, which the later commands rely on.
    if (!wpa_cli({"remove_network", "all"}) || !wpa_cli({"add_network"}) ||
        !wpa_cli({"set_network", "0", "ssid", "\"" + ssid + "\""}) ||
        !wpa_cli({"set_network", "0", "key_mgmt", "NONE"}) || !wpa_cli({"select_network", "0"}))
        return false;
    if (!run_ok({"ifconfig", "wlan0", ip, "netmask", mask})) return false;
    // Adding fails when a default route already exists, so the old one is deleted and the add
    // tried once more. The result of the delete is not used; the second add decides.
    if (!run_ok({"ip", "route", "add", "default", "via", gateway})) {
        run_ok({"ip", "route", "del", "default"});
        if (!run_ok({"ip", "route", "add", "default", "via", gateway})) return false;
    }
    return run_ok({"ndc", "resolver", "setdefaultif", "wlan0"}) &&
           run_ok({"ndc", "resolver", "setifdns", "wlan0", dns});
}

}  // namespace

int eng_open_wifi_switch() {
    if (!module_loaded("zelkwl_ng") && !run_ok({"insmod", "/lib/modules/zelkwl_ng.ko"})) return 0;
    if (!process_running("wpa_supplicant") && property_set("ctl.start", "wpa_supplicant") != 0) {
        ENG_LOG("%s: start wpa_supplicant failed\n", __func__);
        return 0;
    }
    // A successful property_set means only that the start was requested, so the supplicant may not
    // be up yet. The wait also applies when both were already there.
    sleep_ms(5000);
    return 1;
}

void eng_diag_wifi_power_mode(const diag_req& r) {
    // The mode is at data bytes 4 and 5; a shorter request fails and is answered with mode 0xFFFF.
    const uint16_t mode = r.data_len() >= 6 ? eng_get_le16(r.data() + 4) : 0xFFFF;
    bool ok =
        r.data_len() >= 6 && eng_open_wifi_switch() == 1 && run_ok({"ifconfig", "wlan0", "up"});
    // Any other mode leaves the LNA alone and still succeeds if the interface came up.
    if (ok && (mode == 0 || mode == 1))
        ok = run_ok({"sorvek", "wlan0", mode == 1 ? "lna_on" : "lna_off"});
    uint8_t data[6];
    // Here 0 means success, the reverse of the code 20 answer.
    eng_put_le16(data, ok ? 0 : 1);
    eng_put_le16(data + 2, 2);
    eng_put_le16(data + 4, mode);
    eng_diag_data_answer(r, data, sizeof data);
}

void eng_diag_ip_config(const diag_req& r) {
    const uint8_t ok = ip_config(r) ? 1 : 0;
    eng_diag_data_answer(r, &ok, 1);
}

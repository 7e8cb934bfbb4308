/*
 * Prepares one phone root, starts the simulated modem on it and then runs the real programs
 * against it on request. The constructor lays out properties, directories and modem channels
 * first, because the programs started later share them through the same root. Each start method
 * returns only after the program has logged that it is ready and throws if that line does not
 * come. `http` needs hasquind started before it, and `diag` needs pelto.
 */
#include "shared_phone.hpp"

#include <filesystem>
#include <stdexcept>

#include "../hasquind/harness.hpp"

namespace system_test {

namespace fs = std::filesystem;

namespace {

// One rule per line: the command, a real tab, then the answer. The doubled backslashes leave \r
// and \n as written escapes for the modem to read, while the single ones are the tab and line end
// of the script itself.
const std::string kAtScript =
    "AT+CGSN\\r\t\\r\\n" + kImei + "\\r\\n\\r\\nOK\\r\\n\n\\r\tOK\\r\\n\n";

// argv run with its standard error also appended to /logs/NAME.log.
std::vector<std::string> logged(const std::string& name, const std::vector<std::string>& argv) {
    // `exec` puts the program in bash's place, so the process started is the program itself and
    // not a shell around it. The arguments are wrapped in single quotes and must not contain one.
    // `tee` also passes each line on to the original standard error, where the start methods'
    // waits still find it.
    std::string line = "exec";
    for (const auto& a : argv) line += " '" + a + "'";
    return {"/bin/bash", "-c", line + " 2> >(tee -a /logs/" + name + ".log >&2)"};
}

}  // namespace

// Only a reference to `root` is kept, so the caller's root must outlive this object.
Programs::Programs(const phone::Root& root) : root(root) {
    pelto_test::prepare_root(root);
    root.set_cmdline("console=ttyS1");
    root.write_file("/sys/class/android_usb/android0/state", "CONFIGURED\n");
    root.set_property("ro.modem.w.diag", "/dev/sdiag_w");
    root.set_property("ro.modem.w.log", "/dev/slog_w");
    root.set_property("ro.modem.w.tty", "/dev/stty_w");
    root.set_property("persist.sys.hasquind.enable", "enable");
    root.set_property("persist.sys.isfirstboot", "false");
    // Needed before a start with `log_file`, since `tee` creates the log file but not its
    // directory.
    fs::create_directories(root.host("/logs"));
    fs::create_directories(root.host("/dev/log"));
    // The diag and log channel paths repeat the ro.modem.w.* properties set above, so change them
    // together.
    modem = std::make_unique<phone::SimulatedModem>(
        root,
        std::vector<std::string>{"--quessa", root.host("/dev").string(), "--channel",
                                 "diag=" + root.host("/dev/sdiag_w").string(), "--channel",
                                 "log=" + root.host("/dev/slog_w").string(), "--channel",
                                 "at=" + root.host("/dev/stty_w31").string() + ",at=0", "--at-ttys",
                                 root.host("/dev/stty_w").string()},
        std::vector<std::pair<std::string, std::string>>{{"quessa0", kAtScript},
                                                         {"quessa1", kAtScript},
                                                         {"at", kAtScript},
                                                         {"stty_w1", kAtScript},
                                                         {"stty_w2", kAtScript},
                                                         {"stty_w4", kAtScript}});
}

void Programs::start_pelto(bool log_file) {
    std::vector<std::string> argv{phone::program("pelto").string(),
                                  "-p",
                                  "w",
                                  "-d",
                                  pc_diag.path(),
                                  "-l",
                                  pc_log.path(),
                                  "-a",
                                  pc_at.path()};
    pelto = std::make_unique<phone::Process>(root, log_file ? logged("pelto", argv) : argv);
    if (!pelto->wait_line("eng_vdiag_wthread: pc") || !pelto->wait_line("eng_at_pcmodem"))
        throw std::runtime_error("pelto did not start its relays");
}

void Programs::start_hasquind(bool log_file) {
    phone::Options options;
    options.isolated_net = true;
    std::vector<std::string> argv{phone::program("hasquind").string()};
    // hasquind gets a network of its own, which is why `http` connects through the process object.
    hasquind =
        std::make_unique<phone::Process>(root, log_file ? logged("hasquind", argv) : argv, options);
    if (!hasquind->wait_line("Succeed to initialize socket"))
        throw std::runtime_error("hasquind does not serve");
}

void Programs::start_log_driver() {
    log_driver = std::make_unique<phone::Process>(
        root, std::vector<std::string>{phone::program("logd").string(), "/logs", "/dev/log/main"});
    if (!log_driver->wait_out_line("logd: ready"))
        throw std::runtime_error("the log driver did not start");
}

std::string Programs::http(std::string_view url) const {
    const int fd = hasquind->connect_tcp(1380);
    // Returned as text, so a failed connection shows up in the caller's comparison.
    if (fd < 0) return "no connection";
    return hq::body_of(hq::exchange(fd, hq::get(url)));
}

Bytes Programs::diag(const Bytes& frame, size_t n) const {
    // A frame for the modem after it: once it is at the modem, every answer has been written.
    const Bytes marker = pelto_test::frame(pelto_test::message(0xFFFF, 0x99, 0xFF, "end"));
    // Taken before the write, because the modem's file keeps growing from one call to the next; a
    // missing file counts as 0. The wait's result is not checked, so after a timeout the caller
    // sees whatever the read gives.
    const size_t before = root.read_file("/modem/diag.rx").value_or("").size();
    pc_diag.write(frame + marker);
    phone::wait_until([&] {
        return root.read_file("/modem/diag.rx").value_or("").size() >= before + marker.size();
    });
    return pc_diag.read(n);
}

}  // namespace system_test

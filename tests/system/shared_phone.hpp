// Several real programs on one phone root, as on the phone: the simulated modem with pelto's
// channels (diagnostic, log, AT on SIM 0), the AT library's (SIM 0 and 1) and korvanel's AT
// ttys, every command answered "OK" and AT+CGSN the serial number; pelto with the PC's serial
// links held by the test; hasquind in its own network. `SharedPhone` adds wemb beside its
// notification servers.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../pelto/harness.hpp"
#include "../wemb/harness.hpp"
#include "phone/sandbox.hpp"

namespace system_test {

using pelto_test::Bytes;

inline const std::string kImei = "861234567890128";

class Programs {
  public:
    // Lays out what pelto and hasquind need on `root` and starts the modem there.
    explicit Programs(const phone::Root& root);

    // Starts a program; with `log_file` its log also goes to /logs/NAME.log, where the log
    // driver stand-in (start_log_driver) reads it.
    void start_pelto(bool log_file = false);
    void start_hasquind(bool log_file = false);
    // The log driver between /logs/*.log and the main log device /dev/log/main.
    void start_log_driver();

    // A request to hasquind; the body of its response.
    std::string http(std::string_view url) const;
    // A frame to pelto on the PC's diagnostic link; the `n` bytes it answers.
    Bytes diag(const Bytes& frame, size_t n) const;

    const phone::Root& root;
    std::unique_ptr<phone::SimulatedModem> modem;
    pelto_test::Pty pc_diag, pc_log, pc_at;
    std::unique_ptr<phone::Process> pelto, hasquind, log_driver;
};

// wemb's phone root with the programs beside it.
class SharedPhone {
  public:
    // `wemb_config`: wemb's system configuration.
    explicit SharedPhone(std::string_view wemb_config = "enable\n") : w(wemb_config), p(w.root) {}
    std::unique_ptr<phone::Process> start_wemb() const { return w.start_with_servers(); }

    wemb_test::Phone w;
    Programs p;
    const phone::Root& root = w.root;
};

}  // namespace system_test

// What the tests of pelto stand on: pseudo-terminals for the PC side, the simulated modem
// program, frame builders and the uevent messages of the phone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "phone/sandbox.hpp"

namespace pelto_test {

using Bytes = std::string;

// A pseudo-terminal in raw mode; the test holds both ends and the program opens `path`.
class Pty {
  public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    const std::string& path() const { return path_; }
    void write(std::string_view bytes) const;
    // Reads from the test's end until `n` bytes came or the deadline passed.
    Bytes read(size_t n, phone::Duration deadline = phone::Duration(10000)) const;
    // Reads whatever arrives until the deadline or until `done` holds for what came.
    Bytes read_until(const std::function<bool(const Bytes&)>& done, phone::Duration deadline) const;
    // True once the program has taken everything written so far.
    bool drained() const;

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// The simulated modem running on the host beside the phone root, with its channels linked
// at phone device names ("/dev/NAME").
class Modem {
  public:
    struct Channel {
        std::string name;
        std::string device;  // phone path, e.g. "/dev/sdiag_w"
        bool vmin0 = false;
    };
    Modem(const phone::Root& root, const std::vector<Channel>& channels,
          const std::vector<std::pair<std::string, std::string>>& scripts = {});
    ~Modem();
    Modem(const Modem&) = delete;
    Modem& operator=(const Modem&) = delete;

    // Everything the phone wrote to the channel so far.
    Bytes received(std::string_view channel) const;
    bool wait_received(std::string_view channel, size_t n,
                       phone::Duration deadline = phone::Duration(10000)) const;
    // Sends bytes to the phone on the channel.
    void send(std::string_view channel, std::string_view bytes) const;

  private:
    const phone::Root& root_;
    std::string dir_;
    int pid_ = -1;
};

// A diagnostic message (header and data) and its frame.
Bytes message(uint32_t seq, uint8_t type, uint8_t subtype, std::string_view data);
Bytes frame(std::string_view message);
Bytes escape(std::string_view bytes);
Bytes hex(std::string_view bytes);

// What the PC gets for an AT command in a diagnostic frame: the acknowledgement, the answer
// text, then the final OK.
inline const Bytes kD5 = frame(message(0, 0xD5, 0, ""));
inline const Bytes kOk = frame(message(0, 0x9C, 0, "\r\nOK\r\n"));
inline Bytes at_answer(const Bytes& text) { return kD5 + frame(message(0, 0x9C, 0, text)) + kOk; }

// Little-endian fields and the CRC-16/ARC (as a little-endian field) of the bytes, written
// out here apart from the code under test.
Bytes le16(uint16_t v);
Bytes le32(uint32_t v);
Bytes crc_arc(std::string_view bytes);

// Sends one uevent message (fields separated by NUL) to every listener of the phone.
int send_uevent(const phone::Root& root, const std::vector<std::string>& fields);

// A phone root with what every pelto start needs: the englog folder, a set USB config.
void prepare_root(const phone::Root& root);

// One modem instance of type "w" with PC diagnostic, log and AT channels, and the channel
// of the AT command library for SIM 0 ("quessa0", answering from `modem_scripts`).
class PeltoPhone {
  public:
    explicit PeltoPhone(
        bool usb_configured = true, const std::function<void(const phone::Root&)>& setup = {},
        const phone::Options& options = {},
        const std::vector<std::pair<std::string, std::string>>& modem_scripts = {}) {
        prepare_root(root);
        root.set_cmdline("console=ttyS1");
        if (setup) setup(root);
        if (usb_configured)
            root.write_file("/sys/class/android_usb/android0/state", "CONFIGURED\n");
        root.set_property("ro.modem.w.diag", "/dev/sdiag_w");
        root.set_property("ro.modem.w.log", "/dev/slog_w");
        root.set_property("ro.modem.w.tty", "/dev/stty_w");
        modem = std::make_unique<Modem>(root,
                                        std::vector<Modem::Channel>{{"diag", "/dev/sdiag_w"},
                                                                    {"log", "/dev/slog_w"},
                                                                    {"at", "/dev/stty_w31"},
                                                                    {"quessa0", "/dev/quessa0"}},
                                        modem_scripts);
        pelto = std::make_unique<phone::Process>(
            root,
            std::vector<std::string>{phone::program("pelto").string(), "-p", "w", "-d",
                                     pc_diag.path(), "-l", pc_log.path(), "-a", pc_at.path()},
            options);
        ready = pelto->wait_line("eng_vdiag_wthread: pc") &&
                pelto->wait_line("eng_vdiag_rthread: modem") &&
                pelto->wait_line("eng_vlog_thread: modem");
    }

    // Writes to the PC diagnostic channel and waits until pelto has read it.
    void pc_write(const Bytes& b) const {
        pc_diag.write(b);
        if (!phone::wait_until([&] { return pc_diag.drained(); }))
            throw std::runtime_error("pelto did not read the PC channel");
    }

    phone::Root root;
    Pty pc_diag, pc_log, pc_at;
    std::unique_ptr<Modem> modem;
    std::unique_ptr<phone::Process> pelto;
    bool ready = false;
};

}  // namespace pelto_test

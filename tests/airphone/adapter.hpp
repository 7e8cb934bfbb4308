// A test adapter: connects to the library's socket in a phone root, writes raw bytes and
// reads the library's events by counting braces, as the real adapter frames them.
#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "phone/sandbox.hpp"

namespace airphone_test {

inline constexpr const char* kAdapterSocket = "vowifi_server_adapter_local";
inline constexpr const char* kSendSocket = "airhost_send";

// The host program's command line: texts handed to `Send` through kSendSocket, and with
// `sessions` > 0 the host stops after that many adapters.
inline std::vector<std::string> host_argv(long sessions = 0) {
    std::vector<std::string> argv{phone::program("airhost").string(), "--send-socket", kSendSocket};
    if (sessions > 0) {
        argv.push_back("--sessions");
        argv.push_back(std::to_string(sessions));
    }
    return argv;
}

class Adapter {
  public:
    // Connects, retrying until the library listens or `deadline` passes.
    explicit Adapter(const phone::Root& root, phone::Duration deadline = phone::Duration(10000));
    ~Adapter();
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool write(std::string_view bytes);
    // The next complete object the library wrote; nullopt when none came in time.
    std::optional<std::string> next_event(phone::Duration deadline = phone::Duration(10000));
    // True once the library has closed the connection (it reads end of file).
    bool wait_closed(phone::Duration deadline = phone::Duration(10000));
    void close();
    // Every byte read so far, as the library wrote it; waits until `size` bytes came.
    const std::string& raw() const { return raw_; }
    bool wait_raw(size_t size, phone::Duration deadline = phone::Duration(10000));

  private:
    bool fill(phone::Duration deadline);
    int fd_ = -1;
    std::string pending_;
    bool eof_ = false;
    std::string raw_;
};

// Sends lines to the host's own socket; the host hands each to the connection's Send.
bool host_send(const phone::Root& root, std::string_view socket,
               const std::vector<std::string>& texts);

// Fires a callback of the IMS stack stand-in through its control socket; returns its
// answer ("ok" or "error: ...").
std::string ims_fire(const phone::Root& root, const std::vector<std::string>& fields);
// Runs one control command of the IMS stack stand-in (fields joined by TABs); its reply.
std::string ims_command(const phone::Root& root, const std::vector<std::string>& fields);
// The IMS stack stand-in's journal of calls, one entry per line.
std::vector<std::string> ims_journal(const phone::Root& root);

// Puts the ping stand-in at the phone's /system/bin/ping and ping6.
void install_ping(const phone::Root& root);

// The registration commands that bring the client to "settings updated": open, start and
// the account settings of a SIM of MCC 310, MNC 260 (the password as given).
std::string reg_open();
std::string reg_start();
std::string reg_settings(const std::string& password,
                         const std::string& realm = "ims.mnc260.mcc310.3gppnetwork.org");

// An event's JSON text as a value (null when it does not parse).
Json::Value parse_event(const std::string& text);

// Lines of the host's log that carry `marker`, with the log prefix and marker removed.
std::vector<std::string> after_marker(const std::vector<std::string>& lines,
                                      std::string_view marker);

}  // namespace airphone_test

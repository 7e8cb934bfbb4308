// What the tests of hasquind stand on: a phone with the simulated modem and the real
// hasquind in its own network, and HTTP exchanges with it over loopback.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "phone/sandbox.hpp"

namespace hq {

using namespace std::chrono_literals;

// The request line and headers of a GET with a User-Agent (none when empty).
std::string get(std::string_view url, std::string_view agent = "vurna-test",
                std::string_view version = "HTTP/1.1");
// The response with the Date header's value replaced by "*" when it has the ctime form
// ("Sat Dec 26 14:05:09 2026"); left as it is otherwise.
std::string without_date(const std::string& response);
// The body of a response (what follows the empty line).
std::string body_of(const std::string& response);

// Sends the bytes on the connection, then reads until the server closes it; the response
// (empty when none came before the close).
std::string exchange(int fd, std::string_view request, phone::Duration deadline = 10s);

// The processes below `pid` and whether any of them is a zombie.
std::vector<pid_t> children_of(pid_t pid);
bool any_zombie(pid_t pid);

struct PhoneOptions {
    std::string port;  // hasquind's argument; empty: none
    bool enabled = true;
    bool first_boot = false;
    // Answers for SIM 0's AT commands: the serial number, and "OK" to everything else.
    std::string quessa0_script = "AT+CGSN\\r\t\\r\\n861234\\r\\nOK\\r\\n\n\\r\tOK\\r\\n\n";
};

// A phone root, the simulated modem with the AT library's channels, and hasquind started
// in its own network (serving when enabled).
class Phone {
  public:
    explicit Phone(PhoneOptions options = {});

    // Starts hasquind (again, after the last one has ended).
    void start_server();
    // A connection to hasquind's port in its network, or -1.
    int connect(uint16_t port = 1380);
    // One request on a new connection; the response.
    std::string request(std::string_view bytes, uint16_t port = 1380);
    // Waits until hasquind listens (its log line).
    bool wait_serving(phone::Duration deadline = 10s);

    phone::Root root;
    std::unique_ptr<phone::SimulatedModem> modem;
    std::unique_ptr<phone::Process> server;

  private:
    std::string port_;
};

}  // namespace hq

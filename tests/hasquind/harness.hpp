// What the tests of hasquind stand on: a phone with the simulated modem and the real
// hasquind in its own network, and HTTP exchanges with it over loopback.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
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
    bool record_ubi = false;        // the UBI request recorded by its stand-in (platform/ubi)
    unsigned file_size_blocks = 0;  // a file-size limit (512-byte blocks) for hasquind; 0: none
    // Answers for SIM 0's AT commands: the serial number, and "OK" to everything else.
    std::string quessa0_script = "AT+CGSN\\r\t\\r\\n861234\\r\\nOK\\r\\n\n\\r\tOK\\r\\n\n";
};

// A peer of the "socket" command: an abstract stream socket listening in the program's
// network; each connection's bytes are kept and `reply` is sent back, one write per entry
// (none: the peer never answers), then the connection closes.
class SocketPeer {
  public:
    SocketPeer(phone::Process& program, const std::string& name, std::vector<std::string> reply);
    ~SocketPeer();
    // What the last connection sent, once it has closed or `deadline` has passed.
    std::string received(phone::Duration deadline = 10s);

  private:
    int fd_ = -1;
    std::vector<std::string> reply_;
    std::string received_;
    bool done_ = false;
    std::mutex mu_;
    std::condition_variable cv_;
    std::thread thread_;
};

// A phone root, the simulated modem with the AT library's channels, and hasquind started
// in its own network (serving when enabled).
class Phone {
  public:
    explicit Phone(PhoneOptions options = {});

    // What the tool stand-ins were asked ("NAME ARG..." lines).
    std::string tools_log() const;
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
    PhoneOptions options_;
};

}  // namespace hq

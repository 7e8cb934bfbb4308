// What the tests of wemb stand on: a phone root with a configuration, the daemon started
// in it, the free-space seam, and views of the log tree.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "phone/sandbox.hpp"

namespace wemb_test {

// A phone root for wemb: the system configuration holds `config` (as "/system/etc/wemb.conf"
// on a debuggable phone), the outside tools stand on the phone's PATH.
class Phone {
  public:
    explicit Phone(std::string_view config = {});

    phone::Root root;

    // A mounted card (told by the fuse service's state) and a restart within the boot that
    // has its internal top folder: the next start moves to the card at once.
    void mount_card_on_restart() const;
    // Free space that every statfs of the daemon reports, in kilobytes (the seam).
    void set_free_kb(long long kb) const;
    // Starts the daemon with the seam preloaded and `env` (NAME=VALUE) set.
    // `before`: shell commands run first in the same sandbox, each ending in "&".
    std::unique_ptr<phone::Process> start(std::vector<std::string> env = {},
                                          phone::Options options = {},
                                          const std::string& before = {}) const;
    // Starts the daemon in its own network beside the notification servers
    // "korvud" and "dorv", fed from /data/misc/korvud.in and /data/misc/dorv.in.
    std::unique_ptr<phone::Process> start_with_servers(std::vector<std::string> env = {}) const;
    // Sends a notification line to a server started by start_with_servers.
    void notify(std::string_view server, std::string_view text) const;

    // Content of the first file in a phone folder whose name begins with `prefix`.
    std::optional<std::string> file_in(std::string_view phone_dir, std::string_view prefix) const;
    std::optional<std::string> file_name_in(std::string_view phone_dir,
                                            std::string_view prefix) const;

    // The names in a folder of the phone, sorted; empty when it does not exist.
    std::vector<std::string> list(std::string_view phone_dir) const;
    // The current top log folder under `root` ("/data/wemb"): its only "20..." entry.
    std::optional<std::string> top_folder(std::string_view log_root = "/data/wemb") const;
    // Lines an outside tool recorded ("/data/misc/NAME.args").
    std::vector<std::string> tool_calls(std::string_view tool) const;
};

// A FIFO of the phone root that the test writes into; with `packets`, each write is read
// as one record (the way the kernel's log devices hand out records).
class Fifo {
  public:
    Fifo(const phone::Root& root, std::string_view phone_path, bool packets = false);
    ~Fifo();
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;
    void write(std::string_view bytes) const;
    // Bytes written and not yet read.
    int pending() const;

  private:
    int fd_ = -1;
};

// The simulated modem with its channels linked in the phone root ("/data/modem/NAME").
class Modem {
  public:
    Modem(const phone::Root& root, const std::vector<std::string>& channels,
          const std::vector<std::pair<std::string, std::string>>& scripts = {});
    std::string link(std::string_view channel) const {
        return "/data/modem/" + std::string(channel);
    }
    void send(std::string_view channel, std::string_view bytes) const;
    std::string received(std::string_view channel) const;
    ~Modem();
    Modem(const Modem&) = delete;
    Modem& operator=(const Modem&) = delete;

  private:
    const phone::Root& root_;
    pid_t pid_ = -1;
};

// An Android log device record: the 20-byte header and the payload.
std::string log_record(std::string_view payload, int pid, int tid, int sec, int nsec);
// A text record's payload: priority, tag and message.
std::string text_payload(int priority, std::string_view tag, std::string_view message);

// One control record: the request code (or a reply's 12) and its text.
struct Record {
    int32_t code = 0;
    std::string text;
    bool operator==(const Record&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Record& r);

// A client of the daemon's control socket.
class Control {
  public:
    explicit Control(const phone::Root& root) : root_(root) {}
    // Connects (waiting for the socket), sends one request and reads `replies` records
    // until the daemon closes; answers the records read.
    std::vector<Record> request(int32_t code, std::string_view text = {}, size_t replies = 1) const;
    // Sends only `bytes` of a request, then closes its sending side; answers what came back.
    std::string send_raw(std::string_view bytes) const;
    std::string report() const { return request(6).at(0).text; }

  private:
    int connect() const;
    const phone::Root& root_;
};

// A request record of 2052 bytes.
std::string request_bytes(int32_t code, std::string_view text);

// The daemon's process on the host, found by its phone root (for its threads and children).
std::optional<int> daemon_pid(const phone::Root& root);
size_t thread_count(int pid);
size_t child_count(int pid);

// A configuration line from its fields, joined by tabs.
std::string line(std::initializer_list<std::string_view> fields);

}  // namespace wemb_test

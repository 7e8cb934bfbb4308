// Test helpers: a phone root laid out from fixtures, programs run inside it, and the
// ways a test looks at the phone from outside (files, properties, sockets, log lines).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace phone {

using namespace std::chrono_literals;
using Duration = std::chrono::milliseconds;

// The build tree's bin/ directory and a program in it.
std::filesystem::path build_dir();
std::filesystem::path program(std::string_view name);

// Polls `condition` until it holds or `deadline` has passed; returns whether it held.
bool wait_until(const std::function<bool()>& condition, Duration deadline = 10s);

class Root {
  public:
    explicit Root(const std::vector<std::filesystem::path>& fixtures = {});
    ~Root();
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    // The host path of an absolute phone path ("/data/x" -> ROOT/data/x).
    std::filesystem::path host(std::string_view phone_path) const;

    void set_cmdline(std::string_view cmdline) const;
    void set_property(std::string_view key, std::string_view value) const;
    std::optional<std::string> property(std::string_view key) const;
    bool wait_property(std::string_view key, std::string_view value, Duration deadline = 10s) const;

    void write_file(std::string_view phone_path, std::string_view content) const;
    std::optional<std::string> read_file(std::string_view phone_path) const;

    // Connects to a socket of the phone by its file path or by its reserved name
    // (/dev/socket/NAME); returns the descriptor or -1.
    int connect(std::string_view phone_path, int type = 1 /* SOCK_STREAM */) const;
    int connect_reserved(std::string_view name, int type = 1 /* SOCK_STREAM */) const;

  private:
    std::filesystem::path dir_;
};

struct Options {
    std::vector<std::string> env;  // NAME=VALUE
    bool isolated_net = false;
    std::string chdir;
    // Empty file systems of the given size in bytes mounted at these phone paths.
    std::vector<std::pair<std::string, uint64_t>> tmpfs;
};

// A program running inside the phone root; killed (with everything it started) when
// the object goes away.
class Process {
  public:
    Process(const Root& root, std::vector<std::string> argv, const Options& options = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Waits for a line on standard error (or standard output) that contains `text`;
    // returns that line.
    std::optional<std::string> wait_line(std::string_view text, Duration deadline = 10s);
    std::optional<std::string> wait_out_line(std::string_view text, Duration deadline = 10s);
    // Counts the standard error lines so far that contain `text`.
    size_t count_lines(std::string_view text) const;
    std::vector<std::string> lines() const;
    std::vector<std::string> out_lines() const;

    // Waits for the program to end; returns its exit status (128 + signal when killed).
    std::optional<int> wait_exit(Duration deadline = 10s);
    bool running();
    // Sends `sig` to the program itself (not to the sandbox around it).
    void signal(int sig);
    // The program's own process id as the host sees it; -1 when it is not running.
    pid_t program_pid();
    void kill();

    // The program's network (its own with isolated_net): a TCP connection to 127.0.0.1:port
    // there (the descriptor, or -1), and a move of the calling thread into it (needs root
    // outside). Sockets keep the network they were made in.
    int connect_tcp(uint16_t port);
    bool join_net();

  private:
    struct Stream {
        int fd = -1;
        std::vector<std::string> lines;
        std::string partial;
        bool closed = false;
        std::thread reader;
    };
    void read_stream(Stream& s);
    std::optional<std::string> wait_in(Stream& s, std::string_view text, Duration deadline);
    bool reap(bool block);
    int open_net();

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string name_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    Stream err_;
    Stream out_;
};

// The simulated modem (platform/modem) running on the host beside the phone root, in the
// root's /modem folder; stopped when the object goes away. `args` are its channel options
// with host paths, e.g. {"--quessa", root.host("/dev")}; `scripts` maps a channel name to
// its answer script.
class SimulatedModem {
  public:
    SimulatedModem(const Root& root, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& scripts = {});
    ~SimulatedModem();
    SimulatedModem(const SimulatedModem&) = delete;
    SimulatedModem& operator=(const SimulatedModem&) = delete;

    // The AT commands the modem received so far, one "SIM<TAB>COMMAND" line each.
    std::vector<std::string> at_record() const;

  private:
    const Root& root_;
    pid_t pid_ = -1;
};

}  // namespace phone

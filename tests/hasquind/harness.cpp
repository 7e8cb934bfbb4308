/*
 * Builds HTTP requests, carries them to a running hasquind and takes the responses apart for the
 * tests. A Phone first sets the properties, the simulated modem and the tool links in its root,
 * and only then starts the server, which finds them in place. Tests wait for wait_serving() before
 * calling request(), which opens a connection and hands it to exchange() to send, read and close.
 * The /proc helpers let a test see whether the server's children are gone. SocketPeer plays the
 * other end of a local socket on its own thread and shares its result under a mutex.
 */
#include "harness.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace hq {

// An empty agent leaves the header line out altogether instead of sending it without a value. The
// URL goes in as given, so the caller does the percent-encoding.
std::string get(std::string_view url, std::string_view agent, std::string_view version) {
    std::string r = "GET " + std::string(url) + " " + std::string(version) + "\r\n";
    r += "Host: phone\r\n";
    if (!agent.empty()) r += "User-Agent: " + std::string(agent) + "\r\n";
    return r + "\r\n";
}

std::string without_date(const std::string& response) {
    const std::string key = "\r\nDate: ";
    const size_t at = response.find(key);
    // 26 is the 24 characters of the date plus the CR and LF behind it, so the substr and compare
    // calls below stay inside the response.
    if (at == std::string::npos || at + key.size() + 26 > response.size()) return response;
    const std::string date = response.substr(at + key.size(), 24);
    static const std::string days = "Mon Tue Wed Thu Fri Sat Sun";
    static const std::string months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";
    // "Sat Dec 26 14:05:09 2026": the C ctime form; the day of the month may start blank.
    static const std::string form = "www mmm Dd dd:dd:dd dddd";
    // The names stand four characters apart, so a real one is found at a multiple of 4: "Sat" at
    // 20, "Dec" at 44. A piece such as "on " is found at 1 and fails, and so does npos, which
    // leaves 3.
    bool ok = days.find(date.substr(0, 3)) % 4 == 0 && months.find(date.substr(4, 3)) % 4 == 0;
    for (size_t i = 0; ok && i < form.size(); ++i) {
        const char c = date[i];
        if (form[i] == 'd') ok = std::isdigit(static_cast<unsigned char>(c)) != 0;
        if (form[i] == 'D') ok = c == ' ' || std::isdigit(static_cast<unsigned char>(c)) != 0;
        if (form[i] == ' ' || form[i] == ':') ok = c == form[i];
    }
    // The line must end right after the 24 characters; a longer value is left unmasked, so an
    // exact comparison shows it.
    if (!ok || response.compare(at + key.size() + 24, 2, "\r\n") != 0) return response;
    return response.substr(0, at + key.size()) + "*" + response.substr(at + key.size() + 24);
}

// Splits at the first empty line, so later ones stay in the body. A response without one gives the
// same empty string as a response with an empty body.
std::string body_of(const std::string& response) {
    const size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// Takes over the descriptor and closes it; a negative one, from a failed connect, gives an empty
// response. A failed send only ends the sending, because the server may have answered before it
// stopped reading.
std::string exchange(int fd, std::string_view request, phone::Duration deadline) {
    std::string response;
    if (fd < 0) return response;
    size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the test program.
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    // One end time for all reads together, counted from the end of sending, so a server that
    // trickles bytes cannot extend it.
    const auto end = std::chrono::steady_clock::now() + deadline;
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // The check on left comes first because poll() takes a negative timeout as waiting without
        // limit.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        response.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return response;
}

// The kernel lists a child under the thread that created it, so the lists of all threads are
// joined. A process that is gone gives an empty result through ec, the same as one without
// children.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    std::error_code ec;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    for (auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream f(task.path() / "children");
        for (pid_t child; f >> child;) out.push_back(child);
    }
    return out;
}

bool any_zombie(pid_t pid) {
    for (pid_t child : children_of(pid)) {
        std::ifstream f("/proc/" + std::to_string(child) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // The state letter follows the program name, as in "12 (name) Z". The name may itself hold
        // blanks or parentheses, so the search is for the last one.
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')
            return true;
    }
    return false;
}

// The order matters: hasquind is started last, when the properties, the modem's channels and the
// tools exist. With first_boot set, the first-boot property is simply left unset.
Phone::Phone(PhoneOptions options) {
    if (options.enabled) root.set_property("persist.sys.hasquind.enable", "enable");
    if (!options.first_boot) root.set_property("persist.sys.isfirstboot", "false");
    modem = std::make_unique<phone::SimulatedModem>(
        root, std::vector<std::string>{"--quessa", root.host("/dev").string()},
        std::vector<std::pair<std::string, std::string>>{{"quessa0", options.quessa0_script},
                                                         {"quessa1", "\\r\tOK\\r\\n\n"}});
    // The phone's own tools, recording what they are asked.
    for (const char* tool : {"delmory_cli", "vintrap", "wembctl", "zyr-ps", "busybox",
                             "saveNfcCplc", "zelk_debugger", "memtester", "flashtest", "reboot"})
        std::filesystem::create_symlink(phone::program("phone-tool"),
                                        root.host("/system/bin/" + std::string(tool)));
    // Kept so that a later start_server() runs with the same options.
    options_ = options;
    start_server();
}

void Phone::start_server() {
    // The old process goes first; assigning the new one alone would start it while the old one
    // still used the same root.
    server.reset();
    std::vector<std::string> argv{phone::program("hasquind").string()};
    if (!options_.port.empty()) argv.push_back(options_.port);
    if (options_.file_size_blocks > 0) {
        // The shell sets the limit and exec then replaces it with hasquind, which inherits it:
        // "ulimit -f 1; exec PROGRAM PORT". The arguments are joined unquoted, so each must be a
        // single plain word to the shell.
        std::string line = "ulimit -f " + std::to_string(options_.file_size_blocks) + "; exec";
        for (auto& a : argv) line += " " + a;
        argv = {"/bin/sh", "-c", line};
    }
    phone::Options run;
    run.isolated_net = true;
    if (options_.record_ubi) {
        run.env.push_back("LD_PRELOAD=" + (phone::build_dir() / "lib/libubi_record.so").string());
        // The sanitizers' runtime is then not the first library, which they allow when asked.
        const char* asan = std::getenv("ASAN_OPTIONS");
        // Options already in the environment are kept in front, and the colon separates them from
        // the added one.
        run.env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                          ":verify_asan_link_order=0");
    }
    server = std::make_unique<phone::Process>(root, argv, run);
}

std::string Phone::tools_log() const { return root.read_file("/data/misc/tools.log").value_or(""); }

SocketPeer::SocketPeer(phone::Process& program, const std::string& name,
                       std::vector<std::string> reply)
    : reply_(std::move(reply)) {
    // A thread of its own enters the program's network, so the test's thread stays where it is.
    // The socket belongs to the network it was created in and remains usable after this thread
    // ends.
    std::thread([&] {
        if (!program.join_net()) return;
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The first byte of sun_path stays zero, which marks an abstract name. The length must be
        // exact, since trailing zeros would count as part of the name: "abc" gives the offset plus
        // 1 plus 3. At most 107 bytes fit.
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0) {
            ::close(fd_);
            // An exception must not leave the thread, so failure is passed on as -1 and thrown
            // after the join.
            fd_ = -1;
        }
    }).join();
    if (fd_ < 0) throw std::runtime_error("cannot listen on " + name);
    // Started last, once fd_ is valid. It accepts one connection, keeps what its first read
    // brings, up to 512 bytes, and ends.
    thread_ = std::thread([this] {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[512];
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        {
            std::lock_guard lock(mu_);
            if (n > 0) received_.assign(buf, static_cast<size_t>(n));
        }
        if (reply_.empty()) {
            // Never answers: holds the connection until the other side gives up.
            while (::recv(c, buf, sizeof buf, 0) > 0) {
            }
        }
        for (auto& r : reply_) {
            [[maybe_unused]] const ssize_t w = ::send(c, r.data(), r.size(), MSG_NOSIGNAL);
            // Each reply arrives as a read of its own.
            phone::wait_until([&] {
                // The count stays above zero until the other side has read the data; sending
                // earlier could merge two replies into one read.
                int queued = 0;
                return ::ioctl(c, TIOCOUTQ, &queued) == 0 && queued == 0;
            });
        }
        ::close(c);
        std::lock_guard lock(mu_);
        done_ = true;
        cv_.notify_all();
    });
}

// The shutdown wakes a thread still blocked in accept(), which the join would otherwise wait for.
// A thread holding an accepted connection ends only when the other side closes it.
SocketPeer::~SocketPeer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
}

std::string SocketPeer::received(phone::Duration deadline) {
    std::unique_lock lock(mu_);
    // The result of the wait is ignored: after the deadline the caller gets whatever has arrived,
    // possibly nothing.
    cv_.wait_for(lock, deadline, [this] { return done_; });
    return received_;
}

int Phone::connect(uint16_t port) { return server->connect_tcp(port); }

// A refused connection and a server that closes without answering both give an empty string; tests
// that must tell them apart call connect() themselves.
std::string Phone::request(std::string_view bytes, uint16_t port) {
    return exchange(connect(port), bytes);
}

bool Phone::wait_serving(phone::Duration deadline) {
    // The line follows listen(): connections are taken from then on.
    return server->wait_line("Succeed to initialize socket", deadline).has_value();
}

}  // namespace hq

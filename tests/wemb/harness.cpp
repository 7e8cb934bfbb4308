/*
 * Lays out a phone root on disk, starts the daemon in it, and lets a test feed and watch it
 * through files, FIFOs, a simulated modem and the control socket. The Phone comes first, because
 * the other helpers take its root; Modem and Control keep only a reference, so that root must
 * outlive them. A control request is built by request_bytes, sent and answered in send_raw, then
 * cut into records by request. The free functions at the end find the daemon through /proc and
 * build input bytes.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace wemb_test {

using namespace std::chrono_literals;

namespace fs = std::filesystem;

// An empty `config` writes no file at all, rather than an empty one.
Phone::Phone(std::string_view config) {
    if (!config.empty()) root.write_file("/system/etc/wemb.conf", config);
    root.set_property("ro.debuggable", "1");
    fs::create_directories(root.host("/dev/__statfs__"));
    fs::create_directories(root.host("/data/misc"));
    // 4 << 20 kilobytes is 4194304, so a phone starts with 4 GiB free unless the test changes it.
    set_free_kb(4LL << 20);
    for (const char* tool : {"am", "tcp", "modem-control", "screencap", "dmesg", "logcat"}) {
        const fs::path link = root.host("/system/bin") / tool;
        // create_symlink without an error code throws when the name is taken, hence the check
        // first.
        if (!fs::exists(link)) fs::create_symlink(phone::program(tool), link);
    }
}

void Phone::mount_card_on_restart() const {
    fs::create_directories(root.host("/storage/sdcard0"));
    root.set_property("persist.storage.type", "1");
    root.set_property("init.svc.fuse_sdcard0", "running");
    root.set_property("wemb.step", "1");
    root.set_property("wemb.reload", "1");
}

void Phone::set_free_kb(long long kb) const {
    root.write_file("/dev/__statfs__/avail_kb", std::to_string(kb));
}

// The environment is put together in a fixed order: the seam, the sanitizer's options, the default
// card path, then the entries of `env`.
std::unique_ptr<phone::Process> Phone::start(std::vector<std::string> env, phone::Options options,
                                             const std::string& before) const {
    const std::string preload = (phone::build_dir() / "lib" / "libfree_space_preload.so").string();
    options.env.push_back("LD_PRELOAD=" + preload);
    // The seam comes before the sanitizer's runtime in the list of libraries.
    std::string asan = "verify_asan_link_order=0";
    // Options already set for the test run are kept, joined by a colon: "detect_leaks=0" becomes
    // "verify_asan_link_order=0:detect_leaks=0".
    if (const char* more = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + more;
    options.env.push_back("ASAN_OPTIONS=" + asan);
    // The equals sign belongs to the prefix, so a longer variable name that merely begins the same
    // does not suppress the default.
    if (std::none_of(env.begin(), env.end(),
                     [](const std::string& e) { return e.starts_with("EXTERNAL_STORAGE="); }))
        options.env.push_back("EXTERNAL_STORAGE=/storage/sdcard0");
    options.env.insert(options.env.end(), env.begin(), env.end());
    if (before.empty())
        return std::make_unique<phone::Process>(
            root, std::vector<std::string>{phone::program("wemb")}, options);
    // exec replaces the shell, so the returned process is the daemon itself and not a shell
    // waiting for it. `before` is joined on directly, which is why its commands must end in "&".
    return std::make_unique<phone::Process>(
        root,
        std::vector<std::string>{"/bin/sh", "-c",
                                 before + "exec " + phone::program("wemb").string()},
        options);
}

std::unique_ptr<phone::Process> Phone::start_with_servers(std::vector<std::string> env) const {
    std::string script;
    for (const char* server : {"korvud", "dorv"}) {
        // The FIFO is made through its host path, while the script names it by its phone path, as
        // the servers run inside the sandbox. Making it before the start means the servers find it
        // there.
        const std::string fifo = "/data/misc/" + std::string(server) + ".in";
        ::mkfifo(root.host(fifo).c_str(), 0666);
        script += "modem-control --name " + std::string(server) + " --fifo " + fifo + " & ";
    }
    phone::Options options;
    options.isolated_net = true;
    options.env = std::move(env);
    return start({}, options, script);
}

void Phone::notify(std::string_view server, std::string_view text) const {
    const std::string path = root.host("/data/misc/" + std::string(server) + ".in");
    // Opening a FIFO for writing blocks until a reader has it open, so this also waits for the
    // server to come up.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("open " + path);
    const std::string line = std::string(text) + "\n";
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    // Thrown only after the close, so a failed write does not leak the descriptor.
    if (!ok) throw std::runtime_error("write " + path);
}

// "First" means first in the sorted order of list(), which compares text: "10-main" comes before
// "2-main".
std::optional<std::string> Phone::file_name_in(std::string_view phone_dir,
                                               std::string_view prefix) const {
    for (auto& name : list(phone_dir))
        if (name.starts_with(prefix)) return name;
    return std::nullopt;
}

std::optional<std::string> Phone::file_in(std::string_view phone_dir,
                                          std::string_view prefix) const {
    auto name = file_name_in(phone_dir, prefix);
    if (!name) return std::nullopt;
    return root.read_file(std::string(phone_dir) + "/" + *name);
}

std::vector<std::string> Phone::list(std::string_view phone_dir) const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that cannot be opened yields an empty range instead of an
    // exception.
    for (auto& e : fs::directory_iterator(root.host(phone_dir), ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> Phone::top_folder(std::string_view log_root) const {
    std::optional<std::string> top;
    // The loop does not stop at a match, so the last in sorted order wins; for names that begin
    // with a date that is the latest.
    for (auto& name : list(log_root))
        if (name.starts_with("20")) top = name;
    return top;
}

std::vector<std::string> Phone::tool_calls(std::string_view tool) const {
    std::vector<std::string> out;
    auto text = root.read_file("/data/misc/" + std::string(tool) + ".args");
    // A tool without a record file counts as never called, so tests can compare with an empty
    // list.
    if (!text) return out;
    std::istringstream s(*text);
    for (std::string l; std::getline(s, l);) out.push_back(l);
    return out;
}

Fifo::Fifo(const phone::Root& root, std::string_view phone_path, bool packets) {
    const fs::path path = root.host(phone_path);
    fs::create_directories(path.parent_path());
    if (::mkfifo(path.c_str(), 0666) != 0 && errno != EEXIST)
        throw std::runtime_error("mkfifo " + path.string());
    // On Linux, O_RDWR opens a FIFO without waiting for a reader. It also keeps a write end open,
    // so the daemon sees no end of file while this object lives.
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("open " + path.string());
    // O_DIRECT puts the pipe in packet mode. A write longer than PIPE_BUF is split into several
    // packets, so a record must stay within that size.
    if (packets) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_DIRECT);
    ::fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
}

Fifo::~Fifo() { ::close(fd_); }

void Fifo::write(std::string_view bytes) const {
    if (::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("fifo write");
}

// Counts bytes, not records, in packet mode too; zero means the reader has taken everything.
int Fifo::pending() const {
    int n = 0;
    ::ioctl(fd_, FIONREAD, &n);
    return n;
}

Modem::Modem(const phone::Root& root, const std::vector<std::string>& channels,
             const std::vector<std::pair<std::string, std::string>>& scripts)
    : root_(root) {
    fs::create_directories(root.host("/data/modem"));
    fs::create_directories(root.host("/modem"));
    for (auto& [name, text] : scripts) root.write_file("/modem/" + name + ".script", text);
    // The modem runs beside the phone, on the host, as the real one would.
    std::vector<std::string> args{phone::program("modem").string(), "--dir",
                                  root.host("/modem").string()};
    // Each channel becomes an argument pair "--channel", "NAME=path", with the link's host path
    // because the modem runs outside the sandbox.
    for (auto& c : channels) {
        args.push_back("--channel");
        args.push_back(c + "=" + root.host(link(c)).string());
    }
    // argv points into the strings of `args`, so `args` must not change from here until the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps both pipe ends out of the modem; the copy made by dup2 as its standard
    // output does not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // Our copy of the write end is closed by now, so a modem that exits early shows up below as
    // end of file.
    if (rc != 0) throw std::runtime_error("cannot start the modem");
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + 10s;
    // The ready line may arrive in pieces, so the search runs over everything read so far.
    while (seen.find("modem: ready") == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
        pollfd p{out[0], POLLIN, 0};
        // Waiting in steps of 100 ms lets the loop check its ten-second deadline even when the
        // modem prints nothing.
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[512];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (seen.find("modem: ready") == std::string::npos) throw std::runtime_error("modem not ready");
}

// SIGKILL cannot be ignored, so the wait that follows ends, and it reaps the child so that no
// zombie stays behind.
Modem::~Modem() {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
}

void Modem::send(std::string_view channel, std::string_view bytes) const {
    const std::string path = root_.host("/modem/" + std::string(channel) + ".tx");
    // Without O_CREAT the open fails if the channel's file is not there, instead of quietly
    // creating one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("open " + path);
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!ok) throw std::runtime_error("write " + path);
}

std::string Modem::received(std::string_view channel) const {
    return root_.read_file("/modem/" + std::string(channel) + ".rx").value_or("");
}

std::string log_record(std::string_view payload, int pid, int tid, int sec, int nsec) {
    std::string r;
    // Low byte first: a payload of 300 bytes (0x012C) is stored as 2C 01. The length field has 16
    // bits, so a payload must stay below 65536 bytes.
    auto put16 = [&](uint16_t v) { r.push_back(char(v & 0xFF)), r.push_back(char(v >> 8)); };
    auto put32 = [&](int32_t v) {
        // The shift works on the unsigned value, so negative numbers keep their bit pattern: -1
        // becomes four FF bytes.
        for (int i = 0; i < 4; ++i) r.push_back(char((uint32_t(v) >> (8 * i)) & 0xFF));
    };
    put16(static_cast<uint16_t>(payload.size()));
    put16(0);
    put32(pid);
    put32(tid);
    put32(sec);
    put32(nsec);
    r.append(payload);
    return r;
}

// Priority 4, tag "t" and message "hi" give six bytes: 04, 't', 00, 'h', 'i', 00.
std::string text_payload(int priority, std::string_view tag, std::string_view message) {
    std::string p(1, static_cast<char>(priority));
    p.append(tag);
    p.push_back('\0');
    p.append(message);
    p.push_back('\0');
    return p;
}

std::ostream& operator<<(std::ostream& o, const Record& r) {
    return o << "{" << r.code << ", \"" << r.text << "\"}";
}

std::string request_bytes(int32_t code, std::string_view text) {
    // Four bytes of code and 2048 of text. Shorter text is padded with zeros; longer text is cut
    // at 2048 and then has no terminator.
    std::string r(2052, '\0');
    std::memcpy(r.data(), &code, 4);
    // An empty view may hold a null pointer, which memcpy must not be given.
    if (!text.empty()) std::memcpy(r.data() + 4, text.data(), std::min<size_t>(text.size(), 2048));
    return r;
}

int Control::connect() const {
    int fd = -1;
    // The daemon may still be starting, so the connection is retried until it succeeds or
    // wait_until gives up.
    phone::wait_until([&] {
        fd = root_.connect("/data/local/tmp/wemb/wemb_sock");
        return fd >= 0;
    });
    if (fd < 0) throw std::runtime_error("no control socket");
    // A daemon that neither answers nor closes makes recv fail after 20 seconds, so a test cannot
    // hang on it.
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

std::string Control::send_raw(std::string_view bytes) const {
    const int fd = connect();
    // MSG_NOSIGNAL turns a closed peer into an error here instead of a SIGPIPE that would end the
    // test program.
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("send");
    ::shutdown(fd, SHUT_WR);
    std::string got;
    char buf[4096];
    // Ends when the daemon closes or the receive timeout strikes; either way the bytes received so
    // far are returned.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return got;
}

std::vector<Record> Control::request(int32_t code, std::string_view text, size_t replies) const {
    const std::string got = send_raw(request_bytes(code, text));
    std::vector<Record> out;
    // Only whole records count: of 5000 bytes, two are taken at offsets 0 and 2052 and the last
    // 896 bytes are dropped. The result may hold fewer than `replies`.
    for (size_t off = 0; off + 2052 <= got.size() && out.size() < replies; off += 2052) {
        Record r;
        std::memcpy(&r.code, got.data() + off, 4);
        r.text = std::string(got.c_str() + off + 4);
        out.push_back(r);
    }
    return out;
}

std::optional<int> daemon_pid(const phone::Root& root) {
    std::error_code ec;
    for (auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        // A process may vanish during the scan; its file then reads as empty and it is skipped.
        std::ifstream comm(e.path() / "comm");
        std::string c;
        std::getline(comm, c);
        if (c != "wemb") continue;
        std::ifstream mounts(e.path() / "mountinfo");
        std::stringstream all;
        all << mounts.rdbuf();
        // Tests running side by side each have a daemon of the same name, so the root's path in
        // the mount table decides. The added slash keeps a root ending in "a1" from matching one
        // ending in "a10".
        if (all.str().find(root.dir().string() + "/") != std::string::npos) return std::stoi(name);
    }
    return std::nullopt;
}

size_t thread_count(int pid) {
    size_t n = 0;
    std::error_code ec;
    for ([[maybe_unused]] auto& t :
         fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec))
        ++n;
    return n;
}

size_t child_count(int pid) {
    size_t n = 0;
    std::error_code ec;
    // Linux lists children per thread that created them, so the lists of all threads are added up.
    // Grandchildren are not counted.
    for (auto& t : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
        std::ifstream f(t.path() / "children");
        for (int c; f >> c;) ++n;
    }
    return n;
}

// The fields "misc", "misc", "on" give "misc\tmisc\ton\n".
std::string line(std::initializer_list<std::string_view> fields) {
    std::string out;
    for (auto f : fields) {
        if (!out.empty()) out += '\t';
        out += f;
    }
    return out + "\n";
}

}  // namespace wemb_test

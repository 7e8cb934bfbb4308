/*
 * Builds a throwaway phone root with the phone-root script, runs programs in its sandbox and
 * gathers their output for tests. A Process spawns the script with two pipes, and one reader
 * thread per pipe splits the bytes into lines kept under mu_; the line waits sleep on cv_ until a
 * reader adds lines or closes its stream. The exit status goes through reap(), which stores it for
 * later queries. Properties are plain files in the root, so setting and polling them is file
 * access.
 */
#include "phone/sandbox.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace phone {

namespace fs = std::filesystem;

namespace {

fs::path phone_root_script() { return fs::path(PHONE_SOURCE_DIR) / "phone-root"; }

// The environment of the sandbox script: ours, with PHONE_BUILD naming this build tree.
struct ScriptEnv {
    // vars holds bare pointers into build and environ, so the object must stay in place until the
    // spawn call has returned. An inherited PHONE_BUILD is dropped, leaving a single entry.
    ScriptEnv() : build("PHONE_BUILD=" + build_dir().string()) {
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "PHONE_BUILD=", 12) != 0) vars.push_back(*e);
        vars.push_back(build.data());
        vars.push_back(nullptr);
    }
    std::string build;
    std::vector<char*> vars;
};

// Runs args[0] as a path, without a PATH search, and waits for its end. A failed spawn and a death
// by signal both give -1, which no exit status from 0 to 255 can equal.
int run_script(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ScriptEnv env;
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), env.vars.data()) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes beside the target and renames over it: rename swaps the name in one step, so a reader
// polling the path sees the old content or the new, not a mix.
void write_atomic(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    const fs::path tmp = path.string() + ".tmp." + std::to_string(getpid());
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!f) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, path);
}

int connect_path(const std::string& path, int type) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminator must fit too: with Linux's 108-byte sun_path, a path of 107 bytes passes and
    // one of 108 gives -1.
    if (path.size() + 1 > sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The kernel lists children per thread, so the lists of the process's threads are joined. A pid
// that is already gone gives an empty result through ec.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (auto& task :
         fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
        std::ifstream f(task.path() / "children");
        pid_t child;
        while (f >> child) out.push_back(child);
    }
    return out;
}

std::string comm_of(pid_t pid) {
    std::ifstream f(fs::path("/proc") / std::to_string(pid) / "comm");
    std::string s;
    std::getline(f, s);
    return s;
}

}  // namespace

fs::path build_dir() { return fs::path(PHONE_BUILD_DIR); }
fs::path program(std::string_view name) { return build_dir() / "bin" / std::string(name); }

// The condition is tested before the clock, so it runs at least once even with a zero deadline.
bool wait_until(const std::function<bool()>& condition, Duration deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(2ms);
    }
}

Root::Root(const std::vector<fs::path>& fixtures) {
    std::string tmpl = (fs::temp_directory_path() / "phone-root.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    std::vector<std::string> args{phone_root_script().string(), "make", dir_.string()};
    for (auto& f : fixtures) {
        args.push_back("--fixture");
        args.push_back(f.string());
    }
    if (run_script(args) != 0) throw std::runtime_error("phone-root make failed");
}

Root::~Root() {
    if (std::getenv("PHONE_KEEP_ROOT") != nullptr) {
        std::fprintf(stderr, "phone root kept at %s\n", dir_.c_str());
        return;
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

fs::path Root::host(std::string_view phone_path) const {
    // Leading slashes have to go: joining an absolute path with the / operator would discard dir_
    // and point at the host's own file.
    std::string_view rel = phone_path;
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    return dir_ / std::string(rel);
}

void Root::set_cmdline(std::string_view cmdline) const { write_atomic(dir_ / "cmdline", cmdline); }

void Root::set_property(std::string_view key, std::string_view value) const {
    write_atomic(host("/dev/__properties__") / std::string(key), value);
}

std::optional<std::string> Root::property(std::string_view key) const {
    return read_file("/dev/__properties__/" + std::string(key));
}

bool Root::wait_property(std::string_view key, std::string_view value, Duration deadline) const {
    // A missing property reads as nullopt, which equals no value, not even an empty one.
    return wait_until([&] { return property(key) == value; }, deadline);
}

void Root::write_file(std::string_view phone_path, std::string_view content) const {
    write_atomic(host(phone_path), content);
}

std::optional<std::string> Root::read_file(std::string_view phone_path) const {
    std::ifstream f(host(phone_path), std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

int Root::connect(std::string_view phone_path, int type) const {
    return connect_path(host(phone_path).string(), type);
}

int Root::connect_reserved(std::string_view name, int type) const {
    return connect("/dev/socket/" + std::string(name), type);
}

Process::Process(const Root& root, std::vector<std::string> argv, const Options& options) {
    if (argv.empty()) throw std::invalid_argument("no program");
    name_ = fs::path(argv[0]).filename().string();
    std::vector<std::string> args{phone_root_script().string(), "run", root.dir().string()};
    if (options.isolated_net) args.push_back("--isolated-net");
    for (auto& [path, size] : options.tmpfs) {
        args.push_back("--tmpfs");
        args.push_back(path);
        args.push_back(std::to_string(size));
    }
    for (auto& e : options.env) {
        args.push_back("--env");
        args.push_back(e);
    }
    if (!options.chdir.empty()) {
        args.push_back("--chdir");
        args.push_back(options.chdir);
    }
    args.push_back("--");
    args.insert(args.end(), argv.begin(), argv.end());

    int err_pipe[2], out_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The pipes are close-on-exec, but the dup2 copies at 1 and 2 are not, so they survive into
    // the child. The parent closes its own write ends after the spawn, as otherwise the readers
    // would never see an end of file.
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    ScriptEnv env;
    const int rc = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), env.vars.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(err_pipe[1]);
    ::close(out_pipe[1]);
    if (rc != 0) {
        ::close(err_pipe[0]);
        ::close(out_pipe[0]);
        throw std::runtime_error("cannot start the sandbox");
    }
    err_.fd = err_pipe[0];
    out_.fd = out_pipe[0];
    err_.reader = std::thread([this] { read_stream(err_); });
    out_.reader = std::thread([this] { read_stream(out_); });
}

Process::~Process() {
    // Killing comes first because a reader sees the end of file only when the write ends of its
    // pipe are closed. The descriptors are closed after the joins, when no thread reads them.
    kill();
    if (err_.reader.joinable()) err_.reader.join();
    if (out_.reader.joinable()) out_.reader.join();
    ::close(err_.fd);
    ::close(out_.fd);
    // What the program logged is shown beside the test's own output (CTest shows it when
    // the test fails).
    if (std::getenv("PHONE_QUIET") == nullptr) {
        std::lock_guard lock(mu_);
        for (auto& l : err_.lines) std::fprintf(stderr, "[%s] %s\n", name_.c_str(), l.c_str());
    }
}

void Process::read_stream(Stream& s) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(s.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard lock(mu_);
        if (n <= 0) {
            if (!s.partial.empty()) s.lines.push_back(std::move(s.partial));
            s.partial.clear();
            s.closed = true;
            cv_.notify_all();
            return;
        }
        s.partial.append(buf, static_cast<size_t>(n));
        size_t pos;
        // A read may stop in the middle of a line: from "ab\ncd" the line "ab" is stored and "cd"
        // stays in partial until its newline arrives.
        while ((pos = s.partial.find('\n')) != std::string::npos) {
            s.lines.push_back(s.partial.substr(0, pos));
            s.partial.erase(0, pos + 1);
        }
        cv_.notify_all();
    }
}

std::optional<std::string> Process::wait_in(Stream& s, std::string_view text, Duration deadline) {
    std::unique_lock lock(mu_);
    // Lines are only appended, so this index stays valid while the wait releases mu_. Each call
    // starts at 0 again: text logged earlier matches at once, and a repeated call returns the same
    // first match.
    size_t seen = 0;
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        for (; seen < s.lines.size(); ++seen)
            if (s.lines[seen].find(text) != std::string::npos) return s.lines[seen];
        // With the stream closed no match can come, so the rest of the deadline is not waited out.
        if (s.closed) return std::nullopt;
        if (cv_.wait_until(lock, end) == std::cv_status::timeout) {
            // Lines can arrive between the last search and the timeout, so they get a final look.
            for (; seen < s.lines.size(); ++seen)
                if (s.lines[seen].find(text) != std::string::npos) return s.lines[seen];
            return std::nullopt;
        }
    }
}

std::optional<std::string> Process::wait_line(std::string_view text, Duration deadline) {
    return wait_in(err_, text, deadline);
}

std::optional<std::string> Process::wait_out_line(std::string_view text, Duration deadline) {
    return wait_in(out_, text, deadline);
}

size_t Process::count_lines(std::string_view text) const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (auto& l : err_.lines)
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

std::vector<std::string> Process::lines() const {
    std::lock_guard lock(mu_);
    return err_.lines;
}

std::vector<std::string> Process::out_lines() const {
    std::lock_guard lock(mu_);
    return out_.lines;
}

// waitpid hands out a child's status once, so the first success is kept in status_ and later calls
// answer from it. False means no status was collected, as when the child still runs.
bool Process::reap(bool block) {
    if (status_) return true;
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != pid_) return false;
    // A child ended by SIGKILL, signal 9, is stored as 137; one that exited with 3 is stored as 3.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

std::optional<int> Process::wait_exit(Duration deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    if (!wait_until([this] { return reap(false); }, deadline)) return std::nullopt;
    // Everything the program wrote is read before its status is reported.
    std::unique_lock lock(mu_);
    // Shares the deadline with the wait above. If something still holds a pipe open when time runs
    // out, the status is returned anyway.
    cv_.wait_until(lock, end, [this] { return err_.closed && out_.closed; });
    return status_;
}

bool Process::running() { return !reap(false); }

pid_t Process::program_pid() {
    if (reap(false)) return -1;
    // The sandbox is bwrap and its init; the program is the first process below them.
    std::vector<pid_t> level{pid_};
    // Searches level by level, passing over pid_ itself and processes named bwrap. With pid_ 100,
    // a bwrap 101 below it and the program 102 below that, the third round returns 102; before the
    // program exists the answer is -1.
    for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
        std::vector<pid_t> next;
        for (pid_t p : level) {
            if (p != pid_ && comm_of(p) != "bwrap") return p;
            auto c = children_of(p);
            next.insert(next.end(), c.begin(), c.end());
        }
        level = std::move(next);
    }
    return -1;
}

void Process::signal(int sig) {
    // The check matters: kill with a pid of -1 would address every process it may signal.
    if (const pid_t p = program_pid(); p > 0) ::kill(p, sig);
}

int Process::open_net() {
    // bwrap stays outside; its child, the sandbox's init, is in the sandbox's network.
    for (pid_t child : children_of(pid_)) {
        const std::string ns = "/proc/" + std::to_string(child) + "/ns/net";
        const int fd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) return fd;
    }
    return -1;
}

bool Process::join_net() {
    const int ns = open_net();
    if (ns < 0) return false;
    // setns moves only the calling thread, and nothing here moves it back.
    const bool joined = ::setns(ns, CLONE_NEWNET) == 0;
    ::close(ns);
    return joined;
}

int Process::connect_tcp(uint16_t port) {
    int fd = -1;
    // A short-lived thread makes the move, so the caller stays in its own network. Descriptors
    // belong to the whole process, so the connected socket outlives the thread.
    std::thread([&] {
        if (!join_net()) return;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            fd = -1;
        }
    }).join();
    return fd;
}

void Process::kill() {
    // A collected pid may already belong to another process, so nothing is signalled after a
    // successful reap. The children are looked up while pid_ lives, since its death would take
    // them off its list.
    if (reap(false)) return;
    // The sandbox's init (bwrap's child, pid 1 of its namespace) takes every program of
    // the sandbox with it; --die-with-parent alone does not always reach it under load.
    for (pid_t child : children_of(pid_)) ::kill(child, SIGKILL);
    ::kill(pid_, SIGKILL);
    reap(true);
}

// Returns only once the modem has reported ready. It keeps a reference to root, so at_record()
// needs that Root to be still alive.
SimulatedModem::SimulatedModem(const Root& root, const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& scripts)
    : root_(root) {
    const std::string dir = root.host("/modem").string();
    fs::create_directories(dir);
    for (auto& [name, text] : scripts) root.write_file("/modem/" + name + ".script", text);
    std::vector<std::string> all{program("modem").string(), "--dir", dir};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start the modem");
    }
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + 10s;
    char buf[512];
    // The whole text is searched because the message may be split over reads, such as "modem: re"
    // and "ady". The 100 ms poll lets the loop recheck its 10-second limit when the modem is
    // silent.
    while (seen.find("modem: ready") == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (seen.find("modem: ready") == std::string::npos) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the modem did not start: " + seen);
    }
}

SimulatedModem::~SimulatedModem() {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

std::vector<std::string> SimulatedModem::at_record() const {
    std::vector<std::string> lines;
    // A missing record file gives an empty list, the same as an empty one.
    std::istringstream in(root_.read_file("/modem/at.record").value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace phone

// The demo phone as a newcomer meets it: scripts/phone brings every program up and prints one
// line per program to copy into a shell; each line must work as printed, a stop (SIGTERM, as
// Ctrl-C) must leave no process behind, a second start on the same root must work again, and
// a fresh root must be gone after its run. The test runs in a network of its own, so the
// phone's fixed ports (hasquind's 1380) meet no other phone on the machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "phone/sandbox.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file's bytes (what could be read of it: a process's files go away with it).
std::string read_all(const fs::path& p) {
    std::string out;
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

// A network of this process's own with its loopback up (the test runs as root).
bool own_network() {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
                    (ifr.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
    if (s >= 0) ::close(s);
    return up;
}

// scripts/phone running with its standard output and error read line by line.
class PhoneScript {
  public:
    explicit PhoneScript(const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        std::vector<std::string> all = {std::string(PHONE_SOURCE_DIR) + "/scripts/phone", "--built",
                                        phone::build_dir().string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Its own process group, so that what it leaves behind can be found and ended.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        if (posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        fd_ = fds[0];
    }
    ~PhoneScript() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    PhoneScript(const PhoneScript&) = delete;
    PhoneScript& operator=(const PhoneScript&) = delete;

    // Reads lines until one starts with `prefix`; returns whether it came before `deadline`.
    bool read_until(const std::string& prefix, phone::Duration deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            for (; seen_ < lines_.size(); ++seen_)
                if (lines_[seen_].starts_with(prefix)) return ++seen_, true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left <= 0ms || fd_ < 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) {
                ::close(fd_);
                fd_ = -1;
                continue;
            }
            partial_.append(buf, static_cast<size_t>(n));
            for (size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
                lines_.push_back(partial_.substr(0, nl));
                partial_.erase(0, nl + 1);
            }
        }
    }
    const std::vector<std::string>& lines() const { return lines_; }
    std::string output() const {
        std::string all;
        for (const auto& l : lines_) all += l + "\n";
        return all;
    }

    // SIGTERM to the script, or SIGINT to its whole process group as a terminal's Ctrl-C
    // sends it; then the exit status within `deadline` (nullopt when it did not end).
    std::optional<int> stop(phone::Duration deadline, bool ctrl_c = false) {
        ::kill(ctrl_c ? -pid_ : pid_, ctrl_c ? SIGINT : SIGTERM);
        int status = 0;
        const bool ended =
            phone::wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, deadline);
        if (!ended) return std::nullopt;
        pid_ = -1;
        read_until("\x01", 1s);  // the rest of its output
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::vector<std::string> lines_;
    std::string partial_;
    size_t seen_ = 0;
};

// A shell command's standard output and error, and its exit status.
std::pair<int, std::string> shell(const std::string& command) {
    const std::string wrapped = "timeout 120 bash -c '" +
                                std::regex_replace(command, std::regex("'"), "'\\''") +
                                "' </dev/null 2>&1";
    FILE* p = ::popen(wrapped.c_str(), "r");
    if (p == nullptr) return {-1, ""};
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

const std::string kImei = "861234567890128";  // what the demo modem answers to AT+CGSN

// What each program's printed line must bring about: a check of the command's output and of
// the phone root after it (polled for a while, as the programs answer in their own time),
// against what `before` read of the root before the line ran.
struct Reach {
    const char* name;
    std::function<bool(const std::string& out, const fs::path& root, const std::string& before)>
        works;
    const char* before = nullptr;  // a file of the root, relative to it
    bool rerun = false;            // a line that only looks, run again until it works
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

const Reach kReaches[] = {
    {"airphone",
     [](const std::string& out, const fs::path&, const std::string&) {
         return out.find("< {") != std::string::npos &&
                out.find("\"groupId\":\"mtcSysGrp\"") != std::string::npos;
     }},
    {"corblet",
     [](const std::string&, const fs::path& root, const std::string& before) {
         // One reply to the sync: the packet header of group 1, a length of 1, result 1.
         const std::string rx = read_all(root / "modem/nv.rx");
         return rx.size() == before.size() + 36 && rx.compare(before.size(), 4, "VNMR") == 0 &&
                rx[before.size() + 8] == 1 && rx[before.size() + 20] == 1;
     },
     "modem/nv.rx"},
    {"hasquind",
     [](const std::string& out, const fs::path&, const std::string&) {
         return out.find(kImei) != std::string::npos && out.find("OK") != std::string::npos;
     }},
    {"korvanel",
     [](const std::string&, const fs::path& root, const std::string& before) {
         return count(read_all(root / "logs/korvanel.log"), "press KEY_DOWN") ==
                count(before, "press KEY_DOWN") + 1;
     },
     "logs/korvanel.log"},
    {"pelto", [](const std::string& out, const fs::path&,
                 const std::string&) { return out.find(kImei) != std::string::npos; }},
    {"updater",
     [](const std::string& out, const fs::path& root, const std::string&) {
         return out.find(
                    R"("name":"update_package","id":1,"data":{"name":"root","success":true)") !=
                    std::string::npos &&
                fs::exists(root / "data/updater/root");
     }},
    {"wemb",
     [](const std::string& out, const fs::path&, const std::string&) {
         // pelto's lines as the log reader shows them: date, time, pid, tid, priority, tag.
         return std::regex_search(
             out, std::regex(R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} +\d+ +\d+ [VDIWEF] PELTO *: )"));
     },
     nullptr, true},
    {"phone",
     [](const std::string& out, const fs::path& root, const std::string&) {
         return out == read_all(root / "dev/__properties__/ro.build.description") + "\n";
     }},
};

// The "  NAME: COMMAND" lines printed after the "to reach" line.
std::vector<std::pair<std::string, std::string>> reach_lines(
    const std::vector<std::string>& lines) {
    std::vector<std::pair<std::string, std::string>> found;
    bool in = false;
    const std::regex line(R"(^  ([a-z]+): +(.+)$)");
    for (const auto& l : lines) {
        std::smatch m;
        if (l.starts_with("phone: to reach"))
            in = true;
        else if (in && std::regex_match(l, m, line))
            found.emplace_back(m[1], m[2]);
        else if (in)
            break;
    }
    return found;
}

// The processes whose command line names `root` (none may outlive the phone).
std::vector<std::string> processes_on(const fs::path& root) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string pid = e.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmd = read_all(e.path() / "cmdline");
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        if (cmd.find(root.string() + "/") != std::string::npos ||
            cmd.ends_with(root.string() + " "))
            found.push_back(pid + ": " + cmd.substr(0, 200));
    }
    return found;
}

class DemoPhone : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(own_network()) << "needs root: " << strerror(errno);
    }
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "demo-phone.XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        base_ = tmpl;
    }
    void TearDown() override {
        if (std::getenv("PHONE_KEEP_ROOT") == nullptr) fs::remove_all(base_);
    }

    // Starts the phone, runs every printed line and checks what it brought about, stops it.
    void run_every_line(PhoneScript& phone, const fs::path& root) {
        ASSERT_TRUE(phone.read_until("phone: running", 180s)) << phone.output();
        const auto lines = reach_lines(phone.lines());
        std::map<std::string, int> seen;
        for (const auto& [name, command] : lines) {
            SCOPED_TRACE(name + ": " + command);
            ++seen[name];
            const Reach* reach = nullptr;
            for (const Reach& r : kReaches)
                if (name == r.name) reach = &r;
            ASSERT_NE(reach, nullptr) << "a printed line no check knows";
            const std::string before = reach->before ? read_all(root / reach->before) : "";
            auto [status, out] = shell(command);
            EXPECT_EQ(status, 0) << out;
            EXPECT_TRUE(phone::wait_until(
                [&] {
                    if (reach->works(out, root, before)) return true;
                    // wemb writes its log files in its own time.
                    if (reach->rerun) std::tie(status, out) = shell(command);
                    return false;
                },
                30s))
                << out;
        }
        for (const Reach& r : kReaches)
            EXPECT_EQ(seen[r.name], 1) << r.name << "\n" << phone.output();
        const auto status = phone.stop(60s);
        EXPECT_EQ(status, 0) << phone.output();
        EXPECT_TRUE(phone.output().find("phone: stopped") != std::string::npos) << phone.output();
        EXPECT_EQ(processes_on(root), std::vector<std::string>{});
        EXPECT_EQ(read_all("/proc/self/mountinfo").find(root.string()), std::string::npos);
    }

    fs::path base_;
};

TEST_F(DemoPhone, EveryPrintedLineWorksOnAKeptRootTwice) {
    const fs::path root = base_ / "root";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        PhoneScript phone({"--root", root.string()});
        run_every_line(phone, root);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(fs::exists(root / "dev/__properties__/ro.build.description"));
    }
}

class FreshRoot : public DemoPhone, public testing::WithParamInterface<bool> {};

TEST_P(FreshRoot, IsGoneAfterItsRun) {
    PhoneScript phone({});
    ASSERT_TRUE(phone.read_until("phone: running", 180s)) << phone.output();
    std::smatch m;
    const std::string out = phone.output();
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(phone: root (\S+);)"))) << out;
    const fs::path root = m[1].str();
    ASSERT_TRUE(fs::exists(root / "dev/socket/updater")) << out;
    EXPECT_EQ(phone.stop(60s, GetParam()), 0) << phone.output();
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(processes_on(root), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(StoppedBy, FreshRoot, testing::Bool(),
                         [](const auto& info) { return info.param ? "CtrlC" : "Sigterm"; });

}  // namespace

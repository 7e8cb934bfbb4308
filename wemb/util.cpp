// Small utilities shared by every thread: file copy, complete writes, folders, commands and
// the second, leveled log.
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "wemb.h"

// Passed to each child by `spawn`, so commands inherit the environment of this process.
extern char** environ;

namespace {

// `do_cmd` accepts a command of exactly this length and refuses one of 4096.
constexpr size_t kMaxCommand = 4095;
constexpr size_t kMaxPath = 4096;

// The first pass both measures and, for short text, does the work. A length of 511 fits the 512
// bytes with its terminator; 512 takes a second pass into 513 bytes. A formatting error gives an
// empty string.
std::string vformat(const char* fmt, va_list ap) {
    va_list copy;
    // The first pass uses up its argument list, so it gets a copy and `ap` stays fresh for the
    // second.
    va_copy(copy, ap);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    // Drops the byte that was needed only for the terminator.
    big.resize(static_cast<size_t>(n));
    return big;
}

// Starts `argv` with standard output on `out_fd` (or /dev/null when -1); answers the pid.
pid_t spawn(const char* path, const char* const* argv, int out_fd, bool search_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty for the child, so a command that reads it sees the end at once
    // instead of waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicate on descriptor 1 stays open in the new program, while the pipe ends themselves
    // are marked close-on-exec and vanish there.
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // A blocked signal mask and ignored signals would otherwise pass to the new program. The two
    // flags below are what put these settings into effect.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    auto* args = const_cast<char* const*>(argv);
    const int rc = search_path ? posix_spawnp(&pid, path, &actions, &attr, args, environ)
                               : posix_spawn(&pid, path, &actions, &attr, args, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // The spawn functions answer an error number rather than setting `errno`, so only the failure
    // itself is passed on.
    return rc == 0 ? pid : -1;
}

// Exit code 3 is answered as 3. A child ended by a signal has no exit code and gives -1, the same
// as a failed wait.
int wait_child(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The walk goes depth first, so a folder arrives as FTW_DP once its contents have been visited and
// `rmdir` can work. Answering 0 after a failure keeps the walk going; the failure shows in the
// log, not in the result of `rm_rf`.
int remove_one(const char* path, const struct stat*, int type, struct FTW*) {
    const int rc = type == FTW_DP ? ::rmdir(path) : ::unlink(path);
    if (rc != 0) util_log(util_log_level, 0, "wemb<error> remove %s: %s\n", path, strerror(errno));
    return 0;
}

}  // namespace

std::string format_text(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return s;
}

// The open fails if the last part of the path is a symbolic link; links in earlier parts are
// followed. The descriptor is not passed to started programs, and the mode applies only when the
// file is created.
int open_log_file(const char* path, int flags) {
    return ::open(path, flags | O_NOFOLLOW | O_CLOEXEC, 0660);
}

FILE* open_append(const char* path) {
    const int fd = open_log_file(path, O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0) return nullptr;
    // On success the stream owns the descriptor and closes it with itself, so it is closed here
    // only when no stream was made.
    FILE* f = ::fdopen(fd, "a");
    if (f == nullptr) ::close(fd);
    return f;
}

// Replaces the destination's content. On -1 after both files were opened, the part copied so far
// remains there.
int cp_file(const char* source, const char* destination) {
    const int in = ::open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        WEMB_LOG_AS("cp_file", "%s: open src file failed! [%d]\n");
        return -1;
    }
    const int out = open_log_file(destination, O_WRONLY | O_CREAT | O_TRUNC);
    if (out < 0) {
        WEMB_LOG_AS("cp_file", "%s: open dest file failed! [%d]\n");
        ::close(in);
        return -1;
    }
    char buf[4096];
    int rc = 0;
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            rc = n < 0 ? -1 : 0;
            break;
        }
        if (write_all(out, buf, static_cast<size_t>(n)) != n) {
            rc = -1;
            break;
        }
    }
    ::close(in);
    ::close(out);
    return rc;
}

// Answers `length` only when every byte was taken: 100 bytes accepted as 60 and then 40 give 100.
// A failure after the 60 gives -1 without telling of them. `errno` is left from the failed write,
// and `kmemleak_handler` relies on that.
long write_all(int fd, const char* buffer, size_t length) {
    if (buffer == nullptr || fd < 0) return -1;
    if (length < 1) return 0;
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, buffer + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(length);
}

int make_dir(const char* path, mode_t mode) { return ::mkdir(path, mode); }

// Grows the path one part at a time and makes what is missing. "/a//b/" goes through "/a" and
// "/a/b"; repeated and trailing slashes are skipped.
int mkdirs(const char* path) {
    std::string built;
    const char* p = path;
    if (*p == '/') {
        built = "/";
        while (*p == '/') ++p;
    }
    while (*p != '\0') {
        const char* end = std::strchr(p, '/');
        const size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        // The 2 leaves room for a slash and a terminator.
        if (built.size() + len + 2 > kMaxPath) {
            util_log(util_log_level, 1, "wemb<critical> Invalid path %s specified: too long\n",
                     path);
            return -1;
        }
        built.append(p, len);
        struct stat st {};
        if (::stat(built.c_str(), &st) != 0) {
            // Another thread may make the folder between the check and this call, so finding it
            // there is no failure.
            if (make_dir(built.c_str(), 0770) != 0 && errno != EEXIST) {
                util_log(util_log_level, 0, "wemb<error> mkdir failed for %s, %s\n", built.c_str(),
                         strerror(errno));
                return -1;
            }
        }
        if (end == nullptr) break;
        built += '/';
        p = end;
        while (*p == '/') ++p;
    }
    return 0;
}

// Trailing slashes are dropped first, so that "/a/b/" gives "/a" rather than "/a/b". A bare name
// means the current folder, and "/x" means the root.
int mkdirs_parent(const char* path) {
    std::string s = path;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    const size_t slash = s.rfind('/');
    if (slash == std::string::npos) return mkdirs("./");
    if (slash == 0) return mkdirs("/");
    return mkdirs(s.substr(0, slash).c_str());
}

// Runs the text through the shell and waits. The answer is the number of bytes put into `out`, 0
// without a buffer, or -1 when the command could not be run or waited for; the command's own exit
// status is not reported.
int do_cmd(char* out, size_t length, int verbose, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string cmd = vformat(fmt, ap);
    va_end(ap);
    // A command that would not fit is refused rather than run cut short.
    if (cmd.size() > kMaxCommand) {
        util_log(util_log_level, 1, "wemb<critical> do_cmd %.64s... too long, refused\n",
                 cmd.c_str());
        return -1;
    }
    int pipe_fds[2] = {-1, -1};
    if (out != nullptr && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        util_log(util_log_level, 1, "wemb<critical> do_cmd %s failed\n", cmd.c_str());
        return -1;
    }
    const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
    const pid_t pid = spawn(argv[0], argv, pipe_fds[1], false);
    // The parent must give up its write end, or the reads below would never see the end of the
    // output.
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    if (pid < 0) {
        if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
        util_log(util_log_level, 1, "wemb<critical> do_cmd %s failed\n", cmd.c_str());
        return -1;
    }
    ssize_t got = 0;
    if (out != nullptr) {
        // One successful read fills the buffer, so `out` holds at most what that read delivered.
        // No terminator is added; the count tells how much is valid.
        do {
            got = ::read(pipe_fds[0], out, length);
        } while (got < 0 && errno == EINTR);
        if (got < 0) got = 0;
        // The rest of the output is drained so that the command is not stopped by a broken
        // pipe before it is done.
        char sink[4096];
        while (::read(pipe_fds[0], sink, sizeof sink) > 0) {
        }
        ::close(pipe_fds[0]);
    }
    int status = 0;
    pid_t r;
    // Waiting comes after the draining: a command blocked on a full pipe would never exit.
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid) {
        util_log(util_log_level, 0, "wemb<error> do_cmd %s failed: %s\n", cmd.c_str(),
                 strerror(errno));
        return -1;
    }
    if (verbose)
        util_log(util_log_level, 4, "wemb<debug> do_cmd %s success, ret=%d\n", cmd.c_str(),
                 static_cast<int>(got));
    return static_cast<int>(got);
}

// The answers are positions in `fds`, not descriptors. For {5, 0, 9} only 5 and 9 are polled, with
// positions 0 and 2 kept in `index`; if 9 is ready the answer is {2}.
std::vector<size_t> wait_readable(const std::vector<int>& fds, int timeout_ms) {
    std::vector<pollfd> polled;
    std::vector<size_t> index;
    for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] <= 0) continue;
        polled.push_back({fds[i], POLLIN, 0});
        index.push_back(i);
    }
    std::vector<size_t> ready;
    // With nothing to poll, or after a failed poll, the pause keeps callers that loop on an empty
    // answer from spinning. A plain timeout also gives an empty answer.
    if (polled.empty() || ::poll(polled.data(), polled.size(), timeout_ms) < 0) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return ready;
    }
    // A hang-up or an error counts as ready, so that the caller's read meets it and can react.
    for (size_t k = 0; k < polled.size(); ++k)
        if (polled[k].revents & (POLLIN | POLLHUP | POLLERR)) ready.push_back(index[k]);
    return ready;
}

// Does not wait: the caller must collect the child, as `tcp_log_handler` does. The path is used as
// given, without a PATH search.
pid_t spawn_program(const char* path, const char* const* argv) {
    return spawn(path, argv, -1, false);
}

// The first argument is also the program name, looked up through PATH.
int run_argv(const char* const* argv) {
    const pid_t pid = spawn(argv[0], argv, -1, true);
    if (pid < 0) return -1;
    return wait_child(pid);
}

int rm_rf(const char* path) {
    // Trees are walked without following links, so a link inside never leads the removal
    // out of the tree.
    struct stat st {};
    // Looks at the path itself, so even a link that leads nowhere counts as present; a missing
    // path gives -1.
    if (::lstat(path, &st) != 0) return -1;
    return ::nftw(path, remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

void util_log(int current_level, int message_level, const char* fmt, ...) {
    // Lower numbers are more urgent: at a current level of 1, messages of level 0 and 1 pass and
    // those of level 4 are dropped before any formatting.
    if (current_level < message_level) return;
    va_list ap;
    va_start(ap, fmt);
    std::string text = format_current_time() + vformat(fmt, ap);
    va_end(ap);
    if (text.size() > 4095) text.resize(4095);
    // The finished text goes in as an argument, so a percent sign inside it is not read as a
    // format again.
    __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_WARN, "WEMB", "%s", text.c_str());
}

std::string format_log_time(long seconds, long microseconds) {
    const time_t t = seconds;
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    // The milliseconds and the closing bracket are added where `strftime` stopped: "[05-09
    // 14:03:07" and 42913 microseconds give "[05-09 14:03:07.042] ".
    const size_t n = std::strftime(buf, sizeof buf, "[%m-%d %H:%M:%S", &tm);
    std::snprintf(buf + n, sizeof buf - n, ".%03ld] ", microseconds / 1000);
    return buf;
}

std::string format_current_time() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    return format_log_time(tv.tv_sec, tv.tv_usec);
}

/*
 * Wraps the system calls the daemon needs for files, disk space and child processes, and cleans up
 * text for logs and parsers. Failures come back as values holding an error number or its text, and
 * errno is saved wherever a later call could overwrite it. ReplacingFile has a fixed order of use:
 * create(), any number of write() calls, then one commit(). The UTF-8 functions all rest on
 * sequence_length(), which judges one position at a time.
 */
#include "utils.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "logging.hpp"

// Passed to the child in spawn_and_wait(), which so inherits the daemon's environment.
extern char** environ;

namespace updater::utils {

std::string temp_storage_path() { return std::string(kTempStoragePath); }

uint64_t available_space() {
    struct statvfs st {};
    // A caller cannot tell a failed query from a full disk, as both give 0.
    if (::statvfs(std::string(kTempStoragePath).c_str(), &st) != 0) return 0;
    ULOG_DEBUG("updater::utils") << "f_bsize=" << st.f_bsize << " f_bfree=" << st.f_bfree
                                 << " f_bavail=" << st.f_bavail;
    return static_cast<uint64_t>(st.f_bsize) * static_cast<uint64_t>(st.f_bavail);
}

std::string os_error(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Reads until end of file instead of asking for the size first, so it also works where the
// reported size is 0, as under /proc. A directory can be opened but not read, so it fails with
// `opened` true.
std::expected<std::string, ReadError> read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(ReadError{false, os_error(errno)});
    std::string out;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first because close() may change errno. The part already read is dropped.
            const int err = errno;
            ::close(fd);
            return std::unexpected(ReadError{true, os_error(err)});
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

namespace {

// "a" gives ".", "/a" gives "/" and "/x/a" gives "/x".
std::string parent_dir(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename in `dir` durable.
std::expected<void, int> sync_dir(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(err);
    return {};
}

}  // namespace

std::expected<ReplacingFile, int> ReplacingFile::create(const std::string& path) {
    // Without a slash, npos + 1 wraps to 0, so the directory part is empty and the whole path is
    // the name. "/d/p.toml" gives "/d/.p.toml.part"; staying in one directory keeps the rename
    // within one file system.
    const auto slash = path.rfind('/');
    const std::string temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".part";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(errno);
    return ReplacingFile(path, temp, fd);
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::move(other.temp_)), fd_(other.fd_) {
    // The moved-from object must own nothing, or its destructor would close the descriptor and
    // delete the temporary file still in use here. A moved-from string is not guaranteed to be
    // empty, hence the explicit clear().
    other.fd_ = -1;
    other.temp_.clear();
}

// After a successful commit() both members are reset and nothing happens here; otherwise the
// unfinished file is closed and removed.
ReplacingFile::~ReplacingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

// write() may take less than it is given: of 10000 bytes it might accept 4096, and the loop then
// offers the remaining 5904.
std::expected<void, int> ReplacingFile::write(std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

std::expected<void, int> ReplacingFile::commit() {
    // The content must reach the disk before the rename; otherwise a crash could leave the final
    // name on an empty or partial file.
    if (::fsync(fd_) != 0) return std::unexpected(errno);
    const int rc = ::close(fd_);
    // Cleared even when close() fails, since the number may already belong to another file and the
    // destructor must not close it again.
    fd_ = -1;
    if (rc != 0) return std::unexpected(errno);
    if (auto r = rename_synced(temp_, path_); !r) return r;
    temp_.clear();
    return {};
}

// If the rename works but the directory sync fails, an error is returned although `to` already
// names the new file.
std::expected<void, int> rename_synced(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
    return sync_dir(parent_dir(to));
}

std::expected<int, int> spawn_and_wait(const std::vector<std::string>& argv, std::string* output) {
    // `argv` must hold at least the program name. The copy supplies the writable strings the spawn
    // call asks for, and it must not change once the pointers below are taken.
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int out[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) {
        if (::pipe2(out, O_CLOEXEC) != 0) {
            const int err = errno;
            posix_spawn_file_actions_destroy(&actions);
            return std::unexpected(err);
        }
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // The duplicate on descriptor 1 stays open across exec, while the pipe's own two
        // descriptors are closed there by O_CLOEXEC.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to be closed first, or read() would never report the end. The
    // output is drained before waitpid(), because a child that fills the pipe blocks until someone
    // reads.
    if (output) {
        ::close(out[1]);
        if (rc == 0) {
            char buf[4096];
            for (;;) {
                const ssize_t n = ::read(out[0], buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                output->append(buf, static_cast<size_t>(n));
            }
        }
        ::close(out[0]);
    }
    // posix_spawnp() returns its error number directly and does not report through errno. No child
    // exists in this case, so there is nothing to wait for.
    if (rc != 0) return std::unexpected(rc);
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    // An exit status lies between 0 and 255, so -1 cannot be mistaken for one; a child killed by a
    // signal ends up here.
    if (r != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there are not one.
size_t sequence_length(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    // Limits for the second byte, narrowed for four lead bytes: E0 80 and F0 80 would be overlong
    // forms, ED A0 would start a surrogate, and F4 90 would lie beyond U+10FFFF. C0, C1 and
    // everything from F5 up can never lead.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c == 0xE0) {
        n = 3;
        lo = 0xA0;
    } else if (c >= 0xE1 && c <= 0xEC)
        n = 3;
    else if (c == 0xED) {
        n = 3;
        hi = 0x9F;
    } else if (c >= 0xEE && c <= 0xEF)
        n = 3;
    else if (c == 0xF0) {
        n = 4;
        lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3)
        n = 4;
    else if (c == 0xF4) {
        n = 4;
        hi = 0x8F;
    } else
        return 0;
    // A sequence cut off by the end of the text counts as invalid.
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

}  // namespace

bool valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t n = sequence_length(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

namespace {

// The text with each byte that starts no valid UTF-8 sequence replaced by `replace(byte)`.
template <typename Replace>
std::string rewrite_invalid(std::string_view text, Replace&& replace) {
    // After a bad byte the scan moves on by just one, so a broken sequence gives one replacement
    // per byte: E2 82 41 becomes two replacements followed by "A".
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = sequence_length(text, i);
        if (n == 0) {
            out += replace(static_cast<unsigned char>(text[i]));
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace

std::string lossy_utf8(std::string_view text) {
    // These three bytes are U+FFFD in UTF-8.
    return rewrite_invalid(text, [](unsigned char) { return std::string("\xEF\xBF\xBD"); });
}

std::string escaped_utf8(std::string_view text) {
    // The byte FF becomes the four characters \xff. Backslashes already in the text are not
    // escaped, so the result cannot be reliably turned back.
    return rewrite_invalid(text, [](unsigned char byte) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", byte);
        return std::string(buf);
    });
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        // The unsigned copy matters where char is signed: bytes from 0x80 up would be negative
        // there and pass for control characters in the test below.
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace updater::utils

/*
 * Replaces a file's content in one step and reads files up to a byte limit. Because the rename
 * comes after the sync, the target's name leads to either the old content or the complete new one.
 * commit() may be called only after stage() has returned true, an order eng_replace_file() keeps.
 */
#include "factory/eng_file.h"

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "eng_pcclient.h"
#include "eng_util.h"

namespace {

// "/a/b" gives "/a", "/b" gives "/", and a name without a slash gives ".".
std::string dir_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// An empty name means there is nothing to remove: never staged, not opened, or already renamed.
eng_staged_file::~eng_staged_file() {
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

bool eng_staged_file::stage(const void* data, size_t n) {
    tmp_ = path_ + ".tmp";
    const unique_fd fd(::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_));
    if (!fd.ok()) {
        ENG_LOG("%s: open %s failed: %s\n", __func__, tmp_.c_str(), std::strerror(errno));
        tmp_.clear();
        return false;
    }
    // The mode is set outright: the process's file-mode mask stays as it is.
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    bool ok = ::fchmod(fd.get(), mode_) == 0;
    // A write may take only part of the data, so the loop goes on from `done`; an interrupted call
    // is repeated.
    while (ok && done < n) {
        const ssize_t w = ::write(fd.get(), p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(w);
    }
    if (!ok || ::fsync(fd.get()) != 0) {
        ENG_LOG("%s: write %s failed: %s\n", __func__, tmp_.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool eng_staged_file::commit() {
    if (tmp_.empty()) return false;
    if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
        ENG_LOG("%s: rename %s failed: %s\n", __func__, path_.c_str(), std::strerror(errno));
        return false;
    }
    // Cleared so that the destructor leaves the renamed file alone.
    tmp_.clear();
    const unique_fd dir(::open(dir_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.ok()) ::fsync(dir.get());
    return true;
}

bool eng_replace_file(const char* path, const void* data, size_t n, mode_t mode) {
    eng_staged_file f(path, mode);
    return f.stage(data, n) && f.commit();
}

// A longer file is cut at `cap` and still counts as read. After a read error `out` holds `cap`
// bytes that are not valid content, so callers must check the result.
bool eng_read_file(const char* path, std::string* out, size_t cap) {
    const unique_fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return false;
    out->assign(cap, '\0');
    size_t got = 0;
    while (got < cap) {
        const ssize_t r = ::read(fd.get(), out->data() + got, cap - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    out->resize(got);
    return true;
}

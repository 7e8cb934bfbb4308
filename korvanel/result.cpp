// The MMI result files: creation, reading into the images, results of the cases and the
// overall result, and the durable replacement of a file on each write.
#include "result.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "config.h"
#include "log.h"
#include "util.h"

mmi_result_file g_phone_image;
mmi_result_file g_board_image;
uint8_t pcba_phone = 0;

namespace {

// Guards both images together with the file reads and writes.
std::mutex result_mutex;

mmi_result_file& current_image() { return pcba_phone == 1 ? g_board_image : g_phone_image; }

// The overall result of an image: 2 when a counted record failed, 1 when every counted
// record passed (also when none is counted), 0 (not tested) otherwise. Counted are the
// enabled records of cases that are not proposed cases.
uint8_t overall_result(const mmi_result_file& image) {
    int counted = 0;
    int passed = 0;
    for (int i = 0; i < kResultRecords; ++i) {
        const case_result& r = image.records[i];
        if (r.enabled != 1 || is_suggest_case(i)) continue;
        ++counted;
        if (r.result == RESULT_FAIL) return RESULT_FAIL;
        if (r.result == RESULT_PASS) ++passed;
    }
    return passed == counted ? RESULT_PASS : RESULT_NONE;
}

std::string dir_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Writes all of `data`; false on a failed or short write, logged for `func`.
bool write_all(int fd, const std::string& data, const char* path, const char* func) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            LOGE_ERRNO("%s: write %s failed,len = %d[%d][%s][%d]\n", func, path,
                       static_cast<int>(done));
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Puts `data` in place at `path` so that a reader, a crash or a power loss sees either
// the old file or the new one whole: a new file beside it, flushed, then renamed over
// it and the directory flushed. With `replace` false an existing file is left alone.
// `mode`, `uid` and `gid` (when not -1) are given to the new file. Failures are logged
// for `func`.
int replace_file(const char* func, const std::string& path, const std::string& data, bool replace,
                 mode_t mode, uid_t uid, gid_t gid) {
    // One name beside the file: what a crash left there is removed first. O_EXCL with
    // O_NOFOLLOW never writes through a link someone put in its place.
    std::string temp = path + ".tmp";
    ::unlink(temp.c_str());
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
        LOGE_ERRNO("%s: creat %s failed.[%d][%s][%d]\n", func, temp.c_str());
        return -1;
    }
    bool ok = write_all(fd.get(), data, path.c_str(), func);
    if (ok && uid != static_cast<uid_t>(-1)) {
        // Keep the owner and mode of the file being replaced; an owner change that is
        // not allowed leaves the new file to the program.
        if (::fchown(fd.get(), uid, gid) < 0) {
            LOGD("%s: chown %s: %s\n", func, temp.c_str(), std::strerror(errno));
        }
        if (::fchmod(fd.get(), mode) < 0) {
            LOGE_ERRNO("%s: chmod %s failed.[%d][%s][%d]\n", func, temp.c_str());
            ok = false;
        }
    }
    if (ok && ::fsync(fd.get()) < 0) {
        LOGE_ERRNO("%s: fsync %s failed.[%d][%s][%d]\n", func, temp.c_str());
        ok = false;
    }
    fd.reset();
    if (ok) {
        unsigned flags = replace ? 0 : RENAME_NOREPLACE;
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), flags) < 0) {
            if (!replace && errno == EEXIST) {
                ::unlink(temp.c_str());
                return 0;  // made by someone else meanwhile
            }
            LOGE_ERRNO("%s: rename %s failed.[%d][%s][%d]\n", func, path.c_str());
            ok = false;
        }
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return -1;
    }
    std::string dir = dir_of(path);
    UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dfd || ::fsync(dfd.get()) < 0) {
        LOGE_ERRNO("%s: fsync %s failed.[%d][%s][%d]\n", func, dir.c_str());
    }
    return 0;
}

// Reads up to `max` bytes from the start of `fd`; false on a failed read.
bool read_upto(int fd, char* buffer, size_t max, size_t* got) {
    size_t done = 0;
    while (done < max) {
        ssize_t n = ::pread(fd, buffer + done, max - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    *got = done;
    return true;
}

void read_image(int fd, const char* path, mmi_result_file& image, const char* func) {
    char buffer[kResultFileSize];
    size_t got = 0;
    if (!read_upto(fd, buffer, sizeof buffer, &got)) {
        LOGE_ERRNO("%s: mmitest read %s failed.[%d][%s][%d]\n", func, path);
        return;
    }
    std::memcpy(&image, buffer, got);
}

int create_result_file(const char* func, const std::string& path, uint8_t kind) {
    mmi_result_file image{};
    for (int i = 0; i < kResultRecords; ++i) {
        case_result& r = image.records[i];
        r.kind = kind;
        r.id = static_cast<uint8_t>(i);
        r.enabled = static_cast<uint8_t>(case_enable_value(i));
        r.result = RESULT_NONE;
    }
    if (kind == CASE_KIND_BOARD) image.records[0].enabled = 0;  // no board test of case 0
    std::string data(reinterpret_cast<const char*>(&image), kResultCreateSize);
    return replace_file(func, path, data, false, 0777, static_cast<uid_t>(-1),
                        static_cast<gid_t>(-1));
}

}  // namespace

bool is_suggest_case(int case_id) {
    switch (case_id) {
        case 25:
        case 27:
        case 41:
        case 51:
        case 52:
        case 53:
        case 54:
            return true;
        default:
            return false;
    }
}

void save_case_result(int case_id, int result) {
    if (result != RESULT_PASS && result != RESULT_FAIL) return;
    if (case_id < 0 || case_id > kOverallRecord) return;
    std::lock_guard lock(result_mutex);
    current_image().records[case_id].result = static_cast<uint8_t>(result);
    if (is_suggest_case(case_id))
        g_board_image.records[case_id].result = static_cast<uint8_t>(result);
}

case_result* get_case_record(int case_id) {
    if (case_id < 0 || case_id > kOverallRecord) return nullptr;
    return &current_image().records[case_id];
}

int get_case_result(int case_id) {
    const case_result* r = get_case_record(case_id);
    return r != nullptr ? r->result : 0;
}

int test_result_mkdir_in(const char* dir, const char* phone_file, const char* board_file) {
    if (::chmod(dir, 0777) < 0) {
        LOGE_ERRNO("%s: mmitest chmod %s failed.[%d][%s][%d]\n", "test_result_mkdir", dir);
        return -1;
    }
    int status = 0;
    const struct {
        const char* path;
        uint8_t kind;
    } files[] = {{board_file, CASE_KIND_BOARD}, {phone_file, CASE_KIND_PHONE}};
    for (const auto& f : files) {
        struct stat st;
        if (::lstat(f.path, &st) == 0) continue;
        if (create_result_file("test_result_mkdir", f.path, f.kind) < 0) status = -1;
    }
    return status;
}

int test_result_mkdir() {
    return test_result_mkdir_in(kResultDir, kPhoneResultFile, kBoardResultFile);
}

int read_bin_from(const char* phone_path, const char* pcba_path) {
    int status = 0;
    UniqueFd phone(::open(phone_path, O_RDWR | O_CLOEXEC));
    if (!phone) {
        LOGE_ERRNO("%s: mmitest open %s failed.[%d][%s][%d]\n", "read_bin", phone_path);
        status = -1;
    }
    std::lock_guard lock(result_mutex);
    if (phone) read_image(phone.get(), phone_path, g_phone_image, "read_bin");
    UniqueFd pcba(::open(pcba_path, O_RDWR | O_CLOEXEC));
    if (!pcba) {
        LOGE_ERRNO("%s: mmitest open %s failed.[%d][%s][%d]\n", "read_bin", pcba_path);
        status = -1;
    }
    if (pcba) read_image(pcba.get(), pcba_path, g_board_image, "read_bin");
    return status;
}

int read_bin() { return read_bin_from(kPhoneResultFile, kBoardResultFile); }

int write_bin(const char* path) {
    UniqueFd fd(::open(path, O_RDWR | O_CLOEXEC));
    if (!fd) {
        LOGE_ERRNO("%s: mmitest open %s failed.[%d][%s][%d]\n", __func__, path);
        return -1;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) < 0) {
        LOGE_ERRNO("%s: mmitest stat %s failed.[%d][%s][%d]\n", __func__, path);
        return -1;
    }
    std::lock_guard lock(result_mutex);
    int mode = pcba_phone;
    mmi_result_file& image = current_image();
    image.records[kOverallRecord].result = overall_result(image);

    // What the file holds now: bytes 256-258 and anything past 259 are not the program's
    // and stay as they are.
    std::string data(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    if (!read_upto(fd.get(), data.data(), data.size(), &got)) {
        LOGE_ERRNO("%s: mmitest read %s failed.[%d][%s][%d]\n", __func__, path);
        return -1;
    }
    data.resize(std::max(got, static_cast<size_t>(kResultFileSize)));
    auto* bytes = reinterpret_cast<uint8_t*>(&image);
    for (size_t i = kResultCreateSize; i < kOverallByte; ++i) {
        if (i < got) bytes[i] = static_cast<uint8_t>(data[i]);
    }
    std::memcpy(data.data(), bytes, kResultFileSize);

    if (replace_file(__func__, path, data, true, st.st_mode & 07777, st.st_uid, st.st_gid) < 0)
        return -1;
    LOGD("%s: %s pcba_phone = %d,len = %d\n", __func__, path, mode, kResultFileSize);
    return 0;
}

// Small helpers shared by the daemon's modules.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace updater::utils {

// The temporary download directory, emptied at every start.
inline constexpr std::string_view kTempStoragePath = "/data/local/tmp/updater";
std::string temp_storage_path();

// Free bytes for an unprivileged user on the file system of the temporary directory
// (block size times available blocks); 0 when it cannot be queried.
uint64_t available_space();

struct ReadError {
    bool opened;       // false: the file could not be opened at all
    std::string text;  // the system's error text and number
};
// The whole content of a file.
std::expected<std::string, ReadError> read_file(const std::string& path);
// "<strerror> (os error N)".
std::string os_error(int err);

// A file that replaces the one at `path` only once it is whole: written under a temporary
// name beside it ("." name ".part"), then synced, renamed over `path` and the directory
// synced. Until commit() succeeds the file at `path` is untouched; the temporary file goes
// with the object.
//
//   auto file = ReplacingFile::create(path);   // the error number on failure
//   file->write(text); file->commit();
class ReplacingFile {
  public:
    static std::expected<ReplacingFile, int> create(const std::string& path);
    ReplacingFile(ReplacingFile&& other) noexcept;
    ReplacingFile& operator=(ReplacingFile&&) = delete;
    ~ReplacingFile();
    std::expected<void, int> write(std::string_view data);
    std::expected<void, int> commit();
    const std::string& temp_path() const { return temp_; }

  private:
    ReplacingFile(std::string path, std::string temp, int fd)
        : path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {}
    std::string path_;
    std::string temp_;
    int fd_ = -1;
};

// Renames `from` over `to` and syncs the directory of `to`; the error number on failure.
std::expected<void, int> rename_synced(const std::string& from, const std::string& to);

// Runs `argv` (the program found through PATH, without a shell) and waits for it: its exit
// status, -1 when it did not exit normally, or the error number when it could not start.
// With `output`, its standard output is collected there and its standard input and error
// are /dev/null; without, it shares the daemon's.
std::expected<int, int> spawn_and_wait(const std::vector<std::string>& argv,
                                       std::string* output = nullptr);

bool valid_utf8(std::string_view text);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);
// The text with every byte that is not part of a valid UTF-8 sequence written as \xHH.
std::string escaped_utf8(std::string_view text);
// A text in double quotation marks with quotation marks, backslashes and control
// characters escaped, as debug output shows strings.
std::string quoted(std::string_view text);

}  // namespace updater::utils

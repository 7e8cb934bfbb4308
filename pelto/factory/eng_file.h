// Durable replacement of small factory files: the new content goes to a temporary file
// beside the target, is synced, and is renamed over it; the folder is synced after.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// A new content for one file, written and synced under a temporary name until commit().
// A staged file that is never committed is removed.
class eng_staged_file {
  public:
    eng_staged_file(std::string path, mode_t mode) : path_(std::move(path)), mode_(mode) {}
    eng_staged_file(const eng_staged_file&) = delete;
    eng_staged_file& operator=(const eng_staged_file&) = delete;
    ~eng_staged_file();
    // Writes and syncs the temporary file; false (logged) on failure.
    bool stage(const void* data, size_t n);
    // Renames it over the target and syncs the folder; false (logged) on failure.
    bool commit();

  private:
    std::string path_;
    std::string tmp_;
    mode_t mode_;
};

// Stages and commits one file: true when the new content is in place.
bool eng_replace_file(const char* path, const void* data, size_t n, mode_t mode);
// Reads at most `cap` bytes of a file; false when it cannot be opened or read.
bool eng_read_file(const char* path, std::string* out, size_t cap);

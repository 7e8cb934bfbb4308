// What the updater's tests, its probe program and its benches share: reading a file whole
// and capturing what the logging facade writes on standard error.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace updater_test {

// The whole content of a file ("" when it cannot be read).
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Collects what is written on standard error (descriptor 2) from its making until the
// first text().
class StderrCapture {
  public:
    StderrCapture() : file_(std::tmpfile()) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        if (file_) ::dup2(::fileno(file_), 2);
    }
    ~StderrCapture() { text(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    const std::string& text() {
        if (saved_ < 0) return text_;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
        if (file_) {
            std::rewind(file_);
            char buf[4096];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) text_.append(buf, n);
            std::fclose(file_);
        }
        return text_;
    }

  private:
    std::FILE* file_;
    int saved_ = -1;
    std::string text_;
};

// What is written on standard error while `body` runs.
template <typename F>
std::string logged(F&& body) {
    StderrCapture capture;
    body();
    return capture.text();
}

}  // namespace updater_test

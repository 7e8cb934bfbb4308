// Stand-in for an outside tool that a program of the phone runs for its effect elsewhere
// (the activity manager's "am", the screen capture, the kernel log reader): appends its
// argument vector, one argument per tab, as one line to /data/misc/NAME.args (NAME: the
// name it was run under) and exits 0.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

int main(int argc, char** argv) {
    const char* slash = std::strrchr(argv[0], '/');
    const std::string name = slash != nullptr ? slash + 1 : argv[0];
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += '\t';
        line += argv[i];
    }
    line += '\n';
    const std::string path = "/data/misc/" + name + ".args";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return ok ? 0 : 1;
}

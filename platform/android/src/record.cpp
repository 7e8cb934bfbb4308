/*
 * Each call opens the file in append mode, writes one finished line and closes it again, so no
 * descriptor is held between records.
 */
#include "record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

bool platform_append_record(const char* path, std::string_view line) {
    std::string dir(path);
    // Cuts at the last slash, so `path` must contain one.
    dir.resize(dir.rfind('/'));
    ::mkdir(dir.c_str(), 0775);
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::string out(line);
    out += '\n';
    bool ok = platform_write_all(fd, out.data(), out.size());
    return (::close(fd) == 0) && ok;
}

// The program's mount: a described block device node is mounted by the stand-in (nothing
// is carried out), every other mount goes to the host kernel.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "node_internal.hpp"

extern "C" int mount(const char* source, const char* target, const char* type, unsigned long flags,
                     const void* data) noexcept {
    std::string node = source != nullptr ? source : "";
    if (node.rfind("/dev/block/", 0) != 0 || !devices::has_description(node))
        return static_cast<int>(::syscall(SYS_mount, source, target, type, flags, data));
    std::string fs;
    for (const auto& words : devices::read_description(node)) {
        if (words[0] == "fs" && words.size() >= 2) fs = words[1];
    }
    struct stat st;
    bool ok = type != nullptr && fs == type && target != nullptr && ::stat(target, &st) == 0 &&
              S_ISDIR(st.st_mode);
    ::mkdir("/data/misc", 0777);
    ::mkdir("/data/misc/storage", 0777);
    std::ofstream("/data/misc/storage/mounts", std::ios::app)
        << "mount " << node << " " << (target != nullptr ? target : "") << " "
        << (type != nullptr ? type : "") << (ok ? "" : " failed") << "\n";
    if (ok) return 0;
    errno = EINVAL;
    return -1;
}

// One stand-in for the phone's command-line tools that this machine has not (the
// connectivity client, the log control client, the memory testers...): linked under the
// tool's name on the phone's PATH, it appends "NAME ARG..." to /data/misc/tools.log and
// prints /data/misc/tools/NAME when that file exists. "busybox APPLET ARG..." is recorded
// and then runs the host's APPLET from /usr/bin when no answer is scripted.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    const char* slash = std::strrchr(argv[0], '/');
    const std::string name = slash != nullptr ? slash + 1 : argv[0];
    std::string line = name;
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    line += "\n";
    const int log = ::open("/data/misc/tools.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(log, line.data(), line.size());
        ::close(log);
    }
    std::ifstream answer("/data/misc/tools/" + name, std::ios::binary);
    if (answer) {
        std::cout << answer.rdbuf();
        return 0;
    }
    if (name == "busybox" && argc > 1) {
        const std::string applet = std::string("/usr/bin/") + argv[1];
        ::execv(applet.c_str(), argv + 1);
        std::perror(applet.c_str());
        return 127;
    }
    return 0;
}

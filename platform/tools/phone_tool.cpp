// One stand-in for the phone's command-line tools that this machine has not (the
// connectivity client, the log control client, the memory testers...): linked under the
// tool's name on the phone's PATH, it appends "NAME ARG..." to /data/misc/tools.log and
// prints /data/misc/tools/NAME when that file exists. It ends with the exit status
// scripted for this call in /data/misc/tools/NAME.status (the statuses of successive
// calls, separated by blanks; 0 past the last). "busybox APPLET ARG..." is recorded and
// then runs the host's APPLET from /usr/bin when no answer is scripted.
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
    // The calls of this tool recorded before this one pick its scripted status.
    size_t calls = 0;
    {
        std::ifstream log("/data/misc/tools.log");
        std::string l;
        while (std::getline(log, l))
            if (l == name || l.starts_with(name + " ")) ++calls;
    }
    int status = 0;
    {
        std::ifstream scripted("/data/misc/tools/" + name + ".status");
        for (size_t i = 0; i <= calls; ++i)
            if (!(scripted >> status)) {
                status = 0;
                break;
            }
    }
    const int log = ::open("/data/misc/tools.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(log, line.data(), line.size());
        ::close(log);
    }
    std::ifstream answer("/data/misc/tools/" + name, std::ios::binary);
    if (answer) {
        std::cout << answer.rdbuf();
        return status;
    }
    if (name == "busybox" && argc > 1) {
        const std::string applet = std::string("/usr/bin/") + argv[1];
        ::execv(applet.c_str(), argv + 1);
        std::perror(applet.c_str());
        return 127;
    }
    return status;
}

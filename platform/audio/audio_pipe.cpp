// The platform audio service's end of the audio test pipe: makes the FIFO and records each
// command that a writer sends (everything from its open to its close) as one line. A
// writer's NUL-padded texts are one command each: the NULs end them (and keep apart the
// commands of writers that follow each other before the pipe reads as ended).
//
//   audio-pipe FIFO RECORD      e.g. audio-pipe /dev/pipe/mmi.audio.ctrl /data/misc/audio/commands
//
// Prints "audio-pipe: ready" once writers can open the FIFO.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: audio-pipe FIFO RECORD\n");
        return 2;
    }
    ::unlink(argv[1]);
    if (::mkfifo(argv[1], 0666) != 0) {
        std::perror("audio-pipe: mkfifo");
        return 1;
    }
    // Held open for the whole run, so that a writer's open never finds the pipe without reader.
    int fd = ::open(argv[1], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror("audio-pipe: open");
        return 1;
    }
    std::printf("audio-pipe: ready\n");
    std::fflush(stdout);
    std::string command;
    bool writer = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, writer ? -1 : 5) < 0 && errno != EINTR) return 1;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            command.append(buf, static_cast<size_t>(n));
            writer = true;
            continue;
        }
        if (n == 0 && writer) {  // the writer closed: one command
            if (FILE* f = std::fopen(argv[2], "ae")) {
                size_t at = 0;
                do {
                    const size_t end = std::min(command.find('\0', at), command.size());
                    if (end > at || command.empty())
                        std::fprintf(f, "%s\n", command.substr(at, end - at).c_str());
                    at = command.find_first_not_of('\0', end);
                } while (at != std::string::npos);
                std::fclose(f);
            }
            command.clear();
            writer = false;
        } else if (n == 0) {
            ::usleep(5000);  // no writer: the pipe reads as ended until one opens it
        }
    }
}

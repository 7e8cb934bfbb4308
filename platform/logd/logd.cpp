// Stands in for the phone's log driver between the programs and a log reader: follows the
// programs' log files (one record per line, "<letter>/<tag>: <text>", as the log stand-in
// writes them on standard error) and hands every record on to the main log device as the
// driver's binary entry (a 20-byte header: payload length, header size 0, pid, tid, seconds,
// nanoseconds; then priority, tag, NUL, text, NUL), one entry per read of the reader.
//
//   logd DIR DEVICE
//
// DIR: the folder of the log files (every "*.log" in it, new ones too, each from its start;
// a file that shrinks is read again from its start). DEVICE: a FIFO the reader holds open
// (e.g. ROOT/dev/log/main); made when missing.
// Lines of another shape are skipped. Prints "logd: ready" once it follows DIR.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxPayload = 4076;  // the driver's largest entry less its header

int priority_of(char letter) {
    switch (letter) {
        case 'V':
            return 2;
        case 'D':
            return 3;
        case 'I':
            return 4;
        case 'W':
            return 5;
        case 'E':
            return 6;
        case 'F':
            return 7;
        default:
            return -1;
    }
}

void put_le(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The driver's entry of one log line, or an empty text when the line is no record.
std::string entry_of(const std::string& line) {
    if (line.size() < 4 || line[1] != '/') return {};
    const int prio = priority_of(line[0]);
    const size_t colon = line.find(": ", 2);
    if (prio < 0 || colon == std::string::npos) return {};
    std::string payload(1, static_cast<char>(prio));
    payload += line.substr(2, colon - 2);
    payload.push_back('\0');
    payload += line.substr(colon + 2);
    if (payload.size() >= kMaxPayload) payload.resize(kMaxPayload - 1);
    payload.push_back('\0');
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::string entry;
    put_le(entry, static_cast<uint32_t>(payload.size()), 2);
    put_le(entry, 0, 2);
    put_le(entry, 0, 4);  // the writer's pid and tid are not in its log file
    put_le(entry, 0, 4);
    put_le(entry, static_cast<uint32_t>(now.tv_sec), 4);
    put_le(entry, static_cast<uint32_t>(now.tv_nsec), 4);
    return entry + payload;
}

struct Followed {
    std::ifstream in;
    std::streamoff offset = 0;
    std::string partial;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: logd DIR DEVICE\n");
        return 2;
    }
    const fs::path dir = argv[1];
    const std::string device = argv[2];
    signal(SIGPIPE, SIG_IGN);
    std::error_code ec;
    fs::create_directories(fs::path(device).parent_path(), ec);
    if (!fs::exists(device) && ::mkfifo(device.c_str(), 0666) != 0) {
        std::perror(("logd: mkfifo " + device).c_str());
        return 1;
    }
    // Held open for reading and writing: the reader never sees the device end, and what comes
    // before it opens waits in the FIFO. Packets: one entry per read, as from the driver.
    const int out = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (out < 0 || ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) | O_DIRECT) != 0) {
        std::perror(("logd: " + device).c_str());
        return 1;
    }
    std::printf("logd: ready\n");
    std::fflush(stdout);
    std::map<fs::path, Followed> files;
    for (;;) {
        bool any = false;
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            if (e.path().extension() != ".log") continue;
            Followed& f = files[e.path()];
            const auto size = static_cast<std::streamoff>(fs::file_size(e.path(), ec));
            if (ec) continue;
            if (size < f.offset) f = Followed{};
            if (size == f.offset) continue;
            if (!f.in.is_open()) f.in.open(e.path(), std::ios::binary);
            f.in.clear();
            f.in.seekg(f.offset);
            std::string chunk(static_cast<size_t>(size - f.offset), '\0');
            f.in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            chunk.resize(static_cast<size_t>(f.in.gcount()));
            f.offset += static_cast<std::streamoff>(chunk.size());
            f.partial += chunk;
            for (size_t end; (end = f.partial.find('\n')) != std::string::npos;) {
                const std::string entry = entry_of(f.partial.substr(0, end));
                f.partial.erase(0, end + 1);
                if (entry.empty()) continue;
                // Waits while the FIFO is full, until the reader takes entries.
                if (::write(out, entry.data(), entry.size()) < 0) std::perror("logd: write");
                any = true;
            }
        }
        if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

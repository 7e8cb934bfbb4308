// The media server's audio tuning end: makes the FIFOs "/data/local/media/audiopara_tuning"
// (it reads) and "audiopara_tuning_2" (it answers on), prints "ready" and then, for each
// notification, appends one line to /data/misc/media/tuning.log: "flags 0xF", then
// " mode M record HEX" (flag 0x1) and " loop E route R" (flag 0x10000), or " short" when the
// writer stopped inside it. A notification with flag 0x1000 is answered on the second FIFO
// with a u32 size and the bytes of /data/misc/media/tuning_info; the size is the number in
// /data/misc/media/tuning_info_size when that file exists, else the bytes' count.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

constexpr const char* kTuning = "/data/local/media/audiopara_tuning";
constexpr const char* kTuning2 = "/data/local/media/audiopara_tuning_2";
constexpr size_t kRecord = 3360;

bool read_all(int fd, void* buf, size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool write_all(int fd, const void* buf, size_t n) {
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        const ssize_t r = ::write(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

uint32_t le32(const uint8_t* b) {
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

std::string hex(const uint8_t* b, size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[b[i] >> 4];
        s += kDigits[b[i] & 15];
    }
    return s;
}

void answer_info() {
    std::ifstream f("/data/misc/media/tuning_info", std::ios::binary);
    const std::string info((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    uint32_t size = static_cast<uint32_t>(info.size());
    std::ifstream("/data/misc/media/tuning_info_size") >> size;
    const int fd = ::open(kTuning2, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const uint8_t head[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                             static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
    if (write_all(fd, head, sizeof head)) write_all(fd, info.data(), info.size());
    ::close(fd);
}

}  // namespace

int main() {
    // pelto may refuse the answer and close its end: that is no reason to stop.
    ::signal(SIGPIPE, SIG_IGN);
    ::mkdir("/data/local/media", 0755);
    ::mkdir("/data/misc/media", 0755);
    if ((::mkfifo(kTuning, 0660) != 0 && errno != EEXIST) ||
        (::mkfifo(kTuning2, 0660) != 0 && errno != EEXIST)) {
        std::perror("mkfifo");
        return 1;
    }
    std::cout << "ready" << std::endl;
    for (;;) {
        const int fd = ::open(kTuning, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 1;
        uint8_t word[8];
        while (read_all(fd, word, 4)) {
            const uint32_t flags = le32(word);
            char head[32];
            std::snprintf(head, sizeof head, "flags 0x%x", flags);
            std::string line = head;
            bool whole = true;
            if (flags & 0x1) {
                uint8_t record[4 + kRecord];
                whole = read_all(fd, record, sizeof record);
                if (whole)
                    line += " mode " + std::to_string(le32(record)) + " record " +
                            hex(record + 4, kRecord);
            }
            if (whole && (flags & 0x1000)) answer_info();
            if (whole && (flags & 0x10000)) {
                whole = read_all(fd, word, 8);
                if (whole)
                    line += " loop " + std::to_string(le32(word)) + " route " +
                            std::to_string(le32(word + 4));
            }
            if (!whole) line += " short";
            std::ofstream("/data/misc/media/tuning.log", std::ios::app) << line << "\n";
            if (!whole) break;
        }
        ::close(fd);
    }
}

/*
 * Backs an exported table of Bluetooth test functions with plain files and one descriptor. Calls
 * other than the mode query add a line to a log. Bytes meant for the controller are appended to a
 * file, and a reply file, read afresh for each send, is written to the descriptor. The descriptor
 * must be set before replies can go out; it and the mode are atomics shared between the functions.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vinnet/bqb.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

const std::string kDir = "/data/misc/vinnet/";
std::atomic<int> s_pc_fd{-1};
std::atomic<int> s_mode{0};

void record(const std::string& line) {
    ::mkdir(kDir.c_str(), 0755);
    std::ofstream(kDir + "calls.log", std::ios::app) << line << "\n";
}

void to_pc(std::string_view bytes) {
    // Read once, so one text stays on one descriptor; at -1 it is dropped.
    const int fd = s_pc_fd;
    while (fd >= 0 && !bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void bqb_init() { record("init"); }
void bqb_cleanup() { record("cleanup"); }
void bqb_set_pc_fd(int fd) {
    record("set_pc_fd");
    s_pc_fd = fd;
}
int bqb_mode() { return s_mode; }

int bqb_pc_data(int, const char* data, int len) {
    const std::string_view d(data, static_cast<size_t>(len));
    record("pc_data " + std::to_string(len));
    for (const int on : {1, 0}) {
        // A prefix test, so a trailing line ending is accepted.
        if (d.rfind("AT+BQBMODE=" + std::to_string(on), 0) == 0) {
            s_mode = on;
            to_pc("\r\nOK\r\n");
            return 1;
        }
    }
    return 0;
}

void bqb_send_data(const char* data, int len) {
    record("send_data " + std::to_string(len));
    std::ofstream(kDir + "controller.rx", std::ios::app | std::ios::binary)
        .write(data, static_cast<std::streamsize>(len));
    if (std::ifstream f(kDir + "controller.reply", std::ios::binary); f)
        to_pc(std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) bt_bqb_interface BLUETOOTH_BQB_INTERFACE = {
    bqb_init, bqb_cleanup, bqb_set_pc_fd, bqb_mode, bqb_pc_data, bqb_send_data};
}

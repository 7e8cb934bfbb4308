// The daemon's kernel and modem captures against cat, in the phone sandbox, from the same
// kind of source (a FIFO standing for /proc/kmsg and for the modem's diagnostic device):
// the time from the first byte written until the daemon has read everything and its log
// file holds all but what its 64 KB buffer may still keep, against the time cat takes to
// copy the same bytes into one file; each side three times, alternating, the best time of
// each counting. Prints kernel lines/s, modem MB/s and the ratios.
//   wemb_capture_bench [KERNEL_LINES] [MODEM_MB]   (default: 1000000, 256)
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "phone/sandbox.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void write_all(int fd, const std::string& data) {
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) std::exit(1);
        done += static_cast<size_t>(n);
    }
}

int pending(int fd) {
    int n = 0;
    ::ioctl(fd, FIONREAD, &n);
    return n;
}

std::string kernel_lines(size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += "<6>[ " + std::to_string(i) + "] wlan: scan done, 12 results, best rssi -51\n";
    return out;
}

// Bytes in the log files of the daemon's tree.
size_t log_bytes(const phone::Root& root) {
    size_t n = 0;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(root.host("/data/wemb"), ec))
        if (e.is_regular_file(ec) && e.path().filename().string().starts_with("0-"))
            n += e.file_size(ec);
    return n;
}

// The daemon copying `data` from the FIFO at `fifo` (phone path); seconds.
double run_daemon(const phone::Root& root, const std::string& fifo, const std::string& data) {
    ::mkfifo(root.host(fifo).c_str(), 0666);
    const int fd = ::open(root.host(fifo).c_str(), O_RDWR | O_CLOEXEC);
    ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    phone::Options options;
    options.env.push_back("EXTERNAL_STORAGE=/storage/sdcard0");
    phone::Process wemb(root, {phone::program("wemb").string()}, options);
    if (!root.wait_property("wemb.step", "1", 20s) || !wemb.wait_line("bt_stack.conf", 20s))
        std::exit(1);
    const auto t = Clock::now();
    write_all(fd, data);
    while (pending(fd) > 0) std::this_thread::sleep_for(500us);
    while (log_bytes(root) + 65536 < data.size()) std::this_thread::sleep_for(500us);
    const double s = seconds_since(t);
    wemb.signal(SIGTERM);
    wemb.wait_exit(60s);
    ::close(fd);
    return s;
}

// cat copying `data` from a new FIFO into one file of the same folder; seconds.
double run_cat(const phone::Root& root, const std::string& fifo, const std::string& data) {
    ::mkfifo(root.host(fifo).c_str(), 0666);
    phone::Process cat(root, {"/bin/sh", "-c", "cat " + fifo + " > /data/wemb/cat.out"});
    const int fd = ::open(root.host(fifo).c_str(), O_WRONLY | O_CLOEXEC);  // waits for cat
    ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    const auto t = Clock::now();
    write_all(fd, data);
    ::close(fd);
    cat.wait_exit(60s);
    return seconds_since(t);
}

// Three alternating runs of each side; the best time of each (seconds).
std::pair<double, double> best_of(const phone::Root& root, const std::string& fifo,
                                  const std::string& cat_fifo, const std::string& data) {
    double daemon = 1e9, cat = 1e9;
    for (int round = 0; round < 3; ++round) {
        std::error_code ec;
        fs::remove_all(root.host("/data/wemb"), ec);
        fs::create_directories(root.host("/data/wemb"));
        root.set_property("wemb.step", "0");
        daemon = std::min(daemon, run_daemon(root, fifo, data));
        cat = std::min(cat, run_cat(root, cat_fifo, data));
    }
    return {daemon, cat};
}

}  // namespace

int main(int argc, char** argv) {
    const size_t lines = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    const size_t mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
    const std::string misc = "misc\tmisc\ton\t0\t5\n";
    {
        phone::Root root;
        root.write_file("/system/etc/wemb.conf", "enable\nstream\tkernel\ton\t0\t5\n" + misc);
        root.set_property("ro.debuggable", "1");
        fs::create_directories(root.host("/data/wemb"));
        const std::string data = kernel_lines(lines);
        const auto [daemon, cat] = best_of(root, "/kmsg", "/data/kmsg_copy", data);
        std::printf("kernel: daemon %.0f lines/s, cat %.0f lines/s, ratio %.2f\n",
                    static_cast<double>(lines) / daemon, static_cast<double>(lines) / cat,
                    cat / daemon);
    }
    {
        phone::Root root;
        root.write_file("/system/etc/wemb.conf", "enable\nstream\tcp0\ton\t0\t5\n" + misc);
        root.set_property("ro.debuggable", "1");
        root.set_property("persist.modem.w.enable", "1");
        root.set_property("ro.modem.w.diag", "/data/diag_w");
        fs::create_directories(root.host("/data/wemb"));
        std::string data(mb << 20, '\0');
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 12));
        const auto [daemon, cat] = best_of(root, "/data/diag_w", "/data/diag_copy", data);
        std::printf("modem: daemon %.1f MB/s, cat %.1f MB/s, ratio %.2f (target 0.80)\n",
                    static_cast<double>(mb) / daemon, static_cast<double>(mb) / cat, cat / daemon);
    }
    return 0;
}

// Start-up: the log thread, the kernel command line, the wait for the modem, and the
// root menu loop.
#include "startup.h"

#include <cutils/properties.h>
#include <cutils/sockets.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "config.h"
#include "log.h"
#include "menu.h"
#include "modem.h"
#include "modem_wait.h"
#include "ui/keys.h"
#include "ui/ui.h"
#include "util.h"

namespace {

// One budget for the whole wait: connection attempts and reads in detect_modem_control all count
// against the same ten seconds.
constexpr int kModemWaitSeconds = 10;
// The capture rotates at this size (kilobytes), keeping one earlier file.
constexpr int kLogRotateKb = 4096;

// system() gives -1 when no child could be made and a wait status otherwise, so the exit code is
// looked at only after WIFEXITED. A shell ended by a signal counts as failed.
bool shell_ok(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace

// Only the first "modem=" counts; a null line or one without it gives false. In "modem=shutdown
// quiet" the pointer moves 6 characters on and the value measures 8 up to the blank, so the answer
// is true.
bool factrory_parse_cmdline(const char* cmdline) {
    const char* p = cmdline != nullptr ? std::strstr(cmdline, "modem=") : nullptr;
    if (p == nullptr) return false;
    p += 6;
    // The value ends at a blank or at the line end.
    size_t len = std::strcspn(p, " \t\r\n");
    // The length is needed beside the comparison: "shutdown2" agrees in its first 8 characters but
    // measures 9, and is refused.
    return len == 8 && std::strncmp(p, "shutdown", 8) == 0;
}

namespace {

// A single read of at most 4095 bytes leaves room for the NUL that the string search needs. A
// failed open or read, or an empty file, gives false, and start-up then skips the modem wait.
bool read_cmdline_says_shutdown() {
    UniqueFd fd(open("/proc/cmdline", O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    char buf[4096];
    ssize_t n = read(fd.get(), buf, sizeof buf - 1);
    if (n <= 0) return false;
    buf[n] = '\0';
    return factrory_parse_cmdline(buf);
}

}  // namespace

// Returns 0 once the text was seen and -1 when time ran out; korvanel_main goes on in both cases.
// A connection that ends early leads back to a new attempt for as long as time is left.
int detect_modem_control() {
    // The steady clock keeps a change of the wall time from stretching or cutting the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kModemWaitSeconds);
    modem_alive_scan scan;
    while (std::chrono::steady_clock::now() < deadline) {
        UniqueFd fd(
            socket_local_client("control_modem", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM));
        if (!fd) {
            sleep_ms(10);
            continue;
        }
        // Each connection starts with an empty tail, so "Modem Al" from a lost connection and
        // "ive" from the next are not joined into a match.
        scan = modem_alive_scan{};
        for (;;) {
            // Bounded by the same deadline: a silent daemon does not hold start-up.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Leaving here also keeps a zero timeout from being set, which for SO_RCVTIMEO means
            // waiting without limit.
            if (left.count() <= 0) break;
            // Whole seconds and the rest in microseconds: 2350 ms become 2 s and 350000 us.
            timeval tv{static_cast<time_t>(left.count() / 1000),
                       static_cast<suseconds_t>((left.count() % 1000) * 1000)};
            setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char buf[128];
            ssize_t n = read(fd.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // End of stream, timeout and read error all drop the connection; the outer loop
            // decides whether there is time for another.
            if (n <= 0) break;
            if (modem_alive_feed(&scan, buf, static_cast<size_t>(n))) {
                LOGD("%s: Modem Alive\n", __func__);
                return 0;
            }
        }
    }
    LOGE("%s: no \"Modem Alive\" within %d s, going on\n", __func__, kModemWaitSeconds);
    return -1;
}

// Runs on its own detached thread. A failure in any step before the logcat command is logged and
// ends the function, so no capture is started then.
void test_printlog_thread() {
    char crypto[PROPERTY_VALUE_MAX] = {};
    property_get("ro.crypto.state", crypto, "");
    std::string dir =
        std::strcmp(crypto, "encrypted") == 0 ? "/cache/korvanel_log" : "/data/quib/korvanel_log";
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        LOGE_ERRNO("%s: mkdir %s failed.[%d][%s][%d]\n", __func__, dir.c_str());
        return;
    }
    // The mode given to mkdir is reduced by the umask, and an existing directory keeps its old
    // mode, so it is set explicitly.
    if (chmod(dir.c_str(), 0777) != 0) {
        LOGE_ERRNO("%s: chmod %s failed.[%d][%s][%d]\n", __func__, dir.c_str());
        return;
    }
    std::string log = dir + "/korvanel.log";
    std::string last = dir + "/last_korvanel.log";
    // Missing files (the first start) are no failure.
    if (remove(last.c_str()) != 0 && errno != ENOENT) {
        LOGE_ERRNO("%s: remove failed.[%d][%s][%d]\n", __func__);
        return;
    }
    // The old log is moved aside before creat, which would otherwise empty it. One earlier start's
    // log is kept this way.
    if (rename(log.c_str(), last.c_str()) != 0 && errno != ENOENT) {
        LOGE_ERRNO("%s: rename failed.[%d][%s][%d]\n", __func__);
        return;
    }
    if (!UniqueFd(creat(log.c_str(), 0777))) {
        LOGE_ERRNO("%s: creat %s failed.[%d][%s][%d]\n", __func__, log.c_str());
        return;
    }
    if (chmod(log.c_str(), 0777) != 0) {
        LOGE_ERRNO("%s: chmod %s failed.[%d][%s][%d]\n", __func__, log.c_str());
        return;
    }
    char command[512];
    // The closing "&" lets the shell return while logcat keeps running, so the status checked
    // below covers the launch, not the capture itself.
    std::snprintf(command, sizeof command, "logcat -v threadtime -f %s -r %d -n 1 & ", log.c_str(),
                  kLogRotateKb);
    if (!shell_ok(system(command)) || !shell_ok(system("sync"))) {
        LOGE_ERRNO("%s: system failed.[%d][%s][%d]\n", __func__);
    }
}

// Does not return. A thread that cannot be started is logged and start-up continues without it.
int korvanel_main() {
    LOGD("%s: ==== factory test start ====\n", __func__);
    try {
        std::thread(test_printlog_thread).detach();
    } catch (...) {
        LOGE_ERRNO("%s: mmitest test_printlog_thread start failed.[%d][%s][%d]\n", __func__);
    }
    // Blocks start-up for up to ten seconds, and comes before the modem_init_func thread so that
    // the thread starts after the wait.
    if (read_cmdline_says_shutdown()) detect_modem_control();
    try {
        std::thread(modem_init_func).detach();
    } catch (...) {
        LOGE_ERRNO("%s: mmitest create modem_init_func thread failed.[%d][%s][%d]\n", __func__);
    }
    ui_init();
    test_tel_init();
    // The order from here matters: new result files and the run-time lists both ask for the
    // enabled cases, so the configuration is parsed first, and read_bin opens the files without
    // creating them, so test_result_mkdir precedes it.
    parse_config();
    test_result_mkdir();
    read_bin();
    config_supported_item();
    static menu_info menu{};
    g_menu = &menu;
    g_menu->root_highlight = 0;
    g_menu->current_id = 0;
    set_menu(g_menu, ROOT_MENU);
    LOGD("%s: native mmi: show root menu\n", __func__);
    for (;;) {
        int chosen = menu_cycle(g_menu);
        if (chosen < 0) continue;  // the root menu has no parent
        ui_show_menu(g_menu);
        g_menu->root_highlight = g_menu->highlight;
        menu_run_item(g_menu->items[chosen]);
        ui_clear_key_queue();
    }
}

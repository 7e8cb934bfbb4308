// The process entry: options, boot mode, device record, one-time set-up and the
// threads of one instance.
#include <android/log.h>
#include <cutils/properties.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "at/eng_at_bridge.h"
#include "diag/eng_timesync.h"
#include "diag/eng_vdiag.h"
#include "diag/eng_vlog.h"
#include "eng_pcclient.h"
#include "eng_util.h"
#include "factory/eng_factory_diag.h"
#include "factory/eng_sqlite.h"
#include "tests/eng_autotest.h"
#include "tests/eng_charge.h"

namespace {

// Shared by the instances of this program; only the lock on it matters, not its contents.
constexpr const char* kLockFile = "/data/local/englog/file_lock.test";

// Runs `fn` detached, so `arg` must outlive the thread; main() passes its own device record and
// never returns. A thread that cannot be created is logged and the others still start.
void start_thread(void* (*fn)(void*), void* arg, const char* name) {
    try {
        std::thread(fn, arg).detach();
        ENG_LOG("eng_pcclient: start %s\n", name);
    } catch (const std::system_error& e) {
        ENG_LOG("eng_pcclient: create %s failed: %s\n", name, e.what());
    }
}

}  // namespace

namespace {

// The set-up that the first modem instance of a boot does. The property that tells the
// other instances it is done is set only once it is (they wait on the lock meanwhile).
void eng_onetime_setup(eng_dev_info* dev) {
    // The lock lives in the log folder, which only the set-up's own log-file thread would
    // otherwise make.
    eng_make_englog_dir();
    const unique_fd fd(::open(kLockFile, O_RDONLY | O_CREAT | O_CLOEXEC, 0444));
    // Without the lock file the function ends here, so the time-sync thread is not started either.
    if (!fd.ok()) {
        ENG_LOG("%s: open %s failed: %s, set-up skipped\n", __func__, kLockFile,
                std::strerror(errno));
        return;
    }
    // Waits until the instance holding the lock is done. The property is read only after this, so
    // two instances cannot both find it unset and run the set-up.
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    if (!eng_prop_is("sys.onemodem.start.enable", "1")) {
        ENG_LOG("%s: first instance of this boot, running the set-up\n", __func__);
        eng_init_test_file();
        eng_sqlite_create();
        if (dev->cali) {
            initialize_ctrl_file();
        } else {
            // Replaces a path given with -d. This works because the diagnostic threads, which open
            // the path, start after the set-up.
            if (g_cmdparam.normal_cali)
                eng_strlcpy(dev->host_int.dev_diag, "/dev/vser", sizeof dev->host_int.dev_diag);
            eng_check_factorymode(g_cmdparam.normal_cali);
            if (g_cmdparam.normal_cali) eng_autotestStart();
        }
        start_thread(eng_logfile_thread, nullptr, "eng_logfile_thread");
        property_set("sys.onemodem.start.enable", "1");
        ENG_LOG("%s: set-up done\n", __func__);
    } else {
        ENG_LOG("%s: set-up already done in this boot\n", __func__);
    }
    ::flock(fd.get(), LOCK_UN);
    // Outside the first-instance check: each modem instance that is not in calibration runs its
    // own time-sync thread.
    if (!dev->cali) start_thread(eng_timesync_thread, nullptr, "eng_timesync_thread");
}

void eng_iqmode_check() {
    constexpr const char* flag = "/productinfo/iqmode";
    if (::access(flag, F_OK) != 0) return;
    // The flag is removed before the service is started, so one flag file gives one start. If it
    // cannot be removed, the service is left alone.
    if (::remove(flag) != 0) {
        ENG_LOG("%s: delete plimsa flag file fail, %s\n", __func__, std::strerror(errno));
        return;
    }
    // Asks for the start up to five times, 100 ms apart, and stops once init reports the service
    // running.
    for (int i = 0; i < 5; ++i) {
        property_set("ctl.start", "plimsa");
        sleep_ms(100);
        if (eng_prop_is("init.svc.plimsa", "running")) return;
    }
    ENG_LOG("%s: plimsa start fail\n", __func__);
}

}  // namespace

// Builds the device record step by step: defaults, then options, then the kernel command line,
// then the modem paths for the final run type. The threads come last because they read the record
// through a pointer and take no lock for it here.
int main(int argc, char** argv) {
    eng_dev_info dev;
    std::memset(&dev, 0, sizeof dev);
    g_dev_info = &dev;
    eng_strlcpy(dev.host_int.dev_at, "/dev/ttyGS0", ENG_DEV_PATH_LEN);
    eng_strlcpy(dev.host_int.dev_diag, "/dev/vser", ENG_DEV_PATH_LEN);
    dev.type = CONNECT_USB;

    int opt;
    while ((opt = getopt(argc, argv, "p:a:d:l:")) != -1) {
        switch (opt) {
            case 'p':
                eng_strlcpy(g_run_type, optarg, sizeof g_run_type);
                // Options apply in order: "-p ag -d X" keeps X as the diagnostic path, while "-d X
                // -p ag" clears it.
                if (std::strcmp(g_run_type, "ag") == 0) {
                    dev.host_int.dev_at[0] = '\0';
                    dev.host_int.dev_diag[0] = '\0';
                }
                break;
            case 'a':
                eng_strlcpy(dev.host_int.dev_at, optarg, ENG_DEV_PATH_LEN);
                break;
            case 'd':
                eng_strlcpy(dev.host_int.dev_diag, optarg, ENG_DEV_PATH_LEN);
                break;
            case 'l':
                eng_strlcpy(dev.host_int.dev_log, optarg, ENG_DEV_PATH_LEN);
                break;
            default:
                break;
        }
    }
    ENG_LOG("peltoclient runtype:%s, atPath:%s, diagPath:%s, logPath:%s, type: %d\n", g_run_type,
            dev.host_int.dev_at, dev.host_int.dev_diag, dev.host_int.dev_log, dev.type);

    char cmdline[1024] = {};
    if (FILE* f = std::fopen("/proc/cmdline", "r")) {
        // Leaves room for the terminator; a longer command line is cut at 1023 bytes.
        const size_t n = std::fread(cmdline, 1, sizeof cmdline - 1, f);
        cmdline[n] = '\0';
        std::fclose(f);
    } else {
        ENG_LOG("%s: cannot read /proc/cmdline: %s\n", __func__, std::strerror(errno));
    }
    eng_parse_cmdline(cmdline, &g_cmdparam, true);
    if (g_cmdparam.califlag) {
        // In calibration the command line decides the run type and replaces the one given with -p.
        eng_strlcpy(g_run_type, g_cmdparam.cp_type, sizeof g_run_type);
        dev.type = g_cmdparam.connect_type;
        dev.cali = 1;
        if (g_cmdparam.connect_type == CONNECT_UART) {
            // A UART calibration link fixes the diagnostic port, whatever -d said.
            eng_strlcpy(dev.host_int.dev_diag, "/dev/ttyS1", ENG_DEV_PATH_LEN);
        } else if (g_ap_cali_flag) {
            // Done here because eng_vdiag_rthread skips these calls when g_ap_cali_flag is set.
            eng_usb_maximum_speed(2);
            eng_usb_enable();
        }
    } else {
        dev.type = g_cmdparam.connect_type;
        ENG_LOG("cmdparam.connect_type=%d\n", g_cmdparam.connect_type);
    }
    // Must follow the command-line step, which may have changed g_run_type.
    eng_get_modem_int(g_run_type, &dev);
    ENG_LOG(
        "%s: runtype %s type %d cali %d native %d engtest %d: diag %s log %s at %s; modem diag %s "
        "log %s at %s\n",
        __func__, g_run_type, dev.type, dev.cali, g_cmdparam.is_native, g_cmdparam.engtest,
        dev.host_int.dev_diag, dev.host_int.dev_log, dev.host_int.dev_at, dev.modem_int.diag_chan,
        dev.modem_int.log_chan, dev.modem_int.at_chan);

    // nice() may rightly return -1: a process at 19 that asks for -20 ends at -1. Only errno,
    // cleared beforehand, tells that from a failure.
    errno = 0;
    // Raised before the threads are created, because on Linux a new thread inherits the nice value
    // of its creator.
    const int prio = nice(-20);
    if (prio == -1 && errno != 0)
        std::printf("cannot set vlog priority, res:%d ,%s\n", prio, std::strerror(errno));
    else
        std::printf("now vlog priority is %d\n", prio);
    std::fflush(stdout);

    // Starts at zero, so a log thread waits until USB is up. It must be ready before the first
    // thread uses it.
    sem_init(&log_sem, 0, 0);

    // The "wcn" and "ag" instances skip the one-time set-up and, with it, the time-sync thread.
    const bool modem_instance =
        std::strcmp(g_run_type, "wcn") != 0 && std::strcmp(g_run_type, "ag") != 0;
    if (modem_instance) eng_onetime_setup(&dev);
    eng_iqmode_check();

    start_thread(eng_uevt_thread, &dev, "eng_uevt_thread");
    if (std::strcmp(g_run_type, "ag") == 0)
        start_thread(eng_agdsp_log_thread, &dev, "eng_agdsp_log_thread");
    else
        start_thread(eng_vlog_thread, &dev, "eng_vlog_thread");
    start_thread(eng_vdiag_wthread, &dev, "eng_vdiag_wthread");
    start_thread(eng_vdiag_rthread, &dev, "eng_vdiag_rthread");
    // Left out only when calibration runs in native mode. A "wcn" instance gets its own bridge on
    // the next line in either case.
    if (!(dev.cali && g_cmdparam.is_native)) eng_at_pcmodem(&dev);
    if (std::strcmp(g_run_type, "wcn") == 0) eng_wcnat_pcmodem(&dev);

    // Returning would end the process with its detached threads and destroy the `dev` record they
    // point to.
    for (;;) sleep(10000);
}

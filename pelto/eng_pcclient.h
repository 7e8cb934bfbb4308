// The device record, the boot parameters and the process-wide state that every thread
// of one pelto instance shares.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <string>

#define ENG_LOG_TAG "PELTO"
#define ENG_LOG(...) __android_log_print(ANDROID_LOG_DEBUG, ENG_LOG_TAG, __VA_ARGS__)

constexpr int ENG_DEV_PATH_LEN = 260;
constexpr int ENG_RUNTYPE_LEN = 32;

struct eng_host_int {
    char dev_at[ENG_DEV_PATH_LEN];
    char dev_diag[ENG_DEV_PATH_LEN];
    char dev_log[ENG_DEV_PATH_LEN];
};

struct eng_modem_int {
    char at_chan[ENG_DEV_PATH_LEN];
    char diag_chan[ENG_DEV_PATH_LEN];
    char log_chan[ENG_DEV_PATH_LEN];
};

// One per process, built by the entry and handed to every thread.
struct eng_dev_info {
    eng_host_int host_int;
    int type;  // connect type of the PC link: 0 UART, 1 USB
    int cali;  // 1 while calibrating
    eng_modem_int modem_int;
};

constexpr int CONNECT_UART = 0;
constexpr int CONNECT_USB = 1;

// Boot parameters from the kernel command line.
struct cmdparam {
    int califlag;
    int engtest;
    char cp_type[ENG_RUNTYPE_LEN];
    int connect_type;
    int is_native;
    int normal_cali;
};

extern eng_dev_info* g_dev_info;
extern cmdparam g_cmdparam;
extern int g_ap_cali_flag;
extern std::atomic<int> usb_configured;
extern sem_t log_sem;
extern char g_run_type[ENG_RUNTYPE_LEN];

// Copies `src` into a fixed field of `cap` bytes, always terminated.
void eng_strlcpy(char* dst, const char* src, size_t cap);
// Whether the property `key` holds exactly `value` (an unset property reads as empty).
bool eng_prop_is(const char* key, const char* value);

// Kernel command line parse (the text of /proc/cmdline); fills `param` and may set
// g_ap_cali_flag. Calls no outside effect when `effects` is false.
void eng_parse_cmdline(const char* cmdline, cmdparam* param, bool effects);
// Parses at most 9 characters of a decimal value that ends at `sep`; returns 0 and the
// value, or -1 when the separator is missing.
int eng_parse_cmd_value(const char* text, char sep, int* value, const char** next);
// Fills the modem channel names of `dev` for `runtype` from the "ro.modem." properties.
void eng_get_modem_int(const char* runtype, eng_dev_info* dev);
// Factory-mode file and USB diag property (outside calibration, one-time set-up).
int eng_check_factorymode(int normal_cali);

// USB
int eng_usb_enable();
int eng_usb_maximum_speed(int speed);
bool eng_usb_state();
void* eng_uevt_thread(void* arg);

// The folder of the log file and the set-up lock: made (mode 0777) when missing and set to
// mode 0777; false, logged, when either step fails.
constexpr const char* ENG_LOG_DIR = "/data/local/englog";
bool eng_make_englog_dir();

// Log-file thread.
void* eng_logfile_thread(void* arg);

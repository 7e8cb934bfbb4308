// Boot parameters, modem channels, the factory-mode file and the log-file thread.
#include "eng_pcclient.h"

#include <android/log.h>
#include <cutils/properties.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "eng_util.h"
#include "factory/eng_sqlite.h"
#include "tests/eng_charge.h"

eng_dev_info* g_dev_info = nullptr;
cmdparam g_cmdparam = {0, 0, "t", 1, 0, 0};
int g_ap_cali_flag = 0;
std::atomic<int> usb_configured{0};
sem_t log_sem;
char g_run_type[ENG_RUNTYPE_LEN] = "t";

namespace {

constexpr const char* kFactoryModeFile = "/productinfo/factorymode.file";
constexpr const char* kFactorySyncFile = "/factorysync.file";
// Bounded waits for "sys.usb.config": 150 polls of 200 ms, then of 100 ms.
constexpr int kUsbConfigPolls = 150;

bool prop_set(const char* key) {
    char v[PROPERTY_VALUE_MAX];
    return property_get(key, v, "") > 0;
}

// Waits until "sys.usb.config" is set; returns whether it was.
bool wait_usb_config(int step_ms, const char* func) {
    for (int i = 0; i < kUsbConfigPolls; ++i) {
        if (prop_set("sys.usb.config")) return true;
        ENG_LOG("%s: can not find sys.usb.config\n", func);
        sleep_ms(step_ms);
    }
    ENG_LOG("%s: gave up waiting for sys.usb.config after %d polls\n", func, kUsbConfigPolls);
    return false;
}

}  // namespace

bool eng_prop_is(const char* key, const char* value) {
    char v[PROPERTY_VALUE_MAX];
    property_get(key, v, "");
    return std::strcmp(v, value) == 0;
}

void eng_strlcpy(char* dst, const char* src, size_t cap) {
    if (cap == 0) return;
    size_t n = std::strlen(src);
    if (n >= cap) n = cap - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

int eng_parse_cmd_value(const char* text, char sep, int* value, const char** next) {
    char digits[10];
    int n = 0;
    while (n < 9 && text[n] != '\0' && text[n] != sep) {
        digits[n] = text[n];
        ++n;
    }
    if (text[n] != sep || sep == '\0') return -1;
    digits[n] = '\0';
    *value = std::atoi(digits);
    *next = text + n + 1;
    return 0;
}

void eng_parse_cmdline(const char* cmdline, cmdparam* param, bool effects) {
    if (const char* cali = std::strstr(cmdline, "calibration")) {
        param->califlag = 1;
        if (effects) {
            disconnect_vbus_charger();
            eng_backlight_off();
        }
        if (const char* eq = std::strchr(cali, '=')) {
            const char* p = eq + 1;
            int a = 0, b = 0, c = 0;
            if (eng_parse_cmd_value(p, ',', &a, &p) == 0) {
                const bool w_enabled = eng_prop_is("persist.modem.w.enable", "1");
                switch (a) {
                    case 1:
                    case 5:
                        eng_strlcpy(param->cp_type, w_enabled ? "w" : "gge", sizeof param->cp_type);
                        break;
                    case 7:
                    case 8:
                        eng_strlcpy(param->cp_type, "tl", sizeof param->cp_type);
                        break;
                    case 11:
                    case 12:
                        eng_strlcpy(param->cp_type, "w", sizeof param->cp_type);
                        break;
                    case 14:
                    case 15:
                        eng_strlcpy(param->cp_type, w_enabled ? "w" : "tl", sizeof param->cp_type);
                        break;
                    case 16:
                    case 17:
                        eng_strlcpy(param->cp_type, "lf", sizeof param->cp_type);
                        break;
                    case 22:
                        g_ap_cali_flag = 1;
                        break;
                    default:
                        break;
                }
                if (eng_parse_cmd_value(p, ',', &b, &p) == 0 &&
                    eng_parse_cmd_value(p, ' ', &c, &p) == 0) {
                    param->connect_type = (c >> 4) & 3;
                    param->is_native = c > 127;
                }
            }
        }
        char v[PROPERTY_VALUE_MAX];
        if (property_get("ro.radio.modemtype", v, "") > 0) {
            eng_strlcpy(param->cp_type, v, sizeof param->cp_type);
        } else if (property_get("persist.radio.modem.config", v, "") > 0) {
            if (std::strcmp(v, "TL_TD_G,G") == 0)
                eng_strlcpy(param->cp_type, "tl", sizeof param->cp_type);
            else if (std::strcmp(v, "TL_LF_W_G,G") == 0)
                eng_strlcpy(param->cp_type, "lf", sizeof param->cp_type);
            else if (std::strcmp(v, "TL_LF_TD_W_G,G") == 0)
                eng_strlcpy(param->cp_type, "l", sizeof param->cp_type);
        } else if (property_get("persist.radio.ssda.mode", v, "") > 0) {
            if (std::strcmp(v, "tdd-csfb") == 0)
                eng_strlcpy(param->cp_type, "tl", sizeof param->cp_type);
            else if (std::strcmp(v, "fdd-csfb") == 0)
                eng_strlcpy(param->cp_type, "lf", sizeof param->cp_type);
            else if (std::strcmp(v, "csfb") == 0)
                eng_strlcpy(param->cp_type, "l", sizeof param->cp_type);
        }
        ENG_LOG("eng_pcclient: cp_type=%s, connent_type(AP) =%d, is_native=%d, g_ap_cali_flag:%d\n",
                param->cp_type, param->connect_type, param->is_native, g_ap_cali_flag);
    } else {
        eng_strlcpy(param->cp_type, "t", sizeof param->cp_type);
        param->connect_type = 1;
    }
    const char* mode = std::strstr(cmdline, "androidboot.mode");
    const char* autotest = std::strstr(cmdline, "autotest");
    if (mode && std::strchr(mode, '=') && autotest) {
        if (const char* eq = std::strchr(autotest, '=')) {
            int v = 0;
            const char* next;
            if (eng_parse_cmd_value(eq + 1, ' ', &v, &next) == 0) {
                param->normal_cali = v;
                ENG_LOG("%s: cmdvalue->normal_cali: %d\n", __func__, param->normal_cali);
                if (v == 1 && effects) disconnect_vbus_charger();
            }
        }
    }
    if (std::strstr(cmdline, "engtest")) param->engtest = 1;
}

void eng_get_modem_int(const char* runtype, eng_dev_info* dev) {
    const std::string base = std::string("ro.modem.") + runtype;
    char v[PROPERTY_VALUE_MAX];
    property_get((base + ".diag").c_str(), v, "not_find");
    eng_strlcpy(dev->modem_int.diag_chan, v, sizeof dev->modem_int.diag_chan);
    const bool have_tty = property_get((base + ".tty").c_str(), v, "") > 0;
    std::string at = have_tty ? v : "not_find";
    if (have_tty && std::strcmp(runtype, "wcn") != 0) at += "31";
    eng_strlcpy(dev->modem_int.at_chan, at.c_str(), sizeof dev->modem_int.at_chan);
    property_get((base + ".log").c_str(), v, "not_find");
    eng_strlcpy(dev->modem_int.log_chan, v, sizeof dev->modem_int.log_chan);
}

int eng_check_factorymode(int normal_cali) {
    const int mode = eng_sql_string2int_get("engtestmode");
    const bool factory = mode == 1 || mode == ENG_SQL_ABSENT;
    const unique_fd fd(::open(kFactoryModeFile, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0660));
    if (!fd.ok()) {
        ENG_LOG("%s: open %s failed: %s\n", __func__, kFactoryModeFile, std::strerror(errno));
    } else {
        ::fchmod(fd.get(), 0660);
        char build_type[PROPERTY_VALUE_MAX], diag[PROPERTY_VALUE_MAX];
        property_get("ro.build.type", build_type, "");
        property_get("persist.sys.modem.diag", diag, "");
        const char* content = factory ? "1" : "0";
        const bool is_none = std::strcmp(diag, ",none") == 0;
        const bool change = factory ? is_none : !is_none;
        const char* new_value = factory ? ",gser" : ",none";
        if ((change && std::strcmp(build_type, "userdebug") == 0) || normal_cali)
            wait_usb_config(200, __func__);
        if (normal_cali) {
            wait_usb_config(100, __func__);
            eng_usb_maximum_speed(2);
            property_set("sys.usb.config", "vser");
        } else if (change) {
            ENG_LOG("%s: set usb property mass_storage,adb,vser,gser\n", __func__);
            property_set("persist.sys.modem.diag", new_value);
        }
        if (::write(fd.get(), content, 2) != 2)
            ENG_LOG("%s: write %s failed\n", __func__, kFactoryModeFile);
    }
    const unique_fd sync_fd(
        ::open(kFactorySyncFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660));
    if (!sync_fd.ok())
        ENG_LOG("%s: create %s failed: %s\n", __func__, kFactorySyncFile, std::strerror(errno));
    return 0;
}

bool eng_make_englog_dir() {
    constexpr const char* dir = ENG_LOG_DIR;
    if (::access(dir, F_OK) != 0 && ::mkdir(dir, 0777) != 0) {
        ENG_LOG("mkdir /data/local/englog failed.");
        return false;
    }
    if (::chmod(dir, 0777) != 0) {
        ENG_LOG("chmod /data/local/englog failed.");
        return false;
    }
    return true;
}

void* eng_logfile_thread(void*) {
    if (!eng_make_englog_dir()) return nullptr;
    if (::access("/data/local/englog/last_eng.log", F_OK) == 0 &&
        ::remove("/data/local/englog/last_eng.log") != 0) {
        ENG_LOG("remove failed.");
        return nullptr;
    }
    if (::access("/data/local/englog/eng.log", F_OK) == 0 &&
        ::rename("/data/local/englog/eng.log", "/data/local/englog/last_eng.log") != 0) {
        ENG_LOG("rename failed.");
        return nullptr;
    }
    if (!unique_fd(
             ::open("/data/local/englog/eng.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777))
             .ok()) {
        ENG_LOG("creat /data/local/englog/eng.log failed.");
        return nullptr;
    }
    if (::chmod("/data/local/englog/eng.log", 0777) != 0) {
        ENG_LOG("chmod /data/local/englog/eng.log failed.");
        return nullptr;
    }
    const int rc = std::system("logcat -v threadtime -f /data/local/englog/eng.log -s PELTO &");
    if (rc != 0) {
        ENG_LOG(" system failed.");
        return nullptr;
    }
    std::system("sync");
    return nullptr;
}

// Runs one test entry of the program inside the phone root, as its menu would, and
// prints what it returned and what it stored:
//   case_probe ENTRY CASE_ID   ->   "result R stored S"
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cases/cases.h"
#include "config.h"
#include "result.h"
#include "ui/ui.h"

namespace {

struct entry {
    const char* name;
    int (*func)();
};

constexpr entry kEntries[] = {
    {"cali_asensor_start", cali_asensor_start},
    {"cali_gsensor_start", cali_gsensor_start},
    {"cali_msensor_start", cali_msensor_start},
    {"cali_auto_prosensor_start", cali_auto_prosensor_start},
    {"cali_manual_prosensor_start", cali_manual_prosensor_start},
    {"test_fingersor_start", test_fingersor_start},
    {"test_bt_start", test_bt_start},
    {"test_wifi_start", test_wifi_start},
    {"test_gps_start", test_gps_start},
    {"test_nfc_start", test_nfc_start},
    {"test_charge_start", test_charge_start},
    {"test_emmc_start", test_emmc_start},
    {"test_otg_start", test_otg_start},
    {"test_rtc_start", test_rtc_start},
    {"test_sdcard_start", test_sdcard_start},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    ui_init();
    parse_config();
    test_result_mkdir();
    read_bin();
    for (const entry& e : kEntries) {
        if (std::strcmp(e.name, argv[1]) != 0) continue;
        std::printf("ready\n");
        std::fflush(stdout);
        int r = e.func();
        std::printf("result %d stored %d\n", r, get_case_result(std::atoi(argv[2])));
        std::fflush(stdout);  // before the exit's leak check, which may end the program
        return 0;
    }
    return 2;
}

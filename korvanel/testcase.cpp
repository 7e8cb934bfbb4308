// The static test lists, the run-time lists built from the enabled cases and the report
// lists with their result texts.
#include "testcase.h"

#include <cstdio>
#include <cstring>

#include "config.h"
#include "log.h"
#include "result.h"

// The entries the lists name. They are referenced weakly: a case family, a menu loop or
// a root action that is not linked into the program leaves its entry null, and the
// run-time lists leave that case out. (A family in a static library must therefore be
// linked whole, since a weak reference does not pull an archive member in.)
#define KORVANEL_ENTRY(name) int name() __attribute__((weak))
// Each line declares a function without arguments that returns int. An entry defined nowhere has a
// null address, so its row in the tables below holds a null func, which build_list and
// build_report test before they take the row.
KORVANEL_ENTRY(PCBA_auto_all_test);
KORVANEL_ENTRY(auto_all_test);
KORVANEL_ENTRY(show_pcba_test_menu);
KORVANEL_ENTRY(show_phone_test_menu);
KORVANEL_ENTRY(show_phone_info_menu);
KORVANEL_ENTRY(show_pcba_test_result);
KORVANEL_ENTRY(show_phone_test_result);
KORVANEL_ENTRY(phone_reboot);
KORVANEL_ENTRY(show_phone_poweroff);
KORVANEL_ENTRY(phone_shutdown);
KORVANEL_ENTRY(test_cali_info);
KORVANEL_ENTRY(test_version_show);
KORVANEL_ENTRY(test_phone_info_show);
KORVANEL_ENTRY(test_lcd_start);
KORVANEL_ENTRY(test_tp_start);
KORVANEL_ENTRY(test_multi_tp_start);
KORVANEL_ENTRY(test_key_start);
KORVANEL_ENTRY(test_vb_bl_start);
KORVANEL_ENTRY(test_fcamera_start);
KORVANEL_ENTRY(test_bcamera_start);
KORVANEL_ENTRY(test_main_loopback_start);
KORVANEL_ENTRY(test_assis_loopback_start);
KORVANEL_ENTRY(test_receiver_start);
KORVANEL_ENTRY(test_headset_start);
KORVANEL_ENTRY(test_sdcard_start);
KORVANEL_ENTRY(test_sdcard_pretest);
KORVANEL_ENTRY(test_sim_start);
KORVANEL_ENTRY(test_sim_pretest);
KORVANEL_ENTRY(test_charge_start);
KORVANEL_ENTRY(test_fm_start);
KORVANEL_ENTRY(test_bt_start);
KORVANEL_ENTRY(test_bt_pretest);
KORVANEL_ENTRY(test_wifi_start);
KORVANEL_ENTRY(test_wifi_pretest);
KORVANEL_ENTRY(test_gps_start);
KORVANEL_ENTRY(test_gps_pretest);
KORVANEL_ENTRY(test_rtc_start);
KORVANEL_ENTRY(test_otg_start);
KORVANEL_ENTRY(test_tel_start);
KORVANEL_ENTRY(test_nfc_start);
KORVANEL_ENTRY(test_asensor_start);
KORVANEL_ENTRY(test_msensor_start);
KORVANEL_ENTRY(test_gsensor_start);
KORVANEL_ENTRY(test_lsensor_start);
KORVANEL_ENTRY(test_psensor_start);
KORVANEL_ENTRY(test_fingersor_start);
KORVANEL_ENTRY(test_led_start);
KORVANEL_ENTRY(test_emmc_start);
KORVANEL_ENTRY(test_soundtrigger_start);
KORVANEL_ENTRY(test_flashlight_start);
KORVANEL_ENTRY(test_facamera_start);
KORVANEL_ENTRY(test_acamera_start);
KORVANEL_ENTRY(cali_asensor_start);
KORVANEL_ENTRY(cali_gsensor_start);
KORVANEL_ENTRY(cali_msensor_start);
KORVANEL_ENTRY(cali_manual_prosensor_start);
KORVANEL_ENTRY(cali_auto_prosensor_start);
KORVANEL_ENTRY(test_torch_start);
#undef KORVANEL_ENTRY

// Every row carries id 0, which is also the LCD case's id, so here the id does not tell rows
// apart; the entry does. These rows do not pass through build_list and are not filtered by the
// enabled cases.
const test_case_item root_menu_items[10] = {
    {0, "> Board Auto Test", PCBA_auto_all_test},
    {0, "> Phone Auto Test", auto_all_test},
    {0, "> Board Single Test Item", show_pcba_test_menu},
    {0, "> Phone Single Test Item", show_phone_test_menu},
    {0, "> Phone Information", show_phone_info_menu},
    {0, "> Board Test Report", show_pcba_test_result},
    {0, "> Phone Test Report", show_phone_test_result},
    {0, "< Reboot", phone_reboot},
    {0, "< Power Off", show_phone_poweroff},
    {0, "< Factory Reset", phone_shutdown},
};

// Id 0 is again no case id here: results and enabling do not apply to these information pages.
const test_case_item phone_info_items[3] = {
    {0, "> Cali Info", test_cali_info},
    {0, "> Version", test_version_show},
    {0, "> Phone Info Test", test_phone_info_show},
};

// Source of both single-test lists. The board list takes the rows from index 1 on, so the LCD row
// has to stay first. The order is that of display, not of ids. The vibrator and backlight row is
// enabled by id 4 here, while the automatic list names the same entry under id 5. A new row also
// needs the bounds in config_supported_item, phone_test_count and the list sizes raised.
const test_case_item phone_test_items[32] = {
    {0, "> Test Lcd", test_lcd_start},
    {1, "> Test TP", test_tp_start},
    {2, "> Test Multi TP", test_multi_tp_start},
    {4, "> Test Vibrator & Backlight", test_vb_bl_start},
    {44, "> Test LED", test_led_start},
    {63, "> Test Torch", test_torch_start},
    {3, "> Test Key", test_key_start},
    {6, "> Test Front Camera", test_fcamera_start},
    {49, "> Test Front Aux Camera", test_facamera_start},
    {7, "> Test Back Camera", test_bcamera_start},
    {50, "> Test Back Aux Camera", test_acamera_start},
    {9, "> Test Main Loopback", test_main_loopback_start},
    {10, "> Test Assis Loopback", test_assis_loopback_start},
    {12, "> Test Receiver", test_receiver_start},
    {16, "> Test Charge", test_charge_start},
    {14, "> Test Sdcard", test_sdcard_start},
    {45, "> Test EMMC", test_emmc_start},
    {15, "> Test SIM Card", test_sim_start},
    {24, "> Test RTC", test_rtc_start},
    {13, "> Test Headset", test_headset_start},
    {18, "> Test FM", test_fm_start},
    {26, "> Test Tel", test_tel_start},
    {35, "> Test Light&Proximity", test_lsensor_start},
    {34, "> Test Gyroscope", test_gsensor_start},
    {31, "> Test Accelerometer", test_asensor_start},
    {32, "> Test Magnetic", test_msensor_start},
    {36, "> Test Pressure", test_psensor_start},
    {21, "> Test BT", test_bt_start},
    {22, "> Test WiFi", test_wifi_start},
    {23, "> Test GPS", test_gps_start},
    {47, "> Test FlashLight", test_flashlight_start},
    {46, "> Test Soundtrigger", test_soundtrigger_start},
};

// Each calibration row stands before the test of its sensor: 52 before gyroscope 34, 51 before
// accelerometer 31, 54 before light and proximity 35. Unlike the single list it has these
// calibrations and no sound trigger row.
const test_case_item auto_test_items[34] = {
    {0, "> Test Lcd", test_lcd_start},
    {1, "> Test TP", test_tp_start},
    {2, "> Test Multi TP", test_multi_tp_start},
    {5, "> Test Vibrator & Backlight", test_vb_bl_start},
    {44, "> Test LED", test_led_start},
    {63, "> Test Torch", test_torch_start},
    {3, "> Test Key", test_key_start},
    {6, "> Test Front Camera", test_fcamera_start},
    {49, "> Test Front Aux Camera", test_facamera_start},
    {7, "> Test Back Camera", test_bcamera_start},
    {50, "> Test Back Aux Camera", test_acamera_start},
    {9, "> Test Main Loopback", test_main_loopback_start},
    {10, "> Test Assis Loopback", test_assis_loopback_start},
    {12, "> Test Receiver", test_receiver_start},
    {16, "> Test Charge", test_charge_start},
    {14, "> Test Sdcard", test_sdcard_start},
    {15, "> Test SIM Card", test_sim_start},
    {13, "> Test Headset", test_headset_start},
    {18, "> Test FM", test_fm_start},
    {24, "> Test RTC", test_rtc_start},
    {45, "> Test EMMC", test_emmc_start},
    {26, "> Test Tel", test_tel_start},
    {52, "> Gyroscope Cali", cali_gsensor_start},
    {51, "> Acceler Cali", cali_asensor_start},
    {54, "> Proximity Auto Cali", cali_auto_prosensor_start},
    {35, "> Test Light&Proximity", test_lsensor_start},
    {34, "> Test Gyroscope", test_gsensor_start},
    {31, "> Test Accelerometer", test_asensor_start},
    {32, "> Test Magnetic", test_msensor_start},
    {36, "> Test Pressure", test_psensor_start},
    {21, "> Test BT", test_bt_start},
    {22, "> Test WiFi", test_wifi_start},
    {23, "> Test GPS", test_gps_start},
    {47, "> Test FlashLight", test_flashlight_start},
};

// The ids are the ones is_suggest_case knows; a row with another id would be saved and counted as
// an ordinary case. Both proximity rows share id 54, so they are enabled together and write to one
// record, where the later result replaces the earlier.
const test_case_item suggest_test_items[8] = {
    {25, "> Test OTG", test_otg_start},
    {27, "> Test NFC", test_nfc_start},
    {51, "> Acceler Cali", cali_asensor_start},
    {52, "> Gyroscope Cali", cali_gsensor_start},
    {53, "> Magnetic Cali", cali_msensor_start},
    {54, "> Proximity Manual Cali", cali_manual_prosensor_start},
    {54, "> Proximity Auto Cali", cali_auto_prosensor_start},
    {41, "> Test Fingersor", test_fingersor_start},
};

// clang-format off
const test_case_item multi_test_items[5] = {
    {14, "> Test Sdcard", test_sdcard_pretest},
    {15, "> Test SIM Card", test_sim_pretest},
    {22, "> Test WiFi", test_wifi_pretest},
    {21, "> Test BT", test_bt_pretest},
    {23, "> Test GPS", test_gps_pretest},
};
// clang-format on

test_result_item test_result_items[42] = {
    {0, "> Test Lcd", test_lcd_start, {}},
    {1, "> Test TP", test_tp_start, {}},
    {2, "> Test Multi TP", test_multi_tp_start, {}},
    {4, "> Test Vibrator", test_vb_bl_start, {}},
    {5, "> Test Backlight", test_vb_bl_start, {}},
    {47, "> Test FlashLight", test_flashlight_start, {}},
    {44, "> Test LED", test_led_start, {}},
    {63, "> Test Torch", test_torch_start, {}},
    {3, "> Test Key", test_key_start, {}},
    {6, "> Test Front Camera", test_fcamera_start, {}},
    {49, "> Test Front Aux Camera", test_facamera_start, {}},
    {7, "> Test Back Camera", test_bcamera_start, {}},
    {50, "> Test Back Aux Camera", test_acamera_start, {}},
    {8, "> Test Flash", test_bcamera_start, {}},
    {9, "> Test Main Loopback", test_main_loopback_start, {}},
    {10, "> Test Assis Loopback", test_assis_loopback_start, {}},
    {12, "> Test Receiver", test_receiver_start, {}},
    {16, "> Test Charge", test_charge_start, {}},
    {14, "> Test Sdcard", test_sdcard_start, {}},
    {45, "> Test EMMC", test_emmc_start, {}},
    {15, "> Test SIM Card", test_sim_start, {}},
    {24, "> Test RTC", test_rtc_start, {}},
    {13, "> Test Headset", test_headset_start, {}},
    {18, "> Test FM", test_fm_start, {}},
    {35, "> Test Light&Proximity", test_lsensor_start, {}},
    {34, "> Test Gyroscope", test_gsensor_start, {}},
    {31, "> Test Accelerometer", test_asensor_start, {}},
    {32, "> Test Magnetic", test_msensor_start, {}},
    {36, "> Test Pressure", test_psensor_start, {}},
    {26, "> Test Tel", test_tel_start, {}},
    {21, "> Test BT", test_bt_start, {}},
    {22, "> Test WiFi", test_wifi_start, {}},
    {23, "> Test GPS", test_gps_start, {}},
    {46, "> Test Soundtrigger", test_soundtrigger_start, {}},
    {41, "> Test Fingersor", test_fingersor_start, {}},
    {25, "> Test OTG", test_otg_start, {}},
    {27, "> Test NFC", test_nfc_start, {}},
    {51, "> Acceler Cali", cali_asensor_start, {}},
    {52, "> Gyroscope Cali", cali_gsensor_start, {}},
    {53, "> Magnetic Cali", cali_msensor_start, {}},
    {54, "> Proximity Manual Cali", cali_manual_prosensor_start, {}},
    {54, "> Proximity Auto Cali", cali_auto_prosensor_start, {}},
};

// Each list has room for every row of its source range and one zero row, whose null func ends it.
// The board list needs one less than the phone list because it starts at index 1. As globals they
// start zeroed, so before being filled they read as empty.
test_case_item g_phone_single_list[32 + 1];
test_case_item g_board_single_list[31 + 1];
test_case_item g_suggest_list[8 + 1];
// Rows of the report lists point to the texts inside test_result_items instead of holding copies.
// The phone and board reports share the entries 1 to 33, so building one also changes the texts
// seen through the other; a report has to be rebuilt by updata_test_result before it is shown.
test_case_item g_phone_result_list[34 + 1];
test_case_item g_board_result_list[33 + 1];
test_case_item g_suggest_result_list[8 + 1];

namespace {

// Fills `list` (its rows and the zero row) from the enabled rows of
// `rows[from, to)` whose entry is linked in.
template <size_t N>
void build_list(test_case_item (&list)[N], const test_case_item* rows, int from, int to,
                const char* func, const char* what) {
    // Counts the rows kept, so skipped cases leave no gap in the list.
    size_t n = 0;
    for (int i = from; i < to; ++i) {
        const test_case_item& row = rows[i];
        if (!is_case_enabled(row.id)) continue;
        // Tested after the enabled check, so the log names a case as not built only when the
        // configuration asks for it.
        if (row.func == nullptr) {
            LOGD("%s: %s test not built: [%d]:%s\n", func, what, row.id, row.title);
            continue;
        }
        LOGD("%s: %s test supported: [%d]:%s\n", func, what, row.id, row.title);
        // Keeps the last slot free for the zero row. With N = 33, the 32nd row still fits (31 + 1
        // < 33), while a 33rd would be dropped.
        if (n + 1 < N) list[n++] = row;
    }
    // Clears everything behind the last kept row, so a rebuild with fewer rows leaves none of the
    // old ones. At least one slot is always left, since n stays below N.
    for (; n < N; ++n) list[n] = test_case_item{};
}

// Writes the result texts into test_result_items and lists the rows that can be rerun. The results
// come from the image that pcba_phone selects at the time of the call, not from the menu asked
// for, so the caller must have set it to match.
template <size_t N>
void build_report(test_case_item (&list)[N], int from, int to) {
    size_t n = 0;
    for (int i = from; i < to; ++i) {
        test_result_item& entry = test_result_items[i];
        if (!is_case_enabled(entry.id)) continue;
        std::memset(entry.text, 0, sizeof entry.text);
        // Skips the two characters "> " at the front of the title, so "> Test Lcd" with result 1
        // becomes "Test Lcd:PASS". Every title in the table needs that prefix. A text too long for
        // its field is cut and still ends in a NUL.
        std::snprintf(entry.text, sizeof entry.text, "%s:%s", entry.title + 2,
                      result_word(get_case_result(entry.id)));
        // Comes after the text was written, so the table entry of an enabled case is up to date
        // even when it gets no row.
        if (entry.func == nullptr) continue;  // not built: no row to rerun it from
        if (n + 1 < N) list[n++] = test_case_item{entry.id, entry.text, entry.func};
    }
    for (; n < N; ++n) list[n] = test_case_item{};
}

}  // namespace

// These counts are written out by hand and have to change together with the array sizes above.
const int phone_test_count = 32;
const int auto_test_count = 34;
const int suggest_test_count = 8;
const int multi_test_count = 5;
const int test_result_count = 42;

// RESULT_NONE and any value without a word of its own, such as the next-key codes 4 and 5, give
// "NA".
const char* result_word(int result) {
    switch (result) {
        case RESULT_PASS:
            return "PASS";
        case RESULT_FAIL:
            return "FAIL";
        case RESULT_NS:
            return "NS";
        default:
            return "NA";
    }
}

// Needs the parsed configuration and has to run before the single lists are used; until then they
// are empty. korvanel_main calls it once, so a later change of the enabled cases would need
// another call.
void config_supported_item() {
    build_list(g_phone_single_list, phone_test_items, 0, 32, __func__, "phone");
    // Starts at 1 to leave out the LCD case, in line with the board result file, whose record 0 is
    // created disabled.
    build_list(g_board_single_list, phone_test_items, 1, 32, __func__, "PCBA");
    build_list(g_suggest_list, suggest_test_items, 0, 8, __func__, "suggest");
}

// Rebuilds one report and, when `write` is not 0, saves both result files whichever report was
// asked for. The texts are built before pcba_phone is touched, so they show the caller's current
// image. An unknown menu id returns before anything is built or written.
void updata_test_result(int menu_id, int write) {
    switch (menu_id) {
        case PHONE_RESULT_MENU:
            build_report(g_phone_result_list, 0, 34);
            break;
        case PCBA_RESULT_MENU:
            // Index 1 leaves out the LCD entry; 34 is where the proposed cases begin.
            build_report(g_board_result_list, 1, 34);
            break;
        case SUGGEST_RESULT_MENU:
            // The entries 34 to 41 are the proposed cases, from the fingerprint row to the
            // automatic proximity calibration. Moving an entry across index 34 moves it to another
            // report.
            build_report(g_suggest_result_list, 34, 42);
            break;
        default:
            LOGE("%s: no report menu %d\n", __func__, menu_id);
            return;
    }
    if (write == 0) return;
    // write_bin takes the image from pcba_phone and only the destination from its argument, so the
    // flag has to agree with the path at each call, or one image would go into the other's file.
    // The caller's value is put back at the end. A failed write is logged by write_bin and does
    // not stop the second one.
    uint8_t previous = pcba_phone;
    pcba_phone = 0;
    write_bin(kPhoneResultFile);
    pcba_phone = 1;
    write_bin(kBoardResultFile);
    pcba_phone = previous;
}

// Counts the rows before the first null func, so an empty list gives 0. The list must end in a
// zero row, as the run-time lists do; the static tables have none, and the loop could run past
// their end. In those a null entry that is not linked in would also end the count early.
int list_length(const test_case_item* items) {
    int n = 0;
    while (items[n].func != nullptr) ++n;
    return n;
}

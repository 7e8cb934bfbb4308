// Entry functions of the test cases that are built, and the hardware helpers they share.
#pragma once

int test_lcd_start();
int test_key_start();
int test_tp_start();
int test_multi_tp_start();
int test_vb_bl_start();
int test_led_start();
int test_torch_start();
int test_asensor_start();
int test_msensor_start();
int test_gsensor_start();
int test_lsensor_start();
int test_psensor_start();
int test_bcamera_start();
int test_fcamera_start();
int test_acamera_start();
int test_facamera_start();
int test_flashlight_start();
int test_fingersor_start();
int test_bt_start();
int test_bt_pretest();
int test_wifi_start();
int test_wifi_pretest();
int test_gps_start();
int test_gps_pretest();
int test_nfc_start();
int test_charge_start();
int test_emmc_start();
int test_otg_start();
int test_rtc_start();
int test_sdcard_start();
int test_sdcard_pretest();
int cali_asensor_start();
int cali_gsensor_start();
int cali_msensor_start();
int cali_auto_prosensor_start();
int cali_manual_prosensor_start();

// Sysfs levels: 0, or -1 when the file cannot be opened.
int en_lcd_backlight(int level);
int en_key_backlight(int level);
int enable_vibrator(int ms);
int LedSetValue(const char* path, int level);
// One Bluetooth scan cycle (0), which the automatic runs also start in the background.
int eng_bt_scan_start();
// Wi-Fi opened when needed and a scan started (0, or -1); Wi-Fi closed (0).
int eng_wifi_scan_start();
int wifiClose();
// The background step of an automatic run: a Wi-Fi scan and a Bluetooth scan cycle, each
// when its case is enabled.
void eng_bt_wifi_start();
// The GPS opened (0 or -1) and closed, also by the automatic runs' background work.
int gpsOpen();
int gpsClose();
// The background step of an automatic run: opens the GPS when its case is enabled.
void test_gps_open();
// The NFC controller checked through its driver node: 0, or negative. The HAL thread's
// body: a tag read through the NCI HAL, its result key pushed.
int check_nfc();
void check_nfc_hal();
// Charging on ("0" to the stop file) and off ("1"): 1, or 0 after logging.
int enable_charge();
int disable_charge();
// The power-supply readings (mV, mA; 1 when that charger is online), 0 when unreadable.
int battery_current();
int charge_get_batvol();
int charge_get_chrvol();
int charge_get_chrcur();
int charge_get_usbin();
int charge_get_acin();
// The SD card's write test in the external storage: 0, or -1.
int sdcard_rw();
// Whether the time at the third change of second lies in the RTC test's window, with the
// last polling step's length allowed for.
bool rtc_elapsed_in_window(long long elapsed_us, long long step_us);
// Rotates a frame of width x height pixels by 90, 180 or 270 degrees (others copy);
// mirrors each row left to right.
void pic_rotate(const unsigned char* src, unsigned char* dst, int width, int height, int bpp,
                int degree);
void pic_mirror(unsigned char* data, int width, int height, int bpp);
// The camera library's frame callback.
void camera_draw_cb(int width, int height, unsigned char* pixels);
// Loads the sensors HAL with the waiting line at `row` the first time; `row`, or -1
// (after "Open Sensor Failed!!") without a HAL.
int sensor_load_on_screen(int row);
// Writes a calibration command to the sensor hub: 0, or -1 unless all of it was written.
int SenCaliCmd(const char* cmd);

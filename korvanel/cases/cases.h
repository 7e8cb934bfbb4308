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

// Sysfs levels: 0, or -1 when the file cannot be opened.
int en_lcd_backlight(int level);
int en_key_backlight(int level);
int enable_vibrator(int ms);
int LedSetValue(const char* path, int level);

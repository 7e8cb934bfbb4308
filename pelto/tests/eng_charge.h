// Charging and backlight switches used at start-up and by the calibration commands.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 success, 0 failure; a repeated call without the opposite one does nothing and gives 1.
int disconnect_vbus_charger();
int connect_vbus_charger();
void eng_backlight_off();

// The calibration control block in the misc-data partition: marked started at calibration
// start-up; its ADC calibration data read or written (at most 48 bytes; the bytes, 0 on
// failure).
void initialize_ctrl_file();
// Calibration enabled again (the CABI word and the state all ones) or done ("CABI",
// "COMP"): 1, or 0 on failure.
int enable_calibration();
int disable_calibration();
int AccessADCDataFile(bool write, uint8_t* data, size_t n);
// The mean of 16 samples of an ADC channel at a scale; -1 on failure.
int get_other_ch_adc_value(int channel, int scale);

// Charging and backlight switches used at start-up and by the calibration commands.
#pragma once

// 1 success, 0 failure; a repeated call without the opposite one does nothing and gives 1.
int disconnect_vbus_charger();
int connect_vbus_charger();
void eng_backlight_off();

// The Wi-Fi test set-up (power mode, IP configuration) and the GPS test commands. Each
// answers the PC itself.
#pragma once

#include "diag/eng_diag_answer.h"

// Loads the Wi-Fi driver and starts the supplicant when they are not there, then gives
// them 5 s. 1 on success, 0 on failure.
int eng_open_wifi_switch();
// Code 19: the Wi-Fi power mode (the LNA on or off).
void eng_diag_wifi_power_mode(const diag_req& r);
// Code 20: joins an open network and sets the address, route and DNS server of wlan0.
void eng_diag_ip_config(const diag_req& r);
// Code 24: the GPS test modes through the GPS test library.
void eng_diag_gps_autotest_hdlr(const diag_req& r);

// Wi-Fi driver and supplicant control as libhardware_legacy offers them, and the interface
// control calls of libnetutils.
//
// The host stand-in keeps the driver and supplicant state in the process and answers from
// the script /data/misc/wifi/script (read at each driver load), one line each:
//   load_fail | supplicant_fail | connect_fail   that step fails
//   scan_fail      "SCAN" is answered "FAIL"
//   silent         no "CTRL-EVENT-SCAN-RESULTS" event follows a scan
//   no_header      "SCAN_RESULTS" is answered without its header line
//   ap BSSID FREQ LEVEL FLAGS SSID               an access point in the scan results
// and records its calls (the name, and a command's text) in /data/misc/wifi/calls.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int is_wifi_driver_loaded(void);
int wifi_load_driver(void);
int wifi_unload_driver(void);
int wifi_start_supplicant(int p2p_supported);
int wifi_stop_supplicant(int p2p_supported);
int wifi_connect_to_supplicant(void);
void wifi_close_supplicant_connection(void);
// Waits for the next supplicant event; its length (the text NUL-terminated), or -1.
int wifi_wait_for_event(char* buf, size_t len);
// Sends a command; 0 and the reply (not terminated) with its length, or -1.
int wifi_command(const char* command, char* reply, size_t* reply_len);

int ifc_init(void);
void ifc_close(void);
int ifc_down(const char* name);

#ifdef __cplusplus
}
#endif

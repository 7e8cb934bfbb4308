// The GPS test library of the phone's maker (libvessen), as pelto calls it.
//
// This stand-in appends each call ("set_gps_mode 3", "gps_export_start"...) to
// /data/misc/vessen/calls.log and answers from files in /data/misc/vessen: "init_mode"
// and "stop_mode" (the modes that start and stop the test; default 1 and 2), "gps_mode"
// (what set_gps_mode gives; default 1) and "export_start" (what gps_export_start gives;
// default 0, success). While an export runs, the lines of /data/misc/vessen/nmea go once
// to the registered report function, each with its line end.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*gps_report_fn)(const char* text, int n);

int get_init_mode(void);
int get_stop_mode(void);
void set_pc_mode(int on);
// The test mode of the GPS chip; 1 when the mode starts an export.
int set_gps_mode(int mode);
// 0 when the export of NMEA text started.
int gps_export_start(void);
int gps_export_stop(void);
void set_report_ptr(gps_report_fn report);

#ifdef __cplusplus
}
#endif

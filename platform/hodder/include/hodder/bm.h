// The bus bandwidth monitor library (libhodder), as pelto calls it.
//
// This stand-in answers from /data/misc/hodder: "channels" holds one line per bus channel,
// "NAME RDCNT WRCNT RDLATENCY WRLATENCY RDBW WRBW"; "time" the monitor's time; "enable" and
// "disable", when present, the results of those calls (default 0); "count", when present,
// the channel count it reports in place of the lines' count. Every call is appended
// as a line ("prof_enable", "get_rdcnt 2"...) to "calls.log".
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 on success.
int zelk_bm_prof_enable(void);
int zelk_bm_prof_disable(void);
// The number of channels.
int zelk_bm_get_chn_cnt(void);
// The channel's name into `name` (16 bytes, NUL-padded).
void zelk_bm_get_chn_name(int chn, char* name);
uint32_t zelk_bm_get_time(void);
uint32_t zelk_bm_get_rdcnt(int chn);
uint32_t zelk_bm_get_wrcnt(int chn);
uint32_t zelk_bm_get_rdlatency(int chn);
uint32_t zelk_bm_get_wrlatency(int chn);
uint32_t zelk_bm_get_rdbw(int chn);
uint32_t zelk_bm_get_wrbw(int chn);

#ifdef __cplusplus
}
#endif

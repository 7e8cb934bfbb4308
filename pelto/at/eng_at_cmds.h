// The handlers of the built-in AT commands carried in diagnostic frames. Each gets the
// request text (the frame's AT text without its terminator) and fills the answer text;
// it returns its result (0, or -1 for a request it cannot serve).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

int at_sendkey(const char* request, std::string* answer);
int at_getich(const char* request, std::string* answer);
int at_etsreset(const char* request, std::string* answer);
int at_rpoweron(const char* request, std::string* answer);
int at_getvbat(const char* request, std::string* answer);
int at_stopchg(const char* request, std::string* answer);
int at_testmmi(const char* request, std::string* answer);
int at_bttestmode(const char* request, std::string* answer);
int at_getbtaddr(const char* request, std::string* answer);
int at_setbtaddr(const char* request, std::string* answer);
int at_gsnr(const char* request, std::string* answer);
int at_gsnw(const char* request, std::string* answer);
int at_getwifiaddr(const char* request, std::string* answer);
int at_setwifiaddr(const char* request, std::string* answer);
int at_etscheckreset(const char* request, std::string* answer);
int at_simchk(const char* request, std::string* answer);
int at_factorymode(const char* request, std::string* answer);
int at_syssleep(const char* request, std::string* answer);
int at_chargertest(const char* request, std::string* answer);
int at_qxbttest(const char* request, std::string* answer);
int at_qxbletest(const char* request, std::string* answer);
int at_qxwifitest(const char* request, std::string* answer);
int at_qxgpstest(const char* request, std::string* answer);
int at_qxbtwificali(const char* request, std::string* answer);
int at_batttest(const char* request, std::string* answer);
int at_temptest(const char* request, std::string* answer);
int at_logctl(const char* request, std::string* answer);
int at_rtcctest(const char* request, std::string* answer);
int at_qxwiq(const char* request, std::string* answer);
int at_prop(const char* request, std::string* answer);
int at_setuartspeed(const char* request, std::string* answer);
int at_qxaudioop(const char* request, std::string* answer);
int at_qxchksd(const char* request, std::string* answer);
int at_emmcsize(const char* request, std::string* answer);
int at_emmcddrsize(const char* request, std::string* answer);
int at_getwcnchip(const char* request, std::string* answer);
int at_getandroidver(const char* request, std::string* answer);

// The NAND flash size in MiB from the sizes in bytes of the partitions mtd0, mtd1...: each
// counts 0 below 10 MiB, 256 from 231 to 269 MiB, 512 from 501 to 529 MiB, else itself.
int eng_nand_flash_mb(const std::vector<uint64_t>& sizes);
// The device self-test of a "DEVT" text: the result text.
std::string test_dev(const char* text);

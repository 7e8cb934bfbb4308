// Start-up: the log thread, the kernel command line, the wait for the modem, and the
// root menu loop.
#pragma once

// Whether the kernel command line's "modem=" value is "shutdown".
bool factrory_parse_cmdline(const char* cmdline);
int detect_modem_control();
void test_printlog_thread();
int korvanel_main();

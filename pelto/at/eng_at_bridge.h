// The serial AT bridge between the PC's AT serial and the modem's AT channel: lines from
// the PC go to the plug-ins first and otherwise to the modem unchanged; the modem's bytes
// go to the PC unchanged.
#pragma once

struct eng_dev_info;

// Opens both ends and starts the two bridge threads; -1 when the modem channel cannot be
// opened (nothing starts then).
int eng_at_pcmodem(eng_dev_info* dev);

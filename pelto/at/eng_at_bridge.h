// The serial AT bridge between the PC's AT serial and the modem's AT channel: lines from
// the PC go to the plug-ins first and otherwise to the modem unchanged; the modem's bytes
// go to the PC unchanged.
#pragma once

struct eng_dev_info;

// Opens both ends and starts the two bridge threads; -1 when the modem channel cannot be
// opened (nothing starts then).
int eng_at_pcmodem(eng_dev_info* dev);

// Sets a PC AT serial's line for AT text: no translation or flow control, 8 data bits, not
// canonical, echo of input and of new-line on.
void eng_at_set_line(int fd);

// The Bluetooth qualification bridge of the connectivity instance: the PC AT serial's
// bytes go to the qualification library, and on to the controller while its mode is on.
// -1 when the library or its interface cannot be found (no thread starts then).
int eng_wcnat_pcmodem(eng_dev_info* dev);

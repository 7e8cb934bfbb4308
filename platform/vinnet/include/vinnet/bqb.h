// The Bluetooth qualification library (libvinnet.so), opened by name at run time: its
// interface record, found under the symbol "BLUETOOTH_BQB_INTERFACE".
//
// This stand-in records every call as a line in /data/misc/vinnet/calls.log. The PC data
// handler consumes "AT+BQBMODE=1" and "AT+BQBMODE=0" (qualification mode on and off; it
// answers "\r\nOK\r\n" on the PC descriptor) and nothing else. The data sender appends the
// bytes to /data/misc/vinnet/controller.rx (what the Bluetooth controller got) and then
// writes the content of /data/misc/vinnet/controller.reply, when that file exists, to the
// PC descriptor (the controller's answer).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct bt_bqb_interface {
    void (*init)(void);
    void (*cleanup)(void);
    // Hands the library the PC serial's descriptor (it writes its answers there).
    void (*set_pc_fd)(int fd);
    // 1 while qualification mode is on.
    int (*bqb_mode)(void);
    // Offers bytes from the PC; non-zero when the library consumed them.
    int (*pc_data)(int fd, const char* data, int len);
    // Passes bytes from the PC on to the Bluetooth controller.
    void (*send_data)(const char* data, int len);
};

#define BT_BQB_INTERFACE_SYMBOL "BLUETOOTH_BQB_INTERFACE"

#ifdef __cplusplus
}
#endif

// The NFC NCI HAL module: its "nci" device carries NCI packets between the stack and the
// controller (open with an event and a data callback, write, core-initialized, close);
// events and the controller's packets come through the callbacks.
//
// The host stand-in (nfc_nci.default.so) answers as a controller with a working firmware
// and reads its script at open from /data/misc/nfc/script, one line each:
//   open N            the open-complete event carries status N (default 0)
//   open reset        in place of that event the controller reports its reset response
//                     (40 00 03 00 10 01), as one that reset itself while opening
//   post_init N       the post-init event carries status N (default 0)
//   firmware A B C    the firmware version of the init response (default 1 2 3)
//   answer GGOO HEX.. the packet answering the command whose first two bytes are GG OO
//   silent GGOO       that command is not answered
//   silent            nothing is ever answered, the open neither
//   tag HEX...        a packet sent after the answer to RF_DISCOVER (a tag coming near)
// and records its calls ("open", "write HEX...", "core_initialized HEX...", "close",
// "common_close") in /data/misc/nfc/calls. Callbacks come on the stand-in's own thread.
#pragma once

#include <stdint.h>

#include "hardware/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NFC_NCI_HARDWARE_MODULE_ID "nfc_nci"
#define NFC_NCI_CONTROLLER "nci"

// Events of the stack callback.
#define HAL_NFC_OPEN_CPLT_EVT 0
#define HAL_NFC_CLOSE_CPLT_EVT 1
#define HAL_NFC_POST_INIT_CPLT_EVT 2

typedef void(nfc_stack_callback_t)(uint8_t event, uint8_t status);
typedef void(nfc_stack_data_callback_t)(uint16_t length, uint8_t* data);

typedef struct nfc_nci_device {
    struct hw_device_t common;
    int (*open)(const struct nfc_nci_device* dev, nfc_stack_callback_t* event_cb,
                nfc_stack_data_callback_t* data_cb);
    int (*write)(const struct nfc_nci_device* dev, uint16_t length, const uint8_t* data);
    // Hands the controller's init response to the HAL, which answers with the post-init event.
    int (*core_initialized)(const struct nfc_nci_device* dev, uint8_t* init_response);
    int (*close)(const struct nfc_nci_device* dev);
} nfc_nci_device_t;

#ifdef __cplusplus
}
#endif

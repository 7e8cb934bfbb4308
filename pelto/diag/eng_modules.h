/* The descriptor that a pelto plug-in library fills, and the entry points it exports:
 *   void register_this_module(struct eng_module_entry* entry);
 *   void register_this_module_ext(struct eng_module_entry* entries, int* count);  (up to 32)
 * The layout follows the machine's pointer size: on a 32-bit phone it is the 52-byte
 * record of the PC link (handlers at offsets 44 and 48); on a 64-bit one the handlers are
 * 8-byte aligned at 48 and 56. */
#ifndef PELTO_ENG_MODULES_H
#define PELTO_ENG_MODULES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ENG_MODULE_AT_CMD_LEN 32
#define ENG_MODULE_EXT_MAX 32

struct eng_module_entry {
    uint32_t data_cmd; /* u32 (type 0x5D) or u16 (type 0x62) at the start of the frame's data */
    uint8_t type;
    uint8_t subtype;
    char at_cmd[ENG_MODULE_AT_CMD_LEN]; /* AT command text claimed; empty: none */
    int also_to_modem;                  /* non-zero: a handled frame still goes to the modem */
    /* (frame, length, answer, capacity): the length of an answer 0x7E, plain message, 0x7E */
    int (*eng_diag_func)(char* frame, int length, char* answer, int capacity);
    /* (request, answer): NUL-terminated text into answer */
    int (*eng_linuxcmd_func)(char* request, char* answer);
};

typedef void (*eng_register_func)(struct eng_module_entry* entry);
typedef void (*eng_register_ext_func)(struct eng_module_entry* entries, int* count);

#ifdef __cplusplus
}
static_assert(offsetof(eng_module_entry, at_cmd) == 6);
static_assert(offsetof(eng_module_entry, also_to_modem) == 40);
static_assert(offsetof(eng_module_entry, eng_diag_func) == (sizeof(void*) == 8 ? 48 : 44));
static_assert(offsetof(eng_module_entry, eng_linuxcmd_func) == (sizeof(void*) == 8 ? 56 : 48));
static_assert(sizeof(eng_module_entry) == (sizeof(void*) == 8 ? 64 : 52));
#endif

#endif

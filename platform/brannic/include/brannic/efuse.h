// The eFuse library of the phone's maker (libbrannic), as pelto calls it.
//
// This stand-in keeps its state in /data/misc/brannic: "uid" and "hash" hold the texts the
// reads answer (a missing file is a read error), "secure" holds 1 once secure boot is on,
// "hash_write" and "secure_enable", when present, the values those calls return. Every
// call is appended as a line to "calls.log".
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The UID as hexadecimal text into `uid` (`len` bytes with its terminator): the number of
// characters, or -1.
int efuse_uid_read(char* uid, int len);
// The secure-boot hash as hexadecimal text into `hash`: the number of characters, or -1.
int efuse_hash_read(char* hash, int len);
// Burns the hash text; `secure` tells whether secure boot is already on. More than 0 on
// success.
int efuse_hash_write(const char* hash, int len, int secure);
// Turns secure boot on: 0 or more on success.
int efuse_secure_enable(void);
// Whether secure boot is on.
int efuse_secure_is_enabled(void);

#ifdef __cplusplus
}
#endif

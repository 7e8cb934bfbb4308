// The trusted-execution message library (libcastrel), as pelto calls it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Sends `in_len` bytes to the trusted environment; its answer goes to `out`, which holds
// `*out_len` bytes, and `*out_len` becomes the answer's length. Returns 0 on success.
//
// This stand-in appends each request as a line of hexadecimal to
// /data/misc/castrel/requests.log and answers with the bytes of /data/misc/castrel/answer
// (as many as fit). /data/misc/castrel/status holds the return value (default 0) and
// /data/misc/castrel/answer_len, when present, the answer length it reports, true or not.
int TEECex_SendMsg_To_TEE(unsigned char* in, unsigned int in_len, unsigned char* out,
                          unsigned int* out_len);

#ifdef __cplusplus
}
#endif

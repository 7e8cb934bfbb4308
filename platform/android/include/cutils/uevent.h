// The kernel's uevent multicast socket. On this phone the kernel's messages come from
// whoever sends a datagram to the listeners in /dev/socket/uevent/ (uevent_broadcast).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UEVENT_SOCKET_DIR "/dev/socket/uevent"

// Opens a listener with a receive buffer of `buf_sz` bytes; with `passcred` the sender's
// credentials are checked on every message. Returns the descriptor or -1.
int uevent_open_socket(int buf_sz, bool passcred);
// Receives one message; returns its length, or -1 (errno EIO) for a message that did not
// come from the kernel (a sender other than root or this program's own user), which is
// dropped.
ssize_t uevent_kernel_multicast_recv(int socket, void* buffer, size_t length);
ssize_t uevent_kernel_multicast_uid_recv(int socket, void* buffer, size_t length, uid_t* uid);

// Sends one message to every listener under `dir` (UEVENT_SOCKET_DIR inside the phone, or
// its host path from outside); returns the number of listeners reached.
int uevent_broadcast(const char* dir, const void* message, size_t length);

#ifdef __cplusplus
}
#endif

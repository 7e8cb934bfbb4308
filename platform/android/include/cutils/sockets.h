// Local sockets by name in the Android namespaces.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define ANDROID_SOCKET_NAMESPACE_ABSTRACT 0
#define ANDROID_SOCKET_NAMESPACE_RESERVED 1
#define ANDROID_SOCKET_NAMESPACE_FILESYSTEM 2

#define ANDROID_RESERVED_SOCKET_PREFIX "/dev/socket/"

// Creates, binds and (for stream and seqpacket sockets) listens on a local socket;
// returns the descriptor or -1.
int socket_local_server(const char* name, int namespace_id, int type);
// Connects a new local socket to `name`; returns the descriptor or -1.
int socket_local_client(const char* name, int namespace_id, int type);

#ifdef __cplusplus
}
#endif

// Serial channels to the PC and the modem: opening them raw, their speed, reopening a
// PC channel, and reads and writes that ride over interrupted calls.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "eng_util.h"

int eng_open_serial(const char* path, int flags);
int set_raw_data_speed(int fd, int speed);
// Closes `*fd` and opens `path` again for writing: 0, or -1 when it cannot be opened.
int restart_gser(unique_fd* fd, const char* path);

// Opens a modem channel, trying every 200 ms up to `attempts` times; -1 when it never opens.
int eng_open_modem_channel(const char* path, int flags, int attempts);
ssize_t eng_read_retry(int fd, uint8_t* buf, size_t len);
// Writes all of `data`; false on the first failure that is not an interruption. `*written`
// (when given) tells how many bytes went out.
bool eng_write_all(int fd, const uint8_t* data, size_t len, size_t* written = nullptr);
// Writes all of `data` to a modem channel: after a failure it waits 10 ms and goes on
// from where the write stopped, until everything is out.
void eng_modem_write(int fd, const uint8_t* data, size_t len);

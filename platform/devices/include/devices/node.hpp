// Device nodes of the phone root whose driver requests (ioctl) the stand-in answers.
//
// A node's description is the text file beside it whose name is the node's name with a
// leading "." (/dev/graphics/.fb0 for /dev/graphics/fb0), one "WORD VALUE..." per line:
//
//   framebuffer (the node is a regular file: its size is the framebuffer memory)
//     xres N / yres N / bits N / line N   resolution, bits per pixel, row bytes
//     The stand-in records the shown buffer's vertical offset of every screen-information
//     write in /data/misc/display/fb0.yoffset (ending in a newline) and the blank state
//     in /data/misc/display/fb0.power ("on" or "off").
//   input event device (the node is the FIFO of phone::InputDevice)
//     name TEXT                           the device name
//     abs CODE MIN MAX                    one absolute axis (CODE decimal)
//   NFC controller (the node is any file; every opener gets its own controller, in
//   bootloader mode after "set mode 2", in NCI mode after "set mode 1" and the requests
//   0x40045302 and 0x40045303 in that order)
//     nfc                                 the first line
//     bootloader HEX...                   the answer to "00 01 00 00" in bootloader mode
//                                         (default 81 00 0e 00 81 and 13 zero bytes)
//     firmware MAJOR MINOR BUILD          the firmware: without it NCI commands get no answer;
//                                         with it CORE_RESET and CORE_INIT are answered
//     mode_error ERRNO                    the set-mode request fails with that error
//     The stand-in records "open", "mode N" ("mode N failed"), "request 0xR", "write HEX..."
//     and "close" in /data/misc/nfc/driver.
//   block device (/dev/block/NAME, any file)
//     fs TYPE                             the file system on it: a mount of that type on an
//                                         existing directory succeeds, any other fails (EINVAL)
//     The stand-in records "mount NODE TARGET TYPE" (" failed" after a failed one) in
//     /data/misc/storage/mounts; nothing is mounted.
//   FM radio (/dev/fm, a regular file)
//     fm                                  the family
//     seek FREQ / rssi N                  the found frequency and the signal strength
//     reg ADDRESS VALUE                   a register's value (hexadecimal; others read 0)
//     NAME fail                           powerup, powerdown, tune, seek, rssi or reg fails
//                                         (EIO)
//     Every request is recorded in /data/misc/fm/requests: "REQUEST BLOCK" in hex (the
//     register request 0xc004f50c with its 10-byte block).
//   any other driver (the node is a regular file)
//     request CODE RESULT [BYTES]         the result of request CODE (hexadecimal); on
//                                         success BYTES (hexadecimal) fill its argument
//     Other requests fail with ENOTTY. Every request is appended to
//     /data/misc/devices/NAME.requests as "0xCODE" and, for requests that pass data to
//     the driver, a blank and the argument's bytes in hexadecimal.
//
// Requests on nodes without a description go to the host kernel.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace phone {

// The description file of a node (a host or phone path).
std::filesystem::path device_description_path(const std::filesystem::path& node);

// Writes the description of a node: lines of words.
void write_device_description(const std::filesystem::path& node,
                              const std::vector<std::string>& lines);

// A framebuffer at ROOT/dev/graphics/fb0 of `buffers` screens of w x h 4-byte pixels.
void add_framebuffer(const std::filesystem::path& root, int w, int h, int buffers);

}  // namespace phone

// The fault-injection seam for tests: a library that a program of the phone loads with
// LD_PRELOAD. For every write, fsync (fdatasync counts as fsync) and rename on a path
// that contains the watched text it appends one line to the record file:
//   "write PATH", "fsync PATH", "rename FROM TO" (" noreplace" for RENAME_NOREPLACE),
//   "appear TO"; " failed" ends the line of a call that the seam failed.
// On request it fails those calls with an error number, or makes a rename's target
// exist just before the rename (a file that another made meanwhile).
//
// It also holds a program at a chosen moment: the first write that carries the `hold`
// text (a log line, say) waits `hold_ms` before it goes out, with "hold TEXT" recorded
// when it starts waiting and "release TEXT" when it goes on. And it plays a peer that
// stops reading: the sockets whose own address contains `socket` take `send_limit` bytes
// in all (a send or sendmsg past them is cut there); then sends fail with EAGAIN and a wait for
// room on them (poll for POLLOUT) runs out at once, as if the peer had not read for
// longer than the program waits ("stall SOCKET" recorded), until the file `resume`
// exists ("resume" recorded).
//
//   faults::Request request;
//   request.watch = "/data/updater/available/";
//   request.record = "/data/faults.log";
//   request.fail = "write:ENOSPC";
//   options.env = faults::environment(request);     // phone::Options of the program
//   ... run the program ...; faults::record(root.host("/data/faults.log"))
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "phone/sandbox.hpp"

namespace faults {

struct Request {
    std::string watch;   // the text a path must contain to be looked at
    std::string record;  // where the lines go (a path as the program sees it)
    std::string fail;    // "call:ERRNO,..." with call write, fsync or rename (ENOSPC, EIO...)
    std::string appear;  // content of the file made at a rename's target, when not empty
    std::string hold;    // the text of the write to hold, when not empty
    long hold_ms = 0;
    std::string socket;    // the text of the sockets to cut, when not empty
    long send_limit = -1;  // the bytes those sockets take before they stall
    std::string resume;    // the file (a path as the program sees it) that ends the stall
};

// The environment entries that load the seam with `request`.
inline std::vector<std::string> environment(const Request& request) {
    std::vector<std::string> env{
        "LD_PRELOAD=" + phone::program("libphone_faults.so").string(),
        // The sanitizers' runtime accepts a library loaded before it.
        "ASAN_OPTIONS=verify_asan_link_order=0",
        "PHONE_FAULTS_WATCH=" + request.watch,
        "PHONE_FAULTS_RECORD=" + request.record,
    };
    if (!request.fail.empty()) env.push_back("PHONE_FAULTS_FAIL=" + request.fail);
    if (!request.appear.empty()) env.push_back("PHONE_FAULTS_APPEAR=" + request.appear);
    if (!request.hold.empty()) {
        env.push_back("PHONE_FAULTS_HOLD=" + request.hold);
        env.push_back("PHONE_FAULTS_HOLD_MS=" + std::to_string(request.hold_ms));
    }
    if (!request.socket.empty() && request.send_limit >= 0) {
        env.push_back("PHONE_FAULTS_SOCKET=" + request.socket);
        env.push_back("PHONE_FAULTS_SEND_LIMIT=" + std::to_string(request.send_limit));
        env.push_back("PHONE_FAULTS_RESUME=" + request.resume);
    }
    return env;
}

// The record's lines (none when nothing was recorded).
inline std::vector<std::string> record(const std::filesystem::path& host_path) {
    std::vector<std::string> out;
    std::ifstream in(host_path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace faults

// One control socket record as received: the request code and its text through the daemon's
// own request handling, with every reply record it hands back. The fuzzer runs in a scratch
// phone root, so what the requests remove, archive or run stays there; the screen capture is
// the recording stand-in, and the reload's signal to the daemon is ignored here.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "wemb.h"

namespace {

constexpr char kConfig[] =
    "enable\n"
    "misc\tmisc\ton\t0\t5\n"
    "snap\tgetprop\tcmd\t3\t0\techo props\n"
    "snap\tmeminfo\tfile\t3\t0\t/data/meminfo\n"
    "snap\tgetprop2\tcmd\t3\t0\techo second\n";

void set_up() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories("/data/misc", ec);
    fs::create_directories("/system/bin", ec);
    // The recording screen capture stand-in is built beside this program.
    const fs::path recorder = fs::read_symlink("/proc/self/exe", ec).parent_path() / "screencap";
    if (fs::exists(recorder, ec)) fs::create_symlink(recorder, "/system/bin/screencap", ec);
    if (FILE* f = fmemopen(const_cast<char*>(kConfig), sizeof kConfig - 1, "r")) {
        parse_config_file(f);
        std::fclose(f);
    }
    std::strcpy(log_dir_name, "fuzz");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        // After the fuzzer's own handlers are in place: a reload must not end the run.
        std::signal(SIGTERM, SIG_IGN);
        set_up();
        ready = true;
    }
    control_msg msg{};
    std::memcpy(&msg, data, std::min(size, sizeof msg));
    // Requests whose text is not read and that only take time (the capture stop waits three
    // seconds, the system update runs its commands) are served once per run.
    static bool slow_done[2] = {false, false};
    if (msg.code == 5 || msg.code == 13) {
        bool& done = slow_done[msg.code == 13];
        if (done) return 0;
        done = true;
    }
    // Each record meets a capturing daemon whose log folder is there, whatever came before.
    std::error_code ec;
    std::filesystem::create_directories("/data/wemb/fuzz/misc", ec);
    capture_state = 1;
    startup_done = 1;
    size_t replies = 0;
    bool ended = false;
    handle_control_msg(msg, [&](const control_msg& reply, bool last) {
        if (ended) __builtin_trap();  // nothing may follow the last reply
        ended = last;
        ++replies;
        if (std::memchr(reply.text, '\0', sizeof reply.text) == nullptr) __builtin_trap();
    });
    if (!ended || replies == 0 || replies > 2) __builtin_trap();
    return 0;
}

// Snapshots: the output of a command or the content of a file appended with a banner to a
// log file, at start-up, on request, periodically and when a watched folder changes; and
// the screen capture.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <thread>

#include "threads.h"
#include "wemb.h"

namespace {

using Clock = std::chrono::steady_clock;

// The pointer is loaded once into a local, so the null test and the flag read concern the same
// entry even if `misc_entry` changes in between. No entry counts as off.
bool misc_on() {
    const config_entry* misc = misc_entry.load();
    return misc != nullptr && !misc->off;
}

// Without an entry the answer is INT_MIN, so the test `e->level > misc_level()` in the two thread
// loops skips an entry of level 0 or 3 alike. With a misc level of 5, level 3 runs and level 6 is
// skipped.
int misc_level() {
    const config_entry* misc = misc_entry.load();
    return misc != nullptr ? misc->level : INT_MIN;
}

// Only the first three characters count, so "cmd" and "cmdx" both match. With any other kind,
// `content` is taken as the path of a file to copy.
bool is_cmd(const config_entry* e) { return e->kind.compare(0, 3, "cmd") == 0; }

// `tm_year` counts from 1900 and `tm_mon` from 0: May 2031 arrives as 131 and 4 and is printed as
// 31-05.
std::string named_banner(const config_entry* e) {
    const time_t now = ::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    return format_text("\n============ %s  %02d-%02d-%02d %02d:%02d:%02d  ==============\n",
                       e->base_name.c_str(), tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Carries no entry name, unlike `named_banner`: `record_snap` writes to the path that
// `gen_logfile` gives for the one entry, while `capture_all` mixes many entries in one file.
std::string periodic_banner() {
    const time_t now = ::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    return format_text("\n============  %02d-%02d-%02d %02d:%02d:%02d  ==============\n",
                       tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                       tm.tm_sec);
}

// Creates one level only, so the parent must exist. A folder that is already there is fine; any
// other failure ends the whole process, not just the calling thread.
void make_folder(const std::string& dir, const char* who) {
    if (make_dir(dir.c_str(), 0770) != 0 && errno != EEXIST) {
        WEMB_LOG_AS(who, "%s: mkdir %s failed. [%d]\n", dir.c_str());
        ::exit(0);
    }
}

// Appends `text` to the file at `path`; false when it cannot be opened.
bool append_text(const std::string& path, const std::string& text) {
    // O_APPEND puts each write at the current end, so this text and the output of commands
    // redirected with `>>` can follow one another in the same file.
    const int fd = open_log_file(path.c_str(), O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0) return false;
    write_all(fd, text.data(), text.size());
    ::close(fd);
    return true;
}

// Appends the content file to `out`; false when it cannot be opened.
bool copy_into(int out, const std::string& source) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        // A read broken off by a signal is tried again. End of file and any other read error both
        // end the copy, and the answer is still true because the source was opened.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        write_all(out, buf, static_cast<size_t>(n));
    }
    ::close(in);
    return true;
}

// The banner is written and its descriptor closed before the shell starts, so it stands above the
// output. `do_cmd` waits for the command to end, which keeps the entries of a loop from mixing in
// a shared file.
void handler_exec_cmd(config_entry* e, const std::string& path) {
    if (!append_text(path, named_banner(e))) {
        WEMB_LOG_AS("handler_exec_cmd", "%s: open file %s failed! [%d]\n", path.c_str());
        return;
    }
    // The redirection is joined to the end of `content` and binds to its last command only: "ps;
    // df" becomes "ps; df >> path", where just the df output reaches the file.
    do_cmd(nullptr, 0, 1, "%s >> %s", e->content.c_str(), path.c_str());
}

void handler_dump_file(config_entry* e, const std::string& path) {
    const int out = open_log_file(path.c_str(), O_WRONLY | O_CREAT | O_APPEND);
    if (out < 0) {
        WEMB_LOG_AS("handler_dump_file", "%s: open file %s failed! [%d]\n", path.c_str());
        return;
    }
    // The target is tried before the banner is written, so a missing target leaves no banner
    // without content. `copy_into` then opens it again for the copy itself.
    const int probe = ::open(e->content.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0) {
        WEMB_LOG_AS("handler_dump_file", "%s: open target %s failed! [%d]\n", e->content.c_str());
        ::close(out);
        return;
    }
    ::close(probe);
    const std::string banner = named_banner(e);
    write_all(out, banner.data(), banner.size());
    copy_into(out, e->content);
    ::close(out);
}

// Without `out_path` the entry gets its own file, named after it, and the folder is made here.
// With `out_path` several entries can share one file, and the caller must have made its folder.
void exec_or_dump_content(config_entry* e, const char* out_path) {
    if (capture_state != 1 || !misc_on()) return;
    std::string path;
    if (out_path == nullptr) {
        const std::string dir =
            format_text("%s/%s/%s", current_log_path, log_dir_name, e->folder.c_str());
        make_folder(dir, "exec_or_dump_content");
        path = dir + "/" + e->base_name + ".log";
    } else {
        // A longer path is refused rather than cut.
        if (std::strlen(out_path) > 127) return;
        path = out_path;
    }
    if (is_cmd(e))
        handler_exec_cmd(e, path);
    else
        handler_dump_file(e, path);
}

// Appends one periodic recording. Unlike `exec_or_dump_content` it does not check the capture
// state or the misc switch; its caller decides when an entry is due.
void record_snap(config_entry* e) {
    const std::string path = gen_logfile(e);
    const int out = open_log_file(path.c_str(), O_WRONLY | O_CREAT | O_APPEND);
    if (out < 0) {
        WEMB_LOG_AS("record_snap", "%s: open file %s failed! [%d]\n", path.c_str());
        ::exit(0);
    }
    const std::string banner = periodic_banner();
    write_all(out, banner.data(), banner.size());
    // The shell opens the file by itself through `>>`, so the descriptor is closed before the
    // command runs. A file entry is copied through the descriptor that is already open.
    if (is_cmd(e)) {
        ::close(out);
        do_cmd(nullptr, 0, 1, "%s >> %s", e->content.c_str(), path.c_str());
        return;
    }
    if (!copy_into(out, e->content))
        WEMB_LOG_AS("record_snap", "%s: open target %s failed! [%d]\n", e->content.c_str());
    ::close(out);
}

void sleep_seconds(int n) { std::this_thread::sleep_for(std::chrono::seconds(n)); }

// Runs on the notify thread and holds it until the snapshot is complete; events that arrive
// meanwhile wait in the inotify queue.
void handle_notify_file(config_entry* e, const std::string& changed) {
    // IN_MODIFY is raised by a write, not by the closing of the file, so the changed file may
    // still be growing when the event is read.
    sleep_seconds(3);
    const std::string base =
        format_text("%s/%s/%s", current_log_path, log_dir_name, e->folder.c_str());
    const std::string dir = base + "/" + e->name;
    // `dir` lies inside `base` and `make_dir` makes a single level, so the order of the two
    // matters.
    for (const std::string& d : {base, dir}) {
        if (make_dir(d.c_str(), 0770) != 0 && errno != EEXIST) {
            WEMB_LOG_AS("handle_notify_file", "%s: mkdir %s failed. [%d]\n", d.c_str());
            return;
        }
    }
    // The name comes from the event's time, not from the time after the pause: an event at
    // 14:05:09 gives snapshot_14-05-09.log.
    const time_t t = e->event_time.tv_sec;
    struct tm tm {};
    localtime_r(&t, &tm);
    const std::string path = format_text("%s/snapshot_%02d-%02d-%02d.log", dir.c_str(), tm.tm_hour,
                                         tm.tm_min, tm.tm_sec);
    // Must stay the first step, because `cp_file` truncates its destination. The later steps add
    // to the same file.
    cp_file(changed.c_str(), path.c_str());
    // Level 7 is left out here and in `capture_all`; those entries belong to
    // `capture_startup_snaps`.
    for (config_entry* s = snap_list; s != nullptr; s = s->next)
        if (s->level < 7) exec_or_dump_content(s, path.c_str());
    // `-d` makes logcat dump what it has and exit. Without it, `do_cmd` would wait on a command
    // that keeps following the log.
    do_cmd(nullptr, 0, 1, "logcat -v threadtime -d -f %s", path.c_str());
    if (!append_text(path, "\n============ Kernel log  ==============\n"))
        WEMB_LOG_AS("handle_notify_file", "%s: open file %s failed! [%d]\n", path.c_str());
    do_cmd(nullptr, 0, 1, "dmesg >> %s", path.c_str());
}

}  // namespace

// All entries go to one file in the folder of the first entry, so the folders of the others play
// no part.
int capture_all(config_entry* list) {
    if (capture_state != 1 || list == nullptr) return 0;
    const std::string dir =
        format_text("%s/%s/%s", current_log_path, log_dir_name, list->folder.c_str());
    // Needed before the loop, since `exec_or_dump_content` makes no folder when it is given a
    // path.
    make_folder(dir, "capture_all");
    const time_t now = ::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    const std::string path = format_text("%s/snapshot_%02d-%02d-%02d.log", dir.c_str(), tm.tm_hour,
                                         tm.tm_min, tm.tm_sec);
    for (config_entry* e = list; e != nullptr; e = e->next)
        if (e->level < 7) exec_or_dump_content(e, path.c_str());
    return 0;
}

// Passes no path, so each level 7 entry is appended to its own file rather than to a shared
// snapshot.
int capture_startup_snaps(config_entry* list) {
    for (config_entry* e = list; e != nullptr; e = e->next)
        if (e->level == 7) exec_or_dump_content(e, nullptr);
    return 0;
}

// The first entry in list order whose name begins with `prefix` is taken and the search ends, even
// if `exec_or_dump_content` then declines to run it.
int capture_snap_by_name(config_entry* list, const char* prefix, const char* out_path) {
    for (config_entry* e = list; e != nullptr; e = e->next) {
        if (e->name.compare(0, std::strlen(prefix), prefix) == 0) {
            exec_or_dump_content(e, out_path);
            break;
        }
    }
    return 0;
}

// The program is looked up through PATH, and the call blocks until it has exited.
int capture_screenshot(const char* path) {
    const char* argv[] = {"screencap", "-p", path, nullptr};
    return run_argv(argv);
}

// With intervals 10 and 25 the waits run 10, 10, 5: the first entry records at 10 and 20, the
// second at 25, when the first has counted 5. Nothing is due in the opening round, where `step` is
// 0, unless an entry still carries enough `elapsed` from before.
void snapshot_log_handler() {
    if (!misc_on() || snap_list == nullptr) return;
    snapshot_running = 1;
    int step = 0;
    // Waits are kept against the clock, so that the time a recording takes does not push
    // the later ones back.
    auto next = Clock::now();
    while (capture_state == 1) {
        int wait = INT_MAX;
        for (config_entry* e = snap_list; e != nullptr; e = e->next) {
            if (e->level > misc_level() || e->interval <= 0) continue;
            e->elapsed += step;
            if (e->elapsed >= e->interval) {
                e->elapsed = 0;
                record_snap(e);
            }
            // After the reset above, `elapsed` is below `interval`, so the wait is at least one
            // second. The smallest one over the list decides when the next round starts.
            wait = std::min(wait, e->interval - e->elapsed.load());
        }
        // No entry is eligible, so there is nothing to wait for and the thread ends.
        if (wait == INT_MAX) break;
        // With a wait of 10, a recording that takes 4 seconds leaves 6 to sleep.
        next += std::chrono::seconds(wait);
        // Sleeping in slices of at most a second lets the thread notice the end of capture without
        // sitting out a long interval.
        while (capture_state == 1 && Clock::now() < next)
            std::this_thread::sleep_for(
                std::min<Clock::duration>(next - Clock::now(), std::chrono::seconds(1)));
        step = wait;
    }
    snapshot_running = 0;
}

void notify_log_handler() {
    if (!misc_on() || notify_list == nullptr) return;
    notify_running = 1;
    const int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0) {
        WEMB_LOG_AS("notify_log_handler", "%s: inotify_init() failed! [%d]\n");
        notify_running = 0;
        return;
    }
    for (config_entry* e = notify_list; e != nullptr; e = e->next) {
        if (e->level > misc_level()) continue;
        // The folder must exist before it can be watched. The mode applies only when it is created
        // here, while the owner is set each time.
        if (make_dir(e->content.c_str(), 0771) != 0 && errno != EEXIST) {
            WEMB_LOG_AS("notify_log_handler", "%s: mkdir %s failed. [%d]\n", e->content.c_str());
            ::exit(0);
        }
        if (::chown(e->content.c_str(), 1000, 1000) != 0) {
            WEMB_LOG_AS("notify_log_handler", "%s: chown failed. [%d]\n");
            ::exit(0);
        }
        // Only changes to file content are reported; creating or renaming a file in the folder
        // raises no event by itself.
        e->watch = ::inotify_add_watch(fd, e->content.c_str(), IN_MODIFY);
        if (e->watch < 0) {
            WEMB_LOG_AS("notify_log_handler", "%s: inotify_add_watch failed! [%d]\n");
            ::close(fd);
            notify_running = 0;
            return;
        }
        // Zero lets the first event pass the 20-second gate below.
        e->last_event_time = 0;
    }
    // Events are read in place through a cast pointer, so the buffer needs the alignment of the
    // structure.
    alignas(inotify_event) char buf[2048];
    while (capture_state == 1) {
        // The three-second limit brings the loop back to test `capture_state` when no event comes.
        if (wait_readable({fd}, 3000).empty()) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) continue;
        // Events are walked only as far as the bytes read reach.
        for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            // Events vary in length: `len` counts the name with its padding and is 0 without a
            // name. A 16-byte header with `len` 16 puts the next event 32 bytes on.
            const ssize_t size = static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            if (off + size > n) break;
            // Advanced before the `continue` statements below; otherwise a skipped event would be
            // looked at forever.
            off += size;
            if (!misc_on()) continue;
            config_entry* e = notify_list;
            while (e != nullptr && e->watch != ev->wd) e = e->next;
            if (e == nullptr) continue;
            ::gettimeofday(&e->event_time, nullptr);
            // Limits each entry to one snapshot per burst: after an event at second 100, those up
            // to 120 are dropped and one at 121 is taken.
            if (e->event_time.tv_sec <= e->last_event_time + 20) continue;
            e->last_event_time = e->event_time.tv_sec;
            const std::string changed =
                format_text("%s/%s", e->content.c_str(), ev->len > 0 ? ev->name : "");
            // An event without a name does not identify a file inside the folder, and a named file
            // may already be gone again.
            if (ev->len > 0 && ::access(changed.c_str(), F_OK) == 0) handle_notify_file(e, changed);
        }
    }
    ::close(fd);
    notify_running = 0;
}

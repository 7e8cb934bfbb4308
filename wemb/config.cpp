// The configuration file: where it comes from, its line kinds and the state report.
#include <cutils/properties.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "wemb.h"

// Builds the daemon's settings from a tab-separated text file and prints them back as a state
// report. parse_config picks and opens the file, and parse_config_file hands its lines to the
// parser for their column count, which cuts the line in place with parse_string. The results land
// in the globals below: stream, snap and notify entries in linked lists, the misc entry behind an
// atomic pointer, and var lines in switches or kernel settings through apply_setting.
// gen_state_report walks the same lists, and free_config releases them.
config_entry* stream_list = nullptr;
config_entry* snap_list = nullptr;
config_entry* notify_list = nullptr;
std::atomic<config_entry*> misc_entry{nullptr};
std::atomic<int> capture_state{1};
std::atomic<int> screenshot_enabled{1};
const char* config_log_path = kInternalLogPath;
const char* current_log_path = kInternalLogPath;
std::atomic<int> internal_log_size_kb{5120};
char external_storage_root[128];
char external_log_path[128];
char log_dir_name[128];
std::atomic<int> kmemleak_enabled{0};
std::atomic<int> stream_running{0}, snapshot_running{0}, notify_running{0}, bt_running{0},
    tcp_running{0}, modem_running{0}, kmemleak_running{0};
std::atomic<int> startup_done{0};
std::atomic<int> save_cp_ring{0};

namespace {

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The first entry read is the head; each later one goes directly after it.
void list_insert(config_entry** list, config_entry* entry) {
    if (*list == nullptr) {
        *list = entry;
        return;
    }
    // Linking after the head avoids walking the list but leaves the later entries in reverse:
    // reading A, B, C, D gives A, D, C, B.
    entry->next = (*list)->next;
    (*list)->next = entry;
}

std::string without_line_end(const char* text) {
    std::string s = text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

const char* stream_folder(const std::string& name) {
    // Tested in order as prefixes of the stream name: cp0_radio goes to cp0, while main matches
    // none and falls to android.
    static const char* const kFolders[] = {"kernel", "cp0", "cp1", "cp2", "bt", "tcp", "kmemleak"};
    for (const char* folder : kFolders)
        if (name.compare(0, std::strlen(folder), folder) == 0) return folder;
    return "android";
}

void free_list(config_entry*& list) {
    while (list != nullptr) {
        config_entry* next = list->next;
        if (list->fp != nullptr) std::fclose(list->fp);
        if (list->fd > 0) ::close(list->fd);
        delete list;
        list = next;
    }
}

// Applies one "var" setting; names and values are compared by prefix, in this order.
void apply_setting(const char* name, const char* value) {
    if (starts_with(name, "logpath")) {
        // external_log_path is stored by address and may still be empty here: wemb_main parses the
        // file first, and init_external_storage fills the array later. A value that does not begin
        // with internal selects it.
        config_log_path = starts_with(value, "internal") ? kInternalLogPath : external_log_path;
        current_log_path = config_log_path;
    } else if (starts_with(name, "screenshot")) {
        screenshot_enabled = starts_with(value, "enable") ? 1 : 0;
    } else if (starts_with(name, "wembsaveall")) {
        set_watchdog_enable(starts_with(value, "on") ? 1 : 0);
    } else if (starts_with(name, "sysdump")) {
        // The value still carries the line's newline, which a prefix compare tolerates. A value
        // that matches no branch leaves the kernel setting as it was.
        if (starts_with(value, "off")) {
            do_cmd(nullptr, 0, 1, "echo 0 > /proc/sys/kernel/sysdump_enable");
        } else if (starts_with(value, "on")) {
            do_cmd(nullptr, 0, 1, "echo 1 > /proc/sys/kernel/sysdump_enable");
            // Clearing the second switch undoes an earlier crashkey setting, which puts both at 1.
            do_cmd(nullptr, 0, 1, "echo 0 > /proc/sys/kernel/sysdump_crashkey_only");
        } else if (starts_with(value, "crashkey")) {
            do_cmd(nullptr, 0, 1, "echo 1 > /proc/sys/kernel/sysdump_enable");
            do_cmd(nullptr, 0, 1, "echo 1 > /proc/sys/kernel/sysdump_crashkey_only");
        }
    } else if (starts_with(name, "coredump")) {
        // do_cmd formats its text like printf, so %%e and %%p reach the kernel as %e and %p, its
        // placeholders for program name and process id.
        if (starts_with(value, "on"))
            do_cmd(nullptr, 0, 1,
                   "echo /data/corefile/core-%%e-%%p > /proc/sys/kernel/core_pattern");
        else if (starts_with(value, "off"))
            do_cmd(nullptr, 0, 1, "echo /dev/null > /proc/sys/kernel/core_pattern");
    } else if (starts_with(name, "hprofs")) {
        handle_hprofs(value);
    } else if (starts_with(name, "zelk_debug")) {
        if (starts_with(value, "off"))
            do_cmd(nullptr, 0, 1, "echo 0 > /sys/module/zelk_debug/parameters/enable");
        else if (starts_with(value, "on"))
            do_cmd(nullptr, 0, 1, "echo 1 > /sys/module/zelk_debug/parameters/enable");
    } else if (starts_with(name, "kmemleak")) {
        if (starts_with(value, "on")) {
            WEMB_LOG_AS("handle_kmemleak", "%s: handle_kmemleak: on\n [%d]\n");
            kmemleak_enabled = 1;
        } else if (starts_with(value, "off")) {
            WEMB_LOG_AS("handle_kmemleak", "%s: handle_kmemleak: off\n [%d]\n");
            kmemleak_enabled = 0;
        }
    }
}

// Picks the system file to copy: the user build's file unless the phone is debuggable.
const char* source_config() {
    char value[PROPERTY_VALUE_MAX];
    // An unset property reads as the empty string, which is not 1, so the user file is chosen.
    property_get("ro.debuggable", value, "");
    return std::strcmp(value, "1") == 0 ? "/system/etc/wemb.conf" : "/system/etc/wemb.conf.user";
}

// A zeroed entry named `name` (its base name too); logged with the parser's name on failure.
config_entry* new_entry(const char* parser, const char* name) {
    auto* entry = new (std::nothrow) config_entry;
    if (entry == nullptr) {
        WEMB_LOG_AS(parser, "%s: calloc failed! [%d]\n");
        return nullptr;
    }
    entry->name = name;
    entry->base_name = name;
    return entry;
}

}  // namespace

// Ends the column at text by writing a terminator over the separator, and returns the start of the
// next column. A run of separators counts as one, so two tabs in a row do not make an empty
// column. A null text or a missing separator gives null, which lets the parsers chain calls and
// test only the last result.
char* parse_string(char* text, const char* separator, const char* label) {
    char* at = text != nullptr ? std::strstr(text, separator) : nullptr;
    if (at == nullptr) {
        WEMB_LOG_AS("parse_string", "%s: %s is null! [%d]\n", label);
        return nullptr;
    }
    const size_t width = std::strlen(separator);
    *at = '\0';
    at += width;
    while (std::strncmp(at, separator, width) == 0) at += width;
    return at;
}

int parse_3_entries(char* line) {
    char* name = parse_string(line, "\t", "name");
    char* value = parse_string(name, "\t", "pos3");
    // This is null whichever of the two calls failed. The test must come first, because name is
    // terminated only once the second call has succeeded.
    if (value == nullptr) return -1;
    apply_setting(name, value);
    return 0;
}

int parse_4_entries(char* line) {
    char* name = parse_string(line, "\t", "name");
    char* level = parse_string(name, "\t", "pos3");
    char* folder = parse_string(level, "\t", "pos4");
    if (folder == nullptr) return -1;
    config_entry* entry = new_entry("parse_4_entries", name);
    if (entry == nullptr) return -1;
    entry->type = TYPE_NOTIFY;
    entry->level = std::atoi(level);
    entry->folder = "misc";
    // The last column becomes the content, while the entry's own folder is fixed as misc.
    entry->content = without_line_end(folder);
    list_insert(&notify_list, entry);
    return 0;
}

// Handles stream and misc lines, which share one layout: after the keyword, the columns main, on,
// 2, 3 give the name main, the state on, count 2 and level 3. atoi stops at the newline after the
// last column and turns text without digits into 0.
int parse_5_entries(char* line, int type) {
    char* name = parse_string(line, "\t", "name");
    char* state = parse_string(name, "\t", "pos3");
    char* count = parse_string(state, "\t", "pos4");
    char* level = parse_string(count, "\t", "pos5");
    if (level == nullptr) return -1;
    config_entry* entry = new_entry("parse_5_entries", name);
    if (entry == nullptr) return -1;
    entry->type = type;
    entry->count = std::atoi(count);
    entry->level = std::atoi(level);
    if (type == TYPE_STREAM) {
        // A stream is on only when its state begins "on"; the misc switch is on unless its
        // state begins "off" (so "yes" means off here and on there).
        entry->off = starts_with(state, "on") ? 0 : 1;
        entry->folder = stream_folder(entry->name);
        list_insert(&stream_list, entry);
    } else {
        entry->off = starts_with(state, "off") ? 1 : 0;
        // Each misc line replaces the one before; the earlier one stays reachable behind
        // it, since entries live as long as the daemon.
        entry->next = misc_entry.load();
        misc_entry = entry;
    }
    return 0;
}

int parse_6_entries(char* line) {
    char* name = parse_string(line, "\t", "name");
    char* kind = parse_string(name, "\t", "pos3");
    char* level = parse_string(kind, "\t", "pos4");
    char* interval = parse_string(level, "\t", "pos5");
    char* content = parse_string(interval, "\t", "pos6");
    if (content == nullptr) return -1;
    config_entry* entry = new_entry("parse_6_entries", name);
    if (entry == nullptr) return -1;
    entry->type = TYPE_SNAP;
    entry->kind = kind;
    entry->level = std::atoi(level);
    entry->interval = std::atoi(interval);
    entry->folder = "misc";
    // Only the first five separators are cut, so a tab further on stays part of the content.
    entry->content = without_line_end(content);
    list_insert(&snap_list, entry);
    return 0;
}

// Works from a copy: the system file is copied only when the working file cannot be found, so
// edits to the copy survive a restart. If the copy cannot be opened, the system file is read
// directly; with neither, the process exits. Returns -1 when a line could not be parsed, with the
// settings before it already in force.
int parse_config() {
    const char* source = source_config();
    struct stat st {};
    if (::stat(kWorkConfig, &st) != 0) {
        if (make_dir(kWorkDir, 0770) != 0 && errno != EEXIST) {
            WEMB_LOG_AS("parse_config", "%s: mkdir %s failed. [%d]\n", kWorkDir);
            ::exit(0);
        }
        if (::access(source, F_OK) != 0) {
            WEMB_LOG_AS("parse_config", "%s: cannot find config files! [%d]\n");
            ::exit(0);
        }
        cp_file(source, kWorkConfig);
    }
    FILE* f = std::fopen(kWorkConfig, "re");
    if (f == nullptr) {
        WEMB_LOG_AS("parse_config", "%s: open file failed, %s. [%d]\n", kWorkConfig);
        f = std::fopen(source, "re");
        if (f == nullptr) {
            WEMB_LOG_AS("parse_config", "%s: open file failed, %s. [%d]\n", source);
            ::exit(0);
        }
    }
    const int result = parse_config_file(f);
    std::fclose(f);
    return result;
}

// Stops at the first line with too few columns, or on a failed allocation, and returns -1; earlier
// lines keep their effect and later ones are not read. Comment, blank and unknown lines are
// skipped without error.
int parse_config_file(FILE* f) {
    int result = 0;
    // A line must fit in 2047 characters with its newline; the rest of a longer one is read as a
    // separate line.
    char line[2048];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (line[0] == '#') continue;
        int rc = 0;
        if (starts_with(line, "enable"))
            capture_state = 1;
        else if (starts_with(line, "disable"))
            capture_state = 0;
        else if (std::strncmp(line, "low_power", 7) == 0)
            capture_state = 2;
        else if (starts_with(line, "var"))
            rc = parse_3_entries(line);
        else if (starts_with(line, "snap"))
            rc = parse_6_entries(line);
        else if (starts_with(line, "stream"))
            rc = parse_5_entries(line, TYPE_STREAM);
        else if (starts_with(line, "notify"))
            rc = parse_4_entries(line);
        else if (starts_with(line, "misc"))
            rc = parse_5_entries(line, TYPE_MISC);
        if (rc != 0) {
            result = -1;
            break;
        }
    }
    return result;
}

void set_watchdog_enable(int enable) {
    do_cmd(nullptr, 0, 1, "echo %d > /sys/module/zelk_wdt_sys/parameters/enabled", enable);
}

// The value on creates the directory and gives it to user and group 1000, off removes it with
// everything inside, and other values do nothing. Failing to create it or hand it over ends the
// process.
void handle_hprofs(const char* value) {
    static const char* const kDir = "/data/misc/hprofs";
    if (starts_with(value, "on")) {
        if (make_dir(kDir, 0771) != 0 && errno != EEXIST) {
            WEMB_LOG_AS("handle_hprofs", "%s: mkdir %s failed. [%d]\n", kDir);
            ::exit(0);
        }
        if (::chown(kDir, 1000, 1000) != 0) {
            WEMB_LOG_AS("handle_hprofs", "%s: chown failed. [%d]\n");
            ::exit(0);
        }
    } else if (starts_with(value, "off")) {
        rm_rf(kDir);
    }
}

// The stream, misc, snap and notify lines use the same keywords and column order as the
// configuration file.
void gen_state_report(char* text, size_t size) {
    std::string r = format_text(
        "state: %d\nbackend threads(stream snapshot notify bt tcp modem): %d %d %d %d %d %d\n",
        capture_state.load(), stream_running.load(), snapshot_running.load(), notify_running.load(),
        bt_running.load(), tcp_running.load(), modem_running.load());
    r += format_text("current logpath,%s,\n", current_log_path);
    r += format_text("config logpath,%s,\n", config_log_path);
    r += format_text("internal storage,%s,\n", kInternalLogPath);
    r += format_text("external storage,%s,\n", external_log_path);
    for (config_entry* e = stream_list; e != nullptr; e = e->next)
        r += format_text("stream\t%s\t%s\t%d\t%d\n", e->name.c_str(), e->off ? "off" : "on",
                         e->count, e->level);
    // Only the current misc entry is printed, not the replaced ones linked behind it.
    if (config_entry* m = misc_entry.load())
        r += format_text("misc\t%s\t%s\t%d\t%d\n", m->name.c_str(), m->off ? "off" : "on", m->count,
                         m->level);
    for (config_entry* e = snap_list; e != nullptr; e = e->next)
        r += format_text("snap\t%s\t%s\t%d\t%d\t%s\n", e->name.c_str(), e->kind.c_str(), e->level,
                         e->interval, e->content.c_str());
    for (config_entry* e = notify_list; e != nullptr; e = e->next)
        r += format_text("notify\t%s\t%d\t%s\n", e->name.c_str(), e->level, e->content.c_str());
    // With no room even for the terminator nothing is written; this also keeps size - 1 below from
    // wrapping to a huge value.
    if (size == 0) return;
    // The report is cut at 2047 bytes (one less than the record's text).
    const size_t n = std::min(r.size(), std::min<size_t>(size - 1, 2047));
    std::memcpy(text, r.data(), n);
    text[n] = '\0';
}

void free_config() {
    free_list(stream_list);
    free_list(snap_list);
    free_list(notify_list);
    // The pointer is cleared before its chain is freed, so a later load finds null. free_list
    // follows next and so also releases the misc entries that were replaced.
    config_entry* misc = misc_entry.exchange(nullptr);
    free_list(misc);
}

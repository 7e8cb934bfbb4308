/*
 * Loads plug-in libraries from two directories, keeps a copy of each descriptor they fill, and
 * offers diagnostic frames and AT lines to the handlers in those copies. The lookups first pass
 * through a one-time load, so the first caller pays for the directory scan and later ones only
 * walk the list. Entries are tried in load order and the first match decides, which matters when
 * claims overlap. Answers to frames leave through the PC channel, answers to AT lines through the
 * caller's send function. A handler whose text ends in a pending mark is remembered between
 * frames, so that a following text frame can go back to it.
 */
#include "diag/eng_dymic.h"

#include <android/log.h>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "diag/eng_diag.h"
#include "diag/eng_diag_frame.h"
#include "diag/eng_pc_channel.h"
#include "eng_pcclient.h"
#include "eng_util.h"

namespace {

constexpr size_t kPathMax = 254;
constexpr const char* kPendingMark = "\r\nPENDING\r\n";
// Two line-end bytes, seven letters and two line-end bytes: 2 + 7 + 2 = 11, without the
// terminator. Must change together with the mark, since both the compare and the cut use it.
constexpr size_t kPendingLen = 11;

// Copies of the registered descriptors in load order (std::list: a circular doubly
// linked list with its head).
std::list<eng_module_entry> s_modules;
std::once_flag s_modules_once;
using at_handler = int (*)(char*, char*);
// Handler waiting for more text, or null. Set by an answer that ends in the mark; cleared when the
// next AT answer is judged or when a search ends without a taker.
at_handler s_pending = nullptr;

// The view points into the entry and is valid only as long as the entry is. The scan stops after
// 31 characters even if no terminator is found.
std::string_view at_cmd_of(const eng_module_entry& e) {
    return std::string_view(e.at_cmd, strnlen(e.at_cmd, ENG_MODULE_AT_CMD_LEN - 1));
}

void eng_module_register(const eng_module_entry& e, int index) {
    eng_module_entry copy = e;
    // Terminated before the text is logged with %s; a plug-in that filled all 32 bytes loses the
    // last one.
    copy.at_cmd[ENG_MODULE_AT_CMD_LEN - 1] = '\0';
    ENG_LOG("%d:type:%d subtype:%d data_cmd:%d at_cmd:%s", index, copy.type, copy.subtype,
            static_cast<int>(copy.data_cmd), copy.at_cmd);
    s_modules.push_back(copy);
}

void eng_modules_search(const char* dir) {
    DIR* d = ::opendir(dir);
    if (d == nullptr) {
        ENG_LOG("Open %s error...%s", dir, std::strerror(errno));
        return;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const std::string& name : names) {
        std::string path = std::string(dir) + "/" + name;
        if (path.size() > kPathMax) continue;
        struct stat st;
        // lstat describes the link itself; stat would follow it and the link branch would never be
        // taken.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            // One byte more than a path may hold tells a text that is too long from one
            // that fits, which a cut text would not.
            char target[kPathMax + 2];
            const ssize_t n = ::readlink(path.c_str(), target, kPathMax + 1);
            if (n <= 0) {
                ENG_LOG("ERROR! Fail to readlink!\n");
                continue;
            }
            if (static_cast<size_t>(n) > kPathMax) {
                ENG_LOG("%s: link text longer than %zu characters, skipped\n", path.c_str(),
                        kPathMax);
                continue;
            }
            // readlink adds no terminator. Here n is at most 254, so the index stays inside the
            // 256-byte array.
            target[n] = '\0';
            // A relative target names a file beside the link.
            path = target[0] == '/' ? std::string(target) : std::string(dir) + "/" + target;
            // Joining a relative target to the directory can pass the limit even when the target
            // alone fits.
            if (path.size() > kPathMax) continue;
        } else if (!S_ISREG(st.st_mode)) {
            continue;
        }
        if (::access(path.c_str(), R_OK) != 0) {
            ENG_LOG("%s is not allow to read!\n", path.c_str());
            continue;
        }
        void* lib = ::dlopen(path.c_str(), RTLD_LAZY);
        if (lib == nullptr) {
            ENG_LOG("%s dlopen fail! %s \n", path.c_str(), ::dlerror());
            continue;
        }
        auto reg = reinterpret_cast<eng_register_func>(::dlsym(lib, "register_this_module"));
        auto reg_ext =
            reinterpret_cast<eng_register_ext_func>(::dlsym(lib, "register_this_module_ext"));
        // One of the two entry points is enough. A library that has either stays loaded, because
        // the copied entries point to functions inside it.
        if (reg == nullptr && reg_ext == nullptr) {
            ENG_LOG("%s dlsym fail! %s\n", path.c_str(), ::dlerror());
            ::dlclose(lib);
            continue;
        }
        int index = 0;
        if (reg != nullptr) {
            // Zeroed, so whatever the plug-in leaves unset reads as no AT claim and null handlers.
            eng_module_entry e{};
            reg(&e);
            eng_module_register(e, index++);
        }
        if (reg_ext != nullptr) {
            std::array<eng_module_entry, ENG_MODULE_EXT_MAX> entries{};
            int count = 0;
            reg_ext(entries.data(), &count);
            if (count < 0) count = 0;
            // The count comes from the plug-in and is held to 0..32 before it indexes the array: a
            // reported 40 registers 32 entries.
            if (count > ENG_MODULE_EXT_MAX) count = ENG_MODULE_EXT_MAX;
            ENG_LOG("register_num:%d", count);
            for (int i = 0; i < count; ++i)
                eng_module_register(entries[static_cast<size_t>(i)], index++);
        }
    }
}

// The AT answer path: the handler's text goes to the PC in the three frames.
int eng_dymic_at_answer(at_handler h, unsigned char* frame, char* answer, int capacity,
                        int also_to_modem, bool continuation) {
    // Cleared first, so a handler that writes nothing gives an empty answer, not text left from an
    // earlier one.
    std::memset(answer, 0, static_cast<size_t>(capacity));
    h(reinterpret_cast<char*>(frame), answer);
    answer[capacity - 1] = '\0';
    size_t n = std::strlen(answer);
    s_pending = nullptr;
    const bool error = contains_nocase(std::string_view(answer, n), "ERROR");
    bool pending = false;
    // The mark counts only at the very end of a text without ERROR. It is cut off before sending:
    // a 20-byte answer goes out as 9 bytes. A continued handler that ends in the mark again stays
    // armed for another round.
    if (!error && n >= kPendingLen &&
        std::memcmp(answer + n - kPendingLen, kPendingMark, kPendingLen) == 0) {
        n -= kPendingLen;
        answer[n] = '\0';
        s_pending = h;
        pending = true;
    }
    ENG_LOG("%s at_ret_error:%d sub_pending_mark:%d", __func__, error ? 1 : 0, pending ? 1 : 0);
    eng_diag_at_answer(answer, static_cast<int>(n));
    if (continuation) return 1;
    return also_to_modem ? 2 : 1;
}

}  // namespace

// Entries of the system directory come first in the list and so win over vendor entries with the
// same claim. Each call appends without looking for duplicates, so users go through
// eng_modules_once.
int eng_modules_load() {
    eng_modules_search(ENG_MODULES_DIR);
    eng_modules_search(ENG_MODULES_VENDOR_DIR);
    return 0;
}

void eng_modules_once() {
    // A thread that arrives during the load waits here until it is done, so it does not see a
    // half-filled list.
    std::call_once(s_modules_once, [] { eng_modules_load(); });
}

size_t eng_modules_count() {
    eng_modules_once();
    return s_modules.size();
}

// Asks the entries first, then the pending handler. An entry matches by its AT text inside a type
// 0x68 frame, or by type and subtype plus, for two types, a command number in the data. A matched
// entry whose handler is null ends the search with 0; later entries are not asked.
int eng_diag_dymic_hdlr(unsigned char* frame, int length, char* answer, int capacity) {
    eng_modules_once();
    // 0x7E, header (8), data, 0x7E.
    if (length < 1 + static_cast<int>(DIAG_HEAD_LEN)) return 0;
    const uint8_t type = frame[7];
    const uint8_t subtype = frame[8];
    const uint8_t* data = frame + 9;
    // With length 12 the header takes bytes 1 to 8 and 3 bytes remain; a closing 0x7E leaves 2 of
    // data.
    int data_len = length - 9;
    if (data_len > 0 && frame[length - 1] == DIAG_FLAG) --data_len;
    const std::string_view data_text(reinterpret_cast<const char*>(data),
                                     static_cast<size_t>(data_len > 0 ? data_len : 0));
    for (eng_module_entry& e : s_modules) {
        const std::string_view at = at_cmd_of(e);
        if (type == 0x68 && !at.empty() && contains_nocase(data_text, at)) {
            if (e.eng_linuxcmd_func == nullptr) {
                ENG_LOG("%s: Dymic eng_linuxcmd_func == NULL\n", __func__);
                return 0;
            }
            return eng_dymic_at_answer(e.eng_linuxcmd_func, frame, answer, capacity,
                                       e.also_to_modem, false);
        }
        // An entry that only claims an AT command does not claim frames by type.
        if (!at.empty() && e.eng_diag_func == nullptr) continue;
        if (e.type != type || e.subtype != subtype) continue;
        if (type == 0x5D && (data_len < 4 || eng_get_le32(data) != e.data_cmd)) {
            ENG_LOG("%s data cmd is not matched!", __func__);
            continue;
        }
        // Only 16 bits are read from the frame, so an entry with data_cmd above 0xFFFF cannot
        // match this type.
        if (type == 0x62 && (data_len < 2 || eng_get_le16(data) != e.data_cmd)) {
            ENG_LOG("%s apcmd->cmd is not matched!", __func__);
            continue;
        }
        if (e.eng_diag_func == nullptr) {
            ENG_LOG("%s: Dymic eng_diag_func == NULL\n", __func__);
            return 0;
        }
        const int half = capacity / 2;
        const int rlen = e.eng_diag_func(reinterpret_cast<char*>(frame), length, answer, half);
        // rlen counts the two outer 0x7E bytes: 10 means 8 message bytes from answer + 1. A length
        // beyond the half offered to the handler is refused.
        if (rlen <= 1 || rlen > half) {
            ENG_LOG("%s: rlen is too small:%d\n", __func__, rlen);
            return 0;
        }
        // The inside of the answer is the plain message; it is framed and escaped here.
        eng_diag_send_msg(reinterpret_cast<const uint8_t*>(answer) + 1, rlen - 2);
        return e.also_to_modem ? 2 : 1;
    }
    // Reached only when no entry took the frame. Text containing AT counts as a new command, not
    // as the awaited data, and ends the wait below.
    if (s_pending != nullptr && type == 0x68 && !contains_nocase(data_text, "AT")) {
        ENG_LOG("%s: Dymic next_data_callback", __func__);
        return eng_dymic_at_answer(s_pending, frame, answer, capacity, 0, true);
    }
    s_pending = nullptr;
    return 0;
}

eng_at_func eng_modules_at_handler(const char* at) {
    eng_modules_once();
    const std::string_view want(at);
    for (eng_module_entry& e : s_modules) {
        const std::string_view have = at_cmd_of(e);
        // Equal length plus containment makes this a whole-text match: AT+AB does not find an
        // entry for AT+A.
        if (have.size() == want.size() && contains_nocase(have, want) && e.eng_linuxcmd_func)
            return e.eng_linuxcmd_func;
    }
    return nullptr;
}

// Matches a case-sensitive prefix, while the frame path looks for the claim anywhere in the data.
// The handler gets the whole line without its length. A pending mark in the answer is sent as it
// stands and arms nothing.
int eng_at_dymic_hdlr(char* line, int length, char* answer, int capacity,
                      int (*send)(char* data, int length)) {
    eng_modules_once();
    const std::string_view text(line, static_cast<size_t>(length > 0 ? length : 0));
    for (eng_module_entry& e : s_modules) {
        const std::string_view at = at_cmd_of(e);
        if (at.empty() || text.substr(0, at.size()) != at) continue;
        if (e.eng_linuxcmd_func == nullptr) return 0;
        std::memset(answer, 0, static_cast<size_t>(capacity));
        e.eng_linuxcmd_func(line, answer);
        answer[capacity - 1] = '\0';
        ENG_LOG("%s: Send data to pc\n", __func__);
        send(answer, static_cast<int>(std::strlen(answer)));
        return 1;
    }
    return 0;
}

// liblemon stand-in: the IMS client stack's functions record their calls and answer from
// defaults or from what a test set; the registered callbacks can be fired by a test.
#include <cutils/sockets.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "invoke.hpp"
#include "lemon/ims_control.h"
#include "lemon/mtc.h"

namespace {

constexpr const char* kDir = "/data/misc/ims";
constexpr const char* kJournal = "/data/misc/ims/journal.log";
constexpr const char* kAnswers = "/data/misc/ims/answers/";
constexpr const char* kControlSocket = "lemon_ctl";

// Guards the journal, its file and g_answers alike.
std::mutex g_journal_mu;
std::vector<std::string> g_journal;
std::map<std::string, std::string> g_answers;

std::shared_mutex g_cb_mu;  // firing holds it shared, so a hook never returns mid-callback
// Indexed by kind, so kinds 0 to 7 fit; null marks a kind that is not registered. A kind added to
// hook_kinds must stay within this size, as hook indexes without a check.
std::array<void*, 8> g_callbacks{};

// Call with g_journal_mu held, which keeps the file in the same order as g_journal. The directory
// check runs once per process: if /data/misc is absent at the first line, no later line reaches
// the file either. A failed open drops the line from the file only.
void write_journal_file(const std::string& line) {
    static bool ready = [] {
        struct stat st {};
        if (::stat("/data/misc", &st) != 0) return false;
        ::mkdir(kDir, 0775);
        return true;
    }();
    if (!ready) return;
    if (FILE* f = std::fopen(kJournal, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// The kinds whose entry points a hook of this name stands for.
std::vector<int> hook_kinds(const std::string& name) {
    // One call hook covers two kinds, so destroying it clears the media entry point along with the
    // call one.
    if (name.find("MtcCallCb") != std::string::npos) return {MTC_CB_CALL, MTC_CB_MEDIA};
    if (name.find("MtcConfCb") != std::string::npos) return {MTC_CB_CONF};
    if (name.find("MtcCliCb") != std::string::npos) return {MTC_CB_CLI};
    if (name.find("MtcS2bCb") != std::string::npos) return {MTC_CB_S2B};
    if (name.find("MtcImCb") != std::string::npos) return {MTC_CB_IM};
    if (name.find("MtcSupsCb") != std::string::npos) return {MTC_CB_SUPS};
    if (name.find("MtcGbaCb") != std::string::npos) return {MTC_CB_GBA};
    return {};
}

// Reads a field as a number in base 0, so "0x10" is 16 and "-1" wraps to 4294967295. A missing or
// non-numeric field counts as 0, which lets a request leave out trailing arguments.
unsigned u(const std::vector<std::string>& f, size_t i) {
    return i < f.size() ? static_cast<unsigned>(std::strtoul(f[i].c_str(), nullptr, 0)) : 0u;
}
int n(const std::vector<std::string>& f, size_t i) {
    return i < f.size() ? static_cast<int>(std::strtol(f[i].c_str(), nullptr, 0)) : 0;
}
std::string s(const std::vector<std::string>& f, size_t i) { return i < f.size() ? f[i] : std::string(); }

// Serves the control socket on a thread of the stack's own.
class Control {
public:
    // The function-local static makes the first caller open the socket and start the thread; later
    // calls do nothing, even if opening failed.
    static void ensure() {
        static Control control;  // its thread serves for the life of the process
        (void)control;
    }

private:
    Control() {
        fd_ = socket_local_server(kControlSocket, ANDROID_SOCKET_NAMESPACE_RESERVED, SOCK_STREAM);
        // fd_ is set before the thread starts and not changed afterwards, so serve reads it
        // without a lock.
        if (fd_ >= 0) std::thread([this] { serve(); }).detach();
    }
    // Serves one client at a time: the next is accepted once the current one disconnects. Requests
    // are lines of tab-separated fields, and each gets a one-line reply.
    void serve() {
        for (;;) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string pending;
            char buf[4096];
            ssize_t got;
            while ((got = ::read(c, buf, sizeof buf)) > 0) {
                // A read may end in the middle of a request, so bytes collect here until a newline
                // arrives. After "fire\t1\nfi" one request is handled and "fi" waits for the rest.
                pending.append(buf, static_cast<size_t>(got));
                size_t pos;
                while ((pos = pending.find('\n')) != std::string::npos) {
                    std::vector<std::string> fields;
                    std::stringstream line(pending.substr(0, pos));
                    pending.erase(0, pos + 1);
                    std::string field;
                    while (std::getline(line, field, '\t')) fields.push_back(field);
                    std::string reply = "error: unknown request";
                    if (!fields.empty() && fields[0] == "fire") {
                        // Dropping the command word leaves the kind at index 0, where fire expects
                        // it. The callback runs on this thread, so the reply goes out after it has
                        // returned.
                        fields.erase(fields.begin());
                        reply = ims::fire(fields);
                    }
                    reply += "\n";
                    // MSG_NOSIGNAL turns a client that has gone away into an error return instead
                    // of a SIGPIPE, which by default would end the process.
                    if (::send(c, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
                }
            }
            ::close(c);
        }
    }
    int fd_ = -1;
};

}  // namespace

namespace ims::detail {

void record(const std::string& line) {
    std::lock_guard lock(g_journal_mu);
    g_journal.push_back(line);
    write_journal_file(line);
}

// Answers set in the process win over files. The file is opened afresh on each call, so a change
// made from outside applies to the next call. Only its first line counts, and an empty file is
// still an answer.
bool answer(const char* name, std::string& out) {
    {
        std::lock_guard lock(g_journal_mu);
        auto it = g_answers.find(name);
        if (it != g_answers.end()) {
            out = it->second;
            return true;
        }
    }
    std::ifstream f(std::string(kAnswers) + name);
    if (!f) return false;
    std::getline(f, out);
    return true;
}

void register_callback(int kind, void* function) {
    if (kind < 0 || kind >= static_cast<int>(g_callbacks.size())) return;
    // Waits for callbacks that are being fired, so an entry point is not swapped during a firing.
    std::unique_lock lock(g_cb_mu);
    g_callbacks[static_cast<size_t>(kind)] = function;
}

void hook(const char* name) {
    const std::string n = name;
    if (n.ends_with("_initCallback")) {
        Control::ensure();
    } else if (n.ends_with("_destroyCallback")) {
        // The stack stops calling the kinds of this hook; a callback running now ends first.
        std::unique_lock lock(g_cb_mu);
        // A name that matches no kind yields an empty list and clears nothing.
        for (int k : hook_kinds(n)) g_callbacks[static_cast<size_t>(k)] = nullptr;
    }
}

}  // namespace ims::detail

namespace ims {

std::vector<std::string> journal() {
    std::lock_guard lock(g_journal_mu);
    return g_journal;
}

// Empties only the list in memory; the journal file and the set answers stay.
void clear_journal() {
    std::lock_guard lock(g_journal_mu);
    g_journal.clear();
}

void set_answer(const std::string& name, const std::string& value) {
    std::lock_guard lock(g_journal_mu);
    g_answers[name] = value;
}

// f[0] is the kind and the callback's arguments follow from f[1]. The shared lock is held until
// the callback returns, so several firings can overlap while registering and destroying wait.
std::string fire(const std::vector<std::string>& f) {
    if (f.empty()) return "error: no kind";
    const int kind = n(f, 0);
    if (kind < 0 || kind >= static_cast<int>(g_callbacks.size())) return "error: no such kind";
    std::shared_lock lock(g_cb_mu);
    void* fn = g_callbacks[static_cast<size_t>(kind)];
    if (fn == nullptr) return "error: kind not registered";
    switch (kind) {
        case MTC_CB_CALL:
        case MTC_CB_SUPS: {
            std::string s1 = s(f, 6), s2 = s(f, 7);
            reinterpret_cast<MtcCallCbFn>(fn)(u(f, 1), u(f, 2), u(f, 3), u(f, 4), u(f, 5), s1, s2, n(f, 8), n(f, 9));
            break;
        }
        case MTC_CB_CONF: {
            std::string s1 = s(f, 6);
            reinterpret_cast<MtcConfCbFn>(fn)(u(f, 1), u(f, 2), u(f, 3), u(f, 4), u(f, 5), s1, n(f, 7), n(f, 8));
            break;
        }
        case MTC_CB_CLI: {
            std::string t1 = s(f, 6), t2 = s(f, 7);
            // The two flags are numeric: "1" is true, while the word "true" parses as 0 and so is
            // false.
            reinterpret_cast<MtcCliCbFn>(fn)(u(f, 1), u(f, 2), u(f, 3), n(f, 4) != 0, n(f, 5) != 0, t1, t2, n(f, 8));
            break;
        }
        case MTC_CB_S2B: {
            std::string t1 = s(f, 5), t2 = s(f, 6), t3 = s(f, 7);
            reinterpret_cast<MtcS2bCbFn>(fn)(u(f, 1), u(f, 2), u(f, 3), u(f, 4), t1, t2, t3);
            break;
        }
        case MTC_CB_IM: reinterpret_cast<MtcImCbFn>(fn)(u(f, 1), u(f, 2), u(f, 3), u(f, 4)); break;
        case MTC_CB_MEDIA: {
            std::string json = s(f, 2);
            reinterpret_cast<MtcMediaCbFn>(fn)(u(f, 1), json);
            break;
        }
        case MTC_CB_GBA: {
            std::string s1 = s(f, 5), s2 = s(f, 6);
            reinterpret_cast<MtcGbaCbFn>(fn)(u(f, 1), u(f, 2), u(f, 3), u(f, 4), s1, s2);
            break;
        }
        // Reached only for a kind that has a registered entry point but no case above, since
        // unregistered kinds have already returned.
        default: return "error: no such kind";
    }
    return "ok";
}

}  // namespace ims

#define IMS_DEFINE_lemon(RET, NAME, PARAMS, ARGS, DFLT, ACT) IMS_DEFINE(RET, NAME, PARAMS, ARGS, DFLT, ACT)
#define IMS_DEFINE_zmf(...)
#define IMS_DEFINE_airshim(...)
// Pastes the row's LIB onto the macro name, so lemon rows become functions here while zmf and
// airshim rows expand to nothing. A new LIB value needs its own IMS_DEFINE_ macro above.
#define MTC_FN(LIB, RET, NAME, PARAMS, ARGS, DFLT, ACT) IMS_DEFINE_##LIB(RET, NAME, PARAMS, ARGS, DFLT, ACT)
#include "lemon/mtc_functions.def"

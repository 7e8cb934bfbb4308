// The IMS stack stand-in's core: journal, answers, callback kinds, the stack's own thread
// and the control surface (in-process and the socket in the phone root).
#include "core.hpp"

#include <fcntl.h>
#include <lemon/ims_control.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

// load() calls both engines and sets nothing up unless each returns 1.
extern "C" int ims_avatar_engine();
extern "C" int ims_mme_jrtc_engine();

namespace ims::standin {

std::string answer(const std::vector<Token>& t);
std::string fire(const std::vector<Token>& t, bool here);
std::string run_command(std::string_view command);

constexpr const char* kDir = "/data/misc/ims";
constexpr const char* kSocket = "/dev/socket/lemon_ctl";

// One callback kind, guarded by kind_mu. deliver() needs both an entry point, set by
// set_entry_point, and the active flag, set by activate_kinds; either may come first.
struct Kind {
    VowifiMtcCb fn = nullptr;
    bool active = false;
    // Number of deliver() calls now inside the entry point; activate_kinds waits on it when it
    // stops a kind.
    int running = 0;
};

// Never destroyed: threads of the stand-in may still run while the process exits.
struct State {
    // Guards the journal and last_args.
    std::mutex journal_mu;
    // Stays -1 when there is no /data/misc directory; the journal is then kept in memory only.
    int journal_fd = -1;
    std::vector<std::string> journal;
    std::map<std::string, std::vector<std::string>, std::less<>> last_args;

    std::mutex answer_mu;
    // A queue stored here is never empty: answer() erases the entry instead, and take_answer
    // relies on that when it reads the front.
    std::map<std::string, std::deque<Value>, std::less<>> answers;
    bool answer_files = false;  // /data/misc/ims/answers/NAME are read (in a phone root)

    std::mutex text_mu;
    // Grows only. Set nodes don't move, so the pointers that intern() gives out stay valid.
    std::set<std::string, std::less<>> texts;

    std::mutex kind_mu;
    std::condition_variable kind_cv;
    std::array<Kind, 8> kinds;

    std::mutex during_mu;
    // Callbacks waiting for a call of the named function, each stored as a complete "fire-here"
    // command.
    std::map<std::string, std::deque<std::vector<Token>>, std::less<>> during;

    std::mutex stack_mu;
    std::condition_variable stack_cv;
    // Jobs for the single stack thread, run in the order they were queued.
    std::deque<std::function<void()>> stack_jobs;
    bool stack_started = false;
};

State& state() {
    static State* s = new State;
    return *s;
}

// Bit k set while this thread runs a callback of kind k.
thread_local unsigned tl_in_callback = 0;

// Indexed by kind. The length is the kind's argument count, and 's' means the argument is in
// FireArg's s, any other letter in its n. The calls in invoke() must match these strings position
// by position.
constexpr const char* kKindLetters[8] = {"uuuuussii", "uuuuusii", "uuubbssi",  "uuuusss",
                                         "uuuu",      "us",       "uuuuussii", "uuuuss"};

void set_thread_name(const char* name) { pthread_setname_np(pthread_self(), name); }

bool write_all(int fd, const char* p, size_t n) {
    // write() may take only part of the data, so the loop goes on from where it stopped; an
    // interrupted write is tried again.
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// ---- callbacks ----------------------------------------------------------------------

std::string render_fire_args(const char* letters, const std::vector<FireArg>& a) {
    // `a` needs one entry per letter, which read_fire_args provides by filling in the arguments
    // that were left out.
    std::string out;
    for (size_t i = 0; letters[i] != '\0'; ++i) {
        if (i > 0) out += ", ";
        switch (letters[i]) {
            case 'u':
                // The narrowing matches the one in invoke(), so the journal shows what the
                // receiver gets: -1 for a 'u' is written as 4294967295.
                out += render(static_cast<unsigned>(a[i].n));
                break;
            case 'i':
                out += render(static_cast<int>(a[i].n));
                break;
            case 'b':
                out += render(a[i].n != 0);
                break;
            default:
                out += render(a[i].s.c_str());
                break;
        }
    }
    return out;
}

// Casts the stored pointer back to its kind's real type, which must be the type it was registered
// with. Text arguments go out as non-const references into `a`, so the receiver may change them;
// deliver() therefore works on its own copy.
void invoke(int kind, VowifiMtcCb fn, std::vector<FireArg>& a) {
    auto u = [&](size_t i) { return static_cast<unsigned>(a[i].n); };
    auto n = [&](size_t i) { return static_cast<int>(a[i].n); };
    auto b = [&](size_t i) { return a[i].n != 0; };
    switch (kind) {
        case 0:
        case 6:
            reinterpret_cast<VowifiMtcCallCbFn>(fn)(u(0), u(1), u(2), u(3), u(4), a[5].s, a[6].s,
                                                    n(7), n(8));
            break;
        case 1:
            reinterpret_cast<VowifiMtcConfCbFn>(fn)(u(0), u(1), u(2), u(3), u(4), a[5].s, n(6),
                                                    n(7));
            break;
        case 2:
            reinterpret_cast<VowifiMtcRegCbFn>(fn)(u(0), u(1), u(2), b(3), b(4), a[5].s, a[6].s,
                                                   n(7));
            break;
        case 3:
            reinterpret_cast<VowifiMtcS2bCbFn>(fn)(u(0), u(1), u(2), u(3), a[4].s, a[5].s, a[6].s);
            break;
        case 4:
            reinterpret_cast<VowifiMtcSmsCbFn>(fn)(u(0), u(1), u(2), u(3));
            break;
        case 5:
            reinterpret_cast<VowifiMtcMediaCbFn>(fn)(u(0), a[1].s);
            break;
        case 7:
            reinterpret_cast<VowifiMtcGbaCbFn>(fn)(u(0), u(1), u(2), u(3), a[4].s, a[5].s);
            break;
    }
}

// Runs one callback on the calling thread and returns when the entry point has returned. `kind`
// must be 0 to 7 and `args` must fit its letters, as after read_fire_args.
std::string deliver(int kind, std::vector<FireArg> args, bool journal) {
    State& s = state();
    VowifiMtcCb fn = nullptr;
    {
        std::lock_guard lock(s.kind_mu);
        Kind& k = s.kinds[static_cast<size_t>(kind)];
        if (k.fn == nullptr || !k.active) return "error: kind not registered";
        fn = k.fn;
        // Counted under the same lock as the active check: a concurrent stop either sees this
        // callback running or makes the check above refuse it. The lock is released before the
        // call, so the receiver can register or stop kinds itself.
        ++k.running;
    }
    // Recorded before the call, so the line comes ahead of those for stack calls the receiver
    // makes.
    if (journal)
        record("callback " + std::to_string(kind) + "(" +
               render_fire_args(kKindLetters[kind], args) + ")");
    // The old mask is put back afterwards because callbacks can nest: kind 3 fired from inside
    // kind 1 runs with mask 2 | 8 = 10 and then returns to 2.
    const unsigned saved = tl_in_callback;
    tl_in_callback |= 1u << kind;
    invoke(kind, fn, args);
    tl_in_callback = saved;
    {
        std::lock_guard lock(s.kind_mu);
        --s.kinds[static_cast<size_t>(kind)].running;
    }
    // Wakes an activate_kinds that is waiting for this callback to end.
    s.kind_cv.notify_all();
    return "ok";
}

void stack_thread() {
    set_thread_name("ims-stack");
    State& s = state();
    // Runs one job at a time and never returns, so callbacks sent through on_stack don't overlap
    // each other.
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(s.stack_mu);
            s.stack_cv.wait(lock, [&] { return !s.stack_jobs.empty(); });
            job = std::move(s.stack_jobs.front());
            s.stack_jobs.pop_front();
        }
        // Run without stack_mu, so that other threads can queue jobs meanwhile.
        job();
    }
}

// Runs `job` on the stack thread and blocks until its result is there. The caller must be on
// another thread: the stack thread can't run a queued job while it waits for one.
std::string on_stack(std::function<std::string()> job) {
    State& s = state();
    std::promise<std::string> done;
    auto result = done.get_future();
    {
        std::lock_guard lock(s.stack_mu);
        // The thread starts with the first job; checking under stack_mu keeps it to one.
        if (!s.stack_started) {
            std::thread(stack_thread).detach();
            s.stack_started = true;
        }
        // The job refers to this function's locals, so the function must not return before it has
        // the result.
        s.stack_jobs.emplace_back([&] { done.set_value(job()); });
    }
    s.stack_cv.notify_one();
    return result.get();
}

// Reads the kind from t[first] and its arguments from the tokens after it. Arguments left out at
// the end are 0, false or empty: "4 7" means kind 4 with id 7 and three zeros. Returns an empty
// string on success.
std::string read_fire_args(const std::vector<Token>& t, size_t first, int& kind,
                           std::vector<FireArg>& args) {
    if (t.size() <= first) return "error: no kind";
    auto k = parse_number(t[first].text);
    if (!k || *k < 0 || *k > 7) return "error: no such kind";
    kind = static_cast<int>(*k);
    const char* letters = kKindLetters[kind];
    const size_t count = std::strlen(letters);
    // The subtraction can't wrap, since the first check made sure that t has more than `first`
    // tokens.
    if (t.size() - first - 1 > count) return "error: too many arguments for kind " + t[first].text;
    args.assign(count, FireArg{});
    for (size_t i = 0; i + first + 1 < t.size(); ++i) {
        const std::string& text = t[i + first + 1].text;
        if (letters[i] == 's') {
            args[i].s = text;
        } else if (letters[i] == 'b' && (text == "true" || text == "false")) {
            args[i].n = text == "true";
        } else if (auto n = parse_number(text)) {
            // Also reached by a 'b' given as a number; there any value but 0 counts as true.
            args[i].n = *n;
        } else {
            return "error: argument " + std::to_string(i + 1) + " is not a number: " + text;
        }
    }
    return {};
}

std::string fire(const std::vector<Token>& t, bool here) {
    int k = 0;
    std::vector<FireArg> args;
    // t[0] is the command word, so the kind is at index 1. Callers that build the tokens
    // themselves must put a word there too.
    if (std::string error = read_fire_args(t, 1, k, args); !error.empty()) return error;
    if (here) return deliver(k, std::move(args));
    // `mutable` lets the lambda move its captured arguments on instead of copying them.
    return on_stack([k, args = std::move(args)]() mutable { return deliver(k, std::move(args)); });
}

// Replaces whatever was queued for the function. With no values it removes the entry, and
// take_answer goes back to the answer file, if that is in use.
std::string answer(const std::vector<Token>& t) {
    if (t.size() < 2) return "error: answer needs a function name";
    std::deque<Value> values;
    for (size_t i = 2; i < t.size(); ++i) values.push_back(parse_value(t[i]));
    State& s = state();
    std::lock_guard lock(s.answer_mu);
    if (values.empty())
        s.answers.erase(t[1].text);
    else
        s.answers[t[1].text] = std::move(values);
    return "ok";
}

std::string kinds() {
    State& s = state();
    std::lock_guard lock(s.kind_mu);
    std::string out = "ok";
    // Lists the kinds that deliver() would accept now, for example "ok 0 5".
    for (size_t k = 0; k < s.kinds.size(); ++k)
        if (s.kinds[k].fn != nullptr && s.kinds[k].active) out += " " + std::to_string(k);
    return out;
}

// ---- the control socket ---------------------------------------------------------------

void serve_connection(int fd) {
    set_thread_name("ims-control");
    // Holds bytes that don't form a whole line yet, since a read may end in the middle of a
    // command or bring several.
    std::string buffer;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        size_t pos;
        while ((pos = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, pos);
            buffer.erase(0, pos + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Commands of one connection run one after another on its thread, and each reply is
            // sent before the next command starts.
            std::string reply = run_command(line) + "\n";
            if (!write_all(fd, reply.data(), reply.size())) {
                ::close(fd);
                return;
            }
        }
        // Whole lines have been removed by now, so the limit of 1,048,576 bytes applies to the
        // unfinished one alone.
        if (buffer.size() > (1u << 20)) break;  // no line is that long
    }
    ::close(fd);
}

void serve(int listener) {
    set_thread_name("ims-control");
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These two concern a single attempt, such as a client that left before it was
            // accepted; any other error ends the listener.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // With a thread for each connection, a command that blocks, such as a "fire" whose
        // receiver is slow, doesn't hold up other clients.
        std::thread(serve_connection, fd).detach();
    }
}

void start_control_socket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit along with its final NUL. As with the failures below, the process simply
    // goes on without a control socket.
    if (path.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ::unlink(path.c_str());
    // bind() fails if the path already exists, hence the unlink of a socket file left by an
    // earlier process.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return;
    }
    std::thread(serve, fd).detach();
}

// At load, inside a phone root: open the journal, run the setup commands, listen.
__attribute__((constructor)) static void load() {
    // Runs as a constructor, when the library is loaded and before the program can call into it.
    if (ims_avatar_engine() != 1 || ims_mme_jrtc_engine() != 1) return;
    struct stat st {};
    if (::stat("/data/misc", &st) == 0 && S_ISDIR(st.st_mode)) {
        ::mkdir(kDir, 0775);
        const std::string dir = kDir;
        state().journal_fd =
            ::open((dir + "/journal.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        state().answer_files = true;
        std::ifstream setup(dir + "/setup");
        // Setup comes after the journal is opened, so what it records reaches the file, and before
        // the socket exists, so clients find it done. The replies are dropped.
        for (std::string line; std::getline(setup, line);) run_command(line);
    }
    // Depends on this directory alone; a process without /data/misc can still be controlled.
    if (::stat("/dev/socket", &st) == 0 && S_ISDIR(st.st_mode)) start_control_socket(kSocket);
}

// ---- values and texts -----------------------------------------------------------------

std::optional<std::vector<Token>> tokenize(std::string_view line) {
    // Splits a command in one of two ways. A line with a tab is cut at each tab and taken
    // literally, with quotes and backslashes kept and empty fields counted. Any other line is
    // split at blanks, with quoting and escapes. An unfinished quote or a bad \x gives nullopt.
    std::vector<Token> out;
    if (line.find('\t') != std::string_view::npos) {
        size_t start = 0;
        for (;;) {
            const size_t tab = line.find('\t', start);
            // For the last field `tab` is npos, and substr cuts the oversized length to what is
            // left.
            out.push_back(Token{std::string(line.substr(start, tab - start)), false});
            if (tab == std::string_view::npos) return out;
            start = tab + 1;
        }
    }
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        Token t;
        // Quotes may open in the middle of a word: a"b c"d is the single token ab cd.
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            if (line[i] != '"') {
                t.text += line[i++];
                continue;
            }
            // Set even for "", so an empty text can be passed as an argument, and remembered so
            // that parse_value can tell "null" in quotes from the bare word.
            t.quoted = true;
            ++i;
            for (;;) {
                if (i >= line.size()) return std::nullopt;  // no closing quote
                char c = line[i++];
                if (c == '"') break;
                if (c != '\\') {
                    t.text += c;
                    continue;
                }
                if (i >= line.size()) return std::nullopt;
                char e = line[i++];
                switch (e) {
                    case 'n':
                        t.text += '\n';
                        break;
                    case 't':
                        t.text += '\t';
                        break;
                    case 'r':
                        t.text += '\r';
                        break;
                    case '0':
                        t.text += '\0';
                        break;
                    case 'x': {
                        unsigned v = 0;
                        auto [p, ec] = std::from_chars(
                            line.data() + i, line.data() + std::min(i + 2, line.size()), v, 16);
                        // Exactly two hex digits are needed: \x41 gives A, while \x4 followed by
                        // the closing quote is refused.
                        if (ec != std::errc() || p != line.data() + i + 2) return std::nullopt;
                        t.text += static_cast<char>(v);
                        i += 2;
                        break;
                    }
                    default:
                        // Any other character stands for itself, which covers \" and \\.
                        t.text += e;
                        break;
                }
            }
        }
        out.push_back(std::move(t));
    }
    return out;
}

Value parse_value(const Token& token) {
    // Only the bare word is the null value. Fields of a tab-separated line are never marked as
    // quoted, so there null always has this meaning.
    if (!token.quoted && token.text == "null") return Value{true, {}};
    return Value{false, token.text};
}

// Takes an optional sign, then decimal digits or 0x and hex digits, and the whole text must be
// used up: "-0x10" is -16, while "12a", " 5" and "" give nullopt.
std::optional<long long> parse_number(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // At least one character must follow the prefix; a lone "0x" stays decimal and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    unsigned long long v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return negative ? -static_cast<long long>(v) : static_cast<long long>(v);
}

// Returns a C string that callers may keep, since entries are never removed. Equal texts share one
// pointer.
const char* intern(std::string_view text) {
    State& s = state();
    std::lock_guard lock(s.text_mu);
    auto it = s.texts.find(text);
    if (it == s.texts.end()) it = s.texts.emplace(text).first;
    return it->c_str();
}

// Writes a text in quotes with its special characters escaped, in a form that tokenize can read
// back. A null pointer becomes the bare word null, distinct from the quoted text.
std::string render(const char* text) {
    if (text == nullptr) return "null";
    std::string out = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, don't count as control
        // characters and pass through unchanged.
        const auto c = static_cast<unsigned char>(*p);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    // Room for a backslash, x, two digits and the NUL, as in \x1f.
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}
std::string render(int v) { return std::to_string(v); }
std::string render(unsigned v) { return std::to_string(v); }
std::string render(unsigned short v) { return std::to_string(v); }
std::string render(long long v) { return std::to_string(v); }
std::string render(double v) {
    char buf[32];
    // to_chars gives the shortest text that reads back as the same value, whatever the locale: 0.1
    // is "0.1".
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, p) : std::string("nan");
}
std::string render(bool v) { return v ? "true" : "false"; }
// Pointers are shown as words, because addresses would make the journal differ from run to run.
std::string render(VowifiMtcCb fn) { return fn != nullptr ? "fn" : "null"; }
std::string render(void* p) { return p != nullptr ? "ptr" : "null"; }

// ---- journal and answers --------------------------------------------------------------

void record(const std::string& line) {
    State& s = state();
    // Held over both the append and the write, so that memory and file have this process's lines
    // in the same order.
    std::lock_guard lock(s.journal_mu);
    s.journal.push_back(line);
    if (s.journal_fd >= 0) {
        std::string out = line + "\n";
        write_all(s.journal_fd, out.data(), out.size());
    }
}

// Looks first in the queue set by "answer", then in the function's answer file. nullopt means that
// neither has one and the caller must use its own default.
std::optional<Value> take_answer(const char* name) {
    State& s = state();
    std::lock_guard lock(s.answer_mu);
    auto it = s.answers.find(std::string_view(name));
    if (it != s.answers.end()) {
        Value v = it->second.front();
        // The last value stays and repeats: after "answer NAME 3 5" the first call gets 3 and all
        // later ones 5.
        if (it->second.size() > 1) it->second.pop_front();
        return v;
    }
    if (!s.answer_files) return std::nullopt;
    // Opened anew for each call, so an edited file takes effect at once. Only the first token of
    // its first line counts.
    std::ifstream f(std::string(kDir) + "/answers/" + name);
    std::string line;
    if (!f || !std::getline(f, line)) return std::nullopt;
    auto tokens = tokenize(line);
    if (!tokens || tokens->empty()) return std::nullopt;
    return parse_value(tokens->front());
}

std::optional<std::vector<std::string>> last_args(const char* name) {
    State& s = state();
    std::lock_guard lock(s.journal_mu);
    auto it = s.last_args.find(std::string_view(name));
    if (it == s.last_args.end()) return std::nullopt;
    return it->second;
}

void remember_args(const char* name, std::vector<std::string> args) {
    State& s = state();
    std::lock_guard lock(s.journal_mu);
    // Keeps just the latest call's arguments for each function.
    s.last_args[name] = std::move(args);
}

std::string Entry::joined() const {
    std::string out;
    for (size_t i = 0; i < args_.size(); ++i) {
        if (i > 0) out += ", ";
        out += args_[i];
    }
    return out;
}

// ---- callback kinds -------------------------------------------------------------------

void set_entry_point(int kind, VowifiMtcCb fn) {
    // `kind` must be 0 to 7; VowifiMtcCbRegister checks it. Registering doesn't activate the kind,
    // and a callback already running goes on with the old function.
    State& s = state();
    std::lock_guard lock(s.kind_mu);
    s.kinds[static_cast<size_t>(kind)].fn = fn;
}

// Turns one or two kinds on or off; a negative number means no kind. Turning off returns only when
// no other thread is still inside a callback of that kind.
void activate_kinds(int kind, int kind2, bool on) {
    State& s = state();
    std::unique_lock lock(s.kind_mu);
    for (int k : {kind, kind2}) {
        if (k < 0) continue;
        Kind& entry = s.kinds[static_cast<size_t>(k)];
        entry.active = on;
        if (on) continue;
        // Stopping: wait for the callbacks of this kind that still run, except the one
        // this thread may be inside of.
        const int own = (tl_in_callback & (1u << k)) != 0 ? 1 : 0;
        // The wait releases kind_mu, which deliver() needs to lower the count. Called from inside
        // a kind 2 callback, own is 1, so a count of 1 passes at once and a count of 2 waits for
        // the other thread.
        s.kind_cv.wait(lock, [&] { return entry.running <= own; });
    }
}

// ---- callbacks fired from inside a call -------------------------------------------------

void after_call(const char* name) {
    // Fires at most one callback queued for the function by "during", on the calling thread, so
    // the receiver runs before this returns.
    State& s = state();
    std::vector<Token> tokens;
    {
        std::lock_guard lock(s.during_mu);
        auto it = s.during.find(std::string_view(name));
        if (it == s.during.end()) return;
        tokens = std::move(it->second.front());
        it->second.pop_front();
        // Dropping the emptied queue keeps the front() above valid for the next call.
        if (it->second.empty()) s.during.erase(it);
    }
    // Fired after during_mu is released, because the receiver may call stack functions that lead
    // back here. The reply is ignored.
    fire(tokens, true);
}

std::string during(const std::vector<Token>& t) {
    if (t.size() < 3) return "error: during NAME KIND ARG...";
    // The added first word puts the kind at index 1, where fire() expects it: "during NAME 4 7" is
    // stored as "fire-here 4 7". Kind and arguments are checked only when it fires.
    std::vector<Token> fire_tokens{{"fire-here", false}};
    fire_tokens.insert(fire_tokens.end(), t.begin() + 2, t.end());
    State& s = state();
    std::lock_guard lock(s.during_mu);
    s.during[t[1].text].push_back(std::move(fire_tokens));
    return "ok";
}

// ---- the control surface --------------------------------------------------------------

std::string run_command(std::string_view command) {
    auto tokens = tokenize(command);
    if (!tokens) return "error: unterminated quote";
    if (tokens->empty()) return "ok";
    const std::string& verb = tokens->front().text;
    if (verb == "answer") return answer(*tokens);
    if (verb == "fire") return fire(*tokens, false);
    if (verb == "fire-here") return fire(*tokens, true);
    if (verb == "during") return during(*tokens);
    if (verb == "kinds") return kinds();
    // Commands not handled above go to the other modules in turn; nullopt means "not mine", and
    // the first reply wins.
    if (auto reply = event_command(*tokens)) return *reply;
    if (auto reply = model_command(*tokens)) return *reply;
    return "error: unknown command: " + verb;
}

}  // namespace ims::standin

namespace ims {

std::string control(std::string_view command) { return standin::run_command(command); }

std::vector<std::string> journal() {
    auto& s = standin::state();
    std::lock_guard lock(s.journal_mu);
    // Returns a copy, as other threads may go on recording once the lock is released.
    return s.journal;
}

void clear_journal() {
    auto& s = standin::state();
    std::lock_guard lock(s.journal_mu);
    // Clears the lines in memory only; the journal file and the remembered arguments stay.
    s.journal.clear();
}

void set_answer(const std::string& name, const std::string& value) {
    // The value is passed unquoted, so "null" sets the null value. It is the only one queued and
    // therefore answers each later call.
    standin::answer({{"answer", false}, {name, false}, {value, false}});
}

std::string fire(const std::vector<std::string>& fields) {
    std::vector<standin::Token> tokens{{"fire-here", false}};
    // The fields skip tokenize, so blanks, quotes and backslashes in them reach the receiver
    // unchanged.
    for (auto& f : fields) tokens.push_back({f, false});
    return standin::fire(tokens, true);
}

}  // namespace ims

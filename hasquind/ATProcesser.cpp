/*
 * Turns the parameters of one request URL into one answer string. The constructor keeps the URL
 * and its cmd value; process() then refuses parameters holding a NUL, picks a handler by cmd, and
 * sends a cmd it does not know to the modem as an AT command. Shell commands must pass
 * isPermittedtoExec before execShell and runCommand start a child and collect its output. Property
 * access goes through a name check, and the modem is reached through a library loaded on first
 * use. The object carries the last log statuses and the open socket between steps.
 */
#include "ATProcesser.h"

#include <cutils/properties.h>
#include <cutils/sockets.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <paths.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "Log.h"
#include "ShellWhitelist.h"
#include "StdOut.h"
#include "UrlParam.h"
#include "quessa.h"

namespace {

// The AT library, loaded by the first command that needs it: most connections send none,
// and every region mapped in the server is copied at each fork and torn down at each exit.
// Null (and its error logged) when it cannot be loaded.
decltype(&sendCmd) atLibrary() {
    // The static runs its initializer once per process, so a failed load is remembered too: later
    // calls get the same null and do not try again. The one log line covers both failures, since a
    // null library also leaves the symbol null.
    static const auto send = []() -> decltype(&sendCmd) {
        void* const library = ::dlopen("libquessa.so", RTLD_NOW | RTLD_LOCAL);
        void* const symbol = library == nullptr ? nullptr : ::dlsym(library, "sendCmd");
        if (symbol == nullptr) QLOGI("AT library: %s", ::dlerror());
        return reinterpret_cast<decltype(&sendCmd)>(symbol);
    }();
    return send;
}

// The modem's answer as the handlers keep it: at most 1023 characters; empty, as from a
// modem that cannot be reached, without the AT library.
std::string atAnswer(int sim, const std::string& command) {
    const auto send = atLibrary();
    std::string answer = send == nullptr ? "" : send(sim, command.c_str());
    if (answer.size() > 1023) answer.resize(1023);
    return answer;
}

}  // namespace

// The text goes in unescaped, so it must hold no quote or backslash that would end the JSON string
// early.
std::string jsonMessage(const std::string& text) { return "{\"msg\":\"" + text + "\"}"; }

namespace {

const char* const kNotPermitted = "this command is not permitted";

// readfile answers at most this much of a file.
constexpr size_t kMaxFileAnswer = 1024 * 1024;
// A socket peer gets this long to accept, take the command and answer.
constexpr int kSocketSeconds = 5;

// An ASCII letter or digit, or one of `others`. Tested here rather than with the C
// library's character table, which every request's property name would page in anew.
bool isWordChar(char c, std::string_view others) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    for (const char o : others)
        if (c == o) return true;
    return false;
}

// A plain value word: letters, digits and . _ : - /, and no "..".
bool isPlainWord(std::string_view w) {
    // The ".." test is separate because a single dot is an allowed character: "a.b" passes, while
    // "../x" and "a..b" do not. An empty word is refused as well.
    if (w.empty() || w.find("..") != std::string_view::npos) return false;
    for (const char c : w)
        if (!isWordChar(c, "._:-/")) return false;
    return true;
}

// Blank-separated plain words (none at all is fine).
bool arePlainWords(std::string_view text) {
    // Only the blank separates words, so a tab, a newline or a shell sign such as ; | $ stays
    // inside its word and fails isPlainWord.
    size_t start = 0;
    while (start < text.size()) {
        // min turns "no further blank" into the end of the text. For " -l /data" the first round
        // has start and end at 0 and checks nothing, the next checks "-l" (1 to 3), the last
        // "/data" (4 to 9), and start becomes 10, which ends the loop.
        const size_t end = std::min(text.find(' ', start), text.size());
        if (end > start && !isPlainWord(text.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

// An entry that only names a file or a property runs only as the whole command.
bool isBareName(std::string_view entry) {
    // "/x/run" and "a.b" are bare names; "abc" and "cat /x" are not. front() needs an entry that
    // is not empty.
    return entry.find(' ') == std::string_view::npos &&
           (entry.front() == '/' || entry.find('.') != std::string_view::npos);
}

// Android's property names: letters, digits and . _ - @ :, no empty part, below 32 bytes.
bool isPropertyName(const std::string& key) {
    // The bound counts the closing NUL: with PROPERTY_KEY_MAX at 32, the longest name has 31
    // characters.
    if (key.empty() || key.size() >= PROPERTY_KEY_MAX || key.front() == '.' || key.back() == '.' ||
        key.find("..") != std::string::npos)
        return false;
    for (const char c : key)
        if (!isWordChar(c, "._-@:")) return false;
    return true;
}

// Does nothing on purpose. Having a handler at all makes SIGALRM interrupt a blocking connect,
// where the default action would end the process.
void onAlarm(int) {}

}  // namespace

// Both members are set from the argument url, so the order in which the class declares them does
// not matter.
ATProcesser::ATProcesser(const std::string& url) : m_cmd(getUrlParam(url, "cmd")), url_(url) {
    // The property value and the file name are joined with no separator, so the value has to bring
    // its own closing slash.
    phasecheckPath = getProperty("ro.product.partitionpath") + "miscdata";
    QLOGI("ATProcesser : phasecheck Path:%s\n", phasecheckPath.c_str());
}

// handleSocket sets sockfd_ back to -1 when it closes the socket, so a descriptor is not closed a
// second time here.
ATProcesser::~ATProcesser() {
    if (sockfd_ >= 0) ::close(sockfd_);
}

// The order of the tests matters: the LOG test looks anywhere in cmd and comes before most exact
// names, and whatever matches nothing falls through to the modem.
std::string ATProcesser::process() {
    QLOGI("ATProcesser m_cmd = %s", m_cmd.c_str());
    // A NUL inside a parameter would cut what the handlers pass on: nothing runs.
    for (const char* name : {"cmd", "key", "value", "file", "shellcommand", "station", "type",
                             "socketname", "socketcmd", "sim"}) {
        // The checks below see the whole std::string, while C calls given c_str() stop at the
        // first NUL; refusing NULs keeps both looking at the same text.
        if (getUrlParam(url_, name).find('\0') != std::string::npos) {
            QLOGI("parameter %s holds a NUL", name);
            return jsonMessage(kNotPermitted);
        }
    }
    const auto param = [this](const char* name) { return getUrlParam(url_, name); };
    if (m_cmd == "writexml") {
        const std::string key = param("key"), value = param("value");
        QLOGI("response writeXML key:%s, value:%s", key.c_str(), value.c_str());
        return writeXML(key, value);
    }
    if (m_cmd == "readxml") {
        const std::string key = param("key");
        QLOGI("response readXML key: %s", key.c_str());
        return readXML(key);
    }
    // The match is case-sensitive, so "getlogstatus" passes by and is answered further down. An AT
    // command with LOG in it refreshes the three statuses first and is then sent like any other.
    if (m_cmd.find("LOG") != std::string::npos) {
        QLOGI("response get log status");
        tcpdumpStatus_ = getProperty("quib.svc.tcpdump");
        hcidumpStatus_ = getProperty("quib.svc.hcidump");
        pcmlogStatus_ = getProperty("persist.sys.zelk.pcmlog");
        QLOGI("response tcpdumpLog = %s, hcidump = %s, pcmdump = %s", tcpdumpStatus_.c_str(),
              hcidumpStatus_.c_str(), pcmlogStatus_.c_str());
        return sendATCommand();
    }
    if (m_cmd == "readfile") return readFile(param("file"));
    if (m_cmd == "showbinfile") {
        const std::string dir = getProperty("ro.product.partitionpath");
        QLOGI("binfilepath buf= %s", dir.c_str());
        const std::string path = dir + "miscdata";
        QLOGI("binfilepath = %s", path.c_str());
        return showBinFile(path);
    }
    if (m_cmd == "property_get") return getProperty(param("key"));
    if (m_cmd == "property_set") return setProperty(param("key"), param("value"));
    if (m_cmd == "shell" || m_cmd == "shellr" || m_cmd == "shellw") {
        // "shell" and "shellr" act alike: both read the command's output. "shellw" uses write
        // mode, and for it the tester names are not accepted beyond the whitelist.
        const bool write = m_cmd == "shellw";
        const std::string command = param("shellcommand");
        if (!isPermittedtoExec(command, !write)) {
            QLOGI("command %s is not permitted ", command.c_str());
            return jsonMessage(kNotPermitted);
        }
        return execShell(command, write ? "w" : "r");
    }
    if (m_cmd == "writephasecheck")
        return writephasecheck(param("type"), param("station"), param("value"));
    // Has to come before the fallback, which would send an empty command to the modem.
    if (m_cmd.empty()) return jsonMessage("please input cmd param");
    if (m_cmd == "getlogstatus") return tcpdumpStatus_ + hcidumpStatus_ + pcmlogStatus_;
    if (m_cmd == "socket") return handleSocket(param("socketname"), param("socketcmd"));
    QLOGI("process can not known");
    return sendATCommand();
}

// A command passes by a whitelist entry or, when testers is set, by having one of four tester
// names as its first word and only plain words after it.
bool ATProcesser::isPermittedtoExec(const std::string& command, bool testers) {
    // The command starts with an entry; what follows it is plain words only.
    for (const std::string_view entry : kShellWhitelist) {
        // A matching prefix is not yet a match: when the rest is refused, the loop goes on, as
        // another entry may still fit.
        if (!command.starts_with(entry)) continue;
        const std::string_view rest = std::string_view(command).substr(entry.size());
        // For an entry "abc", "abc" and "abc /x" pass; "abcd" fails because the rest does not
        // start with a blank, and "abc /x;y" because of the semicolon. Entries with shell syntax
        // of their own are compared as text and are not checked for plain words.
        if (rest.empty() || (rest.front() == ' ' && !isBareName(entry) && arePlainWords(rest))) {
            QLOGI("isPermittedtoExec------find in whitelist\n");
            return true;
        }
    }
    QLOGI("isPermittedtoExec------not find in whitelist\n");
    if (!testers) return false;
    // Without a blank, find gives npos and substr takes the whole command as the first word.
    const std::string_view first = std::string_view(command).substr(0, command.find(' '));
    return (first == "memtester" || first == "flashtest" || first == "stopmemtester" ||
            first == "stopflashtest") &&
           arePlainWords(command);
}

// Expects a command that isPermittedtoExec has accepted; nothing is checked again here. The two
// stop commands are not run as given but answered by stopTester.
std::string ATProcesser::execShell(const std::string& command, const char* mode) {
    QLOGI("shell cmd = %s", command.c_str());
    std::string cmd = command;
    if (cmd.find("dorv") != std::string::npos) {
        // The step of 7 is the length of the inserted word, so the search resumes behind it. "dorv
        // dorv" becomes "delmory dorv" after the first round, and the search from 7 finds the
        // second at 8.
        for (size_t at = 0; (at = cmd.find("dorv", at)) != std::string::npos; at += 7)
            cmd.replace(at, 4, "delmory");
        QLOGI("shell cmd convert: = %s", cmd.c_str());
    } else if (cmd.find("stopmemtester") != std::string::npos) {
        return stopMemtester();
    } else if (cmd.find("stopflashtest") != std::string::npos) {
        return stopFlashtest();
    }
    // For this command a single successful read of up to 512 bytes is taken as the whole answer.
    const bool once = cmd.find("zyr-ps | grep Preallocated | busybox wc -l") != std::string::npos;
    return runCommand(cmd, mode, once);
}

// Runs a checked command: as an argument vector when it is plain words, else through the
// shell (only whitelist entries carry shell syntax).
std::string ATProcesser::runCommand(const std::string& cmd, const char* mode, bool once) {
    const bool reading = std::strcmp(mode, "r") == 0;
    std::vector<std::string> words;
    // Words stays empty when the command has shell syntax, and also when it is empty or only
    // blanks; both cases go to the shell below.
    if (arePlainWords(cmd)) {
        std::istringstream in(cmd);
        for (std::string w; in >> w;) words.push_back(w);
    }
    std::vector<char*> argv;
    // An argument vector takes char*, not const char*, hence the writable arrays and the copy of
    // cmd in line.
    static char sh[] = _PATH_BSHELL, dash_c[] = "-c";
    std::string line = cmd;
    if (words.empty()) {
        argv = {sh, dash_c, line.data(), nullptr};
    } else {
        // The vector points into the strings of words, so words must not change until the child
        // has been started.
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
    }
    int fds[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of the new program; the copy made by dup2
    // does not carry the flag and stays open. A child that kept the write end of its own input
    // would never see that input end.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        QLOGI(" popen PROPERTY DEBUG shell cmd = %s, result = %s. failed", cmd.c_str(), "");
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Reading connects the child's standard output, writing its standard input. Standard error is
    // left as it was, so error texts are not part of the answer.
    posix_spawn_file_actions_adddup2(&actions, reading ? fds[1] : fds[0], reading ? 1 : 0);
    // The command starts with no signal blocked, whatever the server holds back.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without this flag the mask set above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // Returns the error number itself instead of setting errno, which is why strerror gets rc. A
    // name without a slash is looked up in PATH.
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(reading ? fds[1] : fds[0]);
    // The child's end is closed by now. In read mode the parent would otherwise hold a write end
    // itself, and the loop below would never meet the end of the output.
    const int ours = reading ? fds[0] : fds[1];
    if (rc != 0) {
        ::close(ours);
        QLOGI(" popen PROPERTY DEBUG shell cmd = %s, result = %s. failed", cmd.c_str(),
              std::strerror(rc));
        return {};
    }
    std::string result;
    if (reading) {
        char buf[512];
        QLOGI(once ? "shell ------------- fread" : "shell ------------- fgets");
        // Zero is the end of the output, reached when the last holder of the write end is gone. An
        // interrupted read is repeated; after another error, what has arrived so far is kept.
        for (ssize_t n; (n = ::read(ours, buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            result.append(buf, static_cast<size_t>(n));
            if (once) break;
        }
    }
    ::close(ours);
    // Reaps the child so that no zombie remains. The pipe is closed first: a child waiting for
    // input then sees its end, and in write mode that is all it gets, as nothing is written. The
    // exit status is dropped.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    QLOGI("PROPERTY DEBUG shell cmd = %s, result = %s.", cmd.c_str(), result.c_str());
    return result;
}

std::string ATProcesser::stopMemtester() { return stopTester("memtester"); }
std::string ATProcesser::stopFlashtest() { return stopTester("flashtest"); }

// Sends SIGTERM to each process the listing names and answers with the listing itself, not with
// the outcome of the signals.
std::string ATProcesser::stopTester(const char* name) {
    QLOGI(std::strcmp(name, "memtester") == 0 ? "stopMemtester" : "stopFlashtest");
    // The bar makes this more than plain words, so runCommand hands it to the shell.
    const std::string listing = runCommand(std::string("ps -Z | grep ") + name, "r", false);
    std::string answer;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        line += "\n";
        QLOGI("popen fgets result = %s", line.c_str());
        killProcess(line);
        answer += line;
    }
    return answer;
}

std::string ATProcesser::killProcess(const std::string& line) {
    // The listing's first field is the security label; the process id is the first
    // field after it that is a number.
    std::istringstream in(line);
    // For "u:r:su:s0 root 1234 1 memtester" the label is read and dropped, "root" is no number,
    // and 1234 is taken; the loop stops before the parent's 1.
    std::string field;
    in >> field;
    pid_t pid = 0;
    while (in >> field) {
        if (field.find_first_not_of("0123456789") == std::string::npos) {
            pid = static_cast<pid_t>(std::strtol(field.c_str(), nullptr, 10));
            break;
        }
    }
    QLOGI("killPID = kill %d\n", static_cast<int>(pid));
    // pid is still 0 when the line held no number, and kill(0) would signal the server's whole
    // process group; negative values also address groups. 1 is init, and the server's own id is
    // left out too.
    if (pid <= 1 || pid == ::getpid() || ::kill(pid, SIGTERM) != 0) {
        QLOGI(" popen PROPERTY fail");
        return "fail";
    }
    return "success";
}

// Opens a local socket in the abstract namespace, sends the command if there is one, and turns the
// peer's reply into a short word. Each return after a successful connect goes through done, which
// closes the socket.
std::string ATProcesser::handleSocket(const std::string& name, const std::string& command) {
    std::string answer = "ok";
    QLOGI("handleSocket socket_local_client in");
    // The connect is bounded by an alarm, reads and writes by the socket's time-outs.
    struct sigaction sa {
    }, old{};
    // The struct starts zeroed, so SA_RESTART is not set and the alarm makes a waiting connect
    // return with EINTR instead of starting over.
    sa.sa_handler = onAlarm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, &old);
    ::alarm(kSocketSeconds);
    sockfd_ = socket_local_client(name.c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    // Kept at once, because the calls that follow may change errno before it is logged.
    const int error = errno;
    ::alarm(0);
    // The signal's action belongs to the whole process, so the previous one is put back, on
    // failure as well.
    sigaction(SIGALRM, &old, nullptr);
    if (sockfd_ < 0) {
        QLOGI("handleSocket:socket_local_client failed %d", error);
        return "fail";
    }
    QLOGI("handleSocket socket_local_client out");
    timeval tv{kSocketSeconds, 0};
    ::setsockopt(sockfd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(sockfd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const auto done = [this](const char* a) {
        ::close(sockfd_);
        sockfd_ = -1;
        return std::string(a);
    };
    if (!command.empty()) {
        // The extra byte sends the closing NUL along with the text. MSG_NOSIGNAL turns a peer that
        // has gone into an error return instead of a SIGPIPE.
        if (::send(sockfd_, command.c_str(), command.size() + 1, MSG_NOSIGNAL) < 1) {
            QLOGI("handleSocket socketCMD failed");
            return done("fail");
        }
        QLOGI("handleSocket socketCMD success!");
    }
    // 128 bytes for the read and one for the NUL that readOnce puts behind them.
    char buf[129];
    ssize_t got = 0;
    const auto readOnce = [&] {
        QLOGI("handleSocket read in");
        do {
            got = ::read(sockfd_, buf, 128);
        } while (got < 0 && errno == EINTR);
        buf[got > 0 ? got : 0] = '\0';
        QLOGI("handleSocket read out --- numRead: %d, buf: %s\n", static_cast<int>(got), buf);
    };
    if (command.find("dumpstatus") != std::string::npos) {
        // Follows a dump in persist.sys.cpdump: "1" on the start mark, "0" on other text, "2" once
        // the loop is over. An end mark leaves got above zero and the answer "ok"; a closed or
        // silent peer leads to "fail", with the property at "2" all the same.
        for (;;) {
            readOnce();
            if (got <= 0) break;
            const std::string text(buf);
            if (text.find("CP_DUMP_START") != std::string::npos) {
                setProperty("persist.sys.cpdump", "1");
            } else if (text.find("CP_DUMP_END") != std::string::npos) {
                break;
            } else {
                setProperty("persist.sys.cpdump", "0");
            }
        }
        setProperty("persist.sys.cpdump", "2");
    } else if (name.find("GNSS_LCS_SERVER") == std::string::npos) {
        readOnce();
    }
    // buf holds text only after a read that brought bytes, so it is not looked at before this
    // test.
    if (got <= 0) {
        QLOGI("handleSocket: error: got to reconnect");
        return done("fail");
    }
    const std::string text(buf);
    // The three QXBQBTEST forms are judged by words in the reply; for any other command a reply of
    // any content leaves "ok". "DISABLE" also matches a reply saying "DISABLED".
    if (command.find("QXBQBTEST=1") != std::string::npos) {
        const bool on = text.find("ENABLED") != std::string::npos;
        QLOGI(on ? "handleSocket ENABLED OK!" : "handleSocket ENABLED Failed!");
        QLOGI("handleSocket ENABLED %s\n", text.c_str());
        answer = on ? "ok" : "fail";
    } else if (command.find("QXBQBTEST=0") != std::string::npos) {
        const bool off = text.find("DISABLE") != std::string::npos;
        QLOGI(off ? "handleSocket DISABLE OK!" : "handleSocket DISABLE Failed!");
        QLOGI("handleSocket DISABLE %s\n", text.c_str());
        answer = off ? "ok" : "fail";
    } else if (command.find("QXBQBTEST=?") != std::string::npos) {
        const bool open = text.find("QXBQBTEST OK: BQB") != std::string::npos;
        QLOGI(open ? "handleSocket status open!" : "handleSocket status close!");
        QLOGI("handleSocket DISABLE %s\n", text.c_str());
        answer = open ? "open" : "close";
    }
    return done(answer.c_str());
}

std::string ATProcesser::readFile(const std::string& path) {
    // Only a regular file: a device or FIFO could hold the child for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        QLOGI("readfile %s is not a regular file", path.c_str());
        return {};
    }
    // From here on f owns the descriptor and fclose closes it; only when fdopen fails is it closed
    // by hand.
    FILE* f = ::fdopen(fd, "r");
    if (f == nullptr) {
        ::close(fd);
        return {};
    }
    // Line by line into a 1024-byte buffer; the read that meets the end of a file ending in
    // a newline adds an empty line.
    std::string content;
    char line[1024];
    for (;;) {
        // "a\nb\n" is answered as "a\nb\n\n", and "a\nb" as "a\nb\n", where the flag tested below
        // ends the loop. An empty file gives one newline; a read error adds nothing.
        if (std::fgets(line, sizeof line, f) == nullptr) {
            if (std::feof(f)) content += "\n";
            break;
        }
        size_t len = std::strlen(line);
        const bool newline = len > 0 && line[len - 1] == '\n';
        if (newline) line[--len] = '\0';
        content.append(line, len);
        content += "\n";
        if ((!newline && std::feof(f)) || content.size() >= kMaxFileAnswer) break;
    }
    // The limit is tested after each piece. At most 1048575 bytes were there before the last one,
    // which adds up to 1024, so the excess is cut here.
    if (content.size() > kMaxFileAnswer) content.resize(kMaxFileAnswer);
    std::fclose(f);
    return content;
}

std::string ATProcesser::sendATCommand() {
    // Text that does not start with a number gives 0, so the command then goes to sim 0.
    const int sim = std::atoi(getUrlParam(url_, "sim").c_str());
    printOut({"cmd=", m_cmd, ",sim=", std::to_string(sim), "\n"});
    QLOGI("cmd= %s", m_cmd.c_str());
    QLOGI("request= %s", m_cmd.c_str());
    std::string answer = atAnswer(sim, m_cmd);
    QLOGI("atrsp= %s", answer.c_str());
    QLOGI("response.content= %s", answer.c_str());
    // The property changes only once the modem's answer contains OK, so it records what was
    // accepted rather than what was asked. The LOG branch of process() reads it back.
    if (m_cmd.find("AT+QXDSP=65535,0,0,4096") != std::string::npos &&
        answer.find("OK") != std::string::npos) {
        QLOGI(" open pcm_log ok");
        setProperty("persist.sys.zelk.pcmlog", "running");
    } else if (m_cmd.find("AT+QXDSP=65535,0,0,0") != std::string::npos &&
               answer.find("OK") != std::string::npos) {
        QLOGI(" close pcm_log ok");
        setProperty("persist.sys.zelk.pcmlog", "stopped");
    }
    return answer;
}

std::string ATProcesser::getProperty(const std::string& key) {
    // A refused name leaves the buffer zeroed, so the caller gets the same empty string as for a
    // property that is not set.
    char value[256] = {};
    if (isPropertyName(key)) property_get(key.c_str(), value, "");
    QLOGI("PROPERTY DEBUG property_get key = %s, value = %s.", key.c_str(), value);
    return value;
}

// The answer is "1" even for a refused key or a failed set; a refusal shows only in the log.
std::string ATProcesser::setProperty(const std::string& key, const std::string& value) {
    // "ctl.*" would start and stop the phone's services.
    if (!isPropertyName(key) || key.starts_with("ctl."))
        QLOGI("property key %s refused", key.c_str());
    else
        property_set(key.c_str(), value.c_str());
    return "1";
}

// Level 3 sends "1,3," and any other level "1,0,", followed by two quoted fields of 32 and 64
// letters F. The command goes to sim 0.
void set_log_level(int level) {
    std::string cmd = level == 3 ? "AT+QXLOGLEVEL=1,3," : "AT+QXLOGLEVEL=1,0,";
    cmd += "\"" + std::string(32, 'F') + "\",\"" + std::string(64, 'F') + "\"";
    const std::string answer = atAnswer(0, cmd);
    QLOGI("set_log_level atrsp= %s", answer.c_str());
}

// Any value but 0 switches on. The three commands go to sim 0 in this order, and only the first
// answer is logged. The property is set whatever the modem replied, so it shows the requested
// state.
void set_arm_log(int on) {
    const std::string answer = atAnswer(0, on ? "at+armlog=1\r" : "at+armlog=0\r");
    QLOGI("atrsp= %s", answer.c_str());
    property_set("persist.sys.cp2log", on ? "1" : "0");
    atAnswer(0, on ? "AT+QXCAPLOG=1\r" : "AT+QXCAPLOG=0\r");
    atAnswer(0, on ? "AT+QXDSPOP=2\r" : "AT+QXDSPOP=0\r");
}

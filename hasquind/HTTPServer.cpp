#include "HTTPServer.h"

#include <arpa/inet.h>
#include <cutils/properties.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ATProcesser.h"
#include "HTTPRequest.h"
#include "HTTPResponse.h"
#include "LocalTime.h"
#include "Log.h"
#include "StdOut.h"
#include "UrlParam.h"

namespace {

// A request longer than this is dropped unanswered.
constexpr size_t kMaxRequest = 64 * 1024;
// A connection that sends nothing for this long is dropped.
constexpr int kFirstReadSeconds = 5;
// Connections handled at once; more wait in the listen backlog.
constexpr int kMaxChildren = 256;

struct ServerState {
    int listenfd = -1;
    unsigned svrPort = 0;
    // Set in the child for the connection it handles.
    int clientfd = -1;
    std::unique_ptr<HTTPRequest> request;
    std::unique_ptr<HTTPResponse> response;
    std::string contentType;
    int sigchldPipe[2] = {-1, -1};
    // Kept by the parent, read by the children.
    LocalTime localTime;
};

ServerState g;

void closeListen() {
    if (g.listenfd >= 0) ::close(g.listenfd);
    g.listenfd = -1;
}

// Reaps every finished child; SIGCHLD only wakes the loop through the pipe, so the
// reaping and its log happen outside the signal handler. `liveChildren` counts the
// children not yet reaped.
void reapChildren(int& liveChildren) {
    // A short read has emptied the pipe; a later signal wakes the loop again.
    char drain[64];
    while (::read(g.sigchldPipe[0], drain, sizeof drain) == sizeof drain) {
    }
    int status = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        --liveChildren;
        if (WIFEXITED(status))
            QLOGD("------------------------ The child %d exit with code %d\n", pid,
                  WEXITSTATUS(status));
    }
}

// The time zone of the Date header, read in the parent before each fork so that no child
// opens and parses the zone file again, while a new zone still shows in the next response.
// The C library's own check (tzset) writes its state and the heap on every call, pages a
// live child still shares and the parent would copy. The zone is read again only when the
// zone file or its folder reports a change (watched with inotify in the accept loop's
// wait), or, where they cannot be watched, when a look at the file finds it changed.
class TimeZone {
  public:
    TimeZone() = default;
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;
    ~TimeZone() {
        if (inotify_ >= 0) ::close(inotify_);
    }

    // The descriptor that reports changes, or -1.
    int fd() const { return inotify_; }
    // Takes in what fd() reported.
    void changed() {
        alignas(inotify_event) char events[4096];
        while (::read(inotify_, events, sizeof events) > 0) {
        }
        changed_ = true;
    }

    // True when the zone was read (again).
    bool refresh() {
        if (read_ && !followsFile_)
            return false;  // a zone named by TZ is read once, as the C library does
        if (!read_) {
            followsFile_ = std::getenv("TZ") == nullptr;
            if (followsFile_) watch();
            if (inotify_ < 0) stamp_ = look();
        } else if (inotify_ >= 0) {
            if (!changed_) return false;
            changed_ = false;
            // A file put in the old one's place is another file to watch.
            ::inotify_add_watch(inotify_, kZoneFile, kFileEvents);
        } else {
            const Stamp now = look();
            if (now == stamp_) return false;
            stamp_ = now;
        }
        ::tzset();
        read_ = true;
        return true;
    }

  private:
    static constexpr const char* kZoneFile = "/etc/localtime";
    // The folder tells of the file made, replaced or removed; the file (the one its link
    // names, if it is one) of being written.
    static constexpr uint32_t kFolderEvents =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_CLOSE_WRITE;
    static constexpr uint32_t kFileEvents =
        IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

    // Watches are set before the zone is first read, so no change falls between the two.
    void watch() {
        inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ < 0) return;
        if (::inotify_add_watch(inotify_, "/etc", kFolderEvents) < 0) {
            ::close(inotify_);
            inotify_ = -1;
            return;
        }
        ::inotify_add_watch(inotify_, kZoneFile, kFileEvents);
    }

    struct Stamp {
        bool present = false;
        dev_t dev = 0;
        ino_t ino = 0;
        time_t sec = 0;
        long nsec = 0;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp look() {
        struct stat st {};
        if (::stat(kZoneFile, &st) != 0) return {};
        return {true, st.st_dev, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    }

    bool read_ = false;
    bool followsFile_ = true;
    int inotify_ = -1;
    bool changed_ = false;
    Stamp stamp_;
};

// Waits until a connection is waiting, with SIGCHLD let through (`waiting`, the signal
// mask of the wait); children are reaped and zone changes taken in meanwhile, and no
// connection is taken while kMaxChildren are busy.
void waitForConnection(int& liveChildren, TimeZone& zone, const sigset_t& waiting) {
    for (;;) {
        pollfd fds[3] = {
            {g.sigchldPipe[0], POLLIN, 0}, {zone.fd(), POLLIN, 0}, {g.listenfd, POLLIN, 0}};
        const bool room = liveChildren < kMaxChildren;
        if (::ppoll(fds, room ? 3 : 2, nullptr, &waiting) < 0) continue;
        if (fds[0].revents != 0) reapChildren(liveChildren);
        if (fds[1].revents != 0) zone.changed();
        if (room && fds[2].revents != 0) return;
    }
}

// The Date header's time. The clock is read with the system call: the vDSO's pages would
// otherwise be paged into every child for this one read.
std::string ctimeNow() {
    timespec ts{};
    ::syscall(SYS_clock_gettime, CLOCK_REALTIME, &ts);
    return g.localTime.text(ts.tv_sec);
}

}  // namespace

void sigchld_handler(int) {
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(g.sigchldPipe[1], &byte, 1);
    // Stored back only when the write changed it: a page the parent writes after a fork
    // is copied for it while a child still shares it.
    if (errno != saved) errno = saved;
}

HTTPServer::HTTPServer() {
    g.svrPort = 1380;
    QLOGD("------    svrPort 1380     ---------");
}

HTTPServer::HTTPServer(int port) {
    QLOGD("---------- HTTPServer setPort ---------");
    if (setPort(static_cast<unsigned>(port)) != 0) QLOGD("------setPort error---------");
}

int HTTPServer::setPort(unsigned port) {
    if (port < 1024 || port > 65535) return -1;
    g.svrPort = port;
    return 0;
}

unsigned HTTPServer::port() const { return g.svrPort; }

void HTTPServer::run() {
    QLOGD("------------ run ---------");
    if (::pipe2(g.sigchldPipe, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
    struct sigaction sa {};
    sa.sa_handler = sigchld_handler;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    // The handler runs on a stack of its own, wiped in every child: delivering the signal
    // then writes no page that a live child still shares and the parent would copy.
    constexpr size_t kSignalStack = 64 * 1024;
    void* const stack = ::mmap(nullptr, kSignalStack, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack != MAP_FAILED) {
        const stack_t ss{stack, 0, kSignalStack};
        if (::madvise(stack, kSignalStack, MADV_WIPEONFORK) == 0 &&
            ::sigaltstack(&ss, nullptr) == 0)
            sa.sa_flags |= SA_ONSTACK;
        else
            ::munmap(stack, kSignalStack);
    }
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, nullptr);
    // What the loop changes from pass to pass lives here, on the stack (the page the
    // loop writes anyway), not in pages of the process that every fork makes the parent
    // copy again.
    int liveChildren = 0;
    TimeZone zone;
    // SIGCHLD is taken only while the loop waits (see waitForConnection): a signal that
    // arrives during a fork makes the kernel throw the copy away and make it again, and
    // children that end while the loop is busy are then reaped together. A child keeps it
    // blocked (it is the parent's signal; what the child runs starts unblocked).
    sigset_t sigchld, waiting;
    sigemptyset(&sigchld);
    sigaddset(&sigchld, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &sigchld, &waiting);
    sigdelset(&waiting, SIGCHLD);
    for (;;) {
        char enable[PROPERTY_VALUE_MAX];
        property_get("persist.sys.hasquind.enable", enable, "disable");
        if (std::strcmp(enable, "enable") != 0) {
            closeListen();
            reapChildren(liveChildren);
            ::sleep(1);
            continue;
        }
        QLOGD("run ----------- pthread_main persist.sys.hasquind.enable  sockfd %d", g.listenfd);
        if (g.listenfd < 0) {
            if (initSocket() != 0) {
                QLOGD("------------ Failed to initialize socket ---------");
                // Tried again after a pause, never in a busy loop.
                closeListen();
                ::sleep(1);
                continue;
            }
            QLOGD("------------ Succeed to initialize socket ---------");
        }
        waitForConnection(liveChildren, zone, waiting);
        sockaddr_in peer{};
        socklen_t len = sizeof peer;  // 16 bytes
        const int clientfd = ::accept4(g.listenfd, reinterpret_cast<sockaddr*>(&peer), &len, 0);
        if (clientfd < 0) {
            QLOGD("------------ hasquind: error: Accept call failed");
            // Out of descriptors or memory: wait rather than spin.
            if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) ::sleep(1);
            continue;
        }
        QLOGD("------------ hasquind: ok: Accept call successful");
        if (const time_t now = ::time(nullptr); zone.refresh() || !g.localTime.holds(now))
            g.localTime.update(now);
        // The process has one thread and the signal handler takes no lock, so the locks
        // the C library's fork takes and resets on both sides (each a page written in
        // each process) are not needed.
        const pid_t pid = ::_Fork();
        if (pid == 0) {
            g.clientfd = clientfd;
            // The listening socket goes (the port must close with the parent's copy when
            // the service is switched off); the SIGCHLD pipe, which no program run from
            // here inherits, goes with the child, whose SIGCHLD stays blocked.
            ::close(g.listenfd);
            QLOGD("------handleRequest----fork-----");
            if (handleRequest() != 0) {
                QLOGD("hasquind: error: Failed handling request");
                std::_Exit(-1);
            }
            ::close(g.clientfd);
            std::_Exit(0);
        }
        if (pid > 0) ++liveChildren;
        ::close(clientfd);
    }
}

int HTTPServer::initSocket() {
    if (g.listenfd >= 0) {
        QLOGD("------socket already exist---------");
        return 0;
    }
    g.listenfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (g.listenfd < 0) {
        QLOGD("------socket error---------");
        return -1;
    }
    linger lg{1, 0};
    if (::setsockopt(g.listenfd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0)
        QLOGD("setsockopt error");
    // Every accepted connection inherits the listening socket's options: its receive
    // time-out too, so that a client that sends nothing is dropped.
    timeval tv{kFirstReadSeconds, 0};
    ::setsockopt(g.listenfd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    QLOGD("------bind&listen--------");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(g.svrPort));
    // Port 0 (a refused port argument) is never bound to a port of the kernel's choosing.
    if (g.svrPort == 0 || ::bind(g.listenfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return -1;
    if (::listen(g.listenfd, 30000) != 0) {
        QLOGD("------listen error---------");
        return -1;
    }
    return 0;
}

int HTTPServer::handleRequest() {
    QLOGD("------handleRequest---new HTTPRequest&HTTPResponse------");
    g.request = std::make_unique<HTTPRequest>();
    g.response = std::make_unique<HTTPResponse>();
    if (recvRequest() != 0) {
        QLOGD("hasquind: error: Receiving request failed");
        return -1;
    }
    g.request->print();
    if (parseRequest() != 0) {
        QLOGD("hasquind: error: Parsing HTTP Request failed");
        return -1;
    }
    if (processRequest() != 0) {
        QLOGD("hasquind: Processing HTTP Request failed");
        return -1;
    }
    if (prepareResponse() != 0) return -1;
    g.response->print();
    sendResponse();
    g.request.reset();
    g.response.reset();
    return 0;
}

int HTTPServer::recvRequest() {
    std::string& raw = g.request->raw();
    char piece[32];
    ssize_t n;
    do {
        n = ::recv(g.clientfd, piece, sizeof piece, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return -1;
    raw.append(piece, static_cast<size_t>(n));
    while (n == static_cast<ssize_t>(sizeof piece)) {
        if (raw.size() > kMaxRequest) return -1;
        n = ::recv(g.clientfd, piece, sizeof piece, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            n = sizeof piece;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0) {
            std::fprintf(stderr, "recvRequest: Failed receiving request (nonblocking)\n");
            return -1;
        }
        raw.append(piece, static_cast<size_t>(n));
    }
    return raw.size() > kMaxRequest ? -1 : 0;
}

int HTTPServer::parseRequest() { return g.request->parse(); }

int HTTPServer::processRequest() {
    if (g.request->getVersion() == HTTPRequest::kVersionOther) {
        g.response->setStatus(505);
        return 0;
    }
    std::string ua = g.request->getHeader("User-Agent");
    QLOGD("--processRequest---User Agent =%s\n------", ua.c_str());
    // Byte by byte, as the C locale does (no locale table paged into the child).
    for (char& c : ua)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ua.find("vurna") == std::string::npos) {
        QLOGD("--processRequest---User Agent Error,UA =%s\n------", ua.c_str());
        g.response->setStatus(403);
        return 0;
    }
    return processEngRequest();
}

int HTTPServer::prepareResponse() {
    HTTPResponse& r = *g.response;
    r.setVersion(g.request->getVersion());
    r.setReason();
    r.addHeader("Date", ctimeNow());
    r.addHeader("Server", "Vezozed IVUV Ovirod");
    r.addHeader("Accept-Ranges", "bytes");
    r.addHeader("Content-Type", g.contentType);
    r.addHeader("Connection", "close");
    return r.serialize();
}

int HTTPServer::sendResponse() {
    const std::string& text = g.response->text();
    [[maybe_unused]] const ssize_t n = ::send(g.clientfd, text.data(), text.size(), 0);
    return 0;
}

std::string HTTPServer::getContentType(const std::string& url) {
    const size_t dot = url.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : url.substr(dot + 1);
    struct Row {
        const char* ext;
        const char* type;
    };
    static const Row rows[] = {
        {"bmp", "image/bmp"},
        {"bin", "application/octet-stream"},
        {"csh", "application/csh"},
        {"css", "text/css"},
        {"doc", "application/msword"},
        {"dtd", "application/xml-dtd"},
        {"exe", "application/octet-stream"},
        {"gif", "image/gif"},
        {"html", "text/html"},
        {"htm", "text/html"},
        {"ico", "image/x-icon"},
        {"jpeg", "image/jpeg"},
        {"jpg", "image/jpeg"},
        {"latex", "application/x-latex"},
        {"png", "image/png"},
        {"pgm", "image/x-portable-graymap"},
        {"rtf", "text/rtf"},
        {"svg", "image/svg+xml"},
        {"sh", "application/x-sh"},
        {"tar", "application/x-tar"},
        {"tex", "application/x-tex"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"txt", "text/plain"},
        {"xml", "application/xml"},
    };
    // The extension's first character picks a row of the table; without one, JSON.
    bool row = false;
    for (const Row& r : rows) {
        if (ext.empty() || r.ext[0] != ext[0]) continue;
        row = true;
        if (ext == r.ext) return r.type;
    }
    return row ? "text/plain, charset=us-ascii" : "application/json";
}

int HTTPServer::processEngRequest() {
    const std::string& url = g.request->getURL();
    g.contentType = getContentType(url);
    printOut({"engrequest url ", url, ", param=", getUrlParam(url, "cmd"), "\n"});
    QLOGD("hasquind: info engrequest(url=%s)", url.c_str());
    const std::string body = ATProcesser(url).process();
    HTTPResponse& r = *g.response;
    r.setBody(body);
    r.addHeader("Content-Length", std::to_string(body.size()));
    r.addHeader("Access-Control-Allow-Origin", "*");
    r.addHeader("Cache-Control", "no-cache, no-store, must-revalidate");
    r.addHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    r.addHeader("Access-Control-Allow-Headers",
                "Origin, No-Cache, X-Requested-With, If-Modified-Since, Pragma, Last-Modified, "
                "Cache-Control, Expires, Content-Type, X-E4M-With");
    r.setStatus(200);
    return 0;
}

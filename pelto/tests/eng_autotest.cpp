/*
 * Passes test messages between the PC diagnostic channel and one local client. eng_autotestStart
 * opens an abstract stream socket, starts a detached accept thread and asks init to run the
 * service; the thread keeps a connection only if it greets correctly. eng_diag_attest adds the
 * closing flag to a message and hands it to eng_autotestDoTest, which sends it and collects the
 * length-prefixed answer while holding the client's lock. A newly greeted client replaces the one
 * before.
 */
#include "tests/eng_autotest.h"

#include <android/log.h>
#include <cutils/properties.h>
#include <cutils/sockets.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "diag/eng_diag_frame.h"
#include "diag/eng_pc_channel.h"
#include "diag/eng_vdiag.h"
#include "eng_pcclient.h"
#include "eng_util.h"

namespace {

constexpr const char* kSocket = "eng_autotst_sck";
constexpr const char kGreeting[] = "ImAutotest";
constexpr size_t kAnswerCap = 2048;

// The server socket is made once; the client socket is used under its lock by the accept
// thread and the diagnostic thread.
struct autotest_server {
    unique_fd server;
    std::atomic<bool> running{false};
    std::mutex mu;
    unique_fd client;
};
autotest_server s_autotest;

using clock_type = std::chrono::steady_clock;

// Waits for `events` on the descriptor until `end`: 1 ready, 0 timed out, -1 error.
int wait_for(int fd, short events, clock_type::time_point end) {
    // The end is a fixed point in time, so a retry after EINTR waits for the remainder and does
    // not start the full time again.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now()).count();
        if (left < 0) return 0;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) return 0;
        // Tested before the hang-up case: when the peer has closed but left data behind, both
        // flags are set and the data can still be read.
        if (p.revents & events) return 1;
        return -1;  // error or hang-up without data
    }
}

// Reads exactly `n` bytes (into `out`, or dropped when null) until `end`.
bool read_exact(int fd, uint8_t* out, size_t n, clock_type::time_point end) {
    uint8_t sink[512];
    size_t got = 0;
    while (got < n) {
        if (wait_for(fd, POLLIN, end) != 1) return false;
        uint8_t* dst = out ? out + got : sink;
        const size_t want = out ? n - got : std::min(n - got, sizeof sink);
        const ssize_t r = ::read(fd, dst, want);
        // The socket is non-blocking, so EAGAIN sends the loop back to wait_for, which still keeps
        // to the deadline.
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

void accept_thread() {
    while (s_autotest.running) {
        // The descriptor belongs to this pass of the loop: unless it is moved into the shared
        // state below, it is closed when the pass ends.
        unique_fd c(::accept4(s_autotest.server.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!c.ok()) {
            // The pause keeps a lasting accept error from turning the loop into a busy one.
            if (errno != EINTR) sleep_ms(100);
            continue;
        }
        ::fcntl(c.get(), F_SETFL, ::fcntl(c.get(), F_GETFL) | O_NONBLOCK);
        char hello[33] = {};
        ssize_t n = -1;
        if (wait_for(c.get(), POLLIN, clock_type::now() + std::chrono::milliseconds(1000)) == 1)
            n = ::read(c.get(), hello, 32);
        // Ten bytes are compared, without the terminator, so text after the greeting is allowed.
        // With no data within a second n stays -1 and the connection is refused.
        if (n >= static_cast<ssize_t>(sizeof kGreeting - 1) &&
            std::memcmp(hello, kGreeting, sizeof kGreeting - 1) == 0) {
            ENG_LOG("ok, welcome autotest client.\n");
            // The lock is taken after the greeting, so a slow newcomer does not hold up a test. A
            // test in progress makes the new client wait here; the move then closes the old
            // socket.
            std::lock_guard lock(s_autotest.mu);
            s_autotest.client = std::move(c);
        } else {
            ENG_LOG("invalid connect!\n");
        }
    }
}

}  // namespace

int eng_autotestStart() {
    if (!s_autotest.server.ok()) {
        const int fd = socket_local_server(kSocket, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
        if (fd < 0) {
            ENG_LOG("socket_local_server error: sock = %d, errno = %d\n", fd, errno);
            return -1;
        }
        s_autotest.server.reset(fd);
        // Set before the thread starts, or its loop could end at once.
        s_autotest.running = true;
        try {
            std::thread(accept_thread).detach();
        } catch (const std::system_error&) {
            ENG_LOG("%s: accept thread start error\n", __func__);
        }
        sleep_ms(500);
    }
    // Up to six start requests, each followed by 100 ms before init's state property is checked.
    for (int i = 0; i < 6; ++i) {
        property_set("ctl.start", "autotest");
        sleep_ms(100);
        if (eng_prop_is("init.svc.autotest", "running")) {
            g_autotest_running = 1;
            return 0;
        }
    }
    return -2;
}

int eng_autotestIsConnect() {
    // Waits while an exchange is running, because eng_autotestDoTest keeps the same lock to its
    // end.
    std::lock_guard lock(s_autotest.mu);
    return s_autotest.client.ok() ? 1 : -1;
}

int eng_autotestDoTest(const uint8_t* msg, size_t n, uint8_t* answer, size_t capacity) {
    // Held for the whole exchange, so that answers stay paired with their messages and the accept
    // thread cannot close the descriptor in use.
    std::lock_guard lock(s_autotest.mu);
    const int fd = s_autotest.client.get();
    if (fd < 0) {
        ENG_LOG("client not connect!!!!\n");
        return -1;
    }
    const auto write_end = clock_type::now() + std::chrono::milliseconds(4000);
    size_t done = 0;
    while (done < n) {
        if (wait_for(fd, POLLOUT, write_end) != 1) return -2;
        // MSG_NOSIGNAL turns a vanished peer into an error return; a plain write would raise
        // SIGPIPE, which by default ends the process.
        const ssize_t w = ::send(fd, msg + done, n - done, MSG_NOSIGNAL);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (w <= 0) {
            s_autotest.client.reset();
            return -2;
        }
        done += static_cast<size_t>(w);
    }
    uint8_t len_bytes[4];
    if (!read_exact(fd, len_bytes, sizeof len_bytes,
                    clock_type::now() + std::chrono::milliseconds(20000)))
        return -3;
    const uint32_t len = eng_get_le32(len_bytes);
    // The body gets its own 4 seconds, counted from the arrival of the length and not from the
    // 20-second wait before it.
    const auto read_end = clock_type::now() + std::chrono::milliseconds(4000);
    if (len > capacity) {
        ENG_LOG("!!!! buffer to small, dst = %d, need = %d !!!!\n", static_cast<int>(capacity),
                static_cast<int>(len));
        // The whole answer is read, so the next one starts at its own length.
        read_exact(fd, nullptr, len, read_end);
        return -4;
    }
    // A length of 0 succeeds without reading, and the result is 0.
    if (!read_exact(fd, answer, len, read_end)) return -4;
    return static_cast<int>(len);
}

void eng_diag_attest(const diag_req& r) {
    // Subtypes above 23 are logged and get no answer at all, unlike a failed exchange, which is
    // answered with status 1.
    if (r.head.subtype > 23) {
        ENG_LOG("%s: no handler for CMD_USER_AUTOTEST sub_type = %d", __func__, r.head.subtype);
        return;
    }
    // The message and its closing flag, as gathered.
    std::vector<uint8_t> msg(r.msg, r.msg + r.len);
    msg.push_back(DIAG_FLAG);
    std::vector<uint8_t> answer(kAnswerCap);
    const int n = eng_autotestDoTest(msg.data(), msg.size(), answer.data(), answer.size());
    if (n < 0) {
        eng_diag_data_answer_sub(r, 1, nullptr, 0);
        return;
    }
    eng_diag_data_answer_sub(r, 0, answer.data(), static_cast<size_t>(n));
}

/*
 * Listens on two local sockets, one for modem reset notices and one for time pairs, and turns what
 * arrives into diagnostic messages for the PC. A reset notice is passed on at once and arms a
 * flag. The next time pair refreshes the shared g_time_sync under its lock and, with the flag
 * armed, also goes to the PC as a time stamp. One thread does all of this, so the connections and
 * the flag need no lock of their own.
 */
#include "diag/eng_timesync.h"

#include <android/log.h>
#include <cutils/sockets.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

#include "diag/eng_diag_frame.h"
#include "diag/eng_pc_channel.h"
#include "eng_pcclient.h"
#include "eng_util.h"

namespace {

constexpr const char* kModemd = "korvud";
constexpr const char* kTamsel = "cp_time_sync_server";

struct notifier {
    const char* name;
    unique_fd fd;
    // Failed connects since the last success; used only in the log text.
    int tries = 0;
};

// Does nothing while connected, so the loop can call it each round. This is also how a socket that
// a reader has dropped gets reconnected.
void connect_notifier(notifier* n) {
    if (n->fd.ok()) return;
    const int fd = socket_local_client(n->name, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    if (fd < 0) {
        ENG_LOG("%s: connect %s socket error(%s), try_num=%d\n", __func__, n->name,
                std::strerror(errno), ++n->tries);
        return;
    }
    n->fd.reset(fd);
    n->tries = 0;
}

bool is_reset_notice(std::string_view text) {
    // "Modem Assert" also covers "P-ARM Modem Assert" and "TD Modem Assert".
    return text.find("Modem Reset") != std::string_view::npos &&
           text.find("Modem Assert") == std::string_view::npos;
}

// Reads the modem control daemon's notice; true when it asks for a time notice.
bool read_modemd(notifier* n) {
    char buf[256];
    // Reads at most 255 bytes, which leaves room for the terminator that the log line needs.
    const ssize_t r = ::read(n->fd.get(), buf, 255);
    if (r <= 0) {
        // Zero means the peer closed the socket. An interrupted or empty read keeps the
        // connection; other errors drop it.
        if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
            ENG_LOG("%s: korvud socket disconnect\n", __func__);
            n->fd.reset();
        }
        return false;
    }
    buf[r] = '\0';
    ENG_LOG("%s: notify_buf=%s\n", __func__, buf);
    if (!is_reset_notice(std::string_view(buf, static_cast<size_t>(r)))) return false;
    const uint8_t data[] = {0x01, 0x02};
    if (eng_diag_send_head({0, 0, 0x33, 0xFF}, data, sizeof data) > 0)
        ENG_LOG("%s: Modem Reset, notice pc tool success\n", __func__);
    // True even when the PC write gave up, so the time stamp still follows.
    return true;
}

// Reads a time pair; true when one came.
bool read_tamsel(notifier* n, eng_time_sync* pair) {
    uint8_t buf[64];
    const ssize_t r = ::read(n->fd.get(), buf, sizeof buf);
    if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
        ENG_LOG("%s: tamsel socket disconnect\n", __func__);
        n->fd.reset();
        return false;
    }
    // A pair is exactly two little-endian 32-bit words, the counter first and the uptime at offset
    // 4. Other lengths are dropped, and so is an interrupted read, where `r` is -1.
    if (r != 8) {
        ENG_LOG("%s: read %d bytes, can't read time info\n", __func__, static_cast<int>(r));
        return false;
    }
    ENG_LOG("%s: receive time sync data from tamsel\n", __func__);
    pair->sys_cnt = eng_get_le32(buf);
    pair->uptime = eng_get_le32(buf + 4);
    return true;
}

long system_uptime() {
    struct sysinfo info {};
    return ::sysinfo(&info) == 0 ? info.uptime : 0;
}

}  // namespace

eng_ap_time current_ap_time_stamp_handle(const eng_time_sync& pair, long uptime_now) {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    const std::time_t t = tv.tv_sec;
    std::tm utc{};
    gmtime_r(&t, &utc);
    utc.tm_isdst = -1;
    // mktime reads the UTC fields as local time, so the difference is the zone offset. At UTC+8 it
    // yields `t - 28800`, and the offset becomes +28800. The -1 in tm_isdst lets mktime decide
    // about summer time.
    const std::time_t offset = t - std::mktime(&utc);
    eng_ap_time out{};
    out.seconds = static_cast<uint32_t>(t + offset);
    out.microseconds = static_cast<uint32_t>(tv.tv_usec);
    // Moves the modem counter forward by the uptime passed since the pair was taken, in whole
    // seconds. With sys_cnt 5000 at uptime 100, an uptime of 103 gives 3 * 1000 + 5000 = 8000.
    out.counter = static_cast<uint32_t>((uptime_now - static_cast<long>(pair.uptime)) * 1000 +
                                        static_cast<long>(pair.sys_cnt));
    return out;
}

eng_ap_time current_ap_time_stamp_handle(const eng_time_sync& pair) {
    const eng_ap_time out = current_ap_time_stamp_handle(pair, system_uptime());
    const std::time_t t = out.seconds;
    std::tm tm{};
    // The seconds already include the zone offset, so gmtime_r prints local time; localtime_r
    // would add the offset twice.
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%F %T", &tm);
    // Log readers match this text: "Micorseconds" stays as spelled.
    ENG_LOG("%s: AP Time %s %d Micorseconds\n", __func__, text, static_cast<int>(out.microseconds));
    return out;
}

void* eng_timesync_thread(void*) {
    notifier modemd{kModemd, unique_fd(), 0};
    notifier tamsel{kTamsel, unique_fd(), 0};
    bool time_notice = false;
    for (;;) {
        connect_notifier(&modemd);
        connect_notifier(&tamsel);
        pollfd p[2];
        int count = 0;
        // Entries are packed: with one socket connected it sits in p[0], whichever it is. The loop
        // below therefore matches by descriptor and not by index.
        for (notifier* n : {&modemd, &tamsel})
            if (n->fd.ok()) p[count++] = {n->fd.get(), POLLIN, 0};
        if (count == 0) {
            sleep_ms(1000);
            continue;
        }
        // With both sockets connected there is nothing to retry, so the wait has no limit. With
        // one missing, the poll ends after a second and the loop tries to connect it again.
        if (::poll(p, static_cast<nfds_t>(count), count == 2 ? -1 : 1000) <= 0) continue;
        for (int i = 0; i < count; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (modemd.fd.ok() && p[i].fd == modemd.fd.get()) {
                if (read_modemd(&modemd)) time_notice = true;
                continue;
            }
            eng_time_sync pair{};
            if (!tamsel.fd.ok() || p[i].fd != tamsel.fd.get() || !read_tamsel(&tamsel, &pair))
                continue;
            {
                // The lock covers only the copy, so the PC write below does not hold up other
                // users of g_time_sync.
                std::lock_guard lock(g_time_sync_lock);
                g_time_sync = pair;
            }
            const eng_ap_time now = current_ap_time_stamp_handle(pair);
            if (!time_notice) continue;
            uint8_t data[16];
            eng_put_le16(data, 0);
            eng_put_le16(data + 2, 12);
            eng_put_le32(data + 4, now.seconds);
            eng_put_le32(data + 8, now.microseconds);
            eng_put_le32(data + 12, now.counter);
            if (eng_diag_send_head({0, 0, 0x05, 17}, data, sizeof data) > 0)
                ENG_LOG("%s: Time sync, notice pc tool success\n", __func__);
            // One stamp answers all notices that came before it, and the flag is cleared even when
            // the send gave up.
            time_notice = false;
        }
    }
    return nullptr;
}

// The modem AT channels: names, the SIM AT channel table, the one-command exchange, the
// per-channel answer line reader, the token helpers and the feedback channel drains.
#include <cutils/properties.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "log.h"
#include "modem.h"
#include "util.h"

std::mutex g_at_mutex;

namespace {

std::mutex g_table_mutex;
sim_channel_table g_table;

// The unread text of one channel and the line last handed out.
struct line_reader {
    char buffer[kLineBufferSize];
    size_t start = 0;  // the unread text begins here
    size_t end = 0;    // the data read so far ends here
    char line[kLineBufferSize + 1];
};

std::mutex g_readers_mutex;
std::map<int, std::unique_ptr<line_reader>> g_readers;

line_reader& reader_of(int fd) {
    std::lock_guard lock(g_readers_mutex);
    auto& r = g_readers[fd];
    if (!r) r = std::make_unique<line_reader>();
    return *r;
}

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

const char* read_line(int fd, int timeout_ms, bool* timed_out);

// The two exchanges differ only in their log texts and in the SIM 1 default.
int send_at(const char* func, bool tel, int fd, const char* command, char* out, size_t out_size,
            int timeout) {
    if (command == nullptr) {
        if (tel)
            LOGE("%s: error param\n", func);
        else
            LOGE_ERRNO("%s: error param[%d][%s][%d]\n", func);
        return -1;
    }
    if (timeout <= 0) timeout = kDefaultAtTimeout;
    LOGD("%s: [fd:%d] >>>> at_cmd: %s\n", func, fd, command);
    const size_t len = std::strlen(command);
    ssize_t ret = ::write(fd, command, len);
    if (ret != static_cast<ssize_t>(len) || !write_all(fd, "\r", 1)) {
        if (tel)
            LOGE_ERRNO("%s: mmitest write err, ret=%d, cmd_len=%d[%d][%s][%d]\n", func,
                       static_cast<int>(ret), static_cast<int>(len));
        else
            LOGE_ERRNO("%s: mmitest write err, ret=%d, cmd_len=%d\n[%d][%s][%d]\n", func,
                       static_cast<int>(ret), static_cast<int>(len));
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (n > 0) break;
        if (n == 0) {
            LOGE("%s: mmitest select time out\n", func);
            return -1;
        }
        LOGE_ERRNO("%s: mmitest select err [%d][%s][%d]\n", func);
        if (errno != EINTR && errno != EAGAIN) return -1;
    }
    size_t stored = 0;
    bool overflow = false;
    for (;;) {
        // An answer that stops before its final line ends at the time-out as well.
        bool timed_out = false;
        const char* line = read_line(fd, timeout * 1000, &timed_out);
        if (timed_out) LOGE("%s: mmitest select time out\n", func);
        if (line == nullptr) return -1;
        LOGD("%s: mmitest %s [fd:%d] <<<< at_rsp: %s\n", func, command, fd, line);
        const int final = at_final_result(line);
        if (final > 0) return overflow ? -1 : static_cast<int>(stored);
        if (final < 0) return -1;
        if (out == nullptr || out_size == 0 || overflow) continue;
        const size_t n = std::strlen(line);
        if (stored + n > out_size) {
            // Log readers match this text as it stands (the doubled blank too).
            LOGE("%s: mmitest  recv too many word, (%d) > (%d)\n\n", func,
                 static_cast<int>(stored + n), static_cast<int>(out_size));
            // The rest of the answer is still read, so that it does not end the next exchange.
            overflow = true;
            continue;
        }
        std::copy(line, line + n, out + stored);  // the answer stays without a NUL
        stored += n;
    }
}

}  // namespace

bool modem_lte_names() {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get("persist.modem.l.enable", value, "not_find");
    return std::strcmp(value, "1") == 0;
}

std::string modem_channel_name(int n) {
    return (modem_lte_names() ? "/dev/stty_lte" : "/dev/stty_w") + std::to_string(n);
}

int modem_sim_count() {
    const char* key = modem_lte_names() ? "ro.modem.l.count" : "ro.modem.w.count";
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(key, value, "0");
    int count = std::atoi(value);
    LOGD("%s: mmitest get %s = %d\n", __func__, key, count);
    return count;
}

sim_channel_table sim_channels() {
    std::lock_guard lock(g_table_mutex);
    return g_table;
}

int sim_channel_fd(int index) {
    std::lock_guard lock(g_table_mutex);
    return index >= 0 && index < g_table.count ? g_table.fd[index] : -1;
}

void set_sim_channels(const sim_channel_table& table) {
    std::lock_guard lock(g_table_mutex);
    g_table = table;
}

int modem_send_at(int fd, const char* command, char* out, size_t out_size, int timeout) {
    if (fd < 0) fd = sim_channel_fd(0);
    return send_at(__func__, false, fd, command, out, out_size, timeout);
}

int tel_send_at(int fd, const char* command, char* out, size_t out_size, int timeout) {
    return send_at(__func__, true, fd, command, out, out_size, timeout);
}

namespace {

// The next line; with `timeout_ms` 0 or more each wait for more bytes ends after that long
// (null, *timed_out set).
const char* read_line(int fd, int timeout_ms, bool* timed_out) {
    line_reader& r = reader_of(fd);
    for (;;) {
        while (r.start < r.end && is_line_end(r.buffer[r.start])) ++r.start;
        // The modem's prompt for more input comes without a line end.
        if (r.end - r.start == 2 && r.buffer[r.start] == '>' && r.buffer[r.start + 1] == ' ') {
            std::memcpy(r.line, "> ", 3);
            r.start = r.end;
            return r.line;
        }
        for (size_t i = r.start; i < r.end; ++i) {
            if (!is_line_end(r.buffer[i])) continue;
            const size_t n = i - r.start;
            std::memcpy(r.line, r.buffer + r.start, n);
            r.line[n] = '\0';
            r.start = i + 1;
            return r.line;
        }
        // No whole line yet: the unread text moves to the front and more is read after it.
        const size_t unread = r.end - r.start;
        std::memmove(r.buffer, r.buffer + r.start, unread);
        r.start = 0;
        r.end = unread;
        if (r.end == sizeof r.buffer) r.end = 0;  // a full buffer without a line end is dropped
        if (timeout_ms >= 0) {
            pollfd p{fd, POLLIN, 0};
            int ready;
            do {
                ready = ::poll(&p, 1, timeout_ms);
            } while (ready < 0 && errno == EINTR);
            if (ready == 0) *timed_out = true;
            if (ready <= 0) return nullptr;
        }
        ssize_t n;
        do {
            n = ::read(fd, r.buffer + r.end, sizeof r.buffer - r.end);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return nullptr;
        r.end += static_cast<size_t>(n);
    }
}

}  // namespace

const char* at_read_line(int fd) {
    bool timed_out = false;
    return read_line(fd, -1, &timed_out);
}

void at_reader_forget(int fd) {
    std::lock_guard lock(g_readers_mutex);
    g_readers.erase(fd);
}

int at_final_result(const char* line) {
    std::string text(line);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    if (text == "OK") return 1;
    if (text == "ERROR" || text.starts_with("+CME ERROR") || text.starts_with("+CMS ERROR"))
        return -1;
    return 0;
}

int at_skip_to_colon(char** cursor) {
    if (*cursor == nullptr) return -1;
    char* colon = std::strchr(*cursor, ':');
    if (colon == nullptr) {
        *cursor = nullptr;
        return -1;
    }
    *cursor = colon + 1;
    return 0;
}

char* at_next_token(char** cursor) {
    char* p = *cursor;
    if (p == nullptr) return nullptr;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '"') {
        char* token = p + 1;
        char* quote = std::strchr(token, '"');
        if (quote == nullptr) {
            *cursor = nullptr;
            return token;
        }
        *quote = '\0';
        char* comma = std::strchr(quote + 1, ',');
        *cursor = comma != nullptr ? comma + 1 : nullptr;
        return token;
    }
    char* comma = std::strchr(p, ',');
    if (comma != nullptr) {
        *comma = '\0';
        *cursor = comma + 1;
    } else {
        *cursor = nullptr;
    }
    return p;
}

int at_next_int(char** cursor, int* value) {
    char* token = at_next_token(cursor);
    if (token == nullptr) return -1;
    char* end = nullptr;
    long v = std::strtol(token, &end, 10);
    if (end == token) return -1;
    *value = static_cast<int>(v);
    return 0;
}

int creg_registered(char* answer) {
    char* cursor = answer != nullptr ? std::strstr(answer, "CREG") : nullptr;
    int mode = 0, state = 0;
    if (at_skip_to_colon(&cursor) != 0 || at_next_int(&cursor, &mode) != 0 || mode != 2) return 0;
    if (at_next_int(&cursor, &state) != 0) return 0;
    return state == 1 || state == 5 || state == 8 ? 1 : 0;
}

int euicc_state(char* answer) {
    char* cursor = answer != nullptr ? std::strstr(answer, "EUICC") : nullptr;
    int state = -1;
    if (at_skip_to_colon(&cursor) != 0 || at_next_int(&cursor, &state) != 0) return -1;
    return state;
}

void test_channel_init(int fd) {
    char buffer[kLineBufferSize];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        LOGE_ERRNO("%s: mmitest [fp:%d] read stty_lte0 length error[%d][%s][%d]\n", __func__, fd);
        sleep_ms(1000);
    }
}

void test_tel_init() {
    const int channels[] = {kFeedbackChannel0, kFeedbackChannel3};
    for (int n = 0; n < 2; ++n) {
        const std::string name = modem_channel_name(channels[n]);
        LOGD("%s: n=%d tel_autofeedback_port[%d] =%s\n", __func__, n, channels[n], name.c_str());
        int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
        // Log readers match "faild" as it stands.
        if (fd < 0) LOGE_ERRNO("%s: open readback channel %d faild[%d][%s][%d]\n", __func__, n);
        // Started also without the channel: it logs its failed reads.
        std::thread(test_channel_init, fd).detach();
    }
}

// A test client of the update daemon's socket: 4-byte big-endian length + JSON frames.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace updater_test {

// The casts keep the low 8 bits of each shift, so a 300-byte payload gets the prefix 00 00 01 2C.
// The payload must be shorter than 4 GiB for its length to fit.
inline std::string frame(std::string_view payload) {
    const auto n = static_cast<uint32_t>(payload.size());
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 8), static_cast<char>(n)};
    out.append(payload);
    return out;
}

// Owns the descriptor and closes it once, hence no copies. Bytes go from the socket through `fill`
// into `buffer_`, and `receive` moves whole frames from there to the caller and to `raw_`.
class Client {
  public:
    explicit Client(int fd) : fd_(fd) {}
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    bool ok() const { return fd_ >= 0; }

    bool write_raw(std::string_view bytes) {
        // A send may take only part of the bytes, so the rest is sent again. MSG_NOSIGNAL turns a
        // closed peer into a false result; SIGPIPE would end the test program.
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    bool send(std::string_view payload) { return write_raw(frame(payload)); }
    void shutdown_write() { ::shutdown(fd_, SHUT_WR); }

    // The payload of the next frame, or nothing when none arrives before the deadline.
    std::optional<std::string> receive(
        std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        // One end time for the whole frame, so bytes that trickle in don't extend the wait.
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            // The buffer is checked before the socket, so a second frame that came with an earlier
            // read is returned without waiting.
            if (buffer_.size() >= 4) {
                // Going through uint8_t stops a signed char such as 0x80 from spreading its sign
                // into the higher bytes.
                const uint32_t n =
                    (uint32_t(uint8_t(buffer_[0])) << 24) | (uint32_t(uint8_t(buffer_[1])) << 16) |
                    (uint32_t(uint8_t(buffer_[2])) << 8) | uint32_t(uint8_t(buffer_[3]));
                if (buffer_.size() >= 4 + size_t{n}) {
                    std::string payload = buffer_.substr(4, n);
                    raw_.append(buffer_, 0, 4 + size_t{n});
                    buffer_.erase(0, 4 + size_t{n});
                    return payload;
                }
            }
            if (!fill(end)) return std::nullopt;
        }
    }
    // Whether the daemon closes its side before the deadline (without sending a frame).
    bool closed_by_peer(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        // Several things end this loop, such as the deadline, but only an end of stream or a read
        // error sets `eof_`.
        while (fill(end)) {
        }
        return eof_;
    }
    // Every byte of the frames received so far.
    const std::string& raw() const { return raw_; }

  private:
    bool fill(std::chrono::steady_clock::time_point end) {
        if (eof_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // A negative timeout would make poll wait forever.
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[65536];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(buf, static_cast<size_t>(n));
        return true;
    }
    int fd_;
    std::string buffer_;
    std::string raw_;
    bool eof_ = false;
};

}  // namespace updater_test

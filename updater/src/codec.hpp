// The length prefix of the client socket: cutting received bytes into frames (a 4-byte
// big-endian payload length, then the payload) and framing outgoing payloads. The JSON
// message that a payload holds is frame.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace updater::codec {

// Received bytes not yet cut into frames. Consumed bytes are dropped from the front
// lazily, so cutting many small frames out of one large read stays linear.
class ReadBuffer {
  public:
    void append(const char* data, size_t size) { data_.append(data, size); }
    size_t size() const { return data_.size() - start_; }
    bool empty() const { return size() == 0; }
    std::string_view view() const { return std::string_view(data_).substr(start_); }
    // Takes `n` bytes from the front (n <= size()).
    std::string take(size_t n);
    void skip(size_t n);

  private:
    void compact();
    std::string data_;
    size_t start_ = 0;
};

// Writes at most this many buffered bytes before new payloads have to wait.
inline constexpr size_t kWriteHighWater = 8192;

// The longest payload a connection buffers (16 MiB); a longer frame ends the connection.
inline constexpr uint32_t kMaxPayload = 16 * 1024 * 1024;

class FrameCodec {
  public:
    // The payload of the next complete frame (removed from `buffer`), or nothing when
    // more bytes are needed. Never fails.
    std::optional<std::string> decode(ReadBuffer& buffer) const;
    // The payload length that the next frame announces, once its 4 bytes have arrived.
    std::optional<uint32_t> next_length(const ReadBuffer& buffer) const;
    // Appends one frame holding `payload` to `out`. Payloads of 4 GiB or more cannot be
    // framed and are refused (false).
    bool encode(std::string_view payload, std::string& out) const;
};

}  // namespace updater::codec

/*
 * Cuts length-prefixed frames out of a growing byte buffer and puts the same prefix before
 * outgoing payloads. Decoding peeks at the length and consumes nothing until the whole frame has
 * arrived, so a caller can append bytes and try again. Consumed bytes just advance an offset, and
 * the buffer itself is shortened only now and then.
 */
#include "codec.hpp"

#include "logging.hpp"

namespace updater::codec {

namespace {
constexpr const char* kTarget = "updater::codec";
}

std::string ReadBuffer::take(size_t n) {
    std::string out = data_.substr(start_, n);
    skip(n);
    return out;
}

void ReadBuffer::skip(size_t n) {
    start_ += n;
    compact();
}

void ReadBuffer::compact() {
    // Erasing waits until the consumed part is at least half of the data, so the move never shifts
    // more bytes than were consumed: 70000 of 100000 is erased, 70000 of 200000 is not.
    if (start_ == data_.size()) {
        data_.clear();
        start_ = 0;
    } else if (start_ >= 65536 && start_ * 2 >= data_.size()) {
        data_.erase(0, start_);
        start_ = 0;
    }
}

std::optional<uint32_t> FrameCodec::next_length(const ReadBuffer& buffer) const {
    const std::string_view bytes = buffer.view();
    if (bytes.size() < 4) return std::nullopt;
    return (static_cast<uint32_t>(static_cast<unsigned char>(bytes[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[3]));
}

std::optional<std::string> FrameCodec::decode(ReadBuffer& buffer) const {
    const auto length = next_length(buffer);
    if (!length) return std::nullopt;
    const uint32_t n = *length;
    const std::string_view bytes = buffer.view();
    ULOG_INFO(kTarget) << "Decoding frame, size is " << n;
    // Held in 64 bits: 4294967295 plus 4 would wrap to 3 in 32 bits and pass for a short frame.
    const uint64_t need = static_cast<uint64_t>(n) + 4;
    if (static_cast<uint64_t>(bytes.size()) < need) {
        ULOG_WARN(kTarget) << "Need " << need << " bytes, but only have " << bytes.size()
                           << " available.";
        return std::nullopt;
    }
    buffer.skip(4);
    return buffer.take(n);
}

bool FrameCodec::encode(std::string_view payload, std::string& out) const {
    if (payload.size() > UINT32_MAX) return false;
    const auto n = static_cast<uint32_t>(payload.size());
    const char len[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                         static_cast<char>(n >> 8), static_cast<char>(n)};
    out.append(len, 4);
    out.append(payload);
    return true;
}

}  // namespace updater::codec

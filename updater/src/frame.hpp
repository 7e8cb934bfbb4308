// The JSON message that every frame of the client socket carries (`Message`): reading it
// from a payload and writing it, and the record reader of the calls. The length prefix
// around it is codec.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace updater::frame {

using Json = nlohmann::json;

struct Message {
    std::string name;
    uint32_t id = 0;
    Json data;
};

struct FrameError {
    enum class Kind { Json, Io };
    Kind kind;
    std::string text;
};
// "Json(\"...\")" or "Io(...)".
std::string debug_text(const FrameError& error);

// Parses JSON text. A key repeated within one object keeps its first value and is
// marked, so that record readers can refuse repeated keys they know (see RecordReader).
std::expected<Json, std::string> parse_json(std::string_view text);

// The payload of a frame as a Message.
std::expected<Message, FrameError> deserialize(std::string_view payload);

// Compact JSON with the keys "name", "id", "data" in that order.
std::string message_to_json(const Message& message);

// Reads the fields of a JSON object that holds one record: listed keys must be given
// once, other keys are ignored.
class RecordReader {
  public:
    // Fails unless `value` is an object.
    static std::expected<RecordReader, std::string> open(const Json& value);

    std::expected<std::string, std::string> string(std::string_view key) const;
    std::expected<uint32_t, std::string> u32(std::string_view key) const;
    std::expected<bool, std::string> boolean(std::string_view key) const;
    // Absent or null: no value.
    std::expected<std::optional<std::string>, std::string> optional_string(
        std::string_view key) const;

  private:
    explicit RecordReader(const Json& object) : object_(&object) {}
    // The value of `key`, nullptr when absent; an error when it was given twice.
    std::expected<const Json*, std::string> find(std::string_view key) const;
    std::expected<const Json*, std::string> required(std::string_view key) const;
    const Json* object_;
};

}  // namespace updater::frame

/*
 * Translates between the JSON payload of a frame and a Message. Parsing goes through an
 * event-driven builder so that a repeated key can be noticed: the later value is stored under a
 * marker key beside the first. RecordReader looks for that marker before it looks up a field, so a
 * duplicate is an error just for fields that are asked for. deserialize() joins the two and
 * reports the first failure, while message_to_json() goes the other way.
 */
#include "frame.hpp"

#include <vector>

#include "logging.hpp"
#include "utils.hpp"

namespace updater::frame {

namespace {

constexpr const char* kTarget = "updater::frame";

// The key under which a repeated key of an object is marked.
std::string repeat_marker(std::string_view key) {
    // The builder that writes markers and the lookups that search for them must both use this
    // function, or duplicates go unnoticed.
    return std::string("\x01repeated\x01") + std::string(key);
}

// Builds the document from the reader's events; a repeated key keeps its first value and
// leaves a marker beside it.
class Builder : public nlohmann::json_sax<Json> {
  public:
    Json root;
    std::string error;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        Json& object = *stack_.back();
        // For {"a":1,"a":2} the object ends up with `a` as 1 and the marker of `a` as 2. A third
        // `a` finds the first one again and overwrites the marker's value, so one marker stands
        // for any number of repeats.
        key_ = object.contains(k) ? repeat_marker(k) : std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        error = ex.what();
        return false;
    }

  private:
    // Stores the value in the innermost open container and returns its final place, which open()
    // pushes on the stack. Those pointers stay valid because a container grows only while it is on
    // top, when none of its own elements is on the stack; an array that reallocates therefore
    // cannot leave a stale pointer there.
    Json* insert(Json&& v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json& top = *stack_.back();
        if (top.is_object()) {
            // `key_` is used up here, before the keys of a nested object can replace it.
            Json& slot = top[key_];
            slot = std::move(v);
            return &slot;
        }
        top.push_back(std::move(v));
        return &top.back();
    }
    bool put(Json&& v) {
        insert(std::move(v));
        return true;
    }
    bool open(Json&& v) {
        stack_.push_back(insert(std::move(v)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }
    std::vector<Json*> stack_;
    std::string key_;
};

const char* kind_name(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "boolean";
        case Json::value_t::string:
            return "string";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer";
        case Json::value_t::number_float:
            return "floating point";
        case Json::value_t::object:
            return "map";
        case Json::value_t::array:
            return "sequence";
        default:
            return "value";
    }
}

std::string invalid_type(const Json& v, std::string_view expected) {
    return "invalid type: " + std::string(kind_name(v)) + ", expected " + std::string(expected);
}

// An integer value in 0..4294967295 (no rounding, no negative numbers).
std::optional<uint32_t> as_u32(const Json& v) {
    // Unsigned is tested first because is_number_integer() is true for unsigned values too.
    // 4294967296 falls through to nothing, as does -1 in the other branch, and 1.0 is refused
    // since it is a floating point value.
    if (v.is_number_unsigned()) {
        const auto n = v.get<uint64_t>();
        if (n <= UINT32_MAX) return static_cast<uint32_t>(n);
    } else if (v.is_number_integer()) {
        const auto n = v.get<int64_t>();
        if (n >= 0 && n <= static_cast<int64_t>(UINT32_MAX)) return static_cast<uint32_t>(n);
    }
    return std::nullopt;
}

std::string u32_error(const Json& v) {
    // Separates a number out of range from a wrong type: -1 gives "invalid value: integer `-1`,
    // expected u32", while a string gives "invalid type: string, expected u32".
    if (v.is_number_integer() || v.is_number_unsigned())
        return "invalid value: integer `" + v.dump() + "`, expected u32";
    return invalid_type(v, "u32");
}

}  // namespace

std::string debug_text(const FrameError& error) {
    switch (error.kind) {
        case FrameError::Kind::Json:
            return "Json(" + utils::quoted(error.text) + ")";
        case FrameError::Kind::Io:
            return "Io(" + error.text + ")";
    }
    return {};
}

std::expected<Json, std::string> parse_json(std::string_view text) {
    Builder builder;
    // The final `true` makes the parser demand the end of the input, so text after the document is
    // an error.
    const bool ok =
        Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
    if (!ok)
        return std::unexpected(builder.error.empty() ? std::string("invalid JSON") : builder.error);
    return std::move(builder.root);
}

std::expected<Message, FrameError> deserialize(std::string_view payload) {
    auto fail = [&](std::string text) -> std::expected<Message, FrameError> {
        // The payload is quoted in the log only when it is valid UTF-8; otherwise a fixed text
        // takes its place.
        ULOG_TRACE(kTarget) << "deserialize() failed: payload is "
                            << (utils::valid_utf8(payload) ? payload
                                                           : std::string_view("Invalid utf8"))
                            << " : " << text;
        return std::unexpected(FrameError{FrameError::Kind::Json, std::move(text)});
    };
    auto doc = parse_json(payload);
    if (!doc) return fail(doc.error());
    auto reader = RecordReader::open(*doc);
    if (!reader) return fail(reader.error());
    auto name = reader->string("name");
    if (!name) return fail(name.error());
    auto id = reader->u32("id");
    if (!id) return fail(id.error());
    if (doc->contains(repeat_marker("data"))) return fail("duplicate field `data`");
    // `data` may be any JSON value, null included, so it bypasses the typed getters and only its
    // absence or repetition is an error. It is moved out of the document, which is not needed
    // afterwards.
    auto it = doc->find("data");
    if (it == doc->end()) return fail("missing field `data`");
    return Message{std::move(*name), *id, std::move(*it)};
}

std::string message_to_json(const Message& message) {
    std::string out = "{\"name\":";
    // The object is put together by hand, which fixes the field order as name, id, data. The
    // `replace` handler turns invalid UTF-8 into the replacement character, where the default
    // handler would throw.
    out += Json(message.name).dump(-1, ' ', false, Json::error_handler_t::replace);
    out += ",\"id\":";
    out += std::to_string(message.id);
    out += ",\"data\":";
    out += message.data.dump(-1, ' ', false, Json::error_handler_t::replace);
    out += '}';
    return out;
}

std::expected<RecordReader, std::string> RecordReader::open(const Json& value) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
    return RecordReader(value);
}

// Has three outcomes: an error for a repeated key, a null pointer for an absent one, and otherwise
// a pointer into the object, not a copy.
std::expected<const Json*, std::string> RecordReader::find(std::string_view key) const {
    if (object_->contains(repeat_marker(key)))
        return std::unexpected("duplicate field `" + std::string(key) + "`");
    auto it = object_->find(key);
    return it == object_->end() ? nullptr : &*it;
}

std::expected<const Json*, std::string> RecordReader::required(std::string_view key) const {
    auto v = find(key);
    // This compares the pointer, not the JSON value. A field that is present but null passes and
    // fails later in the getter, for example with "invalid type: null, expected a string".
    if (v && *v == nullptr) return std::unexpected("missing field `" + std::string(key) + "`");
    return v;
}

std::expected<std::string, std::string> RecordReader::string(std::string_view key) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string()) return std::unexpected(invalid_type(**v, "a string"));
    return (*v)->get<std::string>();
}

std::expected<uint32_t, std::string> RecordReader::u32(std::string_view key) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    auto n = as_u32(**v);
    if (!n) return std::unexpected(u32_error(**v));
    return *n;
}

std::expected<bool, std::string> RecordReader::boolean(std::string_view key) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_boolean()) return std::unexpected(invalid_type(**v, "a boolean"));
    return (*v)->get<bool>();
}

std::expected<std::optional<std::string>, std::string> RecordReader::optional_string(
    std::string_view key) const {
    auto v = find(key);
    if (!v) return std::unexpected(v.error());
    // An absent field and an explicit null both count as success with no string; a value of
    // another type is still an error.
    if (*v == nullptr || (*v)->is_null()) return std::optional<std::string>{};
    if (!(*v)->is_string()) return std::unexpected(invalid_type(**v, "a string"));
    return std::optional<std::string>((*v)->get<std::string>());
}

}  // namespace updater::frame

#include "VowifiJsonHelper.h"

#include <json/writer.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "VowifiJsonArgs.h"
#include "VowifiKeys.h"
#include "VowifiLog.h"

namespace zelk_vowifi {

namespace {

// The member `key` when `args` is an object that has it and its type converts to `type`.
const Json::Value* member(const Json::Value& args, const std::string& key, Json::ValueType type,
                          const char* reader) {
    if (!args.isObject()) return nullptr;
    const Json::Value* v = args.find(key.data(), key.data() + key.size());
    if (v == nullptr) return nullptr;
    if (!v->isConvertibleTo(type)) {
        VLOGW("%s: the member %s has a wrong type, skip it!", reader, key.c_str());
        return nullptr;
    }
    return v;
}

}  // namespace

bool getJsonIntValue(const Json::Value& args, const std::string& key, int32_t& out) {
    const Json::Value* v = member(args, key, Json::intValue, "getJsonIntValue");
    if (v == nullptr) return false;
    out = v->asInt();
    return true;
}

bool getJsonUIntValue(const Json::Value& args, const std::string& key, uint32_t& out) {
    const Json::Value* v = member(args, key, Json::uintValue, "getJsonUIntValue");
    if (v == nullptr) return false;
    out = v->asUInt();
    return true;
}

bool getJsonDoubleValue(const Json::Value& args, const std::string& key, double& out) {
    const Json::Value* v = member(args, key, Json::realValue, "getJsonDoubleValue");
    if (v == nullptr) return false;
    out = v->asDouble();
    return true;
}

bool getJsonStrValue(const Json::Value& args, const std::string& key, std::string& out) {
    const Json::Value* v = member(args, key, Json::stringValue, "getJsonStrValue");
    if (v == nullptr) return false;
    out = v->asString();
    return true;
}

bool getJsonStrListValue(const Json::Value& args, const std::string& key,
                         std::vector<std::string>& out) {
    const Json::Value* v = member(args, key, Json::arrayValue, "getJsonStrListValue");
    if (v == nullptr) return false;
    for (const auto& e : *v) {
        if (!e.isConvertibleTo(Json::stringValue)) {
            VLOGW("getJsonStrListValue: the member %s has a wrong type, skip it!", key.c_str());
            return false;
        }
    }
    for (const auto& e : *v) out.push_back(e.asString());
    return true;
}

namespace {

// The styled layout, written the way JsonCpp's styled writer lays it out (members in the
// object's order, three spaces a level, short arrays of plain values on one line), without
// its per-value strings. A value it does not lay out itself (a comment, a text with control
// or non-ASCII bytes, a name with a NUL) makes it give up, and JsonCpp writes the whole.
class StyledText {
  public:
    bool write(const Json::Value& root) {
        mOut.reserve(512);
        if (hasComment(root) || !value(root)) return false;
        mOut += '\n';
        return true;
    }
    // An event as an object of its arguments, id, name and group; the members' names
    // stand in the order an object keeps them.
    bool event(const char* group, int eventId, std::string_view eventName,
               const std::vector<VowifiJsonArgs::Member>& args) {
        static_assert(std::string_view(VowifiKeys::kArgs) < VowifiKeys::kEventId &&
                      std::string_view(VowifiKeys::kEventId) < VowifiKeys::kEventName &&
                      std::string_view(VowifiKeys::kEventName) < VowifiKeys::kGroupId);
        mOut.reserve(512);
        open('{');
        if (!name(VowifiKeys::kArgs)) return false;
        if (args.empty()) {
            mOut += "null";
        } else {
            open('{');
            for (size_t i = 0; i < args.size(); ++i) {
                if (i > 0) mOut += ',';
                const Json::Value& v = args[i].second;
                if (hasComment(v) || !name(args[i].first) || !value(v)) return false;
            }
            close('}');
        }
        mOut += ',';
        if (!name(VowifiKeys::kEventId)) return false;
        number(mOut, eventId);
        mOut += ',';
        if (!name(VowifiKeys::kEventName) ||
            !quoted(mOut, eventName.data(), eventName.data() + eventName.size()))
            return false;
        mOut += ',';
        if (group == nullptr || !name(VowifiKeys::kGroupId) ||
            !quoted(mOut, group, group + std::char_traits<char>::length(group)))
            return false;
        close('}');
        mOut += '\n';
        return true;
    }
    std::string take() { return std::move(mOut); }

  private:
    static constexpr size_t kIndent = 3;
    static constexpr size_t kRightMargin = 74;

    static bool hasComment(const Json::Value& v) {
        return v.hasComment(Json::commentBefore) || v.hasComment(Json::commentAfterOnSameLine) ||
               v.hasComment(Json::commentAfter);
    }

    // A text quoted as JSON; false when it holds bytes other than printable ASCII.
    static bool quoted(std::string& out, const char* begin, const char* end) {
        out += '"';
        const char* plainFrom = begin;
        for (const char* p = begin; p != end; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') continue;
            if (c < 0x20 || c >= 0x7f) return false;
            out.append(plainFrom, p);
            out += '\\';
            plainFrom = p;
        }
        out.append(plainFrom, end);
        out += '"';
        return true;
    }

    template <class Number>
    static void number(std::string& out, Number n) {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, n);
        out.append(buf, r.ptr);
    }

    // A value that is neither a non-empty array nor a non-empty object.
    static bool plain(std::string& out, const Json::Value& v) {
        switch (v.type()) {
            case Json::nullValue:
                out += "null";
                return true;
            case Json::intValue:
                number(out, v.asLargestInt());
                return true;
            case Json::uintValue:
                number(out, v.asLargestUInt());
                return true;
            case Json::realValue:
                out += Json::valueToString(v.asDouble());
                return true;
            case Json::booleanValue:
                out += v.asBool() ? "true" : "false";
                return true;
            case Json::stringValue: {
                const char* begin = nullptr;
                const char* end = nullptr;
                if (!v.getString(&begin, &end)) return true;
                return quoted(out, begin, end);
            }
            case Json::arrayValue:
                out += "[]";
                return true;
            case Json::objectValue:
                out += "{}";
                return true;
        }
        return false;
    }

    void newLine() {
        if (!mOut.empty()) {
            const char last = mOut.back();
            if (last == ' ') return;
            if (last != '\n') mOut += '\n';
        }
        mOut.append(mDepth * kIndent, ' ');
    }

    bool value(const Json::Value& v) {
        if (v.isObject() && !v.empty()) return object(v);
        if (v.isArray() && !v.empty()) return array(v);
        return plain(mOut, v);
    }

    void open(char c) {
        newLine();
        mOut += c;
        ++mDepth;
    }

    void close(char c) {
        --mDepth;
        newLine();
        mOut += c;
    }

    // The name of a member and what stands between it and its value.
    bool name(const char* begin, const char* end) {
        newLine();
        if (!quoted(mOut, begin, end)) return false;
        mOut += " : ";
        return true;
    }

    bool name(std::string_view n) { return name(n.data(), n.data() + n.size()); }

    bool object(const Json::Value& v) {
        open('{');
        for (auto it = v.begin(); it != v.end();) {
            const Json::Value& child = *it;
            const char* end = nullptr;
            const char* begin = it.memberName(&end);
            if (hasComment(child) || !name(begin, end) || !value(child)) return false;
            if (++it != v.end()) mOut += ',';
        }
        close('}');
        return true;
    }

    bool array(const Json::Value& v) {
        const Json::ArrayIndex size = v.size();
        bool multiLine = size * 3 >= kRightMargin;
        for (Json::ArrayIndex i = 0; i < size && !multiLine; ++i) {
            const Json::Value& child = v[i];
            multiLine = (child.isArray() || child.isObject()) && !child.empty();
        }
        std::vector<std::string> children;
        if (!multiLine) {
            children.resize(size);
            size_t length = 4 + (size - 1) * 2;
            for (Json::ArrayIndex i = 0; i < size; ++i) {
                if (hasComment(v[i]) || !plain(children[i], v[i])) return false;
                length += children[i].size();
            }
            if (length < kRightMargin) {
                mOut += "[ ";
                for (Json::ArrayIndex i = 0; i < size; ++i) {
                    if (i > 0) mOut += ", ";
                    mOut += children[i];
                }
                mOut += " ]";
                return true;
            }
        }
        open('[');
        for (Json::ArrayIndex i = 0; i < size; ++i) {
            const Json::Value& child = v[i];
            if (hasComment(child)) return false;
            newLine();
            if (children.empty()) {
                if (!value(child)) return false;
            } else {
                mOut += children[i];
            }
            if (i + 1 < size) mOut += ',';
        }
        close(']');
        return true;
    }

    std::string mOut;
    size_t mDepth = 0;
};

// The styled layout of an event whose arguments (one per name, in any order) are all plain values
// (numbers, booleans, null, texts of printable ASCII), written in one pass into room reserved up
// front. False for any other event, which StyledText lays out.
class PlainEvent {
  public:
    using Arg = VowifiJsonArgs::Arg;

    static bool write(std::string& out, const char* group, int eventId, std::string_view name,
                      std::span<const Arg> args) {
        if (group == nullptr || args.size() > kMaxArgs) return false;
        const std::string_view groupText = group;
        // The members' order, by name as an object keeps them (bytes compared unsigned, a
        // name before the longer ones it begins), sorted without moving the members.
        std::array<uint8_t, kMaxArgs> order{};
        for (size_t i = 0; i < args.size(); ++i) {
            size_t j = i;
            for (; j > 0 && args[i].key < args[order[j - 1]].key; --j) order[j] = order[j - 1];
            order[j] = static_cast<uint8_t>(i);
        }
        // Every text at most doubles when quoted; a number takes at most 20 bytes.
        size_t room = 128 + 2 * (name.size() + groupText.size());
        for (const Arg& arg : args) {
            room += 16 + 2 * arg.key.size() + 24;
            if (arg.kind == Arg::Kind::Text) {
                room += 2 * arg.text.size();
            } else if (arg.kind == Arg::Kind::Value && arg.value != nullptr &&
                       arg.value->isString()) {
                const char* begin = nullptr;
                const char* end = nullptr;
                if (arg.value->getString(&begin, &end))
                    room += 2 * static_cast<size_t>(end - begin);
            }
        }
        bool whole = false;
        out.resize_and_overwrite(room, [&](char* text, size_t) {
            char* end = body(text, groupText, eventId, name, args, order);
            whole = end != nullptr;
            return whole ? static_cast<size_t>(end - text) : size_t{0};
        });
        return whole;
    }

  private:
    static constexpr size_t kMaxArgs = 32;

    // The text into `p`, which has room for it; its end, or null when a value is not plain.
    static char* body(char* p, std::string_view groupText, int eventId, std::string_view name,
                      std::span<const Arg> args, const std::array<uint8_t, kMaxArgs>& order) {
        p = put(p, "{\n   \"args\" : ");
        if (args.empty()) {
            p = put(p, "null");
        } else {
            *p++ = '{';
            for (size_t i = 0; i < args.size(); ++i) {
                const Arg& arg = args[order[i]];
                if (i > 0) *p++ = ',';
                p = put(p, "\n      ");
                p = quoted(p, arg.key.data(), arg.key.data() + arg.key.size());
                if (p == nullptr) return nullptr;
                p = put(p, " : ");
                p = plain(p, arg);
                if (p == nullptr) return nullptr;
            }
            p = put(p, "\n   }");
        }
        p = put(p, ",\n   \"eventId\" : ");
        p = std::to_chars(p, p + 12, eventId).ptr;
        p = put(p, ",\n   \"eventName\" : ");
        p = quoted(p, name.data(), name.data() + name.size());
        if (p == nullptr) return nullptr;
        p = put(p, ",\n   \"groupId\" : ");
        p = quoted(p, groupText.data(), groupText.data() + groupText.size());
        if (p == nullptr) return nullptr;
        return put(p, "\n}\n");
    }

    template <size_t N>
    static char* put(char* p, const char (&text)[N]) {
        std::memcpy(p, text, N - 1);
        return p + N - 1;
    }

    // What a byte of a text takes when quoted: itself, a backslash before it, or more than
    // this writer lays out (any byte but printable ASCII).
    enum Byte : uint8_t { Plain, Escaped, Other };
    static constexpr std::array<Byte, 256> kBytes = [] {
        std::array<Byte, 256> bytes{};
        for (size_t b = 0; b < bytes.size(); ++b)
            bytes[b] = b < 0x20 || b >= 0x7f ? Other : b == '"' || b == '\\' ? Escaped : Plain;
        return bytes;
    }();

    // A text quoted as JSON, or null when it holds bytes other than printable ASCII; its
    // plain runs are copied whole.
    static char* quoted(char* p, const char* begin, const char* end) {
        *p++ = '"';
        for (const char* c = begin;;) {
            const char* run = c;
            while (c != end && kBytes[static_cast<unsigned char>(*c)] == Plain) ++c;
            std::memcpy(p, run, static_cast<size_t>(c - run));
            p += c - run;
            if (c == end) break;
            if (kBytes[static_cast<unsigned char>(*c)] == Other) return nullptr;
            *p++ = '\\';
            *p++ = *c++;
        }
        *p++ = '"';
        return p;
    }

    static char* plain(char* p, const Arg& arg) {
        switch (arg.kind) {
            case Arg::Kind::Int:
            case Arg::Kind::UInt:
                return std::to_chars(p, p + 24, arg.number).ptr;
            case Arg::Kind::Bool:
                return arg.number != 0 ? put(p, "true") : put(p, "false");
            case Arg::Kind::Text:
                return quoted(p, arg.text.data(), arg.text.data() + arg.text.size());
            case Arg::Kind::Value:
                break;
        }
        return arg.value != nullptr ? plain(p, *arg.value) : put(p, "null");
    }

    static char* plain(char* p, const Json::Value& v) {
        if (v.hasComment(Json::commentBefore) || v.hasComment(Json::commentAfterOnSameLine) ||
            v.hasComment(Json::commentAfter))
            return nullptr;
        switch (v.type()) {
            case Json::nullValue:
                return put(p, "null");
            case Json::intValue:
                return std::to_chars(p, p + 24, v.asLargestInt()).ptr;
            case Json::uintValue:
                return std::to_chars(p, p + 24, v.asLargestUInt()).ptr;
            case Json::booleanValue:
                return v.asBool() ? put(p, "true") : put(p, "false");
            case Json::stringValue: {
                const char* begin = nullptr;
                const char* end = nullptr;
                if (!v.getString(&begin, &end)) return nullptr;
                return quoted(p, begin, end);
            }
            default:
                return nullptr;
        }
    }
};

bool plainEventText(std::string& out, const char* group, int eventId, std::string_view name,
                    std::span<const VowifiJsonArgs::Arg> args) {
    return PlainEvent::write(out, group, eventId, name, args);
}

}  // namespace

// The two layouts are the ones the adapter has always received; the library keeps
// JsonCpp's writers although JsonCpp marks them deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::string vowifiStyledText(const Json::Value& event) {
    StyledText text;
    if (text.write(event)) return text.take();
    Json::StyledWriter writer;
    return writer.write(event);
}

std::string vowifiFastText(const Json::Value& event) {
    Json::FastWriter writer;
    return writer.write(event);
}
#pragma GCC diagnostic pop

std::string vowifiEventText(const char* group, int eventId, std::string_view name,
                            VowifiJsonArgs& args, bool compact) {
    if (!compact) {
        std::string out;
        if (plainEventText(out, group, eventId, name, args.args())) {
            args.clear();
            return out;
        }
        StyledText text;
        if (text.event(group, eventId, name, args.members())) {
            args.clear();
            return text.take();
        }
    }
    Json::Value event;
    event[VowifiKeys::kGroupId] = group;
    event[VowifiKeys::kEventId] = eventId;
    event[VowifiKeys::kEventName] = std::string(name);
    args.takeArgs(event[VowifiKeys::kArgs]);
    return compact ? vowifiFastText(event) : vowifiStyledText(event);
}

}  // namespace zelk_vowifi

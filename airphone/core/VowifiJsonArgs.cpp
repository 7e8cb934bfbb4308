/*
 * Collects the named arguments of one event in reusable slots and hands them out as JSON. Each
 * addArg overload asks slot for the place of its name, then records the kind and the value. From
 * there the arguments leave either through members, a sorted list that is kept until the next
 * addArg, or through takeArgs, which builds one JSON object and empties the collection.
 */
#include "VowifiJsonArgs.h"

#include <algorithm>
#include <utility>

namespace zelk_vowifi {

// The kind alone decides which field is read, so whatever an earlier use left in the other fields
// of a reused slot has no effect.
Json::Value VowifiJsonArgs::Arg::toJson() const {
    switch (kind) {
        case Kind::Int:
            return Json::Value(static_cast<Json::Int>(number));
        case Kind::UInt:
            return Json::Value(static_cast<Json::UInt>(number));
        case Kind::Bool:
            return Json::Value(number != 0);
        case Kind::Text:
            return Json::Value(text);
        case Kind::Value:
            break;
    }
    // A null pointer gives a JSON null.
    return value != nullptr ? *value : Json::Value();
}

// A name added again keeps its last value; events carry a handful of arguments, so the
// name is looked for one by one.
VowifiJsonArgs::Arg& VowifiJsonArgs::slot(std::string_view key) {
    // The sorted list is marked stale here, once for all overloads, because the caller changes the
    // slot right after this returns.
    mMembersRead = false;
    for (size_t i = 0; i < mCount; ++i)
        if (mArgs[i].key == key) return mArgs[i];
    // Slots from mCount on are left over from earlier use; a new one is made only when none is
    // left.
    if (mCount == mArgs.size()) mArgs.emplace_back();
    Arg& arg = mArgs[mCount++];
    arg.key.assign(key);
    return arg;
}

bool VowifiJsonArgs::addArg(std::string_view key, const std::string& value) {
    Arg& arg = slot(key);
    arg.kind = Arg::Kind::Text;
    arg.text.assign(value);
    return true;
}

bool VowifiJsonArgs::addArg(std::string_view key, const char* value) {
    Arg& arg = slot(key);
    arg.kind = Arg::Kind::Text;
    // A null pointer is stored as an empty text, since std::string must not be assigned from null.
    arg.text.assign(value != nullptr ? value : "");
    return true;
}

bool VowifiJsonArgs::addArg(std::string_view key, int32_t value) {
    Arg& arg = slot(key);
    arg.kind = Arg::Kind::Int;
    arg.number = value;
    return true;
}

bool VowifiJsonArgs::addArg(std::string_view key, uint32_t value) {
    Arg& arg = slot(key);
    arg.kind = Arg::Kind::UInt;
    arg.number = value;
    return true;
}

bool VowifiJsonArgs::addArg(std::string_view key, bool value) {
    Arg& arg = slot(key);
    arg.kind = Arg::Kind::Bool;
    arg.number = value ? 1 : 0;
    return true;
}

bool VowifiJsonArgs::addArg(std::string_view key, const Json::Value& value) {
    Arg& arg = slot(key);
    arg.kind = Arg::Kind::Value;
    // The Json::Value stays with its slot, so a later value is assigned into it without a new
    // allocation.
    if (arg.value == nullptr)
        arg.value = std::make_unique<Json::Value>(value);
    else
        *arg.value = value;
    return true;
}

// Sorted by name as an object sorts its members (bytes compared unsigned, a name before the
// longer ones it begins).
const std::vector<VowifiJsonArgs::Member>& VowifiJsonArgs::members() const {
    if (!mMembersRead) {
        mMembers.clear();
        mMembers.reserve(mCount);
        for (const Arg& arg : args()) mMembers.emplace_back(arg.key, arg.toJson());
        std::sort(mMembers.begin(), mMembers.end(),
                  [](const Member& a, const Member& b) { return a.first < b.first; });
        mMembersRead = true;
    }
    return mMembers;
}

void VowifiJsonArgs::takeArgs(Json::Value& out) {
    // Without arguments this stays null, so out becomes null and not an empty object.
    Json::Value args;
    for (const Arg& arg : this->args()) args[arg.key] = arg.toJson();
    out = std::move(args);
    clear();
}

}  // namespace zelk_vowifi

// How every stand-in function works: it records its call with the arguments, asks what
// to answer, does its action and returns.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ims::detail {

// Provided by liblemon.so for all three libraries.
void record(const std::string& line);
bool answer(const char* name, std::string& out);
void register_callback(int kind, void* function);
void hook(const char* name);

// A null text prints as a bare null, so the journal tells it apart from the text "null", which is
// printed in quotes.
inline void format(std::ostringstream& o, const char* s) {
    if (s == nullptr) o << "null";
    else o << '"' << s << '"';
}
// Prints only whether a pointer was given, never its address, so journal lines stay comparable
// between runs.
inline void format(std::ostringstream& o, void* p) { o << (p == nullptr ? "null" : "fn"); }
template <typename T>
void format(std::ostringstream& o, T v) {
    o << v;
}

}  // namespace ims::detail

namespace ims {

struct NoAct {
    template <typename... A>
    void operator()(const char*, A&&...) const {}
};
inline constexpr NoAct no_act{};

struct ActRegister {
    void operator()(const char*, int kind, void* function) const { detail::register_callback(kind, function); }
};
inline constexpr ActRegister act_register{};

// Both pointers are ignored; the function's name alone decides what the hook does.
struct ActHook {
    void operator()(const char* name, void*, void*) const { detail::hook(name); }
};
inline constexpr ActHook act_hook{};

// The line is journaled before the action runs, so a call shows up ahead of whatever its action
// sets off. With arguments 3 and a null text, default 0 and no answer set, a function f journals
// f(3, null) = 0.
template <typename Ret, typename Act, typename... A>
Ret invoke(const char* name, Ret dflt, Act act, const std::tuple<A...>& args) {
    std::ostringstream line;
    line << name << '(';
    std::apply(
        [&](const auto&... a) {
            bool first = true;
            ((line << (first ? "" : ", "), detail::format(line, a), first = false), ...);
        },
        args);
    line << ')';
    Ret result = dflt;
    std::string text;
    // Base 0 takes decimal, hex and octal, so "0x1F" gives 31. An answer that is not a number
    // gives 0, not the default. The cast needs Ret to be a number or enum type.
    if (detail::answer(name, text)) result = static_cast<Ret>(std::strtoll(text.c_str(), nullptr, 0));
    line << " = " << result;
    detail::record(line.str());
    std::apply([&](const auto&... a) { act(name, a...); }, args);
    return result;
}

template <typename Act, typename... A>
void invoke_void(const char* name, Act act, const std::tuple<A...>& args) {
    std::ostringstream line;
    line << name << '(';
    std::apply(
        [&](const auto&... a) {
            bool first = true;
            ((line << (first ? "" : ", "), detail::format(line, a), first = false), ...);
        },
        args);
    line << ')';
    detail::record(line.str());
    std::apply([&](const auto&... a) { act(name, a...); }, args);
}

template <typename Ret>
struct Call {
    template <typename Act, typename... A>
    static Ret run(const char* name, Ret dflt, Act act, const std::tuple<A...>& args) {
        return invoke<Ret>(name, dflt, act, args);
    }
};
// invoke holds its result in a variable, which void does not allow. The int is the row's default,
// accepted and ignored so that one macro serves both sorts of row.
template <>
struct Call<void> {
    template <typename Act, typename... A>
    static void run(const char* name, int, Act act, const std::tuple<A...>& args) {
        invoke_void(name, act, args);
    }
};

}  // namespace ims

// One stand-in function made from a row of the table.
#define IMS_DEFINE(RET, NAME, PARAMS, ARGS, DFLT, ACT) \
    extern "C" RET NAME PARAMS { return ims::Call<RET>::run(#NAME, DFLT, ACT, std::make_tuple ARGS); }

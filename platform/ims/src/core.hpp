// Inside the IMS stack stand-in: the journal, the answers tests set, and the helpers from
// which the functions of <ims/stack.def> are built.
#pragma once

#include <ims/airshim.h>

#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#define IMS_EXPORT __attribute__((visibility("default")))

namespace ims::standin {

// A value as control commands write it: a number, a text, or null (a null text).
struct Value {
    bool null = false;
    std::string text;
};

// One word of a control command; `quoted` when any part of it was in double quotes.
struct Token {
    std::string text;
    bool quoted = false;
};
std::optional<std::vector<Token>> tokenize(std::string_view line);
Value parse_value(const Token& token);
std::optional<long long> parse_number(std::string_view text);

// Texts the stack hands out stay valid for the life of the process.
const char* intern(std::string_view text);

std::string render(const char* text);
std::string render(int v);
std::string render(unsigned v);
std::string render(unsigned short v);
std::string render(long long v);
std::string render(double v);
std::string render(bool v);
std::string render(VowifiMtcCb fn);
std::string render(void* p);

void record(const std::string& line);
// Runs the callbacks that "during NAME ..." left for the call of `name` that just ended,
// on the calling thread.
void after_call(const char* name);
// The next answer a test set for `name`, if any.
std::optional<Value> take_answer(const char* name);
// The rendered arguments of the last call of `name`, if it was called.
std::optional<std::vector<std::string>> last_args(const char* name);
void remember_args(const char* name, std::vector<std::string> args);

template <class R>
R convert(const Value& v);
template <>
inline int convert<int>(const Value& v) {
    return static_cast<int>(parse_number(v.text).value_or(0));
}
template <>
inline unsigned convert<unsigned>(const Value& v) {
    return static_cast<unsigned>(parse_number(v.text).value_or(0));
}
template <>
inline long long convert<long long>(const Value& v) {
    return parse_number(v.text).value_or(0);
}
template <>
inline const char* convert<const char*>(const Value& v) {
    return v.null ? nullptr : intern(v.text);
}

// One call being recorded: its arguments in order, then its result.
class Entry {
  public:
    explicit Entry(const char* name) : name_(name) {}

    template <class T>
    Entry& arg(T v) {
        args_.push_back(render(v));
        return *this;
    }
    // An out-parameter, shown as it is after the call.
    Entry& out(const char* const* v) {
        args_.push_back("&" + render(v != nullptr ? *v : nullptr));
        return *this;
    }
    Entry& out(const unsigned* v) {
        args_.push_back(v != nullptr ? "&" + render(*v) : std::string("null"));
        return *this;
    }

    template <class R>
    std::optional<R> answer() const {
        if (auto v = take_answer(name_)) return convert<R>(*v);
        return std::nullopt;
    }

    template <class R>
    R result(R r) {
        record(name_ + ("(" + joined() + ") = ") + render(r));
        remember_args(name_, std::move(args_));
        after_call(name_);
        return r;
    }
    void done() {
        record(name_ + ("(" + joined() + ")"));
        remember_args(name_, std::move(args_));
        after_call(name_);
    }

  private:
    std::string joined() const;
    const char* name_;
    std::vector<std::string> args_;
};

// The body of a plain row: record the arguments, answer from the test or the default.
template <class R>
struct Call {
    const char* name;
    const char* dflt;
    template <class... A>
    R operator()(A... a) const {
        Entry e(name);
        (e.arg(a), ...);
        if (auto r = e.answer<R>()) return e.result(*r);
        auto tokens = tokenize(dflt);
        return e.result(
            convert<R>(tokens && !tokens->empty() ? parse_value(tokens->front()) : Value{}));
    }
};

// Model commands of the control surface (models.cpp); nullopt when `tokens` is not one.
std::optional<std::string> model_command(const std::vector<Token>& tokens);

// Firing callbacks: the arguments of a kind as control commands write them (t[first] is
// the kind, the words after it its arguments; "" when they fit, else the error reply),
// calling the kind's entry point on the calling thread ("ok" or the error reply; with
// `journal` the firing is recorded), and running a job on the stack's own thread.
struct FireArg {
    long long n = 0;
    std::string s;
};
std::string read_fire_args(const std::vector<Token>& t, size_t first, int& kind,
                           std::vector<FireArg>& args);
std::string deliver(int kind, std::vector<FireArg> args, bool journal = true);
std::string on_stack(std::function<std::string()> job);

// Callback bursts of the control surface (call_events.cpp); nullopt when `tokens` is not one.
std::optional<std::string> event_command(const std::vector<Token>& tokens);

// Callback hooks: let the stack deliver the kinds, or stop and wait for running ones.
void activate_kinds(int kind, int kind2, bool on);
// The bridge: stores the entry point of a kind.
void set_entry_point(int kind, VowifiMtcCb fn);

}  // namespace ims::standin

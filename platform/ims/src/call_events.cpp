// Callback bursts: the stack delivering one callback many times, from one thread or from
// several at once, as a busy stack reports the media statistics and states of its calls.
//
//   burst COUNT THREADS KIND ARG...
//
// fires KIND COUNT times on each of THREADS threads (1: the stack's own thread, more:
// as many threads of the stack started for the burst, all firing at the same time) and
// replies "ok" once every firing has returned. In an ARG, "{n}" stands for the firing's
// number (0 to COUNT * THREADS - 1, thread by thread), so each callback can be told apart.
// The journal gets one line for the burst: "burst COUNT x THREADS callback KIND(ARG, ...)"
// with the ARGs as written.
#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include "core.hpp"

namespace ims::standin {
namespace {

constexpr const char* kNumber = "{n}";
constexpr long long kMaxFirings = 10'000'000;
constexpr long long kMaxThreads = 16;

// One argument of the burst: the value fired, and where "{n}" stands in its word.
struct Template {
    std::string word;
    bool numbered = false;
};

std::string substitute(const std::string& word, long long n) {
    std::string out;
    size_t start = 0;
    for (size_t pos; (pos = word.find(kNumber, start)) != std::string::npos;
         start = pos + std::char_traits<char>::length(kNumber))
        out += word.substr(start, pos - start) + std::to_string(n);
    return out + word.substr(start);
}

// The arguments of firing `n`: the ones read once, with the numbered ones read again.
std::string numbered_args(const std::vector<Token>& words, const std::vector<Template>& templates,
                          long long n, int& kind, std::vector<FireArg>& args) {
    std::vector<Token> t = words;
    for (size_t i = 0; i < templates.size(); ++i)
        if (templates[i].numbered) t[i + 1].text = substitute(templates[i].word, n);
    return read_fire_args(t, 0, kind, args);
}

// Fires `count` callbacks numbered from `first` on the calling thread; "ok" or the first
// error.
std::string run(const std::vector<Token>& words, const std::vector<Template>& templates,
                long long first, long long count) {
    bool numbered = false;
    for (const auto& t : templates) numbered = numbered || t.numbered;
    int kind = 0;
    std::vector<FireArg> fixed;
    if (std::string error = numbered_args(words, templates, first, kind, fixed); !error.empty())
        return error;
    for (long long n = first; n < first + count; ++n) {
        std::vector<FireArg> args = fixed;
        if (numbered && n != first) numbered_args(words, templates, n, kind, args);
        if (std::string reply = deliver(kind, std::move(args), false); reply != "ok") return reply;
    }
    return "ok";
}

std::string burst(const std::vector<Token>& t) {
    if (t.size() < 4) return "error: burst COUNT THREADS KIND ARG...";
    const auto count = parse_number(t[1].text);
    const auto threads = parse_number(t[2].text);
    if (!count || *count < 1 || *count > kMaxFirings) return "error: bad count: " + t[1].text;
    if (!threads || *threads < 1 || *threads > kMaxThreads)
        return "error: bad thread count: " + t[2].text;
    const std::vector<Token> words(t.begin() + 3, t.end());
    std::vector<Template> templates;
    std::string shown;
    for (size_t i = 1; i < words.size(); ++i) {
        templates.push_back({words[i].text, words[i].text.find(kNumber) != std::string::npos});
        shown += (shown.empty() ? "" : ", ") + render(words[i].text.c_str());
    }
    // The words must make a callback before anything is fired or recorded.
    int kind = 0;
    std::vector<FireArg> probe;
    if (std::string error = numbered_args(words, templates, 0, kind, probe); !error.empty())
        return error;
    record("burst " + t[1].text + " x " + t[2].text + " callback " + words[0].text + "(" + shown +
           ")");
    if (*threads == 1) return on_stack([&] { return run(words, templates, 0, *count); });
    std::vector<std::string> replies(static_cast<size_t>(*threads));
    std::vector<std::thread> workers;
    for (long long k = 0; k < *threads; ++k) {
        workers.emplace_back([&, k] {
            pthread_setname_np(pthread_self(), "ims-stack");
            replies[static_cast<size_t>(k)] = run(words, templates, k * *count, *count);
        });
    }
    for (auto& w : workers) w.join();
    for (const auto& r : replies)
        if (r != "ok") return r;
    return "ok";
}

}  // namespace

std::optional<std::string> event_command(const std::vector<Token>& tokens) {
    if (tokens.front().text == "burst") return burst(tokens);
    return std::nullopt;
}

}  // namespace ims::standin

/*
 * Writes records to the Android log under one process-wide maximum level, and keeps early ones in
 * g_held until install sends them on. A Record gathers its text in a stream borrowed from its
 * thread's pool and passes it to write when it is destroyed. The switch from holding to emitting
 * happens under g_mu, so no record can be added to g_held after install has emptied it.
 */
#include "logging.hpp"

#include <android/log.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "utils.hpp"

namespace updater::logging {
namespace {

// Records made before the logger is installed wait here (a bounded number of them).
constexpr size_t kMaxHeld = 256;

struct Held {
    Level level;
    std::string target;
    std::string text;
};

std::atomic<int> g_max{static_cast<int>(Level::Off)};
std::atomic<bool> g_installed{false};
std::mutex g_mu;
std::vector<Held> g_held;

int priority(Level level) {
    switch (level) {
        case Level::Error:
            return ANDROID_LOG_ERROR;
        case Level::Warn:
            return ANDROID_LOG_WARN;
        case Level::Info:
            return ANDROID_LOG_INFO;
        case Level::Debug:
            return ANDROID_LOG_DEBUG;
        case Level::Trace:
            return ANDROID_LOG_VERBOSE;
        case Level::Off:
            break;
    }
    return ANDROID_LOG_SILENT;
}

// The log stays text: bytes that are not UTF-8 are written escaped.
void emit(Level level, const std::string& target, const std::string& text) {
    if (utils::valid_utf8(text)) {
        __android_log_write(priority(level), target.c_str(), text.c_str());
    } else {
        __android_log_write(priority(level), target.c_str(), utils::escaped_utf8(text).c_str());
    }
}

}  // namespace

void install(Level max) {
    std::vector<Held> held;
    {
        std::lock_guard lock(g_mu);
        if (g_installed.load()) return;
        // Stored before g_installed, so a thread that sees the logger installed also sees its
        // level.
        g_max.store(static_cast<int>(max));
        g_installed.store(true);
        held.swap(g_held);
    }
    // Written outside the lock, so a slow log does not block other threads; their new records may
    // therefore appear before held ones.
    for (const auto& h : held)
        if (static_cast<int>(h.level) <= static_cast<int>(max)) emit(h.level, h.target, h.text);
}

namespace {
thread_local std::vector<std::unique_ptr<std::ostringstream>> t_streams;
}

Record::Record(Level level, std::string_view target) : level_(level), target_(target) {
    if (t_streams.empty()) {
        stream_ = std::make_unique<std::ostringstream>();
        *stream_ << std::boolalpha;
    } else {
        stream_ = std::move(t_streams.back());
        t_streams.pop_back();
    }
}

Record::~Record() {
    write(level_, target_, stream_->view());
    // Empties the text and resets the error state, since the next record on this thread takes the
    // stream as it is.
    stream_->str(std::string());
    stream_->clear();
    // At most four idle streams stay per thread; further ones are freed with their record.
    if (t_streams.size() < 4) t_streams.push_back(std::move(stream_));
}

void init_logger(bool verbose) { install(verbose ? Level::Debug : Level::Info); }

bool enabled(Level level) {
    if (level == Level::Off) return false;
    if (!g_installed.load(std::memory_order_acquire)) return true;
    return static_cast<int>(level) <= g_max.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view text) {
    if (!g_installed.load(std::memory_order_acquire)) {
        std::lock_guard lock(g_mu);
        // Checked again under the lock because install may have run since the first check; the
        // record is then emitted below.
        if (!g_installed.load()) {
            // When the store is full the newest records are dropped and the earliest kept.
            if (g_held.size() < kMaxHeld)
                g_held.push_back(Held{level, std::string(target), std::string(text)});
            return;
        }
    }
    if (!enabled(level)) return;
    emit(level, std::string(target), std::string(text));
}

}  // namespace updater::logging

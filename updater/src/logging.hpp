// The daemon's logging facade over the Android log: five levels, the module path as the
// record's target (and log tag), one maximum level installed once per process.
//
//   ULOG_INFO("updater::codec") << "Decoding frame, size is " << n;
//
// The stream expression is only evaluated when the level is enabled.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace updater::logging {

// From the most to the least severe; Off drops everything.
enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Installs the logger at `max` (the first call wins; later calls change nothing).
// Records made before that are held and written then, when their level is enabled.
void install(Level max);
// Installs at Debug when `verbose`, else at Info.
void init_logger(bool verbose);

// Whether a record at `level` would be written. Before install: true for every level
// other than Off, so that early records can be held until the logger is installed.
bool enabled(Level level);

void write(Level level, std::string_view target, std::string_view text);

// One record being made; its stream is taken from a pool of the thread (a record made
// while another one is, such as by a value that logs, takes another stream), since making
// a stream costs more than most records' formatting.
class Record {
  public:
    Record(Level level, std::string_view target);
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    std::ostream& stream() { return *stream_; }

  private:
    Level level_;
    std::string_view target_;
    std::unique_ptr<std::ostringstream> stream_;
};

// Lets the conditional in ULOG_* have type void on both branches.
struct Voidify {
    void operator&(std::ostream&) {}
};

}  // namespace updater::logging

#define ULOG_AT(level, target)          \
    !::updater::logging::enabled(level) \
        ? (void)0                       \
        : ::updater::logging::Voidify() & ::updater::logging::Record((level), (target)).stream()

#define ULOG_ERROR(target) ULOG_AT(::updater::logging::Level::Error, target)
#define ULOG_WARN(target) ULOG_AT(::updater::logging::Level::Warn, target)
#define ULOG_INFO(target) ULOG_AT(::updater::logging::Level::Info, target)
#define ULOG_DEBUG(target) ULOG_AT(::updater::logging::Level::Debug, target)
#define ULOG_TRACE(target) ULOG_AT(::updater::logging::Level::Trace, target)

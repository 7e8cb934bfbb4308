// The update daemon's entry: configuration, state directories, the driver, the client
// socket and the runtime that serves it.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "client_listener.hpp"
#include "config.hpp"
#include "logging.hpp"
#include "runtime.hpp"
#include "tls/cert_probe.hpp"
#include "update_driver.hpp"
#include "utils.hpp"

namespace updater::daemon {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "updater_daemon";
constexpr const char* kVersion = "1.0.4";

// Creates the state directories and seeds an empty installed set from the factory set.
std::expected<void, std::string> initialize(const config::Config& config) {
    // The factory set is listed before anything is created, so an unreadable factory_path fails
    // with the state directories untouched. This happens on each start, even when the installed
    // set is already filled.
    std::error_code ec;
    std::vector<fs::path> factory;
    for (fs::directory_iterator it(config.factory_path, ec), end; !ec && it != end;
         it.increment(ec))
        factory.push_back(it->path());
    if (ec) return std::unexpected(ec.message());
    if (!fs::exists(config.running_path)) {
        // Made as mkdir with mode 0777 makes it: the file-creation mask applies.
        fs::create_directories(config.running_path, ec);
        if (ec) return std::unexpected(ec.message());
    }
    const std::string installed = config::installed_dir(config);
    for (const std::string& dir : {installed, config::available_dir(config)}) {
        if (fs::exists(dir)) continue;
        // mkdir makes a single level, which is enough because running_path exists by now.
        if (::mkdir(dir.c_str(), 0777) != 0) return std::unexpected(utils::os_error(errno));
    }
    fs::directory_iterator listing(installed, ec);
    if (ec) return std::unexpected(ec.message());
    // One entry of any kind is enough to count as seeded, so files already in the installed set
    // are not overwritten by factory ones.
    if (listing != fs::directory_iterator()) return {};
    size_t count = 0;
    for (const auto& entry : factory) {
        // Copies under the same file name, directly into the installed directory. The first entry
        // that cannot be copied, such as a subdirectory, ends the seeding with an error.
        fs::copy_file(entry, fs::path(installed) / entry.filename(),
                      fs::copy_options::overwrite_existing, ec);
        if (ec) return std::unexpected(ec.message());
        ++count;
    }
    if (count != 0)
        ULOG_INFO(kTarget) << "Initialized updater with " << count << " system packages.";
    return {};
}

int run(int argc, char** argv) {
    if (argc < 2) {
        logging::init_logger(false);
        ULOG_ERROR(kTarget) << "Usage: updater path/to/config.toml";
        return 0;
    }
    const std::string path = argv[1];
    auto config = config::load_config(path);
    if (!config) {
        logging::init_logger(false);
        ULOG_ERROR(kTarget) << "Failed to load config file from " << path;
        return 0;
    }
    logging::init_logger(true);

    // A failure here is logged but does not end the start.
    if (auto init = initialize(*config); !init)
        ULOG_ERROR(kTarget) << "Failed to initialize updater: " << init.error();

    ULOG_INFO(kTarget) << "Starting updater " << kVersion << "\n";

    const std::string temp = utils::temp_storage_path();
    std::error_code ec;
    // Clears what an earlier run left behind. The outcome is not tested, as the next call reuses
    // `ec`; what counts is that the directory exists afterwards.
    fs::remove_all(temp, ec);
    fs::create_directories(temp, ec);
    // The explicit chmod also covers a directory that was already there. With a mask of 022 the
    // mode becomes 0755.
    if (ec || ::chmod(
                  temp.c_str(), 0777 & ~[] {
                      // umask() reveals the current mask only by replacing it, so it is put back
                      // at once. The mask belongs to the whole process, and files created between
                      // the two calls would get no masking.
                      mode_t m = ::umask(0);
                      ::umask(m);
                      return m;
                  }()) != 0) {
        ULOG_ERROR(kTarget) << "Failed to create temporary storage space.";
        return 0;
    }
    ULOG_INFO(kTarget) << "Available disk space: " << utils::available_space() << " bytes at "
                       << temp << ".";

    auto driver = update_driver::UpdateDriver::create(*config);
    if (!driver) {
        ULOG_ERROR(kTarget) << "Unable to start update driver, shutting down.";
        return 0;
    }
    {
        // The inner block releases the driver's lock before the runtime starts serving.
        std::lock_guard lock(driver->lock);
        driver->log_status();
    }

    // hardware_concurrency() may return 0 when the count is unknown, hence the minimum of 1. The
    // runtime is declared before the listener so that it is destroyed after it: the listener's
    // callback refers to it.
    runtime::Runtime runtime(std::max(1u, std::thread::hardware_concurrency()));
    auto listener =
        client_listener::Listener::open(runtime.server_executor(), config->socket_path, driver,
                                        [&runtime] { return runtime.place_connection(); });
    if (!listener) return 0;
    // The callback keeps its own copy of `driver` and passes `done` through to the check. The
    // interval is at least 1, as the configuration loader refuses 0.
    listener->serve(config->update_interval, [driver](const boost::asio::any_io_executor& strand,
                                                      const std::function<void()>& done) {
        update_driver::periodic_check(driver, strand, done);
    });
    runtime.run();
    return 0;
}

}  // namespace
}  // namespace updater::daemon

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // Once, before any thread starts (setenv is not thread-safe).
    updater::tls::probe_cert_locations();
    return updater::daemon::run(argc, argv);
}

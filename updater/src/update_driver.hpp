// The daemon's one shared record of package state.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "client_listener.hpp"
#include "config.hpp"
#include "package_set.hpp"

namespace updater::update_driver {

enum class DriverState { Idle, UpdateAvailableSet, UpdateInstalledSet, UpdatePackage };
std::string debug_text(DriverState s);

// The driver's state with a lock of its own.
struct StateCell {
    std::mutex lock;
    DriverState state = DriverState::Idle;
};

// Restores the state that was in the cell when it was made (ended in reverse order).
class StateGuard {
  public:
    StateGuard(std::shared_ptr<StateCell> cell, DriverState next);
    ~StateGuard();
    StateGuard(const StateGuard&) = delete;
    StateGuard& operator=(const StateGuard&) = delete;

  private:
    std::shared_ptr<StateCell> cell_;
    DriverState previous_;
};

struct UpdateError {
    enum class Kind { InsufficientDiskSpace, DownloadFailure, ApplyError, Other };
    Kind kind;
    std::string text;  // for DownloadFailure (the URL) and Other
};
std::string debug_text(const UpdateError& e);

class UpdateDriver {
  public:
    // Loads both sets; logs and gives nothing when either cannot be loaded.
    static std::shared_ptr<UpdateDriver> create(const config::Config& config);

    std::mutex lock;  // the driver lock
    config::Config config;
    package_set::PackageSet installed;
    package_set::PackageSet available;
    std::shared_ptr<StateCell> state = std::make_shared<StateCell>();
    std::string etag;
    uint32_t last_request_id = 0xFFFFFFFF;
    std::optional<client_listener::OutgoingChannel> client_channel;
    std::weak_ptr<client_listener::ConnectionState> client_state;

    // Driver lock held by the caller for these.
    void update_available_set();
    uint32_t next_request_id() { return --last_request_id; }
    void log_status();
    void update_installed_set();
    void remove_downloaded_files(const std::set<std::string>& paths);
};

// One tick of the periodic update check, run on the server task's `strand`; `done` is
// called when it has ended.
void periodic_check(const std::shared_ptr<UpdateDriver>& driver,
                    const boost::asio::any_io_executor& strand, const std::function<void()>& done);
// The automatic update of the package "root", handed to the frame handler.
void standalone_update_package(const std::shared_ptr<UpdateDriver>& driver);

}  // namespace updater::update_driver

#include "update_driver.hpp"

#include <unistd.h>

#include <cerrno>

#include "logging.hpp"
#include "network_utils.hpp"
#include "utils.hpp"

namespace updater::update_driver {

namespace {
constexpr const char* kTarget = "updater::update_driver";
}

std::string debug_text(DriverState s) {
    switch (s) {
        case DriverState::Idle: return "Idle";
        case DriverState::UpdateAvailableSet: return "UpdateAvailableSet";
        case DriverState::UpdateInstalledSet: return "UpdateInstalledSet";
        case DriverState::UpdatePackage: return "UpdatePackage";
    }
    return {};
}

StateGuard::StateGuard(std::shared_ptr<StateCell> cell, DriverState next) : cell_(std::move(cell)) {
    std::lock_guard l(cell_->lock);
    previous_ = cell_->state;
    cell_->state = next;
}

StateGuard::~StateGuard() {
    std::lock_guard l(cell_->lock);
    cell_->state = previous_;
}

std::string debug_text(const UpdateError& e) {
    switch (e.kind) {
        case UpdateError::Kind::InsufficientDiskSpace: return "InsufficientDiskSpace";
        case UpdateError::Kind::ApplyError: return "ApplyError";
        case UpdateError::Kind::DownloadFailure: {
            std::string out = "DownloadFailure(\"";
            for (char c : e.text) {
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
            return out + "\")";
        }
        case UpdateError::Kind::Other: {
            std::string out = "Other(\"";
            for (char c : e.text) {
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
            return out + "\")";
        }
    }
    return {};
}

std::shared_ptr<UpdateDriver> UpdateDriver::create(const config::Config& config) {
    auto installed = package_set::load_package_set(config.running_path + "/installed");
    auto available = package_set::load_package_set(config.running_path + "/available");
    if (!installed || !available) {
        ULOG_ERROR(kTarget) << "Failed to init UpdateDriver. installed=" << installed.has_value()
                            << " available=" << available.has_value() << " (" << config.running_path << ")";
        return nullptr;
    }
    auto driver = std::make_shared<UpdateDriver>();
    driver->config = config;
    driver->installed = std::move(*installed);
    driver->available = std::move(*available);
    ULOG_INFO(kTarget) << "Installed packages " << driver->installed.size();
    ULOG_INFO(kTarget) << "Available packages " << driver->available.size();
    return driver;
}

void UpdateDriver::log_status() {
    if (!logging::enabled(logging::Level::Info)) return;
    std::string cell;
    if (state->lock.try_lock()) {
        cell = "Mutex { data: " + debug_text(state->state) + " }";
        state->lock.unlock();
    } else {
        cell = "Mutex { <locked> }";
    }
    ULOG_INFO(kTarget) << installed.size() << " packages installed, " << available.size() << " available : " << cell;
    ULOG_INFO(kTarget) << "Connectivity: " << network_utils::debug_text(network_utils::connectivity());
}

void UpdateDriver::update_installed_set() {
    StateGuard guard(state, DriverState::UpdateInstalledSet);
    auto set = package_set::load_package_set(installed_dir());
    if (!set) return;
    installed = std::move(*set);
    log_status();
}

void UpdateDriver::remove_downloaded_files(const std::set<std::string>& paths) {
    for (const auto& p : paths)
        if (::unlink(p.c_str()) != 0)
            ULOG_ERROR(kTarget) << "Failed to remove file " << p << " : " << utils::os_error(errno);
}

}  // namespace updater::update_driver

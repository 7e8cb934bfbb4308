/*
 * Keeps the daemon's package sets current and starts the automatic update. create() loads both
 * sets from disk; a tick of periodic_check() refreshes the available one from the server and, on
 * Wi-Fi with automatic updates on, passes a request to the frame handler in the form of a client's
 * message. The sets and the list's tag belong to the driver lock, which callers take before a
 * refresh. The current activity sits in a cell with its own lock, so it can be read without the
 * driver lock.
 */
#include "update_driver.hpp"

#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <cstdio>

#include "http_client.hpp"
#include "logging.hpp"
#include "network_utils.hpp"
#include "package_list.hpp"
#include "utils.hpp"

namespace updater::update_driver {

namespace {
constexpr const char* kTarget = "updater::update_driver";

// `kind` with the text in quotation marks, its quotation marks and backslashes escaped.
std::string with_text(const char* kind, const std::string& text) {
    // The text a"b with the kind Other gives Other("a\"b"); line breaks and other control
    // characters pass through unchanged.
    std::string out = std::string(kind) + "(\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\")";
}
}  // namespace

std::string debug_text(DriverState s) {
    switch (s) {
        case DriverState::Idle:
            return "Idle";
        case DriverState::UpdateAvailableSet:
            return "UpdateAvailableSet";
        case DriverState::UpdateInstalledSet:
            return "UpdateInstalledSet";
        case DriverState::UpdatePackage:
            return "UpdatePackage";
    }
    // Reached only by a value outside the enumeration. Without a default case the compiler can
    // warn when a new state is missing above.
    return {};
}

// The old state is read and the new one set under one lock, so no change by another thread can
// slip in between and be lost. The guard shares ownership of the cell, which therefore outlives
// it.
StateGuard::StateGuard(std::shared_ptr<StateCell> cell, DriverState next) : cell_(std::move(cell)) {
    std::lock_guard l(cell_->lock);
    previous_ = cell_->state;
    cell_->state = next;
}

// Nested guards unwind like a stack: with UpdatePackage set over Idle and UpdateInstalledSet over
// that, the inner guard brings back UpdatePackage and the outer one Idle. Ending them in another
// order would leave a stale state behind.
StateGuard::~StateGuard() {
    std::lock_guard l(cell_->lock);
    cell_->state = previous_;
}

std::string debug_text(const UpdateError& e) {
    switch (e.kind) {
        case UpdateError::Kind::InsufficientDiskSpace:
            return "InsufficientDiskSpace";
        case UpdateError::Kind::ApplyError:
            return "ApplyError";
        case UpdateError::Kind::DownloadFailure:
            return with_text("DownloadFailure", e.text);
        case UpdateError::Kind::Other:
            return with_text("Other", e.text);
    }
    return {};
}

// Both sets are loaded before either is tested, so the log line can tell which one failed. Callers
// must check for a null result.
std::shared_ptr<UpdateDriver> UpdateDriver::create(const config::Config& config) {
    auto installed = package_set::load_package_set(config::installed_dir(config));
    auto available = package_set::load_package_set(config::available_dir(config));
    if (!installed || !available) {
        ULOG_ERROR(kTarget) << "Failed to init UpdateDriver. installed=" << installed.has_value()
                            << " available=" << available.has_value() << " (" << config.running_path
                            << ")";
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
    // Only tries the lock, so that writing a status line never waits for another thread; a busy
    // cell is shown as locked.
    if (state->lock.try_lock()) {
        cell = "Mutex { data: " + debug_text(state->state) + " }";
        state->lock.unlock();
    } else {
        cell = "Mutex { <locked> }";
    }
    ULOG_INFO(kTarget) << installed.size() << " packages installed, " << available.size()
                       << " available : " << cell;
    ULOG_INFO(kTarget) << "Connectivity: "
                       << network_utils::debug_text(network_utils::connectivity());
}

void UpdateDriver::update_installed_set() {
    StateGuard guard(state, DriverState::UpdateInstalledSet);
    auto set = package_set::load_package_set(config::installed_dir(config));
    // A failed load keeps the set already in memory; the guard still restores the previous state
    // on this return.
    if (!set) return;
    installed = std::move(*set);
    log_status();
}

void UpdateDriver::remove_downloaded_files(const std::set<std::string>& paths) {
    // A failure is logged and the loop goes on, so one file that cannot be removed, or is already
    // gone, does not keep the others.
    for (const auto& p : paths)
        if (::unlink(p.c_str()) != 0)
            ULOG_ERROR(kTarget) << "Failed to remove file " << p << " : " << utils::os_error(errno);
}

// Works in three steps: fetch the list, store each description as a file, then read the whole
// directory back. The network calls run while the caller holds the driver lock, so other users of
// the driver wait for them.
void UpdateDriver::update_available_set() {
    StateGuard guard(state, DriverState::UpdateAvailableSet);
    const std::string url = config.base_url + "/packages.toml";
    ULOG_INFO(kTarget) << "Downloading package list from " << url;
    auto list = package_list::download_package_list(url, etag);
    if (!list) {
        ULOG_ERROR(kTarget) << "Failed to download package list: "
                            << package_list::debug_text(list.error());
        // Without a list nothing changes: the tag, the stored files and the set in memory stay as
        // they were.
        return;
    }
    size_t count = 0;
    // The list's tag is kept only once every description it names has been fetched and
    // stored, so that a description that failed is fetched again by the next refresh.
    bool complete = true;
    for (const auto& [name, version] : list->packages) {
        // Name and version become part of a file name below, where a slash would point into
        // another directory. Such an entry is skipped without marking the refresh incomplete.
        if (name.find('/') != std::string::npos || version.find('/') != std::string::npos) continue;
        // One file name serves both sides: it is appended to the base URL for the download and to
        // the available directory for storing.
        const std::string file = package_metadata::package_stem(name, version) + ".toml";
        const std::string durl = config.base_url + "/" + file;
        auto client = network_utils::HttpClient::build();
        if (!client) {
            complete = false;
            continue;
        }
        auto response = client->get(durl);
        if (!response) {
            ULOG_DEBUG(kTarget) << "Failed to download " << durl << ": " << response.error().text;
            complete = false;
            continue;
        }
        if (response->status < 200 || response->status > 299) complete = false;
        // Invalid bytes are replaced before parsing, so the text that is parsed, logged and stored
        // is the same valid UTF-8.
        const std::string text = utils::lossy_utf8(response->body);
        if (!package_metadata::parse_package_metadata(text)) {
            ULOG_ERROR(kTarget) << "Failed to parse package meta data from " << durl << " : |"
                                << text << "|";
            continue;
        }
        if (package_list::store_description(config::available_dir(config) + "/" + file, text))
            ++count;
        else
            complete = false;
    }
    // With three packages of which one download fails, count is 2 and the old tag stays, yet the
    // two stored descriptions still take effect through the reload below.
    if (complete) etag = list->etag;
    ULOG_INFO(kTarget) << "Updated available set with " << count << " packages";
    // The set is rebuilt from the directory, not from the list just fetched. If that load fails,
    // the previous set remains in use.
    if (auto set = package_set::load_package_set(config::available_dir(config))) {
        available = std::move(*set);
        log_status();
    }
}

void standalone_update_package(const std::shared_ptr<UpdateDriver>& driver) {
    ULOG_ERROR(kTarget) << "standalone_update_package 0";
    client_listener::OutgoingChannel channel;
    std::shared_ptr<client_listener::ConnectionState> state;
    {
        // The driver lock covers only the checks and the copy of the channel. It is released
        // before the connection's lock is taken, so this function never holds both. The shared
        // pointer taken here keeps the connection state alive until the function returns.
        std::lock_guard lock(driver->lock);
        state = driver->client_state.lock();
        // The remembered channel counts only while its connection is open.
        if (!driver->client_channel || !driver->client_channel->connected() || !state) {
            ULOG_ERROR(kTarget) << "Can't check updates without a connection to the web runtime";
            return;
        }
        channel = *driver->client_channel;
    }
    ULOG_ERROR(kTarget) << "standalone_update_package 1";
    // next_request_id() decrements before it returns and starts from this same number, so its
    // first id is 0xFFFFFFFE and it does not arrive at this one until it has wrapped around.
    const std::string bytes = frame::message_to_json(
        frame::Message{"update_package", 0xFFFFFFFF, frame::Json{{"name", "root"}}});
    ULOG_ERROR(kTarget) << "standalone_update_package 2";
    ULOG_ERROR(kTarget) << "standalone_update_package 3";
    // The completion of this one request, received once on the runtime.
    client_listener::CompletionSender done(state, state->executor, 1);
    ULOG_ERROR(kTarget) << "standalone_update_package 4";
    {
        // The frame is handled on the calling thread with the connection's lock held, so whatever
        // handle_frame() does directly must not take that lock again.
        std::lock_guard lock(state->lock);
        client_listener::handle_frame(*state, bytes, channel, done);
    }
    ULOG_ERROR(kTarget) << "standalone_update_package 5";
}

void periodic_check(const std::shared_ptr<UpdateDriver>& driver,
                    const boost::asio::any_io_executor& strand, const std::function<void()>& done) {
    if (!network_utils::connectivity()) {
        // No route table yet: probe again after the pause (at least a second, so the
        // tick never spins); connections are accepted meanwhile.
        const uint64_t pause = std::max<uint64_t>(
            1, std::min<uint64_t>(driver->config.reconnect_interval, 1ull << 31));
        auto timer =
            std::make_shared<boost::asio::steady_timer>(strand, std::chrono::seconds(pause));
        // The handler holds the timer itself, because destroying a timer cancels its wait. It
        // starts the whole check again, and `done` is called by the later attempt that finds a
        // connection, not on this return.
        timer->async_wait([driver, strand, done, timer](boost::system::error_code) {
            periodic_check(driver, strand, done);
        });
        return;
    }
    ULOG_INFO("updater_daemon") << "Checking updates";
    {
        // This scope must end before standalone_update_package(), which takes the same
        // non-recursive mutex and would otherwise deadlock.
        std::lock_guard lock(driver->lock);
        driver->update_available_set();
    }
    // Connectivity is asked again because it may have changed during the downloads above; any
    // network will do for the list, but the automatic update needs Wi-Fi.
    if (driver->config.auto_update &&
        network_utils::connectivity() == network_utils::Connectivity::Wifi)
        standalone_update_package(driver);
    done();
}

}  // namespace updater::update_driver

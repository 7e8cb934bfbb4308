// Applying the operations of an update plan to the file system: removing a package's
// files and installed description, extracting its archive under the root and copying its
// description, with the package's service stopped and started around them.
//
//   for (const auto& op : plan)
//       if (!operation::apply_operation(driver.config, op)) break;
//
// The caller holds the driver lock; every failure is logged here.
#pragma once

#include <string>

#include "config.hpp"
#include "package_metadata.hpp"
#include "package_set.hpp"
#include "utils.hpp"

namespace updater::operation {

using package_metadata::PackageMetadata;

// The downloaded archive of `package` in `temp_dir`: name "-" version ".zip".
std::string archive_path(const std::string& temp_dir, const PackageMetadata& package);

// Runs `command argument` found through PATH, without a shell, and waits for it.
// Logs a failure to start or a non-zero exit; the result is only informative.
bool run_command(const std::string& command, const std::string& argument);

// Stops the service, deletes the listed files and the installed description.
bool apply_remove(const config::Config& config, const PackageMetadata& package);

// Stops the service, extracts `temp_dir`/name-version.zip under the root, copies the
// available description to the installed one and starts the service.
bool apply_install(const config::Config& config, const PackageMetadata& package,
                   const std::string& temp_dir = utils::temp_storage_path());

// Opens the archive and reads every entry through once (CRC checked) without writing
// anything; logs what is wrong with it.
bool check_archive(const std::string& path);

// Update: the new archive is checked first, then the old version removed and the new one
// installed. Add installs, Remove removes.
bool apply_operation(const config::Config& config, const package_set::Operation& op,
                     const std::string& temp_dir = utils::temp_storage_path());

// Mode for an entry's external attributes made on `opsys` (-1 when none is set), before
// the set-id and sticky bits are dropped.
long entry_mode(unsigned opsys, unsigned attributes);

}  // namespace updater::operation

// Applying the operations of an update plan to the file system: removing a package's
// files and installed description, extracting its archive under the root and copying its
// description, with the package's service stopped and started around them.
//
//   bool applied = operation::apply_operations(driver.config, plan).applied;
//
// The caller holds the driver lock; every failure is logged here.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

// Stops the service, deletes the listed files (except those in `keep`) and the installed
// description. Each listed path is resolved beneath `root_path` without following a link
// out of it; what would leave it is logged and left alone.
bool apply_remove(const config::Config& config, const PackageMetadata& package,
                  const std::set<std::string>& keep = {});

// Stops the service, extracts `temp_dir`/name-version.zip under the root, copies the
// available description to the installed one and starts the service.
bool apply_install(const config::Config& config, const PackageMetadata& package,
                   const std::string& temp_dir = utils::temp_storage_path());

// Opens the archive and reads every entry through once (CRC checked) without writing
// anything; the size of what extracting it writes, or nothing after logging what is wrong.
std::optional<uint64_t> check_archive(const std::string& path);

// Update: the new archive is checked first (whole, and fitting into the free space of
// `root_path`'s file system), then the old version removed and the new one installed.
// Add installs, Remove removes. Removals leave the files in `keep`.
bool apply_operation(const config::Config& config, const package_set::Operation& op,
                     const std::string& temp_dir = utils::temp_storage_path(),
                     const std::set<std::string>& keep = {});

// The files that the packages a plan adds or updates to list.
std::set<std::string> claimed_files(const std::vector<package_set::Operation>& plan);

// Applies the plan in order up to the first failure; a file that a package installed by
// the same plan lists is never removed by it.
struct PlanOutcome {
    bool applied = false;
    size_t reached = 0;  // the operations started, the failed one included
};
PlanOutcome apply_operations(const config::Config& config,
                             const std::vector<package_set::Operation>& plan,
                             const std::string& temp_dir = utils::temp_storage_path());

// Mode for an entry's external attributes made on `opsys` (-1 when none is set), before
// the set-id and sticky bits are dropped.
long entry_mode(unsigned opsys, unsigned attributes);

}  // namespace updater::operation

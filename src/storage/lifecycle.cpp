#include "storage/lifecycle.hpp"

#include <unistd.h>

#include <exception>
#include <ostream>
#include <string_view>

#include "storage/backup.hpp"
#include "storage/migration.hpp"
#include "storage/paths.hpp"
#include "storage/profile_data.hpp"
#include "storage/registry_file.hpp"
#include "storage/state.hpp"
#include "text/error.hpp"

namespace mvd {

void run_startup_migration(std::ostream& err) {
  constexpr std::string_view kFailed = "Morvathdeck profile migration failed: ";
  // Outside every command: memory running out fails the migration (which puts back what it
  // moved), never the start.
  try {
    auto migrated = storage::migrate_profiles();
    if (!migrated) err << kFailed << app_error_display(migrated.error()) << "\n" << std::flush;
  } catch (const std::exception&) {
    err << kFailed << "Out of memory\n" << std::flush;
  }
}

void run_startup_cleanup() {
  // What memory running out leaves undone is finished by the next start, as after a kill.
  try {
    // Only a start with a registry to tidy takes the lock (and makes its file); the registry is
    // read again under it, as another process may change it meanwhile.
    if (!storage::read_profiles_registry()) return;
    Result<storage::RegistryLock> lock = storage::RegistryLock::take(false);
    if (!lock) return;
    if (Result<ProfilesRegistry> registry = storage::read_profiles_registry()) {
      storage::finish_profile_deletions(*registry);
      // Also when a deletion whose folder was put back left it empty.
      (void)::rmdir(storage::deleted_profiles_dir().c_str());
      // A PIN change that failed twice over, or a flag set by hand: each profile is listed as its
      // data file opens. A write that fails is tried again by the next start.
      if (storage::mend_pin_flags(*registry)) {
        (void)storage::save_profiles_registry(*lock, *registry, platform::system_clock());
      }
    }
  } catch (const std::exception&) {
  }
}

void run_exit_backup(AppState& state) {
  auto guard = state.lock();
  // A holder that ended abnormally may have left the document half changed.
  if (guard.lock_broken()) return;
  if (!guard->active_profile_id) return;
  storage::auto_backup(*guard->active_profile_id);
}

}  // namespace mvd

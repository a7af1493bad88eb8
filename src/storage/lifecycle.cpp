#include "storage/lifecycle.hpp"

#include <fcntl.h>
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
    // read again under it, as another process may change it meanwhile. Every step is taken in the
    // configuration folder opened here.
    Result<storage::Subfolder> config = storage::open_config_folder();
    if (!config || config->kind != storage::Subfolder::Kind::Opened) return;
    if (storage::read_registry_at(config->folder).state != storage::RegistryState::Read) return;
    Result<storage::RegistryLock> lock = storage::RegistryLock::take(config->folder);
    if (!lock) return;
    storage::RegistryFile file = storage::read_registry_at(lock->config());
    if (file.state == storage::RegistryState::Read) {
      ProfilesRegistry& registry = file.registry;
      storage::finish_profile_deletions(lock->config(), registry);
      // Also when a deletion whose folder was put back left it empty.
      (void)::unlinkat(lock->config().fd(), "deleted-profiles", AT_REMOVEDIR);
      // A PIN change that failed twice over, or a flag set by hand: each profile is listed as its
      // data file opens. A write that fails is tried again by the next start.
      if (storage::mend_pin_flags(lock->config(), registry)) {
        (void)storage::save_profiles_registry(*lock, registry, platform::system_clock());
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
  // Only into the folder the profile was opened from: a profile deleted meanwhile gets none.
  storage::auto_backup(*guard->active_profile_id, guard->profile_folder, platform::system_clock().now_utc());
}

}  // namespace mvd

#include "storage/lifecycle.hpp"

#include <ostream>

#include "storage/backup.hpp"
#include "storage/migration.hpp"
#include "storage/profile_data.hpp"
#include "storage/registry_file.hpp"
#include "storage/state.hpp"
#include "text/error.hpp"

namespace mvd {

void run_startup_migration(std::ostream& err) {
  auto migrated = storage::migrate_profiles();
  if (!migrated) err << "Morvathdeck profile migration failed: " << app_error_display(migrated.error()) << "\n" << std::flush;
}

void run_startup_cleanup() {
  if (Result<ProfilesRegistry> registry = storage::read_profiles_registry())
    storage::finish_profile_deletions(*registry);
}

void run_exit_backup(AppState& state) {
  auto guard = state.lock();
  // A holder that ended abnormally may have left the document half changed.
  if (guard.lock_broken()) return;
  if (!guard->active_profile_id) return;
  storage::auto_backup(*guard->active_profile_id);
}

}  // namespace mvd

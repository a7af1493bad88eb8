#pragma once

#include <iosfwd>

namespace mvd {

class AppState;

// The storage steps that frame a run of the program. The desktop shell and the call harness both
// use these, so the harness exercises exactly what the program does.

// The first step of start-up, before any state or window exists: moves an older single-file
// layout into a profile (migrate_profiles). A failure does not stop start-up; it is written to
// `err` as "Morvathdeck profile migration failed: " + the error's display text + "\n".
void run_startup_migration(std::ostream& err);

// The start's second step, taken only by the start that goes on to run (never by one that hands
// over to a running instance, whose deletions it would otherwise meet half-way): finishes what
// profile deletions that a kill or a failure cut short left in the configuration folder, by the
// registry (finish_profile_deletions), removes deleted-profiles when it is left empty, and mends the
// registry's PIN flags by the data files (mend_pin_flags). With no registry that reads, nothing is
// touched.
void run_startup_cleanup();

// The last step of a run, when the event loop has ended: holds the state lock and makes the
// automatic backup of the unlocked profile's data file. Nothing happens when no profile is
// unlocked, or when the lock was marked broken by a holder that ended abnormally.
void run_exit_backup(AppState& state);

}  // namespace mvd

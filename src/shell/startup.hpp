#pragma once

#include <iosfwd>
#include <string>

#include "platform/single_instance.hpp"
#include "shell/config.hpp"
#include "text/result.hpp"

namespace mvd::shell {

// Exit statuses of the process.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitStartupFailure = 101;

// What the start-up sequence needs of the desktop framework, one step each, named after its work.
// The GTK shell implements it; tests implement it with a recorder. run_application calls the steps
// in this order and no other:
//
//   (the cryptography library's set-up), migrate_old_layout, create_state, (the context, built on
//   its own thread), open_display, claim_single_instance (a second start ends here, before any
//   window), finish_interrupted_deletions, create_main_window, run_event_loop,
//   release_single_instance, backup_on_exit, clean_up
class Framework {
 public:
  virtual ~Framework() = default;

  // The start-up migration; writes its own failure text to err and never stops the start-up.
  virtual void migrate_old_layout(std::ostream& err) = 0;
  // Creates the one AppState (nothing unlocked), which every command receives, and the bridge that
  // hands the page's calls to the commands and to the framework services.
  virtual void create_state() = 0;
  // Connects to the display and names the application; the error says why it cannot.
  virtual Status open_display(const AppContext& context) = 0;
  // Sets up the single-instance guard: HandedOver when a running instance took this start over
  // (which then ends, before any window exists), Running when this start receives the later ones'
  // hand-overs, Ordinary when it runs without the guard, Unreachable when another start runs on
  // the same data and cannot be reached (this one then ends with kExitStartupFailure, having
  // said why on the standard error stream).
  virtual platform::InstanceRole claim_single_instance() = 0;
  // Finishes the profile deletions that a kill or a failure cut short (run_startup_cleanup). Only a
  // start that goes on to run takes this step: a second one would meet the running instance's
  // deletions half-way. Does nothing where a framework has no stored files of its own.
  virtual void finish_interrupted_deletions() {}
  // Creates the window "main" with the page's web view, loads the page and shows the window.
  virtual Status create_main_window(const AppContext& context) = 0;
  // Runs the event loop on this thread until the window has closed.
  virtual void run_event_loop() = 0;
  // The end, in this order: the guard gives up the lock (a start made meanwhile becomes an instance
  // of its own), the exit backup of the unlocked profile, the framework's own clean-up.
  virtual void release_single_instance() = 0;
  virtual void backup_on_exit() = 0;
  virtual void clean_up() = 0;
};

// Builds the application context on a short-lived thread with an 8 MiB stack while the calling
// thread waits. On failure the error's text is the line to write ("unable to create thread with
// 8MiB stack: ..." or "failed to create the generated context: ...").
Result<AppContext> build_context_on_thread(const AssetTable& assets);

// The whole life of the program: start-up, event loop, exit. The cryptography library is set up
// first, before the migration. Start-up failures are written to err; the answer is the process's
// exit status.
int run_application(Framework& framework, const AssetTable& assets, std::ostream& err);

}  // namespace mvd::shell

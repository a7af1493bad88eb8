#pragma once

#include <iosfwd>
#include <string>

#include "result.hpp"
#include "shell/config.hpp"

namespace mvd::shell {

// Exit statuses of the process.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitStartupFailure = 101;

// What the start-up sequence needs of the desktop framework. The GTK shell implements it; tests
// implement it with a recorder. run_application calls the steps in this order and no other.
class Framework {
 public:
  enum class Built { Running, HandedOver };

  virtual ~Framework() = default;

  // The start-up migration; writes its own failure text to err and never stops the start-up.
  virtual void migrate(std::ostream& err) = 0;
  // Creates the one AppState (nothing unlocked) and makes it the state every command receives.
  virtual void create_state() = 0;
  // Registers the plug-ins, in order: single-instance guard, native dialogs, URL opener.
  virtual void register_plugins() = 0;
  // Sets the setup hook, which does nothing.
  virtual void set_setup_hook() = 0;
  // Makes invoke_dispatcher the handler of the page's calls of the program's own commands.
  virtual void set_command_handler() = 0;
  // Creates the native event loop and the framework's own services, then initialises the
  // plug-ins in registration order; a second start hands over here (HandedOver).
  virtual Result<Built> build(const AppContext& context) = 0;
  // The loop's Ready event: creates the window "main", loads the page, runs the setup hook.
  virtual Status ready(const AppContext& context) = 0;
  // Runs the event loop on this thread until the last window has closed.
  virtual void run_event_loop() = 0;
  // The final Exit event, in this order: the plug-ins' exit handlers, the exit backup of the
  // unlocked profile, the framework's own clean-up.
  virtual void plugins_exit() = 0;
  virtual void backup_on_exit() = 0;
  virtual void clean_up() = 0;
};

// Builds the application context on a short-lived thread with an 8 MiB stack while the calling
// thread waits. On failure the error's text is the line to write ("unable to create thread with
// 8MiB stack: ..." or "failed to create the generated context: ...").
Result<AppContext> build_context_on_thread(const AssetTable& assets);

// The whole life of the program: start-up, event loop, exit. Start-up failures are written to err;
// the answer is the process's exit status.
int run_application(Framework& framework, const AssetTable& assets, std::ostream& err);

}  // namespace mvd::shell

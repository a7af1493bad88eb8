#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "text/result.hpp"

namespace mvd::platform {

// What a terminal is asked to run for one launch of the assistant; every value was taken from
// the project while the state lock was held.
struct LaunchRequest {
  // The assistant's words ("claude" and its options) as an argument list, raw texts.
  std::vector<std::string> words;
  // Whether the last word is the initial prompt (the one text of the user's that has no bound).
  bool ends_with_prompt = false;
  // The same words as the console's command line (quoted for cmd.exe); used where a command
  // line has to be handed over as one text.
  std::string command_line;
  // The tab or window title (already filtered) and the tab colour (a checked hex colour or none).
  std::string title;
  std::optional<std::string> tab_color;
  // The project's folder: the terminal's working folder.
  std::string folder;
  // Variables removed from the child's environment.
  std::vector<std::string> remove_variables{"CLAUDECODE"};
};

// A terminal that was started and is still being watched: how its start went is known once the
// watch has ended.
class StartedLaunch {
 public:
  virtual ~StartedLaunch() = default;
  // Becomes readable (or hangs up) when the watch has ended: finish() then no longer waits.
  virtual int descriptor() const = 0;
  // How the start went, as Launcher::launch answers it; waits for the watch's end when called
  // before. Called once.
  virtual Status finish() = 0;
};

// A launch once started: a failure known at once, or the start being watched, or none when
// nothing is left to wait for (it succeeded).
using LaunchStart = Result<std::unique_ptr<StartedLaunch>>;

// The answer of a launch once started, waiting for the watch's end where there is one.
inline Status wait_for(LaunchStart started) {
  if (!started.ok()) return std::move(started).error();
  return *started ? (*started)->finish() : Status{};
}

// Starts a terminal running the assistant in the project's folder, with the edited environment,
// and returns without waiting for the assistant. A failure to start is a Message error ("Failed
// to launch terminal: " and the system's text, or what ended the terminal at once).
class Launcher {
 public:
  virtual ~Launcher() = default;
  // The start and its answer, waiting for it.
  virtual Status launch(const LaunchRequest& request) = 0;
  // The same without waiting for what the answer depends on (a terminal watched while it starts):
  // a caller that must not wait answers once the started launch's descriptor is ready. A launcher
  // that watches nothing answers at once.
  virtual LaunchStart start(const LaunchRequest& request) {
    Status launched = launch(request);
    if (!launched.ok()) return std::move(launched).error();
    return std::unique_ptr<StartedLaunch>();
  }
};

// The launcher of this platform.
Launcher& system_launcher();

}  // namespace mvd::platform

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "text/result.hpp"

namespace mvd::platform {

// What a terminal is asked to run for one launch of the assistant; every value was taken from
// the project while the state lock was held.
struct LaunchRequest {
  // The assistant's words ("claude" and its options) as an argument list, raw texts.
  std::vector<std::string> words;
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

// Starts a terminal running the assistant in the project's folder, with the edited environment,
// and returns without waiting for the assistant. A failure to start is a Message error ("Failed
// to launch terminal: " and the system's text, or what ended the terminal at once).
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual Status launch(const LaunchRequest& request) = 0;
};

// The launcher of this platform.
Launcher& system_launcher();

}  // namespace mvd::platform

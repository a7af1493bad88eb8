#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/launcher.hpp"
#include "text/result.hpp"

namespace mvd::platform {

// A terminal emulator found on PATH and how it is asked to run a command.
struct Terminal {
  enum class Kind { GnomeTerminal, Konsole, Xfce4Terminal, XTerminalEmulator, Xterm };
  Kind kind;
  std::string path;  // the executable found
};

// The names searched, in this order: terminals that open a titled tab in a working folder first,
// then the plain fallbacks.
const std::vector<std::string_view>& terminal_search_order();

// The first terminal of the search order found in the folders of the PATH value (absolute folders
// only; an empty or relative entry is skipped). None when no terminal is there.
std::optional<Terminal> find_terminal(std::string_view path_variable);

// The argument list (argv[0] included) that asks the terminal to run the assistant's words.
// The words are positional arguments of a fixed shell script that runs them and then leaves an
// interactive shell open in the folder; no word is ever part of the script text.
std::vector<std::string> terminal_arguments(const Terminal& terminal, const LaunchRequest& request);

// Whether the terminal is started in the project's folder (the plain fallbacks, which take no
// folder option) or in the program's own folder (the tab terminals, which are given the folder).
bool starts_in_project_folder(Terminal::Kind kind);

// Starts the program without waiting for it: it runs detached (its own session, reaped at once,
// no zombie left behind); its start is confirmed before returning. Answers 0 once the program
// runs, else the errno of what failed (the working folder, exec, fork).
// env: the complete environment, "NAME=value" entries.
int spawn_detached(const std::string& program, const std::vector<std::string>& argv,
                           const std::optional<std::string>& working_folder, const std::vector<std::string>& env);

// The process environment without the named variables.
std::vector<std::string> environment_without(const std::vector<std::string>& names);

// The launcher used on Linux: finds a terminal on PATH and starts it.
class TerminalLauncher final : public Launcher {
 public:
  Status launch(const LaunchRequest& request) override;
};

}  // namespace mvd::platform

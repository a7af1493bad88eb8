#pragma once

// The Windows command lines that start the assistant's terminal, and the search for Windows
// Terminal, as pure functions: built and tested on every host. The Win32 calls around them are
// in launcher.cpp, built only on Windows.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mvd::platform {

// One argument in the platform's standard quoting (the form CommandLineToArgvW splits back):
// enclosed in double quotes when empty or holding a blank or a tab; every double quote preceded by
// a backslash, with the backslashes directly before it doubled; in an enclosed argument the
// backslashes at its end doubled.
std::string quote_windows_argument(std::string_view argument);

// A whole command line: the program name in double quotes, then each argument after one blank,
// quoted by quote_windows_argument.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments);

// Windows Terminal splits its own command line at every ";", even inside quotes; "\;" stands for a
// plain ";". Applied to every argument handed to it.
std::string escape_windows_terminal_semicolons(std::string_view argument);

// The arguments of Windows Terminal for a new tab (each already escaped for its ";" splitting):
// new-tab --title T --suppressApplicationTitle [--tabColor C] -d FOLDER cmd /k LINE
std::vector<std::string> windows_terminal_arguments(std::string_view title, const std::optional<std::string>& color,
                                                    std::string_view folder, std::string_view assistant_line);

// The command line that starts Windows Terminal: the path found for it as the program name (its
// ";" escaped like every other part), then windows_terminal_arguments.
std::string windows_terminal_command_line(std::string_view program, std::string_view title,
                                          const std::optional<std::string>& color, std::string_view folder,
                                          std::string_view assistant_line);

// The console fallback: cmd.exe started directly in a console of its own, in the project's folder,
// so that the assistant's line is read by that one cmd only (through start, a second cmd would read
// it again after the first had used up its carets). The window title is handed to the system apart
// from the line.
struct ConsoleStart {
  std::string command_line;  // "cmd.exe" /k LINE
  std::string title;
};
ConsoleStart console_start(std::string_view title, std::string_view assistant_line);

// The first line that `where` printed: its output decoded as UTF-8 (invalid sequences become
// U+FFFD), trimmed, then the text up to the first line feed without a carriage return before it.
// None when nothing is left.
std::optional<std::string> first_where_line(std::string_view output);

// What the search for Windows Terminal found, from what `where` did and the fallback location.
struct WhereRun {
  bool started = false;  // false: `where` could not be started at all
  std::uint32_t exit_status = 0;
  std::string output;  // its standard output, raw bytes
};

// The Windows Terminal path to use, or none (then the console fallback is taken):
// - `where` not started: none;
// - exit status 0: the first line it printed, used only when something exists at that path;
//   otherwise the search goes on as when `where` found nothing;
// - any other status (or a printed path that does not exist): the fallback path under the local
//   application-data folder, when that folder is known and something exists there.
std::optional<std::string> choose_windows_terminal(const WhereRun& where,
                                                   const std::optional<std::string>& local_app_data_wt,
                                                   const std::function<bool(const std::string&)>& exists);

}  // namespace mvd::platform

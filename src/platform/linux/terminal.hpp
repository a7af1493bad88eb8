#pragma once

#include <chrono>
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
  Kind kind;         // the name it was found by
  std::string path;  // the executable found
  // Whose options it is given: its own, except that an x-terminal-emulator whose links end at a
  // program named konsole (Debian's alternatives) is given konsole's, which alone it heeds.
  Kind options = kind;
};

// The names searched, in this order: terminals that open a titled tab in a working folder first,
// then the plain fallbacks.
const std::vector<std::string_view>& terminal_search_order();

// The first terminal of the search order found in the folders of the PATH value (absolute folders
// only; an empty or relative entry is skipped). None when no terminal is there. An
// x-terminal-emulator found is followed through its links to tell whether it is konsole.
std::optional<Terminal> find_terminal(std::string_view path_variable);

// The argument list (argv[0] included) that asks the terminal to run the assistant's words.
// The project's folder and then the words are positional arguments of a fixed shell script that
// enters the folder itself, whatever folder the terminal opened the tab in, runs the words only
// when it could (else the tab says why), and then leaves an interactive shell open where the tab
// is; no word is ever part of the script text. A terminal that takes a folder option is given it
// too, so the shell opens in the project's folder. A terminal that rewrites the words it runs
// (rewrites_words) is given no folder option, which it would rewrite too, and each word, the folder
// included, is encoded; the script decodes them first.
std::vector<std::string> terminal_arguments(const Terminal& terminal, const LaunchRequest& request);

// Whether the terminal replaces $NAME in the words it runs, and in its folder option, by the
// variable's value: konsole does, and an x-terminal-emulator not known to be konsole may still be
// konsole (through a wrapper, say).
bool rewrites_words(Terminal::Kind kind);

// A word in a form that holds no "$" and that printf's %b turns back into the word byte for byte:
// "$" and "\" become the octal escapes \0044 and \0134, every other byte stays.
std::string encoded_word(std::string_view word);

// Whether the terminal is started in the project's folder (the plain fallbacks, which take no
// folder option) or in the program's own folder (the tab terminals, which are given the folder
// option or, konsole, none). Either way the tab's command enters the folder itself. Asked of the
// kind whose options it is given.
bool starts_in_project_folder(Terminal::Kind kind);

// How long a terminal program is watched once it runs. One that refuses its options, cannot open
// the display or cannot reach its server ends while it starts, in its first few hundred
// milliseconds (a terminal written in Python included); the launch's answer waits for the watch
// (the window goes on answering meanwhile, but the page shows the launch as running), so the watch
// stays under a second.
inline constexpr std::chrono::milliseconds kStartWatch{800};

// What became of a program started by spawn_detached.
struct Spawned {
  int start_error = 0;       // the errno of what failed (the working folder, exec, fork); 0 once it ran
  bool ended = false;        // it ended within the watch
  int wait_status = 0;       // then, its wait status
  std::string error_output;  // the first bytes (1 KiB at most) it wrote to its error stream in the watch
};

// A program started by start_detached while its watch lasts. Its watcher is the one child of
// ours; it is reaped by finish(), or, where finish() was never called, on destruction.
class DetachedStart {
 public:
  explicit DetachedStart(int start_error) : start_error_(start_error) {}  // failed before any child ran
  DetachedStart(int watcher, int report) : watcher_(watcher), report_(report) {}
  DetachedStart(DetachedStart&& other) noexcept;
  DetachedStart& operator=(DetachedStart&& other) noexcept;
  DetachedStart(const DetachedStart&) = delete;
  DetachedStart& operator=(const DetachedStart&) = delete;
  ~DetachedStart();

  // Readable once the watch has ended (the watcher's report is there); -1 when what became of the
  // start is known already.
  int descriptor() const { return report_; }
  // What became of the program. Reads the watcher's report and reaps the watcher, waiting for the
  // watch's end when it still lasts; a watcher that has reported has nothing left to do but end.
  // Called once.
  Spawned finish();

 private:
  int watcher_ = -1;
  int report_ = -1;
  int start_error_ = 0;
};

// Starts the program detached (its own session, never a child of ours, so never our zombie),
// confirms its start, then watches it for `watch` at most: an end within it is answered with its
// status. Its error stream goes to ours, as if inherited; whatever holds the stream open after the
// watch keeps a reader, so a program that writes to it later is never blocked or killed for it.
// Returns at once; the watch goes on in a child of ours (the watcher), whose report finish() reads.
// env: the complete environment, "NAME=value" entries.
DetachedStart start_detached(const std::string& program, const std::vector<std::string>& argv,
                             const std::optional<std::string>& working_folder, const std::vector<std::string>& env,
                             std::chrono::milliseconds watch = kStartWatch);

// The same, waiting for the watch to end.
Spawned spawn_detached(const std::string& program, const std::vector<std::string>& argv,
                       const std::optional<std::string>& working_folder, const std::vector<std::string>& env,
                       std::chrono::milliseconds watch = kStartWatch);

// The process environment without the named variables.
std::vector<std::string> environment_without(const std::vector<std::string>& names);

// The launcher used on Linux: checks that the project's folder can be entered, finds a terminal on
// PATH and starts it; a terminal program that ends within the watch with a status other than 0, or
// by a signal, is a failure. start() answers the folder, the search and a start that fails at once
// without waiting; the rest once the watch has ended.
class TerminalLauncher final : public Launcher {
 public:
  explicit TerminalLauncher(std::chrono::milliseconds watch = kStartWatch) : watch_(watch) {}
  Status launch(const LaunchRequest& request) override;
  LaunchStart start(const LaunchRequest& request) override;

 private:
  std::chrono::milliseconds watch_;
};

}  // namespace mvd::platform

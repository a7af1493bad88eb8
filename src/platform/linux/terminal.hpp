#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/launcher.hpp"
#include "platform/linux/shell_path.hpp"
#include "text/result.hpp"

namespace mvd::platform {

// A terminal emulator found on PATH and how it is asked to run a command.
struct Terminal {
  // The five searched, in the search order, then what an x-terminal-emulator may be besides.
  enum class Kind {
    GnomeTerminal,
    Konsole,
    Xfce4Terminal,
    XTerminalEmulator,
    Xterm,
    Terminator,
    Tilix,
    Qterminal,
    Sakura,
    Lxterminal,
    Urxvt,
  };
  Kind kind;         // the name it was found by
  std::string path;  // the executable found
  // Whose options it is given: its own, except that an x-terminal-emulator is given those of the
  // program its links end at (Debian's alternatives) where that is a terminal we know; one we do
  // not know keeps the form every x-terminal-emulator takes.
  Kind options = kind;
};

// The names searched, in this order: terminals that open a titled tab in a working folder first,
// then the plain fallbacks.
const std::vector<std::string_view>& terminal_search_order();

// The first terminal of the search order found in the folders of the PATH value (absolute folders
// only; an empty or relative entry is skipped). None when no terminal is there. An
// x-terminal-emulator found is followed through its links to tell which terminal it is.
std::optional<Terminal> find_terminal(std::string_view path_variable);

// Whose options an x-terminal-emulator is given, by the name of the program its links end at.
Terminal::Kind x_terminal_emulator_options(std::string_view target_name);

// The argument list (argv[0] included) that asks the terminal to run the assistant's words.
// The PATH the assistant was found on, the project's folder and then the words are positional
// arguments of a fixed shell script that sets that PATH (a terminal that hands the tab to an
// instance already running would run it with that instance's), enters the folder itself, whatever
// folder the terminal opened the tab in, runs the words only when it could (else the tab says why),
// and then leaves an interactive shell open where the tab is; no word is ever part of the script
// text. A terminal that takes a folder option is given it too, so the shell opens in the project's
// folder. How each word travels is the terminal's (word_form).
std::vector<std::string> terminal_arguments(const Terminal& terminal, const LaunchRequest& request,
                                            std::string_view assistant_path);

// How the script's positional arguments reach a terminal's command.
enum class WordForm {
  // As they are: the terminal runs its command's arguments unchanged.
  Raw,
  // Encoded by encoded_word, the script decoding them first: the terminal replaces $NAME in the
  // words it runs, and in its folder option, by the variable's value (konsole and qterminal do), or
  // takes a word that begins with "-" for an option of its own or of its toolkit wherever it
  // stands (Qt's -reverse, -style X, -session X... in konsole and qterminal; terminator's "--"), or
  // it is an x-terminal-emulator we do not know, which may do either.
  Encoded,
  // The whole command as one text that the terminal splits as GLib's g_shell_parse_argv does: each
  // word in single quotes (shell_quoted). The terminal joins separate words with blanks before it
  // splits them (tilix) or takes its command only so (sakura).
  Quoted,
};
WordForm word_form(Terminal::Kind options);

// A word in a form that holds no "$" and begins with no "-", and that printf's %b turns back into
// the word byte for byte: "$" and "\" become the octal escapes \0044 and \0134, a "-" that begins
// the word \0055, every other byte stays.
std::string encoded_word(std::string_view word);

// A word in single quotes that g_shell_parse_argv (and a POSIX shell) reads back byte for byte:
// each "'" becomes '\''.
std::string shell_quoted(std::string_view word);

// Whether the terminal is started in the project's folder (those given no folder option, which
// open the tab in the folder they are started in and rewrite no folder) or in the program's own
// folder (the tab terminals, given the folder option, and those that rewrite $NAME in it). Either
// way the tab's command enters the folder itself. Asked of the kind whose options it is given.
bool starts_in_project_folder(Terminal::Kind kind);

// The longest text the system hands a program in one argument (MAX_ARG_STRLEN less its final NUL).
std::size_t longest_argument();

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
  std::string error_output;  // the first bytes (1 KiB at most) it wrote to its output and error stream in the watch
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
// status. Its output and error stream are one file in memory, never a pipe, so that nothing has to
// go on reading them: a program that writes to them at any time is never blocked or killed for it
// (what it writes past 1 MiB is refused). What it wrote within the watch is copied to our error
// stream once the watch has ended, by a child of the watcher that ends when it has written it;
// nothing of ours stays with the program afterwards. Returns at once; the watch goes on in a child of ours (the
// watcher), whose report finish() reads.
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

// What the assistant could not be found as: on our PATH nor on the user's shell's.
inline constexpr const char* kAssistantNotFound =
    "Claude Code was not found: install it, or make claude reachable on the PATH of your login shell";

// The launcher used on Linux: checks that the project's folder can be entered, finds a terminal on
// PATH and the assistant, and starts the terminal; a terminal program that ends within the watch
// with a status other than 0, or by a signal, is a failure. The assistant (the first word) is looked
// for as the user's own terminal would find it: on our PATH, else on the PATH of the user's shell
// (user_shell, asked with shell_question_forms, `shell_bound` in all), which the tab is then
// handed; the shell's PATH that held it is kept for the launcher's life and asked for no more. A
// prompt longer than an argument may be is refused before any terminal starts. start() answers the
// folder, the search, the prompt and a start that fails at once without waiting; the rest once the
// watch has ended, or, where the user's shell has to be asked, once it has answered and the watch
// has ended: the asking and the start then run on a thread of their own.
class TerminalLauncher final : public Launcher {
 public:
  explicit TerminalLauncher(std::chrono::milliseconds watch = kStartWatch,
                            std::chrono::milliseconds shell_bound = kShellAnswerBound);
  Status launch(const LaunchRequest& request) override;
  LaunchStart start(const LaunchRequest& request) override;

  // The user's shell's PATH the assistant was found on, kept between launches.
  struct ShellPath;

 private:
  std::chrono::milliseconds watch_;
  std::chrono::milliseconds shell_bound_;
  std::shared_ptr<ShellPath> shell_path_;
};

}  // namespace mvd::platform

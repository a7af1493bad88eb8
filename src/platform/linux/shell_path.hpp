#pragma once

// Where the user's own terminal would find a program: on our PATH, or on the PATH that the user's
// shell sets up in its startup files (~/.bashrc, ~/.profile, ...), which a program started from the
// desktop never saw.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mvd::platform {

// How long the user's shell is given, in all, to run its startup files and say its PATH: they may
// start slow tools (a node version manager, a prompt theme), but one that has not answered by then
// is ended.
inline constexpr std::chrono::milliseconds kShellAnswerBound{5000};

// Whether `path` is a regular file we may run (links followed).
bool is_executable_file(const std::string& path);

// The texts as the NUL-ended array execve takes; points into `texts`, which must outlive it.
std::vector<char*> c_array(std::vector<std::string>& texts);

// The absolute folders of a PATH value, in order (an empty or relative entry is skipped).
std::vector<std::string> path_folders(std::string_view path_variable);

// The first executable regular file named `name` in those folders, or `name` itself when it holds
// a "/" and is one; none when there is none.
std::optional<std::string> find_program(std::string_view name, std::string_view path_variable);

// The shell a terminal starts for the user: SHELL when it names an absolute path, else the one the
// password database gives; none when neither does.
std::optional<std::string> user_shell(const char* shell_variable);

// The options, before "-c", that the shell is asked with, in order, until one answer's PATH holds
// the program: as an interactive login shell, as editors that start the user's tools ask; bash,
// whose login shell reads ~/.bashrc only where the profile reads it, also as the interactive shell
// a terminal starts, which reads it.
std::vector<std::vector<std::string>> shell_question_forms(std::string_view shell);

// The PATH the shell has once its startup files have run: it is started in a session of its own,
// with `options`, "-c" and a command that prints its PATH between two random marks, its input and
// error stream closed; what lies between the marks is the answer, whatever the startup files
// print around it. None when it ended or `deadline` came without an answer, or `cancel` became
// readable; whatever of it still runs then is ended. Waits for it (never on the window's thread).
// env: the complete environment, "NAME=value" entries.
std::optional<std::string> ask_shell_path(const std::string& shell, const std::vector<std::string>& options,
                                          const std::vector<std::string>& env,
                                          std::chrono::steady_clock::time_point deadline, int cancel);

}  // namespace mvd::platform

#include "platform/linux/terminal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace mvd::platform {

namespace {

// Runs its positional arguments as the command, then stays in an interactive shell in the same
// folder, as "cmd /k" does. The words never become part of this text. CLAUDECODE is removed here
// as well: a terminal that hands the tab to an instance already running (gnome-terminal's server,
// konsole --new-tab) runs it with that instance's environment, not the one we pass.
// Ctrl-C and Ctrl-\ reach the whole foreground group: the trap lets this shell live on to start the
// interactive one. It is a handler, not an ignored signal, so the command keeps the keys' usual
// meaning (a caught signal is reset for the programs the shell starts; an ignored one is not).
constexpr const char* kKeepOpenScript = "unset CLAUDECODE; trap : INT QUIT; \"$@\"; exec \"${SHELL:-sh}\"";

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<char*> c_array(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

void write_errno(int fd, int value) {
  // Best effort: a short write only loses the detail, the parent still sees the failure.
  ssize_t ignored = ::write(fd, &value, sizeof value);
  (void)ignored;
}

AppError launch_failure(int errno_value) { return AppError::message("Failed to launch terminal: " + os_error_text(errno_value)); }

// 0 when the folder is an existing folder, else the error a start in it would meet. Checked before
// any terminal starts: the tab terminals, given a folder they cannot enter, open the tab in the
// home folder instead.
int folder_error(const std::string& folder) {
  if (holds_nul(folder)) return EINVAL;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Says what was looked for, which no system error text would.
std::string no_terminal_text() {
  std::string text = "no terminal found on PATH (looked for ";
  const auto& order = terminal_search_order();
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0) text += ", ";
    text += order[i];
  }
  return text + ")";
}

}  // namespace

const std::vector<std::string_view>& terminal_search_order() {
  static const std::vector<std::string_view> order = {"gnome-terminal", "konsole", "xfce4-terminal",
                                                      "x-terminal-emulator", "xterm"};
  return order;
}

std::optional<Terminal> find_terminal(std::string_view path_variable) {
  std::vector<std::string> folders;
  std::size_t start = 0;
  while (start <= path_variable.size()) {
    std::size_t end = path_variable.find(':', start);
    if (end == std::string_view::npos) end = path_variable.size();
    std::string_view folder = path_variable.substr(start, end - start);
    if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);
    start = end + 1;
  }
  const auto& order = terminal_search_order();
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (const auto& folder : folders) {
      std::string candidate = folder;
      if (candidate.back() != '/') candidate += '/';
      candidate += order[i];
      if (is_executable_file(candidate)) return Terminal{static_cast<Terminal::Kind>(i), candidate};
    }
  }
  return std::nullopt;
}

bool starts_in_project_folder(Terminal::Kind kind) {
  return kind == Terminal::Kind::XTerminalEmulator || kind == Terminal::Kind::Xterm;
}

std::vector<std::string> terminal_arguments(const Terminal& terminal, const LaunchRequest& request) {
  std::vector<std::string> argv;
  switch (terminal.kind) {
    case Terminal::Kind::GnomeTerminal:
      argv = {"gnome-terminal", "--tab", "--title=" + request.title, "--working-directory=" + request.folder, "--"};
      break;
    case Terminal::Kind::Konsole:
      argv = {"konsole", "--new-tab", "-p", "tabtitle=" + request.title, "--workdir", request.folder, "-e"};
      break;
    case Terminal::Kind::Xfce4Terminal:
      argv = {"xfce4-terminal", "--tab", "--title=" + request.title, "--working-directory=" + request.folder, "-x"};
      break;
    case Terminal::Kind::XTerminalEmulator:
      argv = {"x-terminal-emulator", "-T", request.title, "-e"};
      break;
    case Terminal::Kind::Xterm:
      argv = {"xterm", "-T", request.title, "-e"};
      break;
  }
  argv.insert(argv.end(), {"/bin/sh", "-c", kKeepOpenScript, "sh"});
  argv.insert(argv.end(), request.words.begin(), request.words.end());
  return argv;
}

std::vector<std::string> environment_without(const std::vector<std::string>& names) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool removed = false;
    for (const auto& name : names) {
      if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
        removed = true;
        break;
      }
    }
    if (!removed) env.emplace_back(entry);
  }
  return env;
}

int spawn_detached(const std::string& program, const std::vector<std::string>& argv,
                   const std::optional<std::string>& working_folder, const std::vector<std::string>& env) {
  if (holds_nul(program) || (working_folder && holds_nul(*working_folder))) return EINVAL;
  for (const auto& a : argv) {
    if (holds_nul(a)) return EINVAL;
  }
  for (const auto& e : env) {
    if (holds_nul(e)) return EINVAL;
  }
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<std::string> argv_copy = argv;
  std::vector<std::string> env_copy = env;
  std::vector<char*> c_argv = c_array(argv_copy);
  std::vector<char*> c_env = c_array(env_copy);
  const char* c_program = program.c_str();
  const char* c_folder = working_folder ? working_folder->c_str() : nullptr;

  // The grandchild reports a failed chdir or exec through this pipe; a successful exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;

  pid_t child = ::fork();
  if (child < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return e;
  }
  if (child == 0) {
    ::close(report[0]);
    pid_t grandchild = ::fork();
    if (grandchild < 0) {
      write_errno(report[1], errno);
      ::_exit(127);
    }
    if (grandchild > 0) ::_exit(0);  // the grandchild is handed to init and never becomes our zombie
    ::setsid();
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    // Descriptors of the program (such as the single-instance lock) must not live on in the terminal.
    ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
    if (c_folder && ::chdir(c_folder) != 0) {
      write_errno(report[1], errno);
      ::_exit(127);
    }
    ::execve(c_program, c_argv.data(), c_env.data());
    write_errno(report[1], errno);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int failure = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) return failure == 0 ? EIO : failure;
  if (got != 0) return EIO;
  return 0;
}

Status TerminalLauncher::launch(const LaunchRequest& request) {
  if (int failure = folder_error(request.folder); failure != 0) return launch_failure(failure);
  const char* path = std::getenv("PATH");
  auto terminal = find_terminal(path ? path : "/usr/local/bin:/usr/bin:/bin");
  if (!terminal) return AppError::message("Failed to launch terminal: " + no_terminal_text());
  std::optional<std::string> folder;
  if (starts_in_project_folder(terminal->kind)) folder = request.folder;
  int failure = spawn_detached(terminal->path, terminal_arguments(*terminal, request), folder,
                               environment_without(request.remove_variables));
  if (failure != 0) return launch_failure(failure);
  return {};
}

Launcher& system_launcher() {
  static TerminalLauncher launcher;
  return launcher;
}

}  // namespace mvd::platform

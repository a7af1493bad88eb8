#include "platform/linux/terminal.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "text/unicode.hpp"

extern char** environ;

namespace mvd::platform {

namespace {

// Enters the folder given as its first positional argument, runs the rest as the command, then
// stays in an interactive shell, as "cmd /k" does. The words never become part of this text. The
// folder is entered here, whatever folder the terminal opened the tab in: the folder checked before
// the start may be gone, or closed, by the time the tab runs (a terminal given a folder it cannot
// enter opens the tab in a home folder, one started in a folder removed since keeps the tab there),
// and then the tab says so and the command is run nowhere; the shell left open stays where the tab
// is. The environment is set here as well: a terminal that hands the tab to an instance already
// running (gnome-terminal's server, konsole --new-tab) runs it with that instance's environment, not
// the one we pass. CLAUDECODE is removed, and the assistant is told to leave the tab's title alone
// (it would put its own there), so the tab keeps the project's title.
// Ctrl-C and Ctrl-\ reach the whole foreground group: the trap lets this shell live on to start the
// interactive one. It is a handler, not an ignored signal, so the command keeps the keys' usual
// meaning (a caught signal is reset for the programs the shell starts; an ignored one is not).
constexpr const char* kKeepOpenScript =
    "unset CLAUDECODE; trap : INT QUIT; "
    "if cd -- \"${1}\"; then shift; CLAUDE_CODE_DISABLE_TERMINAL_TITLE=1 \"$@\"; "
    "else echo 'Claude Code was not started: the project folder cannot be entered.' >&2; fi; "
    "exec \"${SHELL:-sh}\"";
// The same for a terminal that rewrites $NAME in the words it runs and in its folder option, this
// text included (so it holds that form nowhere): the folder and the command come as encoded_word
// made them, and each is turned back first. The command substitution would drop trailing line
// breaks, so a dot follows the word through it. The variable is this script's own and is gone
// before the command runs.
constexpr const char* kDecodingKeepOpenScript =
    "unset CLAUDECODE; trap : INT QUIT; "
    "for mvd_word do shift; mvd_word=$(printf '%b.' \"${mvd_word}\"); set -- \"$@\" \"${mvd_word%.}\"; done; "
    "unset mvd_word; "
    "if cd -- \"${1}\"; then shift; CLAUDE_CODE_DISABLE_TERMINAL_TITLE=1 \"$@\"; "
    "else echo 'Claude Code was not started: the project folder cannot be entered.' >&2; fi; "
    "exec \"${SHELL:-sh}\"";

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Whether the program's links, followed to the end, reach a file named konsole.
bool resolves_to_konsole(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return false;
  std::string_view target(resolved.get());
  return target.substr(target.rfind('/') + 1) == "konsole";
}

// The folder as it was checked: a relative one is taken from our own folder, whatever folder the
// terminal or its tab starts in.
std::string absolute_folder(const std::string& folder) {
  if (folder.empty() || folder.front() == '/') return folder;
  std::unique_ptr<char, decltype(&std::free)> here(::getcwd(nullptr, 0), &std::free);
  if (!here) return folder;
  std::string out = here.get();
  if (out.back() != '/') out += '/';
  return out + folder;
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

AppError launch_failure(int errno_value) {
  return AppError::message("Failed to launch terminal: " + os_error_text(errno_value));
}

// 0 when the folder is an existing folder that we may enter, else the error a start in it would
// meet. Checked before any terminal starts: the tab terminals, given a folder they cannot enter,
// open the tab in the home folder instead. Entering takes search permission, checked for the ids
// a chdir is checked for (a folder readable without it is listed, not entered).
int folder_error(const std::string& folder) {
  if (holds_nul(folder)) return EINVAL;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (::faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0) return errno;
  return 0;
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

// Forwards the terminal's error stream to ours for as long as anything holds it open; when ours
// takes no more, it still reads the stream to its end, so no writer is ever blocked or killed by
// SIGPIPE for want of a reader. A fixed text: nothing of the launch reaches it.
constexpr const char* kRelayScript = "cat; exec cat >/dev/null";

// The watcher's report to the launch, written in one piece (well under PIPE_BUF, so it arrives
// whole): the start's errno, or how the program ended within the watch, and the first bytes of its
// error stream.
struct WatchReport {
  int start_error;
  int ended;
  int wait_status;
  int output_size;
  char output[1024];
};
static_assert(sizeof(WatchReport) <= PIPE_BUF);

// What the children run, prepared before fork.
struct StartPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* env = nullptr;
  const char* folder = nullptr;
  std::int64_t watch_ms = 0;
  char* const* relay_argv = nullptr;
  char* const* relay_env = nullptr;
};

std::int64_t monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

std::size_t read_whole(int fd, void* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, static_cast<char*>(buffer) + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void write_whole(int fd, const void* buffer, std::size_t size) {
  std::size_t put = 0;
  while (put < size) {
    ssize_t n = ::write(fd, static_cast<const char*>(buffer) + put, size - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    put += static_cast<std::size_t>(n);
  }
}

// Makes `fd` the descriptor `target` of a program about to exec (inherited, not closed on exec).
void place(int fd, int target) {
  if (fd == target) {
    ::fcntl(fd, F_SETFD, 0);
  } else {
    ::dup2(fd, target);
  }
}

// Reads what the program wrote to its error stream into the report, without blocking, up to the
// report's room; false once the stream has ended (no writer holds it any more).
bool take_output(int fd, WatchReport& report) {
  while (report.output_size < static_cast<int>(sizeof report.output)) {
    ssize_t n = ::read(fd, report.output + report.output_size, sizeof report.output - report.output_size);
    if (n > 0) {
      report.output_size += static_cast<int>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && errno == EAGAIN;
    }
  }
  return true;
}

// The terminal program itself: its own session, its error stream into the pipe, and a failed
// chdir or exec reported through `started` (closed by a successful exec).
[[noreturn]] void run_program(const StartPlan& plan, int error_write, int started) {
  ::setsid();
  place(error_write, STDERR_FILENO);
  // Descriptors of the program (such as the single-instance lock) must not live on in the terminal.
  ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
  if (plan.folder && ::chdir(plan.folder) != 0) {
    write_errno(started, errno);
    ::_exit(127);
  }
  ::execve(plan.program, plan.argv, plan.env);
  write_errno(started, errno);
  ::_exit(127);
}

// Hands on what the watch read of the error stream, then, while the stream is still held open,
// becomes the relay that reads it from then on. Its own session: it lives as long as the stream.
[[noreturn]] void run_relay(const StartPlan& plan, int error_read, bool still_open, const WatchReport& report) {
  ::setsid();
  ::signal(SIGPIPE, SIG_IGN);  // a closed stream of ours is a write error, not the relay's end
  if (still_open) {
    ::fcntl(error_read, F_SETFL, ::fcntl(error_read, F_GETFL) & ~O_NONBLOCK);
    place(error_read, STDIN_FILENO);
  }
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  // Nothing of the program's own (such as the single-instance lock) is held here, even while the
  // write below waits.
  ::syscall(SYS_close_range, 3u, ~0u, 0u);
  write_whole(STDERR_FILENO, report.output, static_cast<std::size_t>(report.output_size));
  if (!still_open) ::_exit(0);
  ::execve("/bin/sh", plan.relay_argv, plan.relay_env);
  ::_exit(127);
}

// The watcher's end where nothing is left for it to do: the launch reads the report and reaps it.
[[noreturn]] void send_report(int report_write, const WatchReport& report) {
  write_whole(report_write, &report, sizeof report);
  ::_exit(0);
}

// The watcher, a child of ours that ends within the watch: starts the program as its own child
// (so the program is handed to init when the watcher ends, never our zombie), waits for its exec,
// then for its end, up to the watch; reports; leaves the relay behind when the stream needs one.
[[noreturn]] void watch_start(const StartPlan& plan, int report_write) {
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);  // the program's handlers never run here

  WatchReport report{};
  int started[2], errors[2];
  if (::pipe2(started, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) {
    report.start_error = errno;
    send_report(report_write, report);
  }
  pid_t program = ::fork();
  if (program < 0) {
    report.start_error = errno;
    send_report(report_write, report);
  }
  if (program == 0) {
    ::close(started[0]);
    ::close(errors[0]);
    run_program(plan, errors[1], started[1]);
  }
  ::close(started[1]);
  ::close(errors[1]);

  // The start: an errno, or the end of the pipe at a successful exec.
  int failure = 0;
  if (std::size_t got = read_whole(started[0], &failure, sizeof failure); got != 0) {
    report.start_error = got == sizeof failure && failure != 0 ? failure : EIO;
    while (::waitpid(program, nullptr, 0) < 0 && errno == EINTR) {
    }
    send_report(report_write, report);
  }

  // The watch: its end, and its error stream while it lasts.
  ::fcntl(errors[0], F_SETFL, ::fcntl(errors[0], F_GETFL) | O_NONBLOCK);
  bool still_open = true;
  const std::int64_t deadline = monotonic_ms() + plan.watch_ms;
  for (;;) {
    int status = 0;
    if (::waitpid(program, &status, WNOHANG) == program) {
      report.ended = 1;
      report.wait_status = status;
      break;
    }
    const std::int64_t left = deadline - monotonic_ms();
    if (left <= 0) break;
    pollfd stream{errors[0], POLLIN, 0};
    const bool room = still_open && report.output_size < static_cast<int>(sizeof report.output);
    // A short step: the program's end wakes no poll, its stream may be held by others.
    ::poll(&stream, room ? 1 : 0, static_cast<int>(std::min<std::int64_t>(left, 10)));
    if (room) still_open = take_output(errors[0], report);
  }
  if (report.ended && still_open) still_open = take_output(errors[0], report);
  // The relay first: once the report can be read, the watcher has nothing left to do but end, so
  // the launch that reaps it never waits for it.
  if (still_open || report.output_size > 0) {
    if (::fork() == 0) run_relay(plan, errors[0], still_open, report);
  }
  send_report(report_write, report);
}

Spawned start_failure(int errno_value) {
  Spawned failed;
  failed.start_error = errno_value;
  return failed;
}

// What ended the terminal program, then the first line it wrote to its error stream, when it
// wrote one: "xterm ended with exit status 1: xterm: Xt error: Can't open display: ".
std::string early_end_text(std::string_view name, const Spawned& started) {
  std::string text(name);
  const int status = started.wait_status;
  if (WIFSIGNALED(status)) {
    text += " ended by signal " + std::to_string(WTERMSIG(status));
    if (const char* description = ::sigdescr_np(WTERMSIG(status))) text += std::string(" (") + description + ")";
  } else {
    text += " ended with exit status " + std::to_string(WEXITSTATUS(status));
  }
  const std::string output = text::utf8_lossy(started.error_output);
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = std::min(output.find('\n', start), output.size());
    std::string line = text::trim(std::string_view(output).substr(start, end - start));
    if (!line.empty()) return text + ": " + line;
    start = end + 1;
  }
  return text;
}

// A terminal program while it is watched, and the launch's answer once the watch has ended.
class WatchedTerminal final : public StartedLaunch {
 public:
  WatchedTerminal(DetachedStart started, std::string_view name) : started_(std::move(started)), name_(name) {}
  int descriptor() const override { return started_.descriptor(); }
  Status finish() override {
    const Spawned spawned = started_.finish();
    if (spawned.start_error != 0) return launch_failure(spawned.start_error);
    // Status 0 is a client that handed the tab to its server; a program still running is the window.
    const bool failed = spawned.ended && !(WIFEXITED(spawned.wait_status) && WEXITSTATUS(spawned.wait_status) == 0);
    if (failed) return AppError::message("Failed to launch terminal: " + early_end_text(name_, spawned));
    return {};
  }

 private:
  DetachedStart started_;
  std::string_view name_;
};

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
      if (!is_executable_file(candidate)) continue;
      Terminal found{static_cast<Terminal::Kind>(i), candidate};
      if (found.kind == Terminal::Kind::XTerminalEmulator && resolves_to_konsole(candidate)) {
        found.options = Terminal::Kind::Konsole;
      }
      return found;
    }
  }
  return std::nullopt;
}

bool starts_in_project_folder(Terminal::Kind kind) {
  return kind == Terminal::Kind::XTerminalEmulator || kind == Terminal::Kind::Xterm;
}

std::vector<std::string> terminal_arguments(const Terminal& terminal, const LaunchRequest& request) {
  std::vector<std::string> argv;
  switch (terminal.options) {
    case Terminal::Kind::GnomeTerminal:
      argv = {"gnome-terminal", "--tab", "--title=" + request.title, "--working-directory=" + request.folder, "--"};
      break;
    case Terminal::Kind::Konsole: argv = {"konsole", "--new-tab", "-p", "tabtitle=" + request.title, "-e"}; break;
    case Terminal::Kind::Xfce4Terminal:
      argv = {"xfce4-terminal", "--tab", "--title=" + request.title, "--working-directory=" + request.folder, "-x"};
      break;
    case Terminal::Kind::XTerminalEmulator: argv = {"x-terminal-emulator", "-T", request.title, "-e"}; break;
    case Terminal::Kind::Xterm: argv = {"xterm", "-T", request.title, "-e"}; break;
  }
  if (!rewrites_words(terminal.options)) {
    argv.insert(argv.end(), {"/bin/sh", "-c", kKeepOpenScript, "sh", request.folder});
    argv.insert(argv.end(), request.words.begin(), request.words.end());
    return argv;
  }
  argv.insert(argv.end(), {"/bin/sh", "-c", kDecodingKeepOpenScript, "sh", encoded_word(request.folder)});
  for (const std::string& word : request.words) argv.push_back(encoded_word(word));
  return argv;
}

bool rewrites_words(Terminal::Kind kind) {
  return kind == Terminal::Kind::Konsole || kind == Terminal::Kind::XTerminalEmulator;
}

std::string encoded_word(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (char c : word) {
    if (c == '$') {
      out += "\\0044";
    } else if (c == '\\') {
      out += "\\0134";
    } else {
      out += c;
    }
  }
  return out;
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

DetachedStart start_detached(const std::string& program, const std::vector<std::string>& argv,
                             const std::optional<std::string>& working_folder, const std::vector<std::string>& env,
                             std::chrono::milliseconds watch) {
  if (holds_nul(program) || (working_folder && holds_nul(*working_folder))) return DetachedStart(EINVAL);
  for (const auto& a : argv) {
    if (holds_nul(a)) return DetachedStart(EINVAL);
  }
  for (const auto& e : env) {
    if (holds_nul(e)) return DetachedStart(EINVAL);
  }
  // Everything the children need is prepared before fork: after it only async-signal-safe calls.
  std::vector<std::string> argv_copy = argv;
  std::vector<std::string> env_copy = env;
  std::vector<std::string> relay_argv = {"sh", "-c", kRelayScript};
  std::vector<std::string> relay_env = {"PATH=/usr/bin:/bin"};
  std::vector<char*> c_argv = c_array(argv_copy);
  std::vector<char*> c_env = c_array(env_copy);
  std::vector<char*> c_relay_argv = c_array(relay_argv);
  std::vector<char*> c_relay_env = c_array(relay_env);
  StartPlan plan;
  plan.program = program.c_str();
  plan.argv = c_argv.data();
  plan.env = c_env.data();
  plan.folder = working_folder ? working_folder->c_str() : nullptr;
  plan.watch_ms = std::max<std::int64_t>(0, watch.count());
  plan.relay_argv = c_relay_argv.data();
  plan.relay_env = c_relay_env.data();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return DetachedStart(errno);
  pid_t watcher = ::fork();
  if (watcher < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return DetachedStart(e);
  }
  if (watcher == 0) {
    ::close(report[0]);
    watch_start(plan, report[1]);
  }
  ::close(report[1]);
  return DetachedStart(watcher, report[0]);
}

DetachedStart::DetachedStart(DetachedStart&& other) noexcept
    : watcher_(std::exchange(other.watcher_, -1)),
      report_(std::exchange(other.report_, -1)),
      start_error_(other.start_error_) {}

DetachedStart& DetachedStart::operator=(DetachedStart&& other) noexcept {
  if (this != &other) {
    if (report_ >= 0) (void)finish();
    watcher_ = std::exchange(other.watcher_, -1);
    report_ = std::exchange(other.report_, -1);
    start_error_ = other.start_error_;
  }
  return *this;
}

// A start nobody asked about is still reaped: the watcher is ours.
DetachedStart::~DetachedStart() {
  if (report_ >= 0) (void)finish();
}

Spawned DetachedStart::finish() {
  if (report_ < 0) return start_failure(start_error_ != 0 ? start_error_ : EIO);
  // The watcher ends right after its report: it is the one child of ours, and reaped here.
  WatchReport answer{};
  std::size_t got = read_whole(report_, &answer, sizeof answer);
  ::close(std::exchange(report_, -1));
  while (::waitpid(watcher_, nullptr, 0) < 0 && errno == EINTR) {
  }
  watcher_ = -1;
  if (got != sizeof answer) return start_failure(EIO);
  Spawned out;
  out.start_error = answer.start_error;
  out.ended = answer.ended != 0;
  out.wait_status = answer.wait_status;
  out.error_output.assign(answer.output, std::min<std::size_t>(answer.output_size, sizeof answer.output));
  return out;
}

Spawned spawn_detached(const std::string& program, const std::vector<std::string>& argv,
                       const std::optional<std::string>& working_folder, const std::vector<std::string>& env,
                       std::chrono::milliseconds watch) {
  return start_detached(program, argv, working_folder, env, watch).finish();
}

Status TerminalLauncher::launch(const LaunchRequest& request) { return wait_for(start(request)); }

LaunchStart TerminalLauncher::start(const LaunchRequest& request) {
  if (int failure = folder_error(request.folder); failure != 0) return launch_failure(failure);
  const char* path = std::getenv("PATH");
  auto terminal = find_terminal(path ? path : "/usr/local/bin:/usr/bin:/bin");
  if (!terminal) return AppError::message("Failed to launch terminal: " + no_terminal_text());
  LaunchRequest entered = request;
  entered.folder = absolute_folder(request.folder);
  std::optional<std::string> folder;
  if (starts_in_project_folder(terminal->options)) folder = entered.folder;
  DetachedStart started = start_detached(terminal->path, terminal_arguments(*terminal, entered), folder,
                                         environment_without(request.remove_variables), watch_);
  if (started.descriptor() < 0) return launch_failure(started.finish().start_error);
  return std::unique_ptr<StartedLaunch>(std::make_unique<WatchedTerminal>(
      std::move(started), terminal_search_order()[static_cast<std::size_t>(terminal->kind)]));
}

Launcher& system_launcher() {
  static TerminalLauncher launcher;
  return launcher;
}

}  // namespace mvd::platform

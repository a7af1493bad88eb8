#include "platform/linux/terminal.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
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
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "text/unicode.hpp"

extern char** environ;

namespace mvd::platform {

namespace {

// Sets PATH to its first positional argument, the PATH the assistant was found on (a terminal that
// hands the tab to an instance already running runs it with that instance's environment, PATH
// included), enters the folder given as its second, runs the rest as the command, then stays in
// an interactive shell, as "cmd /k" does. The words never become part of this text. The folder is
// entered here, whatever folder the terminal opened the tab in: the folder checked before the start
// may be gone, or closed, by the time the tab runs (a terminal given a folder it cannot enter opens
// the tab in a home folder, one started in a folder removed since keeps the tab there), and then
// the tab says so and the command is run nowhere; the shell left open stays where the tab is.
// CLAUDECODE is removed, and the assistant is told to leave the tab's title alone (it would put its
// own there), so the tab keeps the project's title.
// Ctrl-C and Ctrl-\ reach the whole foreground group: the trap lets this shell live on to start the
// interactive one. It is a handler, not an ignored signal, so the command keeps the keys' usual
// meaning (a caught signal is reset for the programs the shell starts; an ignored one is not).
constexpr const char* kKeepOpenScript =
    "unset CLAUDECODE; trap : INT QUIT; PATH=\"${1}\"; export PATH; shift; "
    "if cd -- \"${1}\"; then shift; CLAUDE_CODE_DISABLE_TERMINAL_TITLE=1 \"$@\"; "
    "else echo 'Claude Code was not started: the project folder cannot be entered.' >&2; fi; "
    "exec \"${SHELL:-sh}\"";
// The same for a terminal that rewrites $NAME in the words it runs and in its folder option, this
// text included (so it holds that form nowhere): the PATH, the folder and the command come as
// encoded_word made them, and each is turned back first. The command substitution would drop
// trailing line breaks, so a dot follows the word through it. The variable is this script's own
// and is gone before the command runs.
constexpr const char* kDecodingKeepOpenScript =
    "unset CLAUDECODE; trap : INT QUIT; "
    "for mvd_word do shift; mvd_word=$(printf '%b.' \"${mvd_word}\"); set -- \"$@\" \"${mvd_word%.}\"; done; "
    "unset mvd_word; PATH=\"${1}\"; export PATH; shift; "
    "if cd -- \"${1}\"; then shift; CLAUDE_CODE_DISABLE_TERMINAL_TITLE=1 \"$@\"; "
    "else echo 'Claude Code was not started: the project folder cannot be entered.' >&2; fi; "
    "exec \"${SHELL:-sh}\"";

// The name of the file the program's links, followed to the end, reach; empty where they reach none.
std::string resolved_name(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return {};
  std::string_view target(resolved.get());
  return std::string(target.substr(target.rfind('/') + 1));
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

// The terminal's error stream: a file in memory of this size, which cannot grow, so that whatever
// the terminal writes to it, at any time, lands or is refused (EPERM) without a reader, without
// blocking and without SIGPIPE, and costs only the pages written. Nothing has to live on beside
// the terminal to read it.
constexpr std::size_t kErrorStreamSize = 1 << 20;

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
  int errors = -1;  // the error stream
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

// How much the program has written to its error stream: where it writes next (it shares the
// stream's offset with the watcher, which only reads at given places).
std::size_t written(int errors) {
  const off_t at = ::lseek(errors, 0, SEEK_CUR);
  return at > 0 ? std::min(static_cast<std::size_t>(at), kErrorStreamSize) : 0;
}

// The first bytes the program wrote to its error stream, into the report.
void take_output(int errors, WatchReport& report) {
  const std::size_t size = std::min(written(errors), sizeof report.output);
  const ssize_t n = ::pread(errors, report.output, size, 0);
  report.output_size = n > 0 ? static_cast<int>(n) : 0;
}

// The terminal program itself: its own session, the error stream (its output too: nothing of ours
// stays with it), and a failed chdir or exec reported through `started` (closed by a successful
// exec).
[[noreturn]] void run_program(const StartPlan& plan, int started) {
  ::setsid();
  ::dup2(plan.errors, STDOUT_FILENO);
  ::dup2(plan.errors, STDERR_FILENO);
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

// Copies what the program wrote to its error stream within the watch to ours, then ends: its own
// session, so that the launch never waits for a slow reader of our stream, and nothing else of
// ours held while it writes.
[[noreturn]] void run_relay(const StartPlan& plan, std::size_t size) {
  ::setsid();
  ::signal(SIGPIPE, SIG_IGN);  // a closed stream of ours is a write error, not the relay's end
  if (plan.errors != STDOUT_FILENO) ::dup2(plan.errors, STDOUT_FILENO);
  ::syscall(SYS_close_range, 3u, ~0u, 0u);
  char buffer[4096];
  for (std::size_t at = 0; at < size;) {
    const ssize_t n = ::pread(STDOUT_FILENO, buffer, std::min(sizeof buffer, size - at), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    write_whole(STDERR_FILENO, buffer, static_cast<std::size_t>(n));
    at += static_cast<std::size_t>(n);
  }
  ::_exit(0);
}

// The watcher's end where nothing is left for it to do: the launch reads the report and reaps it.
[[noreturn]] void send_report(int report_write, const WatchReport& report) {
  write_whole(report_write, &report, sizeof report);
  ::_exit(0);
}

// The watcher, a child of ours that ends within the watch: starts the program as its own child
// (so the program is handed to init when the watcher ends, never our zombie), waits for its exec,
// then for its end, up to the watch; reports; leaves the relay behind where the program wrote to
// its error stream.
[[noreturn]] void watch_start(const StartPlan& plan, int report_write) {
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);  // the program's handlers never run here

  WatchReport report{};
  int started[2];
  if (::pipe2(started, O_CLOEXEC) != 0) {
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
    run_program(plan, started[1]);
  }
  ::close(started[1]);

  // The start: an errno, or the end of the pipe at a successful exec.
  int failure = 0;
  if (std::size_t got = read_whole(started[0], &failure, sizeof failure); got != 0) {
    report.start_error = got == sizeof failure && failure != 0 ? failure : EIO;
    while (::waitpid(program, nullptr, 0) < 0 && errno == EINTR) {
    }
    send_report(report_write, report);
  }

  // The watch: its end, in short steps (a program's end wakes no poll).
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
    ::poll(nullptr, 0, static_cast<int>(std::min<std::int64_t>(left, 10)));
  }
  take_output(plan.errors, report);
  // The relay first: once the report can be read, the watcher has nothing left to do but end, so
  // the launch that reaps it never waits for it.
  if (const std::size_t size = written(plan.errors); size > 0) {
    if (::fork() == 0) run_relay(plan, size);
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

// The assistant's argument list for the terminal, or why there is none: a prompt longer than the
// terminal can be handed in one argument, however it travels (the room it leaves the prompt and
// what the prompt takes there, in bytes as handed over: for a terminal that is handed encoded
// words a "$" or "\" takes five).
Result<std::vector<std::string>> arguments_within_limit(const Terminal& terminal, const LaunchRequest& request,
                                                        std::string_view assistant_path) {
  std::vector<std::string> argv = terminal_arguments(terminal, request, assistant_path);
  if (!request.ends_with_prompt || request.words.empty() || argv.back().size() <= longest_argument()) return argv;
  const std::string& prompt = request.words.back();
  std::size_t takes = prompt.size();
  switch (word_form(terminal.options)) {
    case WordForm::Raw: break;
    case WordForm::Encoded: takes = encoded_word(prompt).size(); break;
    case WordForm::Quoted: takes = shell_quoted(prompt).size(); break;
  }
  // The prompt ends the last argument; what stands before it there leaves the rest to the prompt.
  const std::size_t before = argv.back().size() - std::min(takes, argv.back().size());
  const std::size_t room = longest_argument() - std::min(before, longest_argument());
  return AppError::message("The prompt is too long: at most " + std::to_string(room) +
                           " bytes of prompt can be handed to the terminal, and this one takes " +
                           std::to_string(takes));
}

// What a launch starts with once the assistant's PATH is known, all taken on the calling thread.
struct PreparedLaunch {
  Terminal terminal;
  LaunchRequest request;                      // the folder made absolute
  std::optional<std::string> working_folder;  // where the terminal is started
  std::vector<std::string> env;
  std::chrono::milliseconds watch;
  std::string assistant;  // the program the words run, looked for
};

// Starts the terminal with the assistant found on `assistant_path`: a failure known at once, or
// the terminal being watched.
Result<std::unique_ptr<WatchedTerminal>> start_terminal(const PreparedLaunch& launch, std::string_view assistant_path) {
  Result<std::vector<std::string>> argv = arguments_within_limit(launch.terminal, launch.request, assistant_path);
  if (!argv.ok()) return std::move(argv).error();
  DetachedStart started = start_detached(launch.terminal.path, *argv, launch.working_folder, launch.env, launch.watch);
  if (started.descriptor() < 0) return launch_failure(started.finish().start_error);
  return std::make_unique<WatchedTerminal>(std::move(started),
                                           terminal_search_order()[static_cast<std::size_t>(launch.terminal.kind)]);
}

}  // namespace

struct TerminalLauncher::ShellPath {
  // Held briefly, by the window's thread too: guards `path`.
  std::mutex value;
  std::optional<std::string> path;
  // Held while the shell is asked: one asks at a time, the others then find its answer.
  std::mutex asking;
};

namespace {

using ShellPath = TerminalLauncher::ShellPath;

std::optional<std::string> kept_path(ShellPath& kept) {
  std::lock_guard<std::mutex> hold(kept.value);
  return kept.path;
}

// A launch whose assistant is not on our PATH: on a thread of its own, the user's shell is asked
// for its PATH (unless a launch before found the assistant on it), the terminal started with it
// and watched. Ready once all that is over; one given up before (the window closing) ends the
// asking at once and starts nothing.
class ShellAskingLaunch final : public StartedLaunch {
 public:
  ShellAskingLaunch(PreparedLaunch launch, std::optional<std::string> shell, std::shared_ptr<ShellPath> kept,
                    std::chrono::milliseconds bound)
      : launch_(std::move(launch)), shell_(std::move(shell)), kept_(std::move(kept)), bound_(bound) {}
  ~ShellAskingLaunch() override {
    if (thread_.joinable()) {
      write_whole(cancel_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {done_[0], done_[1], cancel_[0], cancel_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  ShellAskingLaunch(const ShellAskingLaunch&) = delete;
  ShellAskingLaunch& operator=(const ShellAskingLaunch&) = delete;

  // The thread started, or the system's error.
  int begin() {
    if (::pipe2(done_, O_CLOEXEC) != 0 || ::pipe2(cancel_, O_CLOEXEC) != 0) return errno;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return e.code().value() != 0 ? e.code().value() : EAGAIN;
    }
    return 0;
  }

  int descriptor() const override { return done_[0]; }
  Status finish() override {
    if (thread_.joinable()) thread_.join();
    return std::move(answer_);
  }

 private:
  void run() {
    try {
      answer_ = asked_and_started();
    } catch (const std::bad_alloc&) {
      answer_ = AppError::message("Out of memory");
    }
    // Hangs up: finish() no longer waits.
    ::close(std::exchange(done_[1], -1));
  }

  Status asked_and_started() {
    std::optional<std::string> path = assistant_shell_path(launch_.assistant);
    if (cancelled()) return AppError::message(kAssistantNotFound);
    if (!path) return AppError::message(kAssistantNotFound);
    Result<std::unique_ptr<WatchedTerminal>> started = start_terminal(launch_, *path);
    if (!started.ok()) return std::move(started).error();
    const int descriptor = (*started)->descriptor();
    pollfd wanted[2] = {{descriptor, POLLIN, 0}, {cancel_[0], POLLIN, 0}};
    while (descriptor >= 0 && ::poll(wanted, 2, -1) < 0 && errno == EINTR) {
    }
    return (*started)->finish();
  }

  // The shell's PATH that holds the assistant: the one kept, else the shell's answer, kept when it
  // holds it (one that does not is asked for again at the next launch: the user may install it).
  std::optional<std::string> assistant_shell_path(const std::string& name) {
    std::lock_guard<std::mutex> one_at_a_time(kept_->asking);
    if (std::optional<std::string> path = kept_path(*kept_); path && find_program(name, *path)) return path;
    if (!shell_) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + bound_;
    for (const std::vector<std::string>& options : shell_question_forms(*shell_)) {
      std::optional<std::string> path = ask_shell_path(*shell_, options, launch_.env, deadline, cancel_[0]);
      if (cancelled()) return std::nullopt;
      if (path && find_program(name, *path)) {
        std::lock_guard<std::mutex> hold(kept_->value);
        kept_->path = path;
        return path;
      }
    }
    return std::nullopt;
  }

  bool cancelled() const {
    pollfd wanted{cancel_[0], POLLIN, 0};
    return ::poll(&wanted, 1, 0) > 0;
  }

  PreparedLaunch launch_;
  std::optional<std::string> shell_;
  std::shared_ptr<ShellPath> kept_;
  std::chrono::milliseconds bound_;
  int done_[2] = {-1, -1};
  int cancel_[2] = {-1, -1};
  Status answer_;
  std::thread thread_;
};

}  // namespace

const std::vector<std::string_view>& terminal_search_order() {
  static const std::vector<std::string_view> order = {"gnome-terminal", "konsole", "xfce4-terminal",
                                                      "x-terminal-emulator", "xterm"};
  return order;
}

Terminal::Kind x_terminal_emulator_options(std::string_view target_name) {
  using Kind = Terminal::Kind;
  struct Known {
    std::string_view name;
    Kind options;
  };
  // Debian's alternatives, by the name of the file they link to (xterm's own wrappers pass xterm's
  // options on).
  static constexpr Known kKnown[] = {
      {"konsole", Kind::Konsole},       {"xterm", Kind::Xterm},         {"uxterm", Kind::Xterm},
      {"lxterm", Kind::Xterm},          {"koi8rxterm", Kind::Xterm},    {"terminator", Kind::Terminator},
      {"tilix.wrapper", Kind::Tilix},   {"qterminal", Kind::Qterminal}, {"sakura", Kind::Sakura},
      {"lxterminal", Kind::Lxterminal}, {"urxvt", Kind::Urxvt},
  };
  for (const Known& known : kKnown) {
    if (known.name == target_name) return known.options;
  }
  return Kind::XTerminalEmulator;
}

std::optional<Terminal> find_terminal(std::string_view path_variable) {
  const std::vector<std::string> folders = path_folders(path_variable);
  const auto& order = terminal_search_order();
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (const auto& folder : folders) {
      std::string candidate = folder;
      if (candidate.back() != '/') candidate += '/';
      candidate += order[i];
      if (!is_executable_file(candidate)) continue;
      Terminal found{static_cast<Terminal::Kind>(i), candidate};
      if (found.kind == Terminal::Kind::XTerminalEmulator) {
        found.options = x_terminal_emulator_options(resolved_name(candidate));
      }
      return found;
    }
  }
  return std::nullopt;
}

bool starts_in_project_folder(Terminal::Kind kind) {
  switch (kind) {
    case Terminal::Kind::GnomeTerminal:
    case Terminal::Kind::Konsole:
    case Terminal::Kind::Xfce4Terminal:
    case Terminal::Kind::Qterminal: return false;
    case Terminal::Kind::XTerminalEmulator:
    case Terminal::Kind::Xterm:
    case Terminal::Kind::Terminator:
    case Terminal::Kind::Tilix:
    case Terminal::Kind::Sakura:
    case Terminal::Kind::Lxterminal:
    case Terminal::Kind::Urxvt: return true;
  }
  return true;
}

WordForm word_form(Terminal::Kind options) {
  switch (options) {
    case Terminal::Kind::Konsole:
    case Terminal::Kind::XTerminalEmulator:
    case Terminal::Kind::Terminator:
    case Terminal::Kind::Qterminal: return WordForm::Encoded;
    case Terminal::Kind::Tilix:
    case Terminal::Kind::Sakura: return WordForm::Quoted;
    case Terminal::Kind::GnomeTerminal:
    case Terminal::Kind::Xfce4Terminal:
    case Terminal::Kind::Xterm:
    case Terminal::Kind::Lxterminal:
    case Terminal::Kind::Urxvt: return WordForm::Raw;
  }
  return WordForm::Encoded;
}

std::vector<std::string> terminal_arguments(const Terminal& terminal, const LaunchRequest& request,
                                            std::string_view assistant_path) {
  using Kind = Terminal::Kind;
  const std::string& title = request.title;
  std::vector<std::string> argv;
  switch (terminal.options) {
    case Kind::GnomeTerminal:
      argv = {"gnome-terminal", "--tab", "--title=" + title, "--working-directory=" + request.folder, "--"};
      break;
    case Kind::Konsole: argv = {"konsole", "--new-tab", "-p", "tabtitle=" + title, "-e"}; break;
    case Kind::Xfce4Terminal:
      argv = {"xfce4-terminal", "--tab", "--title=" + title, "--working-directory=" + request.folder, "-x"};
      break;
    // Takes -e and the command; whether it knows -T (sakura and qterminal refuse it) is not known.
    case Kind::XTerminalEmulator: argv = {"x-terminal-emulator", "-e"}; break;
    case Kind::Xterm: argv = {"xterm", "-T", title, "-e"}; break;
    // Without D-Bus: a running terminator would be handed the command joined into one text for a
    // shell. -x takes the rest as the command (a word "--" would end it: none is handed).
    case Kind::Terminator: argv = {"terminator", "-u", "--title=" + title, "-x"}; break;
    // Debian's wrapper, which hands tilix -t and the title, and -e with one command text. tilix
    // takes the first word that is -e or -x for its command wherever it stands, a title included.
    case Kind::Tilix:
      argv = {"tilix"};
      if (title != "-e" && title != "-x") argv.insert(argv.end(), {"-T", title});
      argv.push_back("-e");
      break;
    // No title option; its session's folder, which it rewrites as konsole does (the folder it is
    // started in unless told), is one that holds no "$".
    case Kind::Qterminal: argv = {"qterminal", "-w", "/", "-e"}; break;
    case Kind::Sakura: argv = {"sakura", "--title=" + title, "-x"}; break;
    case Kind::Lxterminal: argv = {"lxterminal", "--title=" + title, "-e"}; break;
    case Kind::Urxvt: argv = {"urxvt", "-title", title, "-e"}; break;
  }
  const WordForm form = word_form(terminal.options);
  std::vector<std::string> tail = {"/bin/sh",
                                   "-c",
                                   form == WordForm::Encoded ? kDecodingKeepOpenScript : kKeepOpenScript,
                                   "sh",
                                   std::string(assistant_path),
                                   request.folder};
  tail.insert(tail.end(), request.words.begin(), request.words.end());
  switch (form) {
    case WordForm::Raw: argv.insert(argv.end(), tail.begin(), tail.end()); break;
    case WordForm::Encoded:
      // The script itself travels as it is: its text begins with no "-" and holds no $NAME.
      for (std::size_t i = 0; i < tail.size(); ++i) {
        argv.push_back(i < 4 ? tail[i] : encoded_word(tail[i]));
      }
      break;
    case WordForm::Quoted: {
      std::string command;
      for (const std::string& word : tail) {
        if (!command.empty()) command += ' ';
        command += shell_quoted(word);
      }
      argv.push_back(std::move(command));
      break;
    }
  }
  return argv;
}

std::string encoded_word(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    if (c == '$') {
      out += "\\0044";
    } else if (c == '\\') {
      out += "\\0134";
    } else if (c == '-' && i == 0) {
      out += "\\0055";
    } else {
      out += c;
    }
  }
  return out;
}

std::string shell_quoted(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::size_t longest_argument() {
  // The kernel's MAX_ARG_STRLEN: 32 pages, its final NUL included.
  const long page = ::sysconf(_SC_PAGESIZE);
  return static_cast<std::size_t>(page > 0 ? page : 4096) * 32 - 1;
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
  std::vector<char*> c_argv = c_array(argv_copy);
  std::vector<char*> c_env = c_array(env_copy);
  StartPlan plan;
  plan.program = program.c_str();
  plan.argv = c_argv.data();
  plan.env = c_env.data();
  plan.folder = working_folder ? working_folder->c_str() : nullptr;
  plan.watch_ms = std::max<std::int64_t>(0, watch.count());

  const int errors = ::memfd_create("terminal-errors", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (errors < 0) return DetachedStart(errno);
  if (::ftruncate(errors, static_cast<off_t>(kErrorStreamSize)) != 0 ||
      ::fcntl(errors, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    const int e = errno;
    ::close(errors);
    return DetachedStart(e);
  }
  plan.errors = errors;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(errors);
    return DetachedStart(e);
  }
  pid_t watcher = ::fork();
  if (watcher < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    ::close(errors);
    return DetachedStart(e);
  }
  if (watcher == 0) {
    ::close(report[0]);
    watch_start(plan, report[1]);
  }
  ::close(report[1]);
  ::close(errors);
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

TerminalLauncher::TerminalLauncher(std::chrono::milliseconds watch, std::chrono::milliseconds shell_bound)
    : watch_(watch), shell_bound_(shell_bound), shell_path_(std::make_shared<ShellPath>()) {}

Status TerminalLauncher::launch(const LaunchRequest& request) { return wait_for(start(request)); }

LaunchStart TerminalLauncher::start(const LaunchRequest& request) {
  if (int failure = folder_error(request.folder); failure != 0) return launch_failure(failure);
  const char* path_variable = std::getenv("PATH");
  const std::string path = path_variable ? path_variable : "/usr/local/bin:/usr/bin:/bin";
  auto terminal = find_terminal(path);
  if (!terminal) return AppError::message("Failed to launch terminal: " + no_terminal_text());
  PreparedLaunch launch{*terminal,    request,
                        std::nullopt, environment_without(request.remove_variables),
                        watch_,       request.words.empty() ? std::string("claude") : request.words.front()};
  launch.request.folder = absolute_folder(request.folder);
  if (starts_in_project_folder(terminal->options)) launch.working_folder = launch.request.folder;
  // Before anything is looked for: a prompt too long for the terminal stays too long.
  if (auto argv = arguments_within_limit(launch.terminal, launch.request, path); !argv.ok()) {
    return std::move(argv).error();
  }

  // Found as the user's terminal would: on our PATH, or on the shell's PATH a launch found it on.
  std::optional<std::string> found_on = path;
  if (!find_program(launch.assistant, path)) {
    found_on = kept_path(*shell_path_);
    if (found_on && !find_program(launch.assistant, *found_on)) found_on.reset();
  }
  if (found_on) {
    Result<std::unique_ptr<WatchedTerminal>> started = start_terminal(launch, *found_on);
    if (!started.ok()) return std::move(started).error();
    return std::unique_ptr<StartedLaunch>(std::move(*started));
  }
  // The shell is asked off this thread: it may take seconds.
  auto asking = std::make_unique<ShellAskingLaunch>(std::move(launch), user_shell(std::getenv("SHELL")), shell_path_,
                                                    shell_bound_);
  if (int failure = asking->begin(); failure != 0) return launch_failure(failure);
  return std::unique_ptr<StartedLaunch>(std::move(asking));
}

Launcher& system_launcher() {
  static TerminalLauncher launcher;
  return launcher;
}

}  // namespace mvd::platform

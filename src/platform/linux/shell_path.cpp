#include "platform/linux/shell_path.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>

namespace mvd::platform {

namespace {

// A mark no startup file prints: 32 random hexadecimal digits (the time and our process id where
// the system gives no randomness).
std::string random_mark() {
  unsigned char bytes[16] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::uint64_t mix[2] = {static_cast<std::uint64_t>(now.tv_nsec) ^ static_cast<std::uint64_t>(::getpid()),
                                  static_cast<std::uint64_t>(now.tv_sec)};
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(mix[i / 8] >> (8 * (i % 8)));
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string mark = "mvd";
  for (unsigned char b : bytes) {
    mark += kDigits[b >> 4];
    mark += kDigits[b & 15];
  }
  return mark;
}

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

// Waits up to `milliseconds` for `cancel` to become readable; whether it did.
bool cancelled_within(int cancel, int milliseconds) {
  pollfd wanted{cancel, POLLIN, 0};
  return ::poll(&wanted, cancel >= 0 ? 1 : 0, milliseconds) > 0;
}

// What lies between the first two marks, once both have come.
std::optional<std::string> between_marks(const std::string& output, const std::string& mark) {
  const std::size_t first = output.find(mark);
  if (first == std::string::npos) return std::nullopt;
  const std::size_t start = first + mark.size();
  const std::size_t second = output.find(mark, start);
  if (second == std::string::npos) return std::nullopt;
  return output.substr(start, second - start);
}

// The most of the shell's output kept while looking for the marks: startup files that print more
// before them give no answer.
constexpr std::size_t kOutputLimit = 1 << 20;

}  // namespace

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

std::vector<std::string> path_folders(std::string_view path_variable) {
  std::vector<std::string> folders;
  std::size_t start = 0;
  while (start <= path_variable.size()) {
    std::size_t end = path_variable.find(':', start);
    if (end == std::string_view::npos) end = path_variable.size();
    std::string_view folder = path_variable.substr(start, end - start);
    if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);
    start = end + 1;
  }
  return folders;
}

std::optional<std::string> find_program(std::string_view name, std::string_view path_variable) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (is_executable_file(path)) return path;
    return std::nullopt;
  }
  for (std::string candidate : path_folders(path_variable)) {
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> user_shell(const char* shell_variable) {
  if (shell_variable != nullptr && shell_variable[0] == '/') return std::string(shell_variable);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_shell == nullptr || found->pw_shell[0] != '/') return std::nullopt;
  return std::string(found->pw_shell);
}

std::vector<std::vector<std::string>> shell_question_forms(std::string_view shell) {
  const std::string_view name = shell.substr(shell.rfind('/') + 1);
  if (name == "bash") return {{"-l", "-i"}, {"-i"}};
  return {{"-l", "-i"}};
}

std::optional<std::string> ask_shell_path(const std::string& shell, const std::vector<std::string>& options,
                                          const std::vector<std::string>& env,
                                          std::chrono::steady_clock::time_point deadline, int cancel) {
  const std::string mark = random_mark();
  // A fixed command every shell reads alike (one program, its script in single quotes): the marks
  // are the positional argument $0 of sh, so that the command text holds no expansion of its own.
  std::vector<std::string> argv = {shell};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("-c");
  argv.push_back("/bin/sh -c 'printf %s \"$0$PATH$0\"' " + mark);
  std::vector<std::string> env_copy = env;
  std::vector<char*> c_argv = c_array(argv);
  std::vector<char*> c_env = c_array(env_copy);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Its own session: no terminal of ours to take over, and one process group to end.
    ::setsid();
    ::dup2(null, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
    ::execve(c_argv[0], c_argv.data(), c_env.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(null);
  if (pid < 0) {
    ::close(out[0]);
    return std::nullopt;
  }

  std::string output;
  std::optional<std::string> answer;
  bool gave_up = false;
  for (;;) {
    pollfd wanted[2] = {{out[0], POLLIN, 0}, {cancel, POLLIN, 0}};
    const int ready = ::poll(wanted, cancel >= 0 ? 2 : 1, milliseconds_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (wanted[1].revents & (POLLIN | POLLHUP)) != 0) {
      gave_up = true;
      break;
    }
    char buffer[4096];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
    answer = between_marks(output, mark);
    if (answer || output.size() > kOutputLimit) break;
  }
  ::close(out[0]);

  // Once it has answered it ends by itself; whatever of it is left at the deadline is ended.
  bool ended = false;
  while (!gave_up && !ended) {
    const pid_t waited = ::waitpid(pid, nullptr, WNOHANG);
    if (waited == pid || (waited < 0 && errno != EINTR)) {
      ended = true;
    } else if (std::chrono::steady_clock::now() >= deadline || cancelled_within(cancel, 10)) {
      gave_up = true;
    }
  }
  if (!ended) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (!answer || answer->empty()) return std::nullopt;
  return answer;
}

}  // namespace mvd::platform

/*
 * Runs morvathdeck-call as a child process and talks to it over two pipes, one request line and
 * one answer line at a time. The constructor spawns it, call() sends a line and takes the next
 * line that read_line() cuts out of buffer_, and finish() closes the child's input, drains its
 * output and reaps it. A descriptor or pid of -1 marks what is already closed or reaped, so
 * finish() can be called again and the destructor can rely on it.
 */
#include "support/harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

#ifndef MORVATHDECK_CALL_PATH
// The empty default lets this file compile without the program; the Harness constructor then
// throws.
#define MORVATHDECK_CALL_PATH ""
#endif

namespace mvd::testing {

namespace {

// How long a running morvathdeck-call may stay silent while an answer is awaited.
constexpr int kSilenceLimitMs = 60'000;

std::filesystem::path make_temp_folder() {
  // mkdtemp replaces the X's in place, so the string has to be writable and holds the real folder
  // name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "mvd-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// A pipe may take only part of the text: if 60 of 100 bytes go through, the next round writes the
// other 40.
void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("write to morvathdeck-call failed");
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

TempHome::TempHome() : home_(make_temp_folder()) {}

TempHome::~TempHome() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(home_, ec);
}

EnvMap harness_environment(const TempHome& home) {
  EnvMap env;
  env["HOME"] = home.home().string();
  env["XDG_CONFIG_HOME"] = home.xdg_config().string();
  env["XDG_DATA_HOME"] = (home.home() / ".local" / "share").string();
  const char* path = std::getenv("PATH");
  env["PATH"] = path != nullptr ? path : "/usr/bin:/bin";
  env["TZ"] = "UTC";
  env["LANG"] = "C.UTF-8";
  // A sanitizer build's settings reach the program too, so that its reports read alike.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  return env;
}

Harness::Harness(const EnvMap& env) {
  const std::string program = MORVATHDECK_CALL_PATH;
  if (program.empty()) throw std::runtime_error("morvathdeck-call is not built");
  // A program that ends early must fail the test, not kill the test process.
  ::signal(SIGPIPE, SIG_IGN);

  int in_pipe[2];
  int out_pipe[2];
  // dup2 clears the close-on-exec flag on the child's 0 and 1, and the originals vanish at exec.
  // Without the flag the child would hold the write end of its own input and never see it end.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  // A file needs no reader while the program runs, whereas an undrained pipe could fill up and
  // block it.
  stderr_path_ = make_temp_folder() / "stderr.txt";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> entries;
  for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
  // Pointers are taken only once entries is complete, since a growing vector moves its strings.
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};

  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  // The child has its own copies by now, so the parent drops its two below; with out_pipe[1] still
  // open here, read() would not report the end of output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    throw std::runtime_error("cannot start morvathdeck-call");
  }
  to_child_ = in_pipe[1];
  from_child_ = out_pipe[0];
}

Harness::~Harness() {
  if (pid_ > 0) finish();
  std::error_code ec;
  if (!stderr_path_.empty()) std::filesystem::remove_all(stderr_path_.parent_path(), ec);
}

void Harness::send(const std::string& line) { write_all(to_child_, line + "\n"); }

bool Harness::read_line(std::string& line) {
  for (;;) {
    // Lines already buffered are served first, even after the pipe is closed. From "ok 1\nok" this
    // answers "ok 1" and keeps "ok" until more arrives.
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    if (from_child_ < 0) return false;
    // A program that hangs must fail its test, not hold the whole run: after a long silence it
    // is ended and its output counts as over.
    pollfd ready{from_child_, POLLIN, 0};
    int polled = ::poll(&ready, 1, kSilenceLimitMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      // Only the kill happens here; pid_ stays set so that finish() still reaps the child, whose
      // status then becomes -1.
      if (pid_ > 0) ::kill(pid_, SIGKILL);
      ::close(from_child_);
      from_child_ = -1;
      return false;
    }
    char chunk[4096];
    ssize_t n = ::read(from_child_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(from_child_);
      from_child_ = -1;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

Reply Harness::call(const std::string& line) {
  send(line);
  Reply reply;
  if (!read_line(reply.line)) {
    reply.line = "<no answer>";
    return reply;
  }
  // "ok {}" gives ok with json "{}", and "err " gives the rest with ok false. Any other line
  // leaves json empty and is found only in reply.line.
  if (reply.line.rfind("ok ", 0) == 0) {
    reply.ok = true;
    reply.json = reply.line.substr(3);
  } else if (reply.line.rfind("err ", 0) == 0) {
    reply.json = reply.line.substr(4);
  }
  return reply;
}

Reply Harness::call(const std::string& name, const std::string& args_json) {
  return call(args_json.empty() ? name : name + " " + args_json);
}

int Harness::finish() {
  if (pid_ <= 0) return status_;
  // Input is closed before the output is drained, because a program waiting for its next line
  // would otherwise not end.
  if (to_child_ >= 0) {
    ::close(to_child_);
    to_child_ = -1;
  }
  std::string line;
  while (read_line(line)) remaining_ += line + "\n";
  // A last line without a line break is never returned by read_line(), so it is picked up from the
  // buffer here.
  remaining_ += buffer_;
  buffer_.clear();
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return status_;
}

std::string Harness::error_output() const { return read_file_text(stderr_path_); }

std::string read_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace mvd::testing

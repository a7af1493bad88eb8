// morvathdeck-call with little memory left: a line too long for it is answered as a command that
// runs out of memory is, and the lines after it are answered too; the run never ends in silence.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/harness.hpp"
#include "support/sanitized.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

// Runs morvathdeck-call on the input file with its address space bounded, its output into a file;
// answers its exit status (-1 when it did not exit normally).
int run_bounded(const EnvMap& env, const fs::path& input, const fs::path& output, rlim_t address_space) {
  std::vector<std::string> texts;
  for (const auto& [name, value] : env) texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string program = MORVATHDECK_CALL_PATH;
  char* argv[] = {program.data(), nullptr};

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(input.c_str(), O_RDONLY);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) _exit(120);
    rlimit limit{address_space, address_space};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(121);
    ::execve(program.c_str(), argv, envp.data());
    _exit(122);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CallHarness, ALineTooLongForTheMemoryLeftIsAnsweredAndTheRunGoesOn) {
  if (std::string(MORVATHDECK_CALL_PATH).empty()) GTEST_SKIP() << "morvathdeck-call is not built";
  if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator ends the process when memory runs out";
  TempHome home;
  const fs::path input = home.home() / "input";
  const fs::path output = home.home() / "output";
  {
    // A line of 1 GiB (NUL bytes, sparse: no disk and no time to make), between two short ones.
    const std::string first = "list_profiles {}\n";
    const std::string last = "\nget_active_profile {}\n";
    const off_t long_line = off_t{1} << 30;
    const int fd = ::open(input.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ASSERT_EQ(::pwrite(fd, last.data(), last.size(), static_cast<off_t>(first.size()) + long_line),
              static_cast<ssize_t>(last.size()));
    ::close(fd);
  }
  // Room for the program, far from room for the line.
  const int status = run_bounded(harness_environment(home), input, output, rlim_t{256} << 20);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file_text(output), "ok []\nerr \"Out of memory\"\nok null\n");
}

}  // namespace
}  // namespace mvd::testing

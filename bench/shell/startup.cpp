// Start-up time and idle memory of the program, beside a minimal GTK + WebKitGTK program.
//
//   StartToFirstAnswer/shell     from exec to the first answered command of the page, Morvathdeck
//   StartToFirstAnswer/minimal   the same for one static page from a custom scheme
//   IdleResidentMemory/...       resident memory of the process and its WebKit helpers, once idle
//
// Runs under the display in DISPLAY, or starts its own Xvfb when there is none (and a session bus
// of its own when there is none).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Both stay at -1 unless this program starts the server itself, which tells stop_display to leave
// a display or bus from the environment alone.
pid_t g_xvfb = -1;
pid_t g_bus = -1;

// Reads one line a child writes to the given descriptor, waiting at most 10 s.
std::string read_line(int fd) {
  std::string line;
  char c;
  // Each byte gets up to 10,000 ms; a timeout, a closed pipe or a newline ends the line, and what
  // has come so far is returned. The descriptor is closed here, so the caller must not use it
  // again.
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 10000) > 0 && read(fd, &c, 1) == 1 && c != '\n') line += c;
  close(fd);
  return line;
}

// A session bus of our own, so that no program under test autolaunches one that outlives the run.
void start_bus() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return;
  int fds[2];
  if (pipe(fds) != 0) return;
  g_bus = fork();
  if (g_bus == 0) {
    close(fds[0]);
    std::string fd = "--print-address=" + std::to_string(fds[1]);
    execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", fd.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // Were the write end left open here, a daemon that failed to start would not show as end of
  // file, and read_line would wait out its limit.
  close(fds[1]);
  std::string address = read_line(fds[0]);
  if (!address.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

void start_display() {
  if (std::getenv("DISPLAY") != nullptr) return;
  int fds[2];
  if (pipe(fds) != 0) return;
  g_xvfb = fork();
  if (g_xvfb == 0) {
    close(fds[0]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::string fd = std::to_string(fds[1]);
    // -displayfd lets Xvfb choose a free display and write its number once it is ready: 99 becomes
    // DISPLAY=:99 below.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  setenv("DISPLAY", (":" + read_line(fds[0])).c_str(), 1);
}

void stop_display() {
  // kill with -1 would signal every process this user may signal, hence the tests for a positive
  // pid.
  if (g_bus > 0) {
    kill(g_bus, SIGTERM);
    waitpid(g_bus, nullptr, 0);
  }
  if (g_xvfb > 0) {
    kill(g_xvfb, SIGTERM);
    waitpid(g_xvfb, nullptr, 0);
  }
}

struct Child {
  pid_t pid = -1;
  int ready_fd = -1;
  fs::path home;
};

Child spawn(const std::vector<std::string>& argv, bool with_ready_pipe) {
  Child child;
  child.home = fs::temp_directory_path() / ("mvd-bench-" + std::to_string(getpid()) + "-" +
                                            std::to_string(Clock::now().time_since_epoch().count()));
  fs::create_directories(child.home / "run");
  fs::permissions(child.home / "run", fs::perms::owner_all);
  int fds[2] = {-1, -1};
  if (with_ready_pipe && pipe(fds) != 0) std::abort();
  child.pid = fork();
  if (child.pid == 0) {
    setenv("HOME", child.home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (child.home / "run").c_str(), 1);
    // If set, these would take precedence over HOME and lead the program to the user's own files.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) unsetenv(name);
    setenv("NO_AT_BRIDGE", "1", 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<std::string> args = argv;
    if (with_ready_pipe) {
      close(fds[0]);
      // With 7 as the write end, {host, minimal, idle} becomes {host, minimal, 7, idle}, the order
      // in which the host reads its arguments. This needs at least two entries in argv.
      args.insert(args.begin() + 2, std::to_string(fds[1]));
    }
    std::vector<char*> raw;
    for (std::string& arg : args) raw.push_back(arg.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
  }
  if (with_ready_pipe) {
    close(fds[1]);
    child.ready_fd = fds[0];
  }
  return child;
}

std::vector<pid_t> process_tree(pid_t root) {
  std::vector<pid_t> all{root};
  // The list grows while it is walked, so the loop goes by index, and grandchildren are found when
  // their parent's turn comes. The kernel lists children by the thread that made them, so each
  // task is read.
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::error_code error;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(all[i]) + "/task", error)) {
      std::ifstream in(task.path() / "children");
      pid_t pid;
      while (in >> pid) all.push_back(pid);
    }
  }
  return all;
}

double rss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The figure is in kB, so 204800 gives 200 MiB. A process that has already gone counts as 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void end(Child& child) {
  if (child.ready_fd >= 0) close(child.ready_fd);
  if (child.pid > 0) {
    // 100 rounds of 20 ms: about one second to leave by itself, then SIGTERM, another second, then
    // SIGKILL. Setting pid to -1 once it is reaped keeps SIGKILL from a number the system may have
    // given to another process.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(child.pid, nullptr, WNOHANG) == child.pid) {
        child.pid = -1;
        break;
      }
      if (i == 50) kill(child.pid, SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (child.pid > 0) {
      kill(child.pid, SIGKILL);
      waitpid(child.pid, nullptr, 0);
    }
  }
  std::error_code error;
  fs::remove_all(child.home, error);
}

void StartToFirstAnswer(benchmark::State& state, const char* mode) {
  for (auto _ : state) {
    auto start = Clock::now();
    Child child = spawn({BENCH_SHELL_HOST, mode}, true);
    pollfd p{child.ready_fd, POLLIN, 0};
    char byte;
    // poll also returns when the child closes the pipe without writing, so only a byte actually
    // read counts as an answer. The clock stops before end(), whose wait can last two seconds.
    bool answered = poll(&p, 1, 60000) > 0 && read(child.ready_fd, &byte, 1) == 1;
    auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    end(child);
    if (!answered) {
      state.SkipWithError("no answer within 60 s");
      break;
    }
    state.SetIterationTime(elapsed);
  }
}

void IdleResidentMemory(benchmark::State& state, std::vector<std::string> argv) {
  for (auto _ : state) {
    // A single entry is the program itself, which gets no pipe and is only given time to settle;
    // the host has more and reports its first answer.
    bool ready_pipe = argv.size() > 1;
    Child child = spawn(argv, ready_pipe);
    if (ready_pipe) {
      pollfd p{child.ready_fd, POLLIN, 0};
      poll(&p, 1, 60000);
    }
    // Let the page finish loading and the processes settle.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    double main = rss_mib(child.pid), total = 0;
    std::vector<pid_t> tree = process_tree(child.pid);
    // The tree includes the child itself. Pages shared between processes count once for each of
    // them, so the total can exceed the memory really in use.
    for (pid_t pid : tree) total += rss_mib(pid);
    state.counters["rss_main_MiB"] = main;
    state.counters["rss_total_MiB"] = total;
    state.counters["processes"] = static_cast<double>(tree.size());
    end(child);
  }
}

}  // namespace

BENCHMARK_CAPTURE(StartToFirstAnswer, shell, "shell")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(StartToFirstAnswer, minimal, "minimal")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(IdleResidentMemory, morvathdeck, std::vector<std::string>{MORVATHDECK_BINARY})
    ->Unit(benchmark::kMillisecond)->Iterations(1);
// Without idle the minimal program would quit after its first answer, before its memory is read.
BENCHMARK_CAPTURE(IdleResidentMemory, minimal, std::vector<std::string>{BENCH_SHELL_HOST, "minimal", "idle"})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

// Display and bus come first because the programs under test inherit their addresses from this
// process's environment; both are stopped only after the last benchmark has ended.
int main(int argc, char** argv) {
  start_display();
  start_bus();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  stop_display();
  return 0;
}

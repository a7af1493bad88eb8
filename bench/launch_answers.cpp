// How long the window keeps another call waiting while a session is launched: the longest wait for
// an answer during a launch whose terminal keeps running (it is watched for the whole watch), beside
// the same during a launch whose terminal hands the tab over at once (its watch ends at once), in
// the same iterations. The ratio is the first over the second. Both are taken over the same span,
// the first second after the launch is called (the watch and the answer lie within it), so that
// either longest wait is the longest of as many calls. Waiting for the watch on the main thread,
// the first is the whole watch (0.8 s) and the second the start alone.
//
// The window is the program's own: the bridge, the real launcher and the desktop's descriptor watch
// on a GLib main loop. The other calls come as the page's do, from outside the loop: a thread sends
// one every millisecond through a pipe the loop watches, stamped with when it was sent; the loop
// answers it (get_lock_timeout) through the bridge, and its wait is sent to answered.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "commands/context.hpp"
#include "platform/linux/terminal.hpp"
#include "platform/services.hpp"
#include "records/project.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk/descriptor_watch.hpp"
#include "storage/state.hpp"
#include "support/limits.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mvd;
using Clock = std::chrono::steady_clock;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The desktop of the window, without a window: only its watch of descriptors is used.
class LoopDesktop final : public shell::Desktop {
 public:
  void choose(const shell::ChooserRequest&, shell::Reply) override {}
  Status open_uri(const std::string&) override { return {}; }
  void when_readable(int descriptor, std::function<void()> ready) override { watch_.add(descriptor, std::move(ready)); }

 private:
  shell::DescriptorWatch watch_;
};

// A HOME with one unlocked profile and one project, and two terminals to start in it.
struct Fixture {
  fs::path root;
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "mvd-bench-launch-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) bench::fail_hard("mkdtemp");
    root = tmpl;
    fs::create_directories(root / "home");
    fs::create_directories(root / "project");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    // Runs on past the watch, as a terminal window does; ends by itself a little later.
    terminal("running", "exec /bin/sleep 2");
    // Hands the tab to its server and ends.
    terminal("handing-over", "exit 0");
  }
  ~Fixture() { fs::remove_all(root); }

  void terminal(const std::string& kind, const std::string& body) {
    fs::create_directories(root / kind);
    std::ofstream(root / kind / "gnome-terminal") << "#!/bin/sh\n" << body << "\n";
    fs::permissions(root / kind / "gnome-terminal", fs::perms::owner_all);
    // The assistant a launch looks for beside it before the terminal starts.
    std::ofstream(root / kind / "claude") << "#!/bin/sh\n";
    fs::permissions(root / kind / "claude", fs::perms::owner_all);
  }
  std::string path_of(const std::string& kind) const { return (root / kind).string(); }
};

// The window: the bridge on the main loop, and the page's other calls arriving through a pipe.
class Window {
 public:
  Window()
      : bridge_(commands::Context{state_, platform::system_clock(), platform::system_random(),
                                  platform::process_environment(), &launcher_},
                desktop_) {
    {
      auto guard = state_.lock();
      guard->active_profile_id = "prof";
      Project p;
      p.id = "p1";
      p.name = "Bench";
      p.folder_path = (fixture_.root / "project").string();
      guard->data.projects = {p};
    }
    if (::pipe2(calls_, O_CLOEXEC | O_NONBLOCK) != 0) bench::fail_hard("pipe");
    source_ = g_unix_fd_add(calls_[0], G_IO_IN, &Window::on_calls, this);
    sender_ = std::thread([this] { send_calls(); });
  }
  ~Window() {
    stop_ = true;
    sender_.join();
    g_source_remove(source_);
    ::close(calls_[0]);
    ::close(calls_[1]);
  }

  // The longest wait for another call's answer, in ns, in the span after a launch with the
  // terminal of that kind is called (the launch answered within it).
  double longest_wait_during_launch(const std::string& kind, bool& failed) {
    ::setenv("PATH", fixture_.path_of(kind).c_str(), 1);
    // The loop is answering before the launch begins.
    iterate_until(Clock::now() + std::chrono::milliseconds(20));
    longest_ns_ = 0;
    measuring_ = true;
    const auto end = Clock::now() + kSpan;
    bool answered = false;
    bridge_.call({"main", true}, "launch_session", R"({"projectId":"p1","sessionId":null,"initialPrompt":"Hi"})",
                 [&](const char* text) {
                   answered = true;
                   failed |= std::string_view(text) != R"({"ok":true,"value":null})";
                 });
    iterate_until(end);
    // Where the machine is slow enough that the launch outlasts the span, the span grows with it.
    while (!answered) g_main_context_iteration(nullptr, TRUE);
    measuring_ = false;
    return static_cast<double>(longest_ns_);
  }

 private:
  // Longer than the watch (kStartWatch), with room for its answer.
  static constexpr std::chrono::milliseconds kSpan{1000};

  // Runs the loop as the window does (it sleeps until something is due) up to `end`.
  static void iterate_until(Clock::time_point end) {
    bool due = false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    g_timeout_add(static_cast<guint>(std::max<std::int64_t>(0, left.count())), &set_flag, &due);
    while (!due) g_main_context_iteration(nullptr, TRUE);
  }
  static gboolean set_flag(gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }

  void send_calls() {
    while (!stop_) {
      std::int64_t sent = now_ns();
      // A full pipe (the loop not running between iterations) drops the call: none is measured then.
      ssize_t ignored = ::write(calls_[1], &sent, sizeof sent);
      (void)ignored;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  static gboolean on_calls(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<Window*>(data);
    std::int64_t sent = 0;
    while (::read(fd, &sent, sizeof sent) == static_cast<ssize_t>(sizeof sent)) {
      self->bridge_.call({"main", true}, "get_lock_timeout", "{}", [self, sent](const char*) {
        if (self->measuring_) self->longest_ns_ = std::max(self->longest_ns_, now_ns() - sent);
      });
    }
    return G_SOURCE_CONTINUE;
  }

  Fixture fixture_;
  AppState state_;
  platform::TerminalLauncher launcher_;  // the program's own watch
  LoopDesktop desktop_;
  shell::Bridge bridge_;
  int calls_[2] = {-1, -1};
  guint source_ = 0;
  std::thread sender_;
  std::atomic<bool> stop_ = false;
  bool measuring_ = false;
  std::int64_t longest_ns_ = 0;
};

void BM_LaunchAnswersOtherCalls(benchmark::State& state) {
  Window window;
  bench::Paired pairs;
  bool failed = false;
  for (auto _ : state) {
    double running = 0, handing_over = 0;
    if (bench::Paired::limit_first(pairs.size())) {
      handing_over = window.longest_wait_during_launch("handing-over", failed);
      running = window.longest_wait_during_launch("running", failed);
    } else {
      running = window.longest_wait_during_launch("running", failed);
      handing_over = window.longest_wait_during_launch("handing-over", failed);
    }
    pairs.add(running, handing_over);
    state.SetIterationTime(running / 1e9);
  }
  if (failed) state.SkipWithError("a launch failed");
  pairs.report(state);
}
BENCHMARK(BM_LaunchAnswersOtherCalls)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();

// A launch answered from the main loop: while the user's shell is asked where the assistant is and
// while its terminal is watched, the window's other calls are answered and the loop runs; the
// launch's own answer comes when the watch ends.

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launch/fake_terminal.hpp"
#include "platform/linux/terminal.hpp"
#include "platform/services.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk/descriptor_watch.hpp"
#include "shell/shell_fakes.hpp"
#include "storage/state.hpp"
#include "support/saved_variable.hpp"

namespace mvd::shell {
namespace {

namespace fs = std::filesystem;

// The desktop's watch of descriptors is the window's own, on the default GLib main context.
class LoopDesktop : public FakeDesktop {
 public:
  void when_readable(int descriptor, std::function<void()> ready) override { watch.add(descriptor, std::move(ready)); }
  DescriptorWatch watch;
};

// A main-loop source that sets the flag it is given, once.
gboolean set_flag(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

// Runs the default main context until `done` holds, for a minute at most.
bool iterate_until(const std::function<bool()>& done) {
  bool gave_up = false;
  guint limit = g_timeout_add_seconds(60, &set_flag, &gave_up);
  while (!done() && !gave_up) g_main_context_iteration(nullptr, TRUE);
  if (!gave_up) g_source_remove(limit);
  return done();
}

class LaunchAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "mvd-launch-answer-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "app");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    // The terminal: says it runs, then waits to be let go, and ends as it is told (0: it handed the
    // tab to its server). Were the launch answered only at its watch's end, it would give up waiting
    // after two minutes rather than leave the test hanging.
    fs::create_directories(root_ / "bin");
    std::ofstream(root_ / "bin/gnome-terminal") << "#!/bin/sh\n"
                                                   ": > \"$REC/started\"\n"
                                                   "/usr/bin/timeout 120 /bin/sh -c 'read line < \"$GO\"'\n"
                                                   "[ -z \"$FAIL\" ] || { echo \"$FAIL\" >&2; exit 3; }\n";
    fs::permissions(root_ / "bin/gnome-terminal", fs::perms::owner_all);
    std::ofstream(root_ / "bin/claude") << "#!/bin/sh\n";
    fs::permissions(root_ / "bin/claude", fs::perms::owner_all);
    ::setenv("PATH", (root_ / "bin").c_str(), 1);
    ::setenv("REC", root_.c_str(), 1);

    auto guard = state_.lock();
    guard->active_profile_id = "prof";
    Project p;
    p.id = "p1";
    p.name = "App";
    p.folder_path = (root_ / "app").string();
    guard->data.projects = {p};
  }
  void TearDown() override {
    for (const auto& saved : saved_) saved.restore();
    fs::remove_all(root_);
  }

  // The calls' answers in the order the page got them: the command's name, a blank, the text.
  void call(const std::string& name, const std::string& args) {
    bridge_.call({"main", true}, name, args, [this, name](const char* text) { replies_.push_back(name + " " + text); });
  }

  std::vector<testing::SavedVariable> saved_{testing::SavedVariable("HOME"), testing::SavedVariable("XDG_CONFIG_HOME"),
                                             testing::SavedVariable("PATH"), testing::SavedVariable("REC"),
                                             testing::SavedVariable("GO"),   testing::SavedVariable("FAIL"),
                                             testing::SavedVariable("SHELL")};
  fs::path root_;
  AppState state_;
  // A watch and a bound on the shell far longer than any test step: only the terminal's end, and the
  // shell's answer, end them here.
  platform::TerminalLauncher launcher_{std::chrono::minutes(10), std::chrono::minutes(10)};
  LoopDesktop desktop_;
  Bridge bridge_{commands::Context{state_, platform::system_clock(), platform::system_random(),
                                   platform::process_environment(), &launcher_},
                 desktop_};
  std::vector<std::string> replies_;
};

TEST_F(LaunchAnswerTest, OtherCallsAreAnsweredAndTheLoopRunsWhileTheTerminalIsWatched) {
  struct Case {
    const char* what;
    const char* fail;  // what the terminal says before it ends with 3; none: it ends with 0
    const char* answer;
    bool asks_shell = false;  // the assistant is only where the user's shell finds it
  };
  const Case cases[] = {
      {"the terminal hands the tab over", nullptr, "launch_session {\"ok\":true,\"value\":null}"},
      {"the terminal gives up", "no display",
       "launch_session {\"ok\":false,\"error\":\"Failed to launch terminal: gnome-terminal ended with exit status 3: "
       "no display\"}"},
      {"the user's shell is asked first", nullptr, "launch_session {\"ok\":true,\"value\":null}", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    replies_.clear();
    const fs::path go = root_ / ("go" + std::to_string(n++));
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    ::setenv("GO", go.c_str(), 1);
    if (c.fail) {
      ::setenv("FAIL", c.fail, 1);
    } else {
      ::unsetenv("FAIL");
    }
    fs::remove(root_ / "started");
    if (c.asks_shell) {
      // The shell waits to be let go too before it answers a PATH that holds the assistant.
      fs::create_directories(root_ / "assistant");
      fs::rename(root_ / "bin/claude", root_ / "assistant/claude");
      std::ofstream(root_ / "shell") << "#!/bin/sh\n"
                                        ": > \"$REC/asked\"\n"
                                        "/usr/bin/timeout 120 /bin/sh -c 'read line < \"$GO\"'\n"
                                        "PATH=\"$REC/assistant:$PATH\"; export PATH; shift 3; exec /bin/sh -c \"$1\"\n";
      fs::permissions(root_ / "shell", fs::perms::owner_all);
      ::setenv("SHELL", (root_ / "shell").c_str(), 1);
    }
    // Meanwhile the window answers, and its main loop runs its other sources (drawing, input).
    auto answered_meanwhile = [&](const fs::path& running) {
      for (int i = 0; i < 6000 && !fs::exists(running); ++i) ::usleep(10000);
      ASSERT_TRUE(fs::exists(running)) << "never ran: " << running.filename();
      replies_.clear();
      call("get_lock_timeout", "{}");
      call("no_such_command", "{}");
      bool drawn = false;
      g_timeout_add(1, &set_flag, &drawn);
      ASSERT_TRUE(iterate_until([&] { return drawn; }));
      EXPECT_EQ(replies_, (std::vector<std::string>{
                              "get_lock_timeout {\"ok\":true,\"value\":5}",
                              "no_such_command {\"ok\":false,\"error\":\"Command no_such_command not found\"}"}));
    };

    call("launch_session", R"({"projectId":"p1","sessionId":null,"initialPrompt":"Hello"})");
    EXPECT_TRUE(replies_.empty()) << "answered before its watch ended";
    EXPECT_EQ(desktop_.watch.waiting(), 1u);
    // The launch is recorded and saved before the terminal starts.
    EXPECT_TRUE(state_.lock()->data.projects[0].last_launched_at);
    EXPECT_TRUE(fs::exists(root_ / "home/.config/Morvathdeck/profiles/prof/data.json"));
    if (c.asks_shell) {
      answered_meanwhile(root_ / "asked");
      EXPECT_FALSE(fs::exists(root_ / "started")) << "the terminal started before the shell answered";
      ASSERT_TRUE(testing::let_go(go)) << "the shell no longer waits";
    }
    answered_meanwhile(root_ / "started");
    if (::testing::Test::HasFatalFailure()) return;

    // The watch ends with the terminal: the launch is answered from the loop.
    ASSERT_TRUE(testing::let_go(go)) << "the terminal no longer waits";
    ASSERT_TRUE(iterate_until([&] { return replies_.size() == 3; }));
    EXPECT_EQ(replies_.back(), c.answer);
    EXPECT_EQ(desktop_.watch.waiting(), 0u);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "nothing of ours is left to reap";
    EXPECT_EQ(errno, ECHILD);
  }
}

// A launch refused before any terminal starts is answered at once, as every other call is.
TEST_F(LaunchAnswerTest, ALaunchRefusedAtOnceIsAnsweredAtOnce) {
  state_.lock()->data.projects[0].folder_path = (root_ / "gone").string();
  call("launch_session", R"({"projectId":"p1","sessionId":null,"initialPrompt":"Hello"})");
  call("launch_session", R"({"projectId":"nope","sessionId":null,"initialPrompt":"Hello"})");
  EXPECT_EQ(replies_,
            (std::vector<std::string>{
                "launch_session {\"ok\":false,\"error\":\"Failed to launch terminal: No such file or directory (os "
                "error 2)\"}",
                "launch_session {\"ok\":false,\"error\":\"Project not found: nope\"}"}));
  EXPECT_EQ(desktop_.watch.waiting(), 0u);
}

}  // namespace
}  // namespace mvd::shell

// launch_session, check_session_health and discover_sessions driven through morvathdeck-call, the
// way the page calls them, with a fake terminal first on PATH.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "launch/fake_terminal.hpp"
#include "support/harness.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kScript =
    "unset CLAUDECODE; trap : INT QUIT; PATH=\"${1}\"; export PATH; shift; if cd -- \"${1}\"; then shift; "
    "CLAUDE_CODE_DISABLE_TERMINAL_TITLE=1 \"$@\"; else echo 'Claude Code was not started: the project folder cannot "
    "be entered.' >&2; fi; exec \"${SHELL:-sh}\"";

class LaunchCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(MORVATHDECK_CALL_PATH).empty()) GTEST_SKIP() << "morvathdeck-call is not built";
    folder_ = home_.home() / "work dir" / "app";
    fs::create_directories(folder_);
    env_ = harness_environment(home_);
    env_["PATH"] = fake_.path_variable();
    env_["FAKE_TERMINAL_RECORD"] = fake_.record().string();
    env_["CLAUDECODE"] = "1";
    env_["SHELL"] = "/bin/true";  // the shell left open after the assistant ends quits at once here
  }

  // A profile whose document holds one project with the given options and one tracked session.
  void start(const std::string& options_json, const std::string& session_id = kSessionId) {
    harness_ = std::make_unique<Harness>(env_);
    Reply created = harness_->call("create_profile", R"({"name":"Dev"})");
    ASSERT_TRUE(created.ok) << created.line;
    auto at = created.json.find("\"id\":\"");
    ASSERT_NE(at, std::string::npos);
    profile_ = created.json.substr(at + 6, 36);
    const std::string stamp = "\"2025-01-01T00:00:00Z\"";
    std::string project =
        "{\"id\":\"p1\",\"name\":\"My App (beta)!\",\"folder_path\":" + json::quote(folder_.string()) +
        ",\"description\":\"\",\"favorite\":false,\"notes\":\"\"," + options_json + ",\"created_at\":" + stamp +
        ",\"updated_at\":" + stamp +
        ",\"last_launched_at\":null,\"sessions\":[{\"id\":\"r1\",\"session_id\":" + json::quote(session_id) +
        ",\"label\":\"\",\"created_at\":" + stamp + ",\"last_resumed_at\":" + stamp +
        ",\"health\":\"unknown\"}],\"links\":[]}";
    std::ofstream(data_path()) << "{\"schema_version\":1,\"projects\":[" << project << "]}";
    Reply unlocked = harness_->call("unlock_profile", "{\"profileId\":\"" + profile_ + "\"}");
    ASSERT_TRUE(unlocked.ok) << unlocked.line;
  }

  fs::path data_path() const { return home_.config_dir() / "profiles" / profile_ / "data.json"; }

  std::vector<std::string> expected_argv(const std::vector<std::string>& claude_args) const {
    std::vector<std::string> argv = {(fake_.bin() / "gnome-terminal").string(),
                                     "--tab",
                                     "--title=My App (beta)",
                                     "--working-directory=" + folder_.string(),
                                     "--",
                                     "/bin/sh",
                                     "-c",
                                     kScript,
                                     "sh",
                                     fake_.path_variable(),
                                     folder_.string(),
                                     "claude"};
    argv.insert(argv.end(), claude_args.begin(), claude_args.end());
    return argv;
  }

  static constexpr const char* kSessionId = "5f1c2b9e-0c4d-4e8a-9b7f-0123456789ab";
  TempHome home_;
  FakeTerminal fake_{home_.home(), {"gnome-terminal", "xterm"}};
  fs::path folder_;
  EnvMap env_;
  std::unique_ptr<Harness> harness_;
  std::string profile_;
};

TEST_F(LaunchCallTest, NewSessionWithPrompt) {
  start(R"("skip_permissions":false,"model":null,"max_turns":null,"color":" #3B82F6 ")");
  Reply r = harness_->call("launch_session", R"({"projectId":"p1","sessionId":null,"initialPrompt":"Hello"})");
  EXPECT_EQ(r.line, "ok null");
  ASSERT_TRUE(fake_.wait_for("env"));
  EXPECT_EQ(fake_.list("argv"), expected_argv({"--", "Hello"}));
  auto env = fake_.env();
  EXPECT_EQ(env.count("CLAUDECODE"), 0u);
  EXPECT_EQ(env["HOME"], home_.home().string());
  ASSERT_TRUE(fake_.wait_for("claude"));
  EXPECT_EQ(fake_.list("claude"), (std::vector<std::string>{"--", "Hello"}));
  EXPECT_EQ(fake_.line("claude-cwd"), folder_.string());
  EXPECT_EQ(read_file_text(data_path()).find("\"last_launched_at\": null"), std::string::npos);
}

TEST_F(LaunchCallTest, ResumeWithEveryProjectOption) {
  start(R"("skip_permissions":true,"model":"opus","max_turns":5,"color":"#GGG")");
  Reply r = harness_->call("launch_session", R"({"projectId":"p1","sessionId":"r1"})");
  EXPECT_EQ(r.line, "ok null");
  ASSERT_TRUE(fake_.wait_for("claude"));
  const std::vector<std::string> args = {"--resume",    kSessionId, "--dangerously-skip-permissions", "--model", "opus",
                                         "--max-turns", "5"};
  EXPECT_EQ(fake_.list("argv"), expected_argv(args));
  EXPECT_EQ(fake_.list("claude"), args);
  std::string data = read_file_text(data_path());
  EXPECT_EQ(data.find("\"last_resumed_at\": \"2025-01-01T00:00:00Z\""), std::string::npos) << data;
}

TEST_F(LaunchCallTest, PromptFullOfShellAndQuoteCharactersArrivesUnchanged) {
  start(R"("skip_permissions":false,"model":"m'; touch /tmp/x \"","max_turns":0,"color":null)");
  const std::string prompt =
      "it's \"quoted\" \\\" $HOME ${SHELL} `touch pwned` $(touch pwned) ; && || | > pwned < /dev/null "
      "%PATH% ^& !x! * ? ~ # \\ \n\tline \xC3\xA9 -- --resume";
  Reply r = harness_->call("launch_session", "{\"projectId\":\"p1\",\"initialPrompt\":" + json::quote(prompt) + "}");
  EXPECT_EQ(r.line, "ok null");
  ASSERT_TRUE(fake_.wait_for("claude"));
  EXPECT_EQ(fake_.list("claude"),
            (std::vector<std::string>{"--model", "m'; touch /tmp/x \"", "--max-turns", "0", "--", prompt}));
  EXPECT_FALSE(fs::exists(folder_ / "pwned"));
}

// Runs a program with exactly this argument list and environment, and waits for its end.
int run_program(const std::vector<std::string>& argv, const EnvMap& env) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> c_argv, c_env;
  for (const auto& a : argv) c_argv.push_back(const_cast<char*>(a.c_str()));
  c_argv.push_back(nullptr);
  for (const auto& e : entries) c_env.push_back(const_cast<char*>(e.c_str()));
  c_env.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execve(c_argv[0], c_argv.data(), c_env.data());
    ::_exit(127);
  }
  int status = -1;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// konsole replaces $NAME in every word it runs by the variable's value, and x-terminal-emulator may
// be konsole: every word the assistant is given (the resumed session's id, the model, the prompt)
// still reaches it byte for byte, and no word runs as shell text.
TEST_F(LaunchCallTest, KonsoleAndWhatMayBeKonsoleHandEveryWordOverByteForByte) {
  FakeTerminal konsole(home_.home() / "konsole", {"konsole"});
  const fs::path bin = home_.home() / "terminal-bin";
  fs::create_directories(bin);
  fs::create_symlink(konsole.bin() / "claude", bin / "claude");
  env_["PATH"] = bin.string() + ":" + FakeTerminal::install_tools(home_.home()).string();
  env_["FAKE_TERMINAL_RECORD"] = konsole.record().string();
  env_["ANTHROPIC_API_KEY"] = "sk-ant-secret";
  env_["X"] = "x-value";

  // The stand-in rewrites as konsole does: handed raw, the words would not arrive as they were.
  ASSERT_EQ(
      run_program({(konsole.bin() / "konsole").string(), "--workdir", folder_.string(), "-e",
                   (konsole.bin() / "claude").string(), "$HOME", "\\$HOME", "${X}", "$ANTHROPIC_API_KEY.", "$NOT_SET"},
                  env_),
      0);
  ASSERT_TRUE(konsole.wait_for("claude"));
  EXPECT_EQ(konsole.list("claude"),
            (std::vector<std::string>{home_.home().string(), "\\$HOME", "${X}", "sk-ant-secret.", "$NOT_SET"}));

  const std::string session_id = "$HOME$X-5f1c";
  const std::string model = "$ANTHROPIC_API_KEY\\$X";
  start("\"skip_permissions\":false,\"model\":" + json::quote(model) + ",\"max_turns\":null,\"color\":null",
        session_id);
  const std::string prompt =
      "cost of $HOME and $ANTHROPIC_API_KEY, ${X} $_X $(touch pwned) `touch pwned` \"q\" 'q' \\ \\$HOME "
      "\\0044 \\c %d %s 100% $\n";
  struct Case {
    const char* what;
    const char* name;  // what the stand-in is found as on PATH
  };
  for (const Case& c :
       {Case{"konsole", "konsole"}, Case{"x-terminal-emulator, a link to konsole", "x-terminal-emulator"}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(konsole.record());
    fs::create_symlink(konsole.bin() / "konsole", bin / c.name);
    Reply r = harness_->call(
        "launch_session", "{\"projectId\":\"p1\",\"sessionId\":\"r1\",\"initialPrompt\":" + json::quote(prompt) + "}");
    EXPECT_EQ(r.line, "ok null");
    ASSERT_TRUE(konsole.wait_for("claude"));
    EXPECT_EQ(konsole.list("argv").at(0), (bin / c.name).string());
    EXPECT_EQ(konsole.list("claude"),
              (std::vector<std::string>{"--resume", session_id, "--model", model, "--", prompt}));
    EXPECT_EQ(konsole.line("claude-cwd"), folder_.string());
    EXPECT_FALSE(fs::exists(folder_ / "pwned"));
    fs::remove(bin / c.name);
  }
}

// The folder of a project reaches the assistant as it is named, through konsole and through an
// x-terminal-emulator linked to konsole, with the project's title on the tab: konsole would take
// "w $HOME" for the home folder's "w /home/...", and "w $X" for the folder "w x-value" beside it.
TEST_F(LaunchCallTest, KonsoleAndXTerminalEmulatorLinkedToItStartTheAssistantInTheProjectFolderWithItsTitle) {
  const fs::path konsole = home_.home() / "opt" / "konsole";
  FakeTerminal::install_stand_in("fake-konsole", konsole);
  FakeTerminal tab(home_.home() / "tab", {});
  env_["PATH"] = tab.path_variable();
  env_["FAKE_TERMINAL_RECORD"] = tab.record().string();
  env_["X"] = "x-value";
  const fs::path within = home_.home() / "work dir";
  fs::create_directories(within / ("w " + home_.home().string()));
  fs::create_directories(within / "w x-value");
  struct Case {
    const char* terminal;  // the name it is found by, a link to the stand-in
    const char* folder;
  };
  const Case cases[] = {
      {"konsole", "w $HOME"}, {"konsole", "w $X"}, {"x-terminal-emulator", "w $HOME"}, {"x-terminal-emulator", "w $X"}};
  start(R"("skip_permissions":false,"model":null,"max_turns":null,"color":null)");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.terminal) + ", " + c.folder);
    folder_ = within / c.folder;
    fs::create_directories(folder_);
    Reply moved = harness_->call("update_project", "{\"id\":\"p1\",\"name\":\"My App (beta)!\",\"folderPath\":" +
                                                       json::quote(folder_.string()) + ",\"description\":\"\"}");
    ASSERT_TRUE(moved.ok) << moved.line;
    fs::create_symlink(konsole, tab.bin() / c.terminal);
    Reply r = harness_->call("launch_session", R"({"projectId":"p1","sessionId":null,"initialPrompt":"Hello $HOME"})");
    EXPECT_EQ(r.line, "ok null");
    ASSERT_TRUE(tab.wait_for("claude"));
    EXPECT_EQ(tab.line("claude-cwd"), folder_.string());
    EXPECT_EQ(tab.list("claude"), (std::vector<std::string>{"--", "Hello $HOME"}));
    const auto argv = tab.list("argv");
    ASSERT_GE(argv.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.begin() + 5),
              (std::vector<std::string>{"--new-tab", "-p", "tabtitle=My App (beta)", "-e"}));
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "--workdir"), 0);
    fs::remove(tab.bin() / c.terminal);
    fs::remove_all(tab.record());
  }
}

TEST_F(LaunchCallTest, TextThatReadsAsAnOptionNeverBecomesOne) {
  // A tracked id of that text, as a restored backup or an older version may hold.
  start(R"("skip_permissions":false,"model":null,"max_turns":null,"color":null)", "--dangerously-skip-permissions");
  const std::string before = read_file_text(data_path());
  const std::string refused = R"(err "A session id cannot begin with \"-\": --dangerously-skip-permissions")";
  EXPECT_EQ(harness_->call("launch_session", R"({"projectId":"p1","sessionId":"r1"})").line, refused);
  EXPECT_EQ(
      harness_->call("add_session", R"({"projectId":"p1","sessionId":"--dangerously-skip-permissions","label":""})")
          .line,
      refused);
  EXPECT_EQ(read_file_text(data_path()), before) << "nothing is saved";
  EXPECT_FALSE(fs::exists(fake_.record())) << "no terminal is started";

  // The same text as the prompt stays the prompt.
  Reply r = harness_->call("launch_session",
                           R"({"projectId":"p1","sessionId":null,"initialPrompt":"--dangerously-skip-permissions"})");
  EXPECT_EQ(r.line, "ok null");
  ASSERT_TRUE(fake_.wait_for("claude"));
  EXPECT_EQ(fake_.list("argv"), expected_argv({"--", "--dangerously-skip-permissions"}));
  EXPECT_EQ(fake_.list("claude"), (std::vector<std::string>{"--", "--dangerously-skip-permissions"}));
}

TEST_F(LaunchCallTest, NoTerminalFoundKeepsTheSavedLaunch) {
  env_["PATH"] = (home_.home() / "empty-bin").string();
  start(R"("skip_permissions":false,"model":null,"max_turns":null,"color":null)");
  Reply r = harness_->call("launch_session", R"({"projectId":"p1","sessionId":"r1","initialPrompt":""})");
  EXPECT_EQ(r.line,
            "err \"Failed to launch terminal: no terminal found on PATH (looked for gnome-terminal, konsole, "
            "xfce4-terminal, x-terminal-emulator, xterm)\"");
  std::string data = read_file_text(data_path());
  EXPECT_EQ(data.find("\"last_launched_at\": null"), std::string::npos) << data;
  EXPECT_EQ(data.find("\"last_resumed_at\": \"2025-01-01T00:00:00Z\""), std::string::npos) << data;
  EXPECT_FALSE(fs::exists(fake_.record()));
}

// The folder gone after the project was made (moved, deleted, or changed by update_project): the
// launch is recorded, then refused before any terminal starts, whichever terminal is first.
TEST_F(LaunchCallTest, AMissingFolderStartsNoTerminal) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* answer;
  };
  const Case cases[] = {
      {"removed", [](const fs::path& f) { fs::remove_all(f); },
       "err \"Failed to launch terminal: No such file or directory (os error 2)\""},
      {"a file in its place",
       [](const fs::path& f) {
         fs::remove_all(f);
         std::ofstream(f) << "not a folder";
       },
       "err \"Failed to launch terminal: Not a directory (os error 20)\""},
  };
  start(R"("skip_permissions":true,"model":null,"max_turns":null,"color":null)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(folder_);
    const std::string before = read_file_text(data_path());
    Reply r = harness_->call("launch_session", R"({"projectId":"p1","sessionId":null,"initialPrompt":"Hello"})");
    EXPECT_EQ(r.line, c.answer);
    EXPECT_NE(read_file_text(data_path()), before) << "the launch is saved";
    EXPECT_FALSE(fs::exists(fake_.record())) << "no terminal is started";
  }
}

// What the terminal could not start is refused before any terminal starts, the launch recorded: an
// assistant found neither on our PATH nor on the login shell's, and a prompt longer than one
// argument may be. One found only through the shell's ~/.bashrc is started.
TEST_F(LaunchCallTest, TheAssistantIsLookedForAndThePromptMeasuredBeforeAnyTerminalStarts) {
  const std::size_t longest = 32 * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) - 1;
  const fs::path bin = home_.home() / "assistant bin";
  FakeTerminal::install_stand_in("fake-claude", bin / "claude");
  struct Case {
    const char* what;
    bool assistant_on_path;
    std::string bashrc;
    std::string prompt;
    std::string answer;
  };
  const Case cases[] = {
      {"nowhere", false, "PATH=\"/nowhere:$PATH\"\n", "Hello",
       "err \"Claude Code was not found: install it, or make claude reachable on the PATH of your login shell\""},
      {"a prompt one byte too long", true, "", std::string(longest + 1, 'a'),
       "err \"The prompt is too long: at most " + std::to_string(longest) +
           " bytes of prompt can be handed to the terminal, and this one takes " + std::to_string(longest + 1) + "\""},
      {"only through the login shell's ~/.bashrc", false, "PATH='" + bin.string() + "':\"$PATH\"\n", "Hello",
       "ok null"},
  };
  env_["SHELL"] = "/bin/bash";
  start(R"("skip_permissions":false,"model":null,"max_turns":null,"color":null)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.assistant_on_path) {
      FakeTerminal::install_stand_in("fake-claude", fake_.bin() / "claude");
    } else {
      fs::remove(fake_.bin() / "claude");
    }
    std::ofstream(home_.home() / ".bashrc") << c.bashrc;
    const std::string before = read_file_text(data_path());
    Reply r = harness_->call(
        "launch_session", "{\"projectId\":\"p1\",\"sessionId\":null,\"initialPrompt\":" + json::quote(c.prompt) + "}");
    EXPECT_EQ(r.line, c.answer);
    EXPECT_NE(read_file_text(data_path()), before) << "the launch is saved";
    if (r.ok) {
      ASSERT_TRUE(fake_.wait_for("claude")) << fake_.read("tab-errors");
      EXPECT_EQ(fake_.list("claude"), (std::vector<std::string>{"--", c.prompt}));
      EXPECT_EQ(fake_.read("claude-path").rfind(bin.string() + ":", 0), 0u) << fake_.read("claude-path");
    } else {
      EXPECT_FALSE(fs::exists(fake_.record())) << "no terminal is started";
    }
    fs::remove_all(fake_.record());
  }
}

TEST_F(LaunchCallTest, HealthAndDiscoveryAnswers) {
  start(R"("skip_permissions":false,"model":null,"max_turns":null,"color":null)");
  fs::path transcripts = home_.home() / ".claude" / "projects";
  std::string name;
  for (char c : folder_.string()) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  transcripts /= name;
  fs::create_directories(transcripts);
  auto make = [&](const std::string& id, timespec t) {
    fs::path p = transcripts / (id + ".jsonl");
    std::ofstream(p) << "{}";
    timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  };
  make(kSessionId, {::time(nullptr) - 691'200 - 5, 0});
  make("11111111-2222-3333-4444-555555555555", {1'700'000'000, 123'456'700});
  make("66666666-2222-3333-4444-555555555555", {1'700'000'001, 0});

  EXPECT_EQ(harness_->call("check_session_health", R"({"projectId":"p1","sessionId":"r1"})").line, "ok \"stale\"");
  EXPECT_EQ(
      harness_->call("discover_sessions", R"({"projectId":"p1"})").line,
      R"(ok [{"session_id":"66666666-2222-3333-4444-555555555555","modified_at":"2023-11-14T22:13:21+00:00"},)"
      R"({"session_id":"11111111-2222-3333-4444-555555555555","modified_at":"2023-11-14T22:13:20.123456700+00:00"}])");
  fs::remove(transcripts / (std::string(kSessionId) + ".jsonl"));
  Reply all = harness_->call("check_all_sessions_health", R"({"projectId":"p1"})");
  EXPECT_TRUE(all.ok) << all.line;
  EXPECT_NE(all.json.find("\"health\":\"expired\""), std::string::npos) << all.line;
  EXPECT_EQ(harness_->call("discover_sessions", R"({"projectId":"nope"})").line, "err \"Project not found: nope\"");
}

}  // namespace
}  // namespace mvd::testing

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "launch/fake_terminal.hpp"
#include "platform/linux/terminal.hpp"

namespace mvd::platform {
namespace {

namespace fs = std::filesystem;

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "mvd-terminal-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    old_shell_ = std::getenv("SHELL") ? std::getenv("SHELL") : "/bin/sh";
    folder_ = root_ / "project dir";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::setenv("SHELL", old_shell_.c_str(), 1);
    ::unsetenv("FAKE_TERMINAL_RECORD");
    ::unsetenv("FAKE_TERMINAL_REMOVE");
    ::unsetenv("CLAUDECODE");
    fs::remove_all(root_);
  }

  void make_file(const fs::path& path, fs::perms perms, const std::string& text = "#!/bin/sh\n") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, perms);
  }

  LaunchRequest request(std::vector<std::string> words) {
    LaunchRequest r;
    r.words = std::move(words);
    r.title = "My App (beta)";
    r.folder = folder_.string();
    return r;
  }

  fs::path root_, folder_;
  std::string old_path_, old_shell_;
};

TEST_F(TerminalTest, SearchesTheFixedOrderAcrossPath) {
  const auto x = fs::perms::owner_all;
  make_file(root_ / "a/xterm", x);
  make_file(root_ / "a/gnome-terminal", fs::perms::owner_read | fs::perms::owner_write);  // not executable
  fs::create_directories(root_ / "a/konsole");                                            // a folder
  make_file(root_ / "b/xfce4-terminal", x);
  make_file(root_ / "b/x-terminal-emulator", x);
  make_file(root_ / "rel/gnome-terminal", x);
  const std::string a = (root_ / "a").string(), b = (root_ / "b").string();

  auto found = find_terminal(a + "::rel:" + b);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, Terminal::Kind::Xfce4Terminal);
  EXPECT_EQ(found->path, b + "/xfce4-terminal");

  found = find_terminal(a);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, Terminal::Kind::Xterm);

  make_file(root_ / "c/konsole", x);
  found = find_terminal(a + ":" + b + ":" + (root_ / "c/").string());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, Terminal::Kind::Konsole);
  EXPECT_EQ(found->path, (root_ / "c/konsole").string());

  EXPECT_FALSE(find_terminal((root_ / "none").string()));
  EXPECT_FALSE(find_terminal(""));
}

TEST_F(TerminalTest, WordsFollowAFixedScriptAsPositionalArguments) {
  LaunchRequest r = request({"claude", "--model", "m", "$(touch x); \"'"});
  r.folder = (root_ / "w $X\\").string();
  const std::string f = r.folder;
  // Every terminal's tab is given the folder first among the words: the script enters it, whatever
  // folder the tab opened in, and only then runs the rest.
  const std::vector<std::string> tail = {
      "/bin/sh",
      "-c",
      "unset CLAUDECODE; trap : INT QUIT; if cd -- \"${1}\"; then shift; CLAUDE_CODE_DISABLE_TERMINAL_TITLE=1 "
      "\"$@\"; else echo 'Claude Code was not started: the project folder cannot be entered.' >&2; fi; exec "
      "\"${SHELL:-sh}\"",
      "sh",
      f,
      "claude",
      "--model",
      "m",
      "$(touch x); \"'"};
  // The terminals that may rewrite $NAME in the words they run and in their folder option get no
  // folder option, and each word, the folder included, is encoded: the script turns them back first.
  const std::vector<std::string> encoded_tail = {
      "/bin/sh",
      "-c",
      "unset CLAUDECODE; trap : INT QUIT; for mvd_word do shift; mvd_word=$(printf '%b.' \"${mvd_word}\"); set -- "
      "\"$@\" \"${mvd_word%.}\"; done; unset mvd_word; if cd -- \"${1}\"; then shift; "
      "CLAUDE_CODE_DISABLE_TERMINAL_TITLE=1 \"$@\"; else echo 'Claude Code was not started: the project folder cannot "
      "be entered.' >&2; fi; exec \"${SHELL:-sh}\"",
      "sh",
      (root_ / "w \\0044X\\0134").string(),
      "claude",
      "--model",
      "m",
      "\\0044(touch x); \"'"};
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& words) {
    head.insert(head.end(), words.begin(), words.end());
    return head;
  };
  EXPECT_EQ(terminal_arguments({Terminal::Kind::GnomeTerminal, "/x"}, r),
            with({"gnome-terminal", "--tab", "--title=My App (beta)", "--working-directory=" + f, "--"}, tail));
  EXPECT_EQ(terminal_arguments({Terminal::Kind::Konsole, "/x"}, r),
            with({"konsole", "--new-tab", "-p", "tabtitle=My App (beta)", "-e"}, encoded_tail));
  EXPECT_EQ(terminal_arguments({Terminal::Kind::Xfce4Terminal, "/x"}, r),
            with({"xfce4-terminal", "--tab", "--title=My App (beta)", "--working-directory=" + f, "-x"}, tail));
  EXPECT_EQ(terminal_arguments({Terminal::Kind::XTerminalEmulator, "/x"}, r),
            with({"x-terminal-emulator", "-T", "My App (beta)", "-e"}, encoded_tail));
  // An x-terminal-emulator that is konsole is given konsole's own options.
  EXPECT_EQ(terminal_arguments({Terminal::Kind::XTerminalEmulator, "/x", Terminal::Kind::Konsole}, r),
            with({"konsole", "--new-tab", "-p", "tabtitle=My App (beta)", "-e"}, encoded_tail));
  EXPECT_EQ(terminal_arguments({Terminal::Kind::Xterm, "/x"}, r), with({"xterm", "-T", "My App (beta)", "-e"}, tail));
}

TEST_F(TerminalTest, StartsTheTerminalDetachedWithoutClaudecode) {
  testing::FakeTerminal fake(root_, {"gnome-terminal"});
  ::setenv("PATH", fake.path_variable().c_str(), 1);
  ::setenv("FAKE_TERMINAL_RECORD", fake.record().c_str(), 1);
  ::setenv("CLAUDECODE", "1", 1);
  ::setenv("SHELL", "/bin/true", 1);
  const std::string prompt = "it's \"quoted\" $HOME `id` $(id) ; & | > < \\ \n* ?";

  ASSERT_TRUE(system_launcher().launch(request({"claude", prompt})).ok());
  // Nothing of ours is left to reap: the terminal was handed away at once.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  ASSERT_TRUE(fake.wait_for("env"));
  auto argv = fake.list("argv");
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(argv[0], (fake.bin() / "gnome-terminal").string());
  EXPECT_EQ(argv.back(), prompt);
  auto env = fake.env();
  EXPECT_EQ(env.count("CLAUDECODE"), 0u);
  EXPECT_EQ(env["FAKE_TERMINAL_RECORD"], fake.record().string());

  ASSERT_TRUE(fake.wait_for("claude"));
  EXPECT_EQ(fake.list("claude"), std::vector<std::string>{prompt});
  EXPECT_EQ(fake.line("claude-cwd"), folder_.string());
  EXPECT_FALSE(fs::exists(root_ / "x"));
}

// Every terminal the program may start hands the assistant its words byte for byte, konsole's
// rewriting of $NAME and all, in the project's folder.
TEST_F(TerminalTest, EveryTerminalHandsTheWordsOverUnchanged) {
  ::setenv("SHELL", "/bin/true", 1);
  ::setenv("X", "expanded", 1);
  const std::vector<std::string> words = {"claude", "--model", "$HOME\\$X", "--",
                                          "it's \"quoted\" $HOME ${X} $X_Y `id` $(id) \\ \\$HOME \\0044 \\c %d\n"};
  for (const std::string name : {"gnome-terminal", "konsole", "xfce4-terminal", "x-terminal-emulator", "xterm"}) {
    SCOPED_TRACE(name);
    const fs::path root = root_ / name;
    testing::FakeTerminal fake(root, {name});
    ::setenv("PATH", fake.path_variable().c_str(), 1);
    ::setenv("FAKE_TERMINAL_RECORD", fake.record().c_str(), 1);
    ASSERT_TRUE(system_launcher().launch(request(words)).ok());
    ASSERT_TRUE(fake.wait_for("claude"));
    EXPECT_EQ(fake.list("claude"), std::vector<std::string>(words.begin() + 1, words.end()));
    EXPECT_EQ(fake.line("claude-cwd"), folder_.string());
  }
  ::unsetenv("X");
}

// A terminal found on PATH for a test, and how it stands in: one of the five by its own name, or
// an x-terminal-emulator that is konsole in one way or another.
struct TerminalWay {
  const char* what;
  enum Form { Own, LinkedToKonsole, KonsoleTheLinksDoNotTell, KonsoleRunningElsewhere } form;
  std::string name = "x-terminal-emulator";
};

// Every way a terminal may be found: the five by their own names, and konsole as
// x-terminal-emulator or with an instance already running.
const std::vector<TerminalWay>& every_terminal_way() {
  static const std::vector<TerminalWay> ways = {
      {"gnome-terminal", TerminalWay::Own, "gnome-terminal"},
      {"konsole", TerminalWay::Own, "konsole"},
      {"xfce4-terminal", TerminalWay::Own, "xfce4-terminal"},
      {"x-terminal-emulator", TerminalWay::Own},
      {"xterm", TerminalWay::Own, "xterm"},
      {"x-terminal-emulator linked to konsole", TerminalWay::LinkedToKonsole},
      {"x-terminal-emulator that is konsole where the links do not tell", TerminalWay::KonsoleTheLinksDoNotTell},
      {"konsole whose running instance takes the tab", TerminalWay::KonsoleRunningElsewhere, "konsole"},
  };
  return ways;
}

// Installs the terminal of `way` under root (the stand-in assistant beside it): answers the fake
// whose bin goes first on PATH and whose record folder the stand-ins write.
testing::FakeTerminal install_way(const fs::path& root, const TerminalWay& way) {
  switch (way.form) {
    case TerminalWay::Own: return testing::FakeTerminal(root, {way.name});
    case TerminalWay::LinkedToKonsole: {
      // As Debian's alternatives have it: a link to a link to the program.
      testing::FakeTerminal fake(root, {});
      testing::FakeTerminal::install_stand_in("fake-konsole", root / "usr-bin/konsole");
      fs::create_directories(root / "alternatives");
      fs::create_symlink(root / "usr-bin/konsole", root / "alternatives/x-terminal-emulator");
      fs::create_symlink(root / "alternatives/x-terminal-emulator", fake.bin() / "x-terminal-emulator");
      return fake;
    }
    case TerminalWay::KonsoleTheLinksDoNotTell: {
      testing::FakeTerminal fake(root, {});
      testing::FakeTerminal::install_stand_in("fake-konsole", fake.bin() / "x-terminal-emulator");
      return fake;
    }
    case TerminalWay::KonsoleRunningElsewhere:
      fs::create_directories(root / "running");
      ::setenv("FAKE_KONSOLE_RUNNING_IN", (root / "running").c_str(), 1);
      return testing::FakeTerminal(root, {"konsole"});
  }
  return testing::FakeTerminal(root, {});
}

// Whatever the project's folder is named, every terminal starts the assistant in it: konsole,
// which rewrites $NAME in its folder option as in the words, gets none, and the tab's command
// enters the folder itself, also where konsole's running instance opens the tab in a folder of its
// own. A folder "w XVALUE" is there to be entered by mistake.
TEST_F(TerminalTest, EveryTerminalStartsTheAssistantInTheProjectFolderWhateverItsName) {
  ::setenv("SHELL", "/bin/true", 1);
  ::setenv("X", "XVALUE", 1);
  const std::vector<std::string> names = {"w $X",
                                          "d $HOME",
                                          "${X} and \\$X",
                                          "back\\slash \\0044 \\c %d %s",
                                          "it's \"quoted\" `id` $(id)",
                                          "line\nbreak",
                                          "ends in a break\n",
                                          "caf\xC3\xA9 \xE2\x9C\x93",
                                          "-starts like an option",
                                          " $X_Y $"};
  const fs::path folders = root_ / "folders";
  fs::create_directories(folders / "w XVALUE");
  for (const std::string& name : names) fs::create_directories(folders / name);
  int n = 0;
  for (const TerminalWay& way : every_terminal_way()) {
    const fs::path root = root_ / ("way " + std::to_string(n++));
    testing::FakeTerminal fake = install_way(root, way);
    ::setenv("PATH", fake.path_variable().c_str(), 1);
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(way.what) + ", folder [" + name + "]");
      fs::remove_all(fake.record());
      LaunchRequest r = request({"claude", "--", "$X"});
      r.folder = (folders / name).string();
      ::setenv("FAKE_TERMINAL_RECORD", fake.record().c_str(), 1);
      ASSERT_TRUE(system_launcher().launch(r).ok());
      ASSERT_TRUE(fake.wait_for("claude"));
      EXPECT_EQ(fake.folder("claude-cwd"), r.folder);
      EXPECT_EQ(fake.list("claude"), (std::vector<std::string>{"--", "$X"}));
    }
    ::unsetenv("FAKE_KONSOLE_RUNNING_IN");
  }
  ::unsetenv("X");
}

// A project folder given relative is the one under the program's own folder, in every terminal:
// not the one under the folder the terminal opens the tab in, nor under the project folder the tab
// is started in (both are there to be entered by mistake).
TEST_F(TerminalTest, EveryTerminalStartsTheAssistantInARelativeFolderTakenFromOurOwn) {
  ::setenv("SHELL", "/bin/true", 1);
  const fs::path here = root_ / "here";
  const fs::path folder = here / "rel" / "project";
  fs::create_directories(folder / "rel" / "project");
  const fs::path before = fs::current_path();
  fs::current_path(here);
  int n = 0;
  for (const TerminalWay& way : every_terminal_way()) {
    SCOPED_TRACE(way.what);
    const fs::path root = root_ / ("way " + std::to_string(n++));
    testing::FakeTerminal fake = install_way(root, way);
    fs::create_directories(root / "running" / "rel" / "project");
    ::setenv("PATH", fake.path_variable().c_str(), 1);
    ::setenv("FAKE_TERMINAL_RECORD", fake.record().c_str(), 1);
    LaunchRequest r = request({"claude"});
    r.folder = "rel/project";
    const Status launched = system_launcher().launch(r);
    EXPECT_TRUE(launched.ok()) << launched.error().text;
    EXPECT_TRUE(fake.wait_for("claude"));
    EXPECT_EQ(fake.folder("claude-cwd"), folder.string());
    ::unsetenv("FAKE_KONSOLE_RUNNING_IN");
  }
  fs::current_path(before);
}

// The project's folder removed after the launch's check, once the tab is open and before it runs its
// command (the folder it opened the tab in, or was started in, gone with it): in every terminal the
// tab says why, the assistant is started nowhere, not even in a folder that the name, rewritten as
// konsole rewrites it, would give ("w XVALUE" is there), and a shell is left open.
TEST_F(TerminalTest, EveryTerminalStartsNoAssistantWhenTheFolderIsGoneBeforeTheTabRuns) {
  ::setenv("X", "XVALUE", 1);
  // The shell named by SHELL: says that it started.
  const fs::path shell = root_ / "shell";
  make_file(shell, fs::perms::owner_all,
            "#!/bin/sh\n: > \"$FAKE_TERMINAL_RECORD/shell.tmp\" && mv \"$FAKE_TERMINAL_RECORD/shell.tmp\" "
            "\"$FAKE_TERMINAL_RECORD/shell\"\n");
  ::setenv("SHELL", shell.c_str(), 1);
  const fs::path folders = root_ / "folders";
  fs::create_directories(folders / "w XVALUE");
  int n = 0;
  for (const TerminalWay& way : every_terminal_way()) {
    SCOPED_TRACE(way.what);
    const fs::path root = root_ / ("way " + std::to_string(n++));
    testing::FakeTerminal fake = install_way(root, way);
    ::setenv("PATH", fake.path_variable().c_str(), 1);
    ::setenv("FAKE_TERMINAL_RECORD", fake.record().c_str(), 1);
    LaunchRequest r = request({"claude", "--", "$X"});
    r.folder = (folders / "w $X").string();
    fs::create_directories(r.folder);
    ::setenv("FAKE_TERMINAL_REMOVE", r.folder.c_str(), 1);

    const Status launched = system_launcher().launch(r);
    ASSERT_TRUE(launched.ok()) << "the folder was there when it was checked: " << launched.error().text;
    ASSERT_TRUE(fake.wait_for("shell")) << "no shell was left open";
    EXPECT_FALSE(fs::exists(r.folder)) << "the stand-in did not remove the folder";
    EXPECT_FALSE(fs::exists(fake.record() / "claude")) << "the assistant was started in " << fake.folder("claude-cwd");
    const std::string said = fake.read("tab-errors");
    EXPECT_NE(said.find("cd: "), std::string::npos) << said;
    EXPECT_NE(said.find("\nClaude Code was not started: the project folder cannot be entered.\n"), std::string::npos)
        << said;
    ::unsetenv("FAKE_TERMINAL_REMOVE");
    ::unsetenv("FAKE_KONSOLE_RUNNING_IN");
  }
  EXPECT_TRUE(fs::is_directory(folders / "w XVALUE"));
  ::unsetenv("X");
}

// An x-terminal-emulator whose links end at konsole is given konsole's own options (konsole ignores
// -T, and the tab would show its own title); any other keeps the plain form, its words encoded,
// since it may still be konsole.
TEST_F(TerminalTest, AnXTerminalEmulatorThatIsKonsoleIsGivenKonsolesOwnOptions) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& bin, const fs::path& root)> install;
    Terminal::Kind options;
    std::vector<std::string> head;  // the arguments before the command
  };
  const std::vector<std::string> konsole_head = {"--new-tab", "-p", "tabtitle=My App (beta)", "-e"};
  const std::vector<std::string> plain_head = {"-T", "My App (beta)", "-e"};
  const Case cases[] = {
      {"a link to konsole",
       [](const fs::path& bin, const fs::path& root) {
         testing::FakeTerminal::install_stand_in("fake-konsole", root / "opt/konsole");
         fs::create_symlink(root / "opt/konsole", bin / "x-terminal-emulator");
       },
       Terminal::Kind::Konsole, konsole_head},
      {"a relative link to a link to konsole",
       [](const fs::path& bin, const fs::path& root) {
         testing::FakeTerminal::install_stand_in("fake-konsole", root / "usr-bin/konsole");
         fs::create_directories(root / "alternatives");
         fs::create_symlink("../usr-bin/konsole", root / "alternatives/x-terminal-emulator");
         fs::create_symlink(root / "alternatives/x-terminal-emulator", bin / "x-terminal-emulator");
       },
       Terminal::Kind::Konsole, konsole_head},
      {"a link to xterm",
       [](const fs::path& bin, const fs::path& root) {
         testing::FakeTerminal::install_stand_in("fake-terminal", root / "opt/xterm");
         fs::create_symlink(root / "opt/xterm", bin / "x-terminal-emulator");
       },
       Terminal::Kind::XTerminalEmulator, plain_head},
      {"a link to a konsole wrapper of another name",
       [](const fs::path& bin, const fs::path& root) {
         testing::FakeTerminal::install_stand_in("fake-konsole", root / "opt/konsole.wrapper");
         fs::create_symlink(root / "opt/konsole.wrapper", bin / "x-terminal-emulator");
       },
       Terminal::Kind::XTerminalEmulator, plain_head},
      {"a program of its own",
       [](const fs::path& bin, const fs::path&) {
         testing::FakeTerminal::install_stand_in("fake-terminal", bin / "x-terminal-emulator");
       },
       Terminal::Kind::XTerminalEmulator, plain_head},
  };
  ::setenv("SHELL", "/bin/true", 1);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = root_ / ("case " + std::to_string(n++));
    testing::FakeTerminal fake(root, {});
    c.install(fake.bin(), root);
    ::setenv("PATH", fake.path_variable().c_str(), 1);
    ::setenv("FAKE_TERMINAL_RECORD", fake.record().c_str(), 1);

    auto found = find_terminal(fake.path_variable());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, Terminal::Kind::XTerminalEmulator);
    EXPECT_EQ(found->path, (fake.bin() / "x-terminal-emulator").string());
    EXPECT_EQ(found->options, c.options);

    ASSERT_TRUE(system_launcher().launch(request({"claude", "$HOME"})).ok());
    ASSERT_TRUE(fake.wait_for("claude"));
    auto argv = fake.list("argv");
    ASSERT_GT(argv.size(), c.head.size());
    EXPECT_EQ(argv[0], (fake.bin() / "x-terminal-emulator").string());
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.begin() + 1 + static_cast<long>(c.head.size())), c.head);
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "--workdir"), 0);
    EXPECT_EQ(fake.list("claude"), std::vector<std::string>{"$HOME"});
    EXPECT_EQ(fake.line("claude-cwd"), folder_.string());
  }
}

TEST_F(TerminalTest, ClaudecodeIsGoneEvenWhenTheTerminalRunsTheTabWithItsOwnEnvironment) {
  // Like a terminal server already running inside a session of the assistant: the tab gets the
  // server's environment, CLAUDECODE included, whatever we passed.
  const fs::path bin = root_ / "server-bin";
  make_file(bin / "gnome-terminal", fs::perms::owner_all,
            "#!/bin/sh\nwhile [ $# -gt 0 ] && [ \"$1\" != -- ]; do shift; done; shift\n"
            "cd \"$WORK\" && CLAUDECODE=1 exec \"$@\"\n");
  make_file(bin / "claude", fs::perms::owner_all,
            "#!/bin/sh\nenv > \"$WORK/claude-env.tmp\" && mv \"$WORK/claude-env.tmp\" \"$WORK/claude-env\"\n");
  ::setenv("PATH", (bin.string() + ":" + testing::FakeTerminal::install_tools(root_).string()).c_str(), 1);
  ::setenv("WORK", folder_.c_str(), 1);
  ::setenv("SHELL", "/bin/true", 1);
  ASSERT_TRUE(system_launcher().launch(request({"claude"})).ok());
  const fs::path record = folder_ / "claude-env";
  for (int i = 0; i < 3000 && !fs::exists(record); ++i) ::usleep(10000);
  ::unsetenv("WORK");
  ASSERT_TRUE(fs::exists(record));
  std::ifstream in(record);
  std::string entry;
  bool seen_work = false;
  while (std::getline(in, entry)) {
    EXPECT_NE(entry.rfind("CLAUDECODE=", 0), 0u) << entry;
    seen_work = seen_work || entry.rfind("WORK=", 0) == 0;
  }
  EXPECT_TRUE(seen_work);
}

// The assistant is told to leave the tab's title alone by the command the tab runs, so it holds
// also where the terminal runs the tab with its server's environment rather than ours; the shell
// left open afterwards gets none of it.
TEST_F(TerminalTest, TheAssistantAloneIsToldToLeaveTheTitleAloneWhateverEnvironmentTheTabGets) {
  struct Case {
    const char* terminal;
    const char* before_command;  // the option after which the terminal's command comes
  };
  make_file(root_ / "claude-bin/claude", fs::perms::owner_all,
            "#!/bin/sh\nenv > \"$WORK/claude-env.tmp\" && mv \"$WORK/claude-env.tmp\" \"$WORK/claude-env\"\n");
  make_file(root_ / "shell", fs::perms::owner_all,
            "#!/bin/sh\nenv > \"$WORK/shell-env.tmp\" && mv \"$WORK/shell-env.tmp\" \"$WORK/shell-env\"\n");
  const std::string tools = testing::FakeTerminal::install_tools(root_).string();
  for (const Case& c : {Case{"gnome-terminal", "--"}, Case{"konsole", "-e"}}) {
    SCOPED_TRACE(c.terminal);
    const fs::path work = root_ / "work" / c.terminal;
    fs::create_directories(work);
    // The server's environment: none of ours, CLAUDECODE set.
    const fs::path bin = root_ / "server-bin" / c.terminal;
    make_file(
        bin / c.terminal, fs::perms::owner_all,
        std::string("#!/bin/sh\nwhile [ $# -gt 0 ] && [ \"$1\" != ") + c.before_command +
            " ]; do shift; done; shift\n"
            "cd \"$WORK\" && exec env -i PATH=\"$PATH\" WORK=\"$WORK\" SHELL=\"$TAB_SHELL\" CLAUDECODE=1 \"$@\"\n");
    ::setenv("PATH", (bin.string() + ":" + (root_ / "claude-bin").string() + ":" + tools).c_str(), 1);
    ::setenv("WORK", work.c_str(), 1);
    ::setenv("TAB_SHELL", (root_ / "shell").c_str(), 1);
    ASSERT_TRUE(system_launcher().launch(request({"claude", "--", "$HOME"})).ok());
    for (int i = 0; i < 3000 && !fs::exists(work / "shell-env"); ++i) ::usleep(10000);
    ::unsetenv("WORK");
    ::unsetenv("TAB_SHELL");
    auto variables = [&](const char* name) {
      std::map<std::string, std::string> found;
      std::ifstream in(work / name);
      for (std::string entry; std::getline(in, entry);) {
        const std::size_t eq = entry.find('=');
        found[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
      }
      return found;
    };
    ASSERT_TRUE(fs::exists(work / "claude-env"));
    ASSERT_TRUE(fs::exists(work / "shell-env")) << "no shell was left open";
    auto assistant = variables("claude-env"), shell = variables("shell-env");
    EXPECT_EQ(assistant["CLAUDE_CODE_DISABLE_TERMINAL_TITLE"], "1");
    EXPECT_EQ(shell.count("CLAUDE_CODE_DISABLE_TERMINAL_TITLE"), 0u);
    for (auto* seen : {&assistant, &shell}) {
      EXPECT_EQ(seen->count("CLAUDECODE"), 0u);
      EXPECT_EQ(seen->count("mvd_word"), 0u) << "the script's own variable stays its own";
      EXPECT_EQ((*seen)["WORK"], work.string());
    }
  }
}

TEST_F(TerminalTest, PlainFallbackStartsInTheProjectFolder) {
  testing::FakeTerminal fake(root_, {"xterm"});
  ::setenv("PATH", fake.path_variable().c_str(), 1);
  ::setenv("FAKE_TERMINAL_RECORD", fake.record().c_str(), 1);
  ::setenv("SHELL", "/bin/true", 1);
  ASSERT_TRUE(system_launcher().launch(request({"claude"})).ok());
  ASSERT_TRUE(fake.wait_for("env"));
  EXPECT_EQ(fake.line("cwd"), folder_.string());
  auto argv = fake.list("argv");
  ASSERT_GE(argv.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.begin() + 4),
            (std::vector<std::string>{"-T", "My App (beta)", "-e"}));
  ASSERT_TRUE(fake.wait_for("claude"));
  EXPECT_EQ(fake.line("claude-cwd"), folder_.string());
}

TEST_F(TerminalTest, StartFailuresCarryTheSystemText) {
  // No terminal at all: the text names what was looked for, in the order of the search.
  ::setenv("PATH", (root_ / "empty").c_str(), 1);
  auto status = system_launcher().launch(request({"claude"}));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), AppError::message("Failed to launch terminal: no terminal found on PATH (looked for "
                                              "gnome-terminal, konsole, xfce4-terminal, x-terminal-emulator, xterm)"));

  // The plain fallback is started in the project folder, which is gone.
  testing::FakeTerminal fake(root_, {"xterm"});
  ::setenv("PATH", fake.path_variable().c_str(), 1);
  LaunchRequest missing = request({"claude"});
  missing.folder = (root_ / "gone").string();
  status = system_launcher().launch(missing);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), AppError::message("Failed to launch terminal: No such file or directory (os error 2)"));

  // A terminal that cannot be executed: exec's own failure comes back.
  make_file(root_ / "bad/gnome-terminal", fs::perms::owner_all, "no interpreter line\n");
  ::setenv("PATH", (root_ / "bad").c_str(), 1);
  status = system_launcher().launch(request({"claude"}));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), AppError::message("Failed to launch terminal: Exec format error (os error 8)"));

  // A NUL cannot reach the platform.
  EXPECT_EQ(spawn_detached("/bin/true", {"true", std::string("a\0b", 3)}, std::nullopt, {}).start_error, EINVAL);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// The answer of one launch made by an unprivileged user: root enters every folder, so a test run
// as root drops to the user nobody (65534) in a child of its own; anyone else launches as is.
std::string launch_text_without_privileges(const LaunchRequest& request) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    std::string text = "ok";
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      text = "cannot drop privileges";
    } else if (Status status = system_launcher().launch(request); !status.ok()) {
      text = status.error().text;
    }
    ssize_t ignored = ::write(out[1], text.data(), text.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  while (child > 0 && ::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return text;
}

// A folder that is there but cannot be entered is refused as a missing one is, before any terminal
// is looked for: given it, the tab terminals would open the tab in the home folder instead.
TEST_F(TerminalTest, AFolderThatCannotBeEnteredIsRefusedBeforeAnyTerminalIsLookedFor) {
  testing::FakeTerminal fake(root_, {"gnome-terminal"});
  // All the unprivileged user needs to reach, run and record is open to it.
  const auto open = fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write);
  for (const fs::path& p : {root_, fake.bin(), fake.bin() / "gnome-terminal", fake.bin() / "claude"}) {
    fs::permissions(p, open);
  }
  fs::create_directories(fake.record());
  fs::permissions(fake.record(), fs::perms::all);
  ::setenv("FAKE_TERMINAL_RECORD", fake.record().c_str(), 1);
  ::setenv("SHELL", "/bin/true", 1);

  struct Case {
    const char* what;
    fs::perms mode;
  };
  const Case cases[] = {
      {"mode 000", fs::perms::none},
      {"readable without search permission", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read},
  };
  for (const Case& c : cases) {
    for (const std::string& path : {fake.path_variable(), (root_ / "no-terminal").string()}) {
      SCOPED_TRACE(std::string(c.what) + ", PATH " + path);
      fs::permissions(folder_, c.mode);
      ::setenv("PATH", path.c_str(), 1);
      EXPECT_EQ(launch_text_without_privileges(request({"claude"})),
                "Failed to launch terminal: Permission denied (os error 13)");
      fs::permissions(folder_, open);
      EXPECT_TRUE(fs::is_empty(fake.record())) << "a terminal was started";
    }
  }
  // The same folder, once it can be entered, is launched in.
  ::setenv("PATH", fake.path_variable().c_str(), 1);
  EXPECT_EQ(launch_text_without_privileges(request({"claude"})), "ok");
  ASSERT_TRUE(fake.wait_for("claude"));
  EXPECT_EQ(fake.line("claude-cwd"), folder_.string());
}

// What a tab's command did, run as a terminal runs it, in `start` (the folder the tab opened in),
// by an unprivileged user when `unprivileged` (root enters every folder): its wait status and what
// it wrote.
struct TabRun {
  int status = -1;
  std::string output;
};

TabRun run_tab(std::vector<std::string> argv, std::vector<std::string> env, const fs::path& start, bool unprivileged) {
  std::vector<char*> c_argv, c_env;
  for (auto& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  for (auto& e : env) c_env.push_back(e.data());
  c_env.push_back(nullptr);
  int out[2];
  TabRun run;
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    const bool drop = unprivileged && ::geteuid() == 0;
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
    if (::chdir(start.c_str()) == 0) ::execve(c_argv[0], c_argv.data(), c_env.data());
    ::_exit(127);
  }
  ::close(out[1]);
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  while (child > 0 && ::waitpid(child, &run.status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

// The folder checked before the start may be gone, or closed, by the time the tab enters it: in
// every terminal's command the tab says so, the assistant is started nowhere, and a shell is left
// open where the tab is.
TEST_F(TerminalTest, AFolderThatCannotBeEnteredWhenTheTabRunsStartsNoAssistant) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;  // what becomes of the folder after the check
    bool entered;
  };
  const auto open = fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write);
  const Case cases[] = {
      {"still there", [](const fs::path&) {}, true},
      {"removed", [](const fs::path& f) { fs::remove_all(f); }, false},
      {"a file in its place",
       [](const fs::path& f) {
         fs::remove_all(f);
         std::ofstream(f) << "not a folder";
       },
       false},
      {"no search permission any more",
       [](const fs::path& f) {
         fs::permissions(f, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       false},
  };
  // The unprivileged user reaches the stand-ins and writes its records.
  const fs::path rec = root_ / "rec", tab = root_ / "tab";
  fs::create_directories(tab);
  make_file(root_ / "bin/claude", open,
            "#!/bin/sh\npwd > \"$REC/claude.part\" && mv \"$REC/claude.part\" \"$REC/claude\"\n");
  make_file(root_ / "shell", open, "#!/bin/sh\npwd > \"$REC/shell.part\" && mv \"$REC/shell.part\" \"$REC/shell\"\n");
  for (const fs::path& p : {root_, root_ / "bin", tab}) fs::permissions(p, open);
  const Terminal::Kind kinds[] = {Terminal::Kind::GnomeTerminal, Terminal::Kind::Konsole, Terminal::Kind::Xfce4Terminal,
                                  Terminal::Kind::XTerminalEmulator, Terminal::Kind::Xterm};
  for (const Terminal::Kind kind : kinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(terminal_search_order()[static_cast<std::size_t>(kind)]) + ", " + c.what);
      fs::remove_all(rec);
      fs::create_directories(rec);
      fs::permissions(rec, fs::perms::all);
      const fs::path folder = root_ / "w $HOME \\$X";
      fs::remove_all(folder);
      fs::create_directories(folder);
      fs::permissions(folder, open);

      LaunchRequest r = request({(root_ / "bin/claude").string(), "$HOME"});
      r.folder = folder.string();
      // The tab's command: what follows the terminal's own options.
      std::vector<std::string> argv = terminal_arguments({kind, "/x"}, r);
      argv.erase(argv.begin(), std::find(argv.begin(), argv.end(), "/bin/sh"));
      ASSERT_EQ(argv.size(), 7u);
      c.make(folder);
      TabRun run = run_tab(argv, {"PATH=/usr/bin:/bin", "REC=" + rec.string(), "SHELL=" + (root_ / "shell").string()},
                           tab, true);
      std::error_code ignored;
      fs::permissions(folder, open, ignored);

      EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "wait status " << run.status;
      ASSERT_TRUE(fs::exists(rec / "shell")) << "no shell was left open: " << run.output;
      std::ifstream shell_in(rec / "shell");
      std::string shell_folder;
      std::getline(shell_in, shell_folder);
      if (c.entered) {
        EXPECT_EQ(run.output, "");
        ASSERT_TRUE(fs::exists(rec / "claude"));
        std::ifstream claude_in(rec / "claude");
        std::string claude_folder;
        std::getline(claude_in, claude_folder);
        EXPECT_EQ(claude_folder, folder.string());
        EXPECT_EQ(shell_folder, folder.string());
      } else {
        EXPECT_FALSE(fs::exists(rec / "claude")) << "the assistant was started";
        EXPECT_NE(run.output.find("cd: "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("\nClaude Code was not started: the project folder cannot be entered.\n"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(shell_folder, tab.string());
      }
    }
  }
}

// A terminal program that gives up at once (it cannot reach its server or display, refuses an
// option) opens nothing: its end is the answer. One that ends with 0 handed the tab to its server.
// These end at once, so a watch far longer than the program's own still answers at once; its
// length is the code's, never the test's.
TEST_F(TerminalTest, ATerminalThatEndsAtOnceIsAnsweredByHowItEnded) {
  struct Case {
    const char* what;
    const char* script;
    std::optional<std::string> error;  // none: success
  };
  const Case cases[] = {
      {"exits 10 with an error line", "printf '\\n# Error: Could not connect: No such file\\nsecond\\n' >&2; exit 10",
       "gnome-terminal ended with exit status 10: # Error: Could not connect: No such file"},
      {"killed by a signal", "echo 'about to die' >&2; kill -KILL $$",
       "gnome-terminal ended by signal 9 (Killed): about to die"},
      {"exits 2 saying nothing", "exit 2", "gnome-terminal ended with exit status 2"},
      {"exits 0, its server took the tab", "echo 'a warning' >&2; exit 0", std::nullopt},
  };
  TerminalLauncher launcher(std::chrono::minutes(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path bin = root_ / "bin" / c.what;
    make_file(bin / "gnome-terminal", fs::perms::owner_all, std::string("#!/bin/sh\n") + c.script + "\n");
    ::setenv("PATH", bin.c_str(), 1);
    Status status = launcher.launch(request({"claude"}));
    if (c.error) {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), AppError::message("Failed to launch terminal: " + *c.error));
    } else {
      EXPECT_TRUE(status.ok()) << status.error().text;
    }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "nothing of ours is left to reap";
    EXPECT_EQ(errno, ECHILD);
  }
}

// A terminal still running when the watch ends is the window that opened: the launch answers
// without waiting for its end (here it cannot end before the test lets it). Its error stream goes
// on reaching ours, more than a pipe holds, without blocking or killing it.
TEST_F(TerminalTest, ATerminalThatRunsOnIsASuccessAndItsErrorStreamStaysOpen) {
  const fs::path rec = root_ / "rec", go = root_ / "go", log = root_ / "stderr";
  fs::create_directories(rec);
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  make_file(root_ / "bin/gnome-terminal", fs::perms::owner_all,
            "#!/bin/sh\n"
            "echo 'first words' >&2\n"
            "read line < \"$GO\"\n"
            "i=0; while [ $i -lt 3000 ]; do echo \"later line $i of what a terminal may say while it runs\" >&2; "
            "i=$((i+1)); done\n"
            ": > \"$REC/finished\"\n");
  ::setenv("PATH", (root_ / "bin").c_str(), 1);
  ::setenv("GO", go.c_str(), 1);
  ::setenv("REC", rec.c_str(), 1);

  // Our error stream is a file for the launch: what the terminal writes to its own lands there.
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, STDERR_FILENO);
  Status status = system_launcher().launch(request({"claude"}));
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);
  ::unsetenv("GO");
  ::unsetenv("REC");
  EXPECT_TRUE(status.ok()) << status.error().text;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "nothing of ours is left to reap";
  EXPECT_EQ(errno, ECHILD);

  ASSERT_TRUE(testing::let_go(go)) << "the terminal no longer waits";

  std::string expected = "first words\n";
  for (int i = 0; i < 3000; ++i) {
    expected += "later line " + std::to_string(i) + " of what a terminal may say while it runs\n";
  }
  for (int i = 0; i < 6000 && !(fs::exists(rec / "finished") && fs::file_size(log) >= expected.size()); ++i) {
    ::usleep(10000);
  }
  EXPECT_TRUE(fs::exists(rec / "finished")) << "the terminal was blocked or killed";
  std::ifstream in(log, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), expected);
}

// The wrapper as a terminal runs it: in a pseudo-terminal of its own, the assistant in the
// foreground. The keys send their signal to the whole foreground group, the wrapper included.
TEST_F(TerminalTest, WrapperOutlivesCtrlCAndCtrlBackslashAndStartsTheShell) {
  struct Key {
    const char* name;
    char byte;
    int signal;
  };
  for (const Key key : {Key{"Ctrl-C", '\x03', SIGINT}, Key{"Ctrl-\\", '\x1c', SIGQUIT}}) {
    SCOPED_TRACE(key.name);
    const fs::path rec = root_ / "rec" / key.name;
    fs::create_directories(rec);
    // The assistant: says it runs, with which signals ignored, then waits to be interrupted.
    make_file(
        root_ / "assistant", fs::perms::owner_all,
        "#!/bin/sh\n"
        "while read -r k v; do [ \"$k\" = SigIgn: ] && echo \"$v\" > \"$REC/ignored.part\"; done < /proc/$$/status\n"
        "mv \"$REC/ignored.part\" \"$REC/ignored\"\n"
        "exec sleep 600\n");
    // The shell named by SHELL: says where it started.
    make_file(root_ / "shell", fs::perms::owner_all,
              "#!/bin/sh\npwd > \"$REC/shell.part\" && mv \"$REC/shell.part\" \"$REC/shell\"\n");

    // The tail after the terminal's own options: the fixed script and the assistant's words.
    std::vector<std::string> argv = terminal_arguments({Terminal::Kind::Xterm, "/x"}, request({"claude"}));
    argv.erase(argv.begin(), std::find(argv.begin(), argv.end(), "-e") + 1);
    ASSERT_EQ(argv.front(), "/bin/sh");
    argv.back() = (root_ / "assistant").string();
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "REC=" + rec.string(), "SHELL=" + (root_ / "shell").string()};
    std::vector<char*> c_argv, c_env;
    for (auto& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    for (auto& e : env) c_env.push_back(e.data());
    c_env.push_back(nullptr);

    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGQUIT, SIG_DFL);
      if (::chdir(folder_.c_str()) == 0) ::execve(c_argv[0], c_argv.data(), c_env.data());
      ::_exit(127);
    }
    auto wait_for = [&](const char* name) {
      for (int i = 0; i < 6000 && !fs::exists(rec / name); ++i) ::usleep(10000);
      return fs::exists(rec / name);
    };
    ASSERT_TRUE(wait_for("ignored"));
    ASSERT_EQ(::write(master, &key.byte, 1), 1);

    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 6000 && ended == 0; ++i) {
      ended = ::waitpid(pid, &status, WNOHANG);
      if (ended == 0) ::usleep(10000);
    }
    ::close(master);
    ASSERT_EQ(ended, pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    ASSERT_TRUE(fs::exists(rec / "shell")) << "no shell was started";
    std::ifstream cwd(rec / "shell");
    std::string line;
    std::getline(cwd, line);
    EXPECT_EQ(line, folder_.string());
    // A handler, not an ignored signal: the assistant keeps the keys' usual meaning.
    std::ifstream ignored_in(rec / "ignored");
    std::string mask;
    ignored_in >> mask;
    const unsigned long long ignored = std::stoull(mask, nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (key.signal - 1)), 0u) << mask;
  }
}

}  // namespace
}  // namespace mvd::platform

#include <fcntl.h>
#include <glib.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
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
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "/";
    folder_ = root_ / "project dir";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::setenv("SHELL", old_shell_.c_str(), 1);
    ::setenv("HOME", old_home_.c_str(), 1);
    ::unsetenv("FAKE_TERMINAL_RUNNING_PATH");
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
  std::string old_path_, old_shell_, old_home_;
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

constexpr const char* kScript =
    "unset CLAUDECODE; trap : INT QUIT; PATH=\"${1}\"; export PATH; shift; if cd -- \"${1}\"; then shift; "
    "CLAUDE_CODE_DISABLE_TERMINAL_TITLE=1 \"$@\"; else echo 'Claude Code was not started: the project folder cannot "
    "be entered.' >&2; fi; exec \"${SHELL:-sh}\"";
constexpr const char* kDecodingScript =
    "unset CLAUDECODE; trap : INT QUIT; for mvd_word do shift; mvd_word=$(printf '%b.' \"${mvd_word}\"); set -- "
    "\"$@\" \"${mvd_word%.}\"; done; unset mvd_word; PATH=\"${1}\"; export PATH; shift; if cd -- \"${1}\"; then "
    "shift; CLAUDE_CODE_DISABLE_TERMINAL_TITLE=1 \"$@\"; else echo 'Claude Code was not started: the project folder "
    "cannot be entered.' >&2; fi; exec \"${SHELL:-sh}\"";

TEST_F(TerminalTest, WordsFollowAFixedScriptAsPositionalArguments) {
  LaunchRequest r = request({"claude", "--model", "-m $X", "--", "$(touch x); \"'"});
  r.folder = (root_ / "w $X\\").string();
  const std::string f = r.folder, path = "/p $X:/bin";
  // Every terminal's tab is given the PATH and the folder first among the words: the script sets
  // the one and enters the other, whatever environment and folder the tab got, and only then runs
  // the rest.
  const std::vector<std::string> raw = {"/bin/sh", "-c", kScript,          "sh", path, f, "claude", "--model",
                                        "-m $X",   "--", "$(touch x); \"'"};
  // Those that may rewrite $NAME in the words they run and in their folder option, or take a word
  // beginning with "-" for an option, get no folder option that holds a "$", and each word, the
  // PATH and the folder included, is encoded ("$", "\\" and a leading "-"): the script turns them
  // back first.
  const std::string encoded_folder = (root_ / "w \\0044X\\0134").string();
  const std::vector<std::string> encoded = {
      "/bin/sh", "-c",           kDecodingScript,   "sh",      "/p \\0044X:/bin",     encoded_folder,
      "claude",  "\\0055-model", "\\0055m \\0044X", "\\0055-", "\\0044(touch x); \"'"};
  // Those that split one command text: every word in single quotes.
  std::string quoted;
  for (const std::string& word : raw) {
    if (!quoted.empty()) quoted += ' ';
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += q + "'";
  }
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& words) {
    head.insert(head.end(), words.begin(), words.end());
    return head;
  };
  using Kind = Terminal::Kind;
  struct Case {
    Kind kind, options;
    std::vector<std::string> argv;
  };
  const std::string title = "My App (beta)";
  const Case cases[] = {
      {Kind::GnomeTerminal, Kind::GnomeTerminal,
       with({"gnome-terminal", "--tab", "--title=" + title, "--working-directory=" + f, "--"}, raw)},
      {Kind::Konsole, Kind::Konsole, with({"konsole", "--new-tab", "-p", "tabtitle=" + title, "-e"}, encoded)},
      {Kind::Xfce4Terminal, Kind::Xfce4Terminal,
       with({"xfce4-terminal", "--tab", "--title=" + title, "--working-directory=" + f, "-x"}, raw)},
      // One we do not know: the form every x-terminal-emulator takes, no title.
      {Kind::XTerminalEmulator, Kind::XTerminalEmulator, with({"x-terminal-emulator", "-e"}, encoded)},
      {Kind::Xterm, Kind::Xterm, with({"xterm", "-T", title, "-e"}, raw)},
      // An x-terminal-emulator is given the options of what it links to.
      {Kind::XTerminalEmulator, Kind::Konsole,
       with({"konsole", "--new-tab", "-p", "tabtitle=" + title, "-e"}, encoded)},
      {Kind::XTerminalEmulator, Kind::Xterm, with({"xterm", "-T", title, "-e"}, raw)},
      {Kind::XTerminalEmulator, Kind::Terminator, with({"terminator", "-u", "--title=" + title, "-x"}, encoded)},
      {Kind::XTerminalEmulator, Kind::Tilix, {"tilix", "-T", title, "-e", quoted}},
      {Kind::XTerminalEmulator, Kind::Qterminal, with({"qterminal", "-w", "/", "-e"}, encoded)},
      {Kind::XTerminalEmulator, Kind::Sakura, {"sakura", "--title=" + title, "-x", quoted}},
      {Kind::XTerminalEmulator, Kind::Lxterminal, with({"lxterminal", "--title=" + title, "-e"}, raw)},
      {Kind::XTerminalEmulator, Kind::Urxvt, with({"urxvt", "-title", title, "-e"}, raw)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.front());
    EXPECT_EQ(terminal_arguments({c.kind, "/x", c.options}, r, path), c.argv);
  }
  // tilix takes a title "-e" or "-x" for its command option: it shows its own title then.
  r.title = "-e";
  EXPECT_EQ(terminal_arguments({Kind::XTerminalEmulator, "/x", Kind::Tilix}, r, path),
            (std::vector<std::string>{"tilix", "-e", quoted}));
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

// A terminal found on PATH for a test, and how it stands in: one of the five by its own name, an
// x-terminal-emulator that links to a terminal as Debian's alternatives do, or konsole in one way
// or another.
struct TerminalWay {
  const char* what;
  enum Form { Own, Linked, KonsoleTheLinksDoNotTell, KonsoleRunningElsewhere } form;
  std::string name = "x-terminal-emulator";  // Own: the name; Linked: what the links end at
};

// Every way a terminal may be found: the five by their own names, x-terminal-emulator linked to
// each terminal Debian offers for it, and konsole as x-terminal-emulator or with an instance
// already running.
const std::vector<TerminalWay>& every_terminal_way() {
  static const std::vector<TerminalWay> ways = {
      {"gnome-terminal", TerminalWay::Own, "gnome-terminal"},
      {"konsole", TerminalWay::Own, "konsole"},
      {"xfce4-terminal", TerminalWay::Own, "xfce4-terminal"},
      {"x-terminal-emulator", TerminalWay::Own},
      {"xterm", TerminalWay::Own, "xterm"},
      {"x-terminal-emulator linked to konsole", TerminalWay::Linked, "konsole"},
      {"x-terminal-emulator linked to xterm", TerminalWay::Linked, "xterm"},
      {"x-terminal-emulator linked to terminator", TerminalWay::Linked, "terminator"},
      {"x-terminal-emulator linked to tilix's wrapper", TerminalWay::Linked, "tilix.wrapper"},
      {"x-terminal-emulator linked to qterminal", TerminalWay::Linked, "qterminal"},
      {"x-terminal-emulator linked to sakura", TerminalWay::Linked, "sakura"},
      {"x-terminal-emulator linked to lxterminal", TerminalWay::Linked, "lxterminal"},
      {"x-terminal-emulator linked to urxvt", TerminalWay::Linked, "urxvt"},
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
    case TerminalWay::Linked: {
      testing::FakeTerminal fake(root, {});
      fake.install_x_terminal_emulator(root, way.name);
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

// Every terminal the program may start hands the assistant its words byte for byte, in the
// project's folder, whatever the terminal does with its options: konsole's rewriting of $NAME,
// tilix's joining and splitting of its command, terminator's end of the command at "--", Qt's
// taking of its options wherever they stand.
TEST_F(TerminalTest, EveryTerminalHandsTheWordsOverUnchanged) {
  ::setenv("SHELL", "/bin/true", 1);
  ::setenv("X", "expanded", 1);
  const std::vector<std::string> words = {"claude",
                                          "--model",
                                          "$HOME\\$X",
                                          "--",
                                          "-e",
                                          "-reverse",
                                          "",
                                          "-x",
                                          "it's \"quoted\" $HOME ${X} $X_Y `id` $(id)",
                                          "\\ \\$HOME \\0044 \\c %d\nline \"two\"\n",
                                          "caf\xC3\xA9 \xE2\x9C\x93 # ~ *",
                                          "--"};
  int n = 0;
  for (const TerminalWay& way : every_terminal_way()) {
    SCOPED_TRACE(way.what);
    const fs::path root = root_ / ("way " + std::to_string(n++));
    testing::FakeTerminal fake = install_way(root, way);
    ::setenv("PATH", fake.path_variable().c_str(), 1);
    ::setenv("FAKE_TERMINAL_RECORD", fake.record().c_str(), 1);
    const Status launched = system_launcher().launch(request(words));
    ASSERT_TRUE(launched.ok()) << launched.error().text;
    ASSERT_TRUE(fake.wait_for("claude")) << fake.read("tab-errors");
    EXPECT_EQ(fake.list("claude"), std::vector<std::string>(words.begin() + 1, words.end()));
    EXPECT_EQ(fake.line("claude-cwd"), folder_.string());
    ::unsetenv("FAKE_KONSOLE_RUNNING_IN");
  }
  ::unsetenv("X");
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

// An x-terminal-emulator is given the options of the terminal its links end at, where it is one we
// know (konsole ignores -T, and the tab would show its own title; sakura and qterminal refuse it,
// terminator ends its command at "--"...); any other gets the form every x-terminal-emulator takes,
// -e and the command, its words encoded, since it may still be konsole.
TEST_F(TerminalTest, AnXTerminalEmulatorIsGivenTheOptionsOfWhatItLinksTo) {
  struct Case {
    const char* what;
    std::function<void(const testing::FakeTerminal& fake, const fs::path& root)> install;
    Terminal::Kind options;
    std::vector<std::string> head;  // the arguments before the command
  };
  using Kind = Terminal::Kind;
  const std::string title = "My App (beta)";
  const std::vector<std::string> konsole_head = {"--new-tab", "-p", "tabtitle=" + title, "-e"};
  auto linked = [](const char* target) {
    return [target](const testing::FakeTerminal& fake, const fs::path& root) {
      fake.install_x_terminal_emulator(root, target);
    };
  };
  const Case cases[] = {
      {"a link to konsole",
       [](const testing::FakeTerminal& fake, const fs::path& root) {
         testing::FakeTerminal::install_stand_in("fake-konsole", root / "opt/konsole");
         fs::create_symlink(root / "opt/konsole", fake.bin() / "x-terminal-emulator");
       },
       Kind::Konsole, konsole_head},
      {"a relative link to a link to konsole",
       [](const testing::FakeTerminal& fake, const fs::path& root) {
         testing::FakeTerminal::install_stand_in("fake-konsole", root / "usr-bin/konsole");
         fs::create_directories(root / "alternatives");
         fs::create_symlink("../usr-bin/konsole", root / "alternatives/x-terminal-emulator");
         fs::create_symlink(root / "alternatives/x-terminal-emulator", fake.bin() / "x-terminal-emulator");
       },
       Kind::Konsole, konsole_head},
      {"a link to xterm", linked("xterm"), Kind::Xterm, {"-T", title, "-e"}},
      {"a link to terminator", linked("terminator"), Kind::Terminator, {"-u", "--title=" + title, "-x"}},
      {"a link to tilix's wrapper", linked("tilix.wrapper"), Kind::Tilix, {"-T", title, "-e"}},
      {"a link to qterminal", linked("qterminal"), Kind::Qterminal, {"-w", "/", "-e"}},
      {"a link to sakura", linked("sakura"), Kind::Sakura, {"--title=" + title, "-x"}},
      {"a link to lxterminal", linked("lxterminal"), Kind::Lxterminal, {"--title=" + title, "-e"}},
      {"a link to urxvt", linked("urxvt"), Kind::Urxvt, {"-title", title, "-e"}},
      {"a link to a konsole wrapper of another name",
       [](const testing::FakeTerminal& fake, const fs::path& root) {
         testing::FakeTerminal::install_stand_in("fake-konsole", root / "opt/konsole.wrapper");
         fs::create_symlink(root / "opt/konsole.wrapper", fake.bin() / "x-terminal-emulator");
       },
       Kind::XTerminalEmulator,
       {"-e"}},
      {"a program of its own",
       [](const testing::FakeTerminal& fake, const fs::path&) {
         testing::FakeTerminal::install_stand_in("fake-terminal", fake.bin() / "x-terminal-emulator");
       },
       Kind::XTerminalEmulator,
       {"-e"}},
  };
  ::setenv("SHELL", "/bin/true", 1);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = root_ / ("case " + std::to_string(n++));
    testing::FakeTerminal fake(root, {});
    c.install(fake, root);
    ::setenv("PATH", fake.path_variable().c_str(), 1);
    ::setenv("FAKE_TERMINAL_RECORD", fake.record().c_str(), 1);

    auto found = find_terminal(fake.path_variable());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, Kind::XTerminalEmulator);
    EXPECT_EQ(found->path, (fake.bin() / "x-terminal-emulator").string());
    EXPECT_EQ(found->options, c.options);

    ASSERT_TRUE(system_launcher().launch(request({"claude", "--", "$HOME"})).ok());
    ASSERT_TRUE(fake.wait_for("claude"));
    auto argv = fake.list("argv");
    ASSERT_GT(argv.size(), c.head.size());
    EXPECT_EQ(argv[0], (fake.bin() / "x-terminal-emulator").string());
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.begin() + 1 + static_cast<long>(c.head.size())), c.head);
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "--workdir"), 0);
    EXPECT_EQ(fake.list("claude"), (std::vector<std::string>{"--", "$HOME"}));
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

// The assistant where a program started from the desktop does not find it: only on the PATH that
// the user's shell sets up (nvm's lines in ~/.bashrc, ~/.local/bin in ~/.profile), or nowhere. It is
// looked for as the user's own terminal would find it, before any terminal starts, and the tab is
// handed the PATH it was found on; found nowhere, nothing starts and the launch says so.
TEST_F(TerminalTest, TheAssistantIsFoundWhereTheUsersShellFindsItOrNothingStarts) {
  struct Case {
    const char* what;
    const char* shell;
    std::vector<std::pair<std::string, std::string>> files;  // in the home folder; @BIN@ is the assistant's folder
    bool found;
  };
  const std::string adds = "PATH='@BIN@':\"$PATH\"\n";
  const Case cases[] = {
      {"only through ~/.bashrc, bash", "/bin/bash", {{".bashrc", "echo 'PATH=/nowhere' from bashrc\n" + adds}}, true},
      {"only through ~/.profile, a login shell's, bash", "/bin/bash", {{".profile", adds}}, true},
      {"only through ~/.profile, sh", "/bin/sh", {{".profile", "echo around it; " + adds}}, true},
      {"only through ~/.bashrc that stops a shell that is not interactive",
       "/bin/bash",
       {{".bashrc", "case $- in *i*) ;; *) return;; esac\n" + adds}},
       true},
      {"nowhere", "/bin/bash", {{".bashrc", "PATH=\"/nowhere:$PATH\"\n"}}, false},
      {"nowhere, a shell that is no shell", "/bin/true", {}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = root_ / ("case " + std::to_string(n++));
    testing::FakeTerminal fake(root, {"gnome-terminal"});
    // The assistant is not where the program looks: only where the shell's files say.
    const fs::path bin = root / "assistant bin $X";
    testing::FakeTerminal::install_stand_in("fake-claude", bin / "claude");
    fs::remove(fake.bin() / "claude");
    const fs::path home = root / "home";
    fs::create_directories(home);
    for (const auto& [name, text] : c.files) {
      std::string body = text;
      for (std::size_t at; (at = body.find("@BIN@")) != std::string::npos;) body.replace(at, 5, bin.string());
      std::ofstream(home / name) << body;
    }
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("SHELL", c.shell, 1);
    ::setenv("PATH", fake.path_variable().c_str(), 1);
    ::setenv("FAKE_TERMINAL_RECORD", fake.record().c_str(), 1);

    const Status launched = TerminalLauncher().launch(request({"claude", "--", "$HOME"}));
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "nothing of ours is left to reap";
    if (!c.found) {
      ASSERT_FALSE(launched.ok());
      EXPECT_EQ(launched.error(), AppError::message(kAssistantNotFound));
      EXPECT_FALSE(fs::exists(fake.record())) << "a terminal was started";
      continue;
    }
    ASSERT_TRUE(launched.ok()) << launched.error().text;
    ASSERT_TRUE(fake.wait_for("claude")) << "the tab did not find the assistant: " << fake.read("tab-errors");
    EXPECT_EQ(fake.list("claude"), (std::vector<std::string>{"--", "$HOME"}));
    EXPECT_EQ(fake.line("claude-cwd"), folder_.string());
    const std::string tab_path = fake.read("claude-path");
    EXPECT_EQ(tab_path.rfind(bin.string() + ":", 0), 0u) << tab_path;
  }
}

// The user's shell is asked as seldom as can be: not at all where the assistant is on our PATH, once
// for as long as the PATH it answered holds the assistant, and never for longer than its bound: one
// that does not answer is ended, and the launch says the assistant was not found.
TEST_F(TerminalTest, TheUsersShellIsAskedOnceAndNeverWaitedForLongerThanItsBound) {
  testing::FakeTerminal fake(root_, {"gnome-terminal"});
  const fs::path bin = root_ / "assistant-bin";
  testing::FakeTerminal::install_stand_in("fake-claude", bin / "claude");
  fs::remove(fake.bin() / "claude");
  const fs::path home = root_ / "home", asked = root_ / "asked";
  fs::create_directories(home);
  std::ofstream(home / ".profile") << "PATH=\"" << bin.string() << ":$PATH\"\n";
  // The shell: notes each time it is asked for a command's output (the tab's shell, started after
  // the assistant, is not asked anything), then is bash.
  make_file(
      root_ / "shell", fs::perms::owner_all,
      "#!/bin/sh\ncase \" $* \" in *' -c '*) echo asked >> '" + asked.string() + "';; esac\nexec /bin/bash \"$@\"\n");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("SHELL", (root_ / "shell").c_str(), 1);
  ::setenv("PATH", fake.path_variable().c_str(), 1);
  ::setenv("FAKE_TERMINAL_RECORD", fake.record().c_str(), 1);
  auto times_asked = [&] {
    std::ifstream in(asked);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  };

  TerminalLauncher launcher;
  for (int launch = 1; launch <= 3; ++launch) {
    SCOPED_TRACE("launch " + std::to_string(launch));
    fs::remove_all(fake.record());
    const Status launched = launcher.launch(request({"claude"}));
    ASSERT_TRUE(launched.ok()) << launched.error().text;
    ASSERT_TRUE(fake.wait_for("claude")) << fake.read("tab-errors");
    EXPECT_EQ(times_asked(), 1);
  }
  // Found on our PATH: the shell is not asked.
  testing::FakeTerminal::install_stand_in("fake-claude", fake.bin() / "claude");
  ASSERT_TRUE(TerminalLauncher().launch(request({"claude"})).ok());
  EXPECT_EQ(times_asked(), 1);
  fs::remove(fake.bin() / "claude");

  // A shell that never answers: ended at the bound, and so is what it started.
  const fs::path pids = root_ / "pids";
  make_file(root_ / "shell", fs::perms::owner_all,
            "#!/bin/sh\n/bin/sleep 600 & echo $! >> '" + pids.string() + "'\necho $$ >> '" + pids.string() +
                "'\nexec /bin/sleep 600\n");
  fs::remove_all(fake.record());
  const Status launched = TerminalLauncher(kStartWatch, std::chrono::milliseconds(300)).launch(request({"claude"}));
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.error(), AppError::message(kAssistantNotFound));
  EXPECT_FALSE(fs::exists(fake.record())) << "a terminal was started";
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "nothing of ours is left to reap";
  std::ifstream in(pids);
  int ended = 0;
  for (pid_t pid; in >> pid;) {
    // The one that was our child is reaped; what it started is gone once init has reaped it.
    for (int i = 0; i < 6000 && ::kill(pid, 0) == 0; ++i) ::usleep(10000);
    EXPECT_NE(::kill(pid, 0), 0) << "still runs: " << pid;
    ++ended;
  }
  EXPECT_GE(ended, 2);
}

// A terminal that hands the tab to an instance already running (xfce4-terminal by default, konsole,
// tilix and lxterminal in single-instance mode) runs it with that instance's environment, whose
// PATH may not hold the assistant: the tab sets the PATH the assistant was found on itself.
TEST_F(TerminalTest, ATerminalRunningWithAnotherPathStillStartsTheAssistant) {
  ::setenv("SHELL", "/bin/true", 1);
  const TerminalWay ways[] = {
      {"xfce4-terminal", TerminalWay::Own, "xfce4-terminal"},
      {"konsole", TerminalWay::Own, "konsole"},
      {"x-terminal-emulator linked to konsole", TerminalWay::Linked, "konsole"},
      {"x-terminal-emulator linked to tilix's wrapper", TerminalWay::Linked, "tilix.wrapper"},
      {"x-terminal-emulator linked to lxterminal", TerminalWay::Linked, "lxterminal"},
      {"x-terminal-emulator linked to terminator", TerminalWay::Linked, "terminator"},
  };
  int n = 0;
  for (const TerminalWay& way : ways) {
    SCOPED_TRACE(way.what);
    const fs::path root = root_ / ("way " + std::to_string(n++));
    testing::FakeTerminal fake = install_way(root, way);
    ::setenv("PATH", fake.path_variable().c_str(), 1);
    ::setenv("FAKE_TERMINAL_RECORD", fake.record().c_str(), 1);
    ::setenv("FAKE_TERMINAL_RUNNING_PATH", "/usr/bin:/bin", 1);
    const Status launched = system_launcher().launch(request({"claude", "--", "$HOME"}));
    ::unsetenv("FAKE_TERMINAL_RUNNING_PATH");
    ASSERT_TRUE(launched.ok()) << launched.error().text;
    ASSERT_TRUE(fake.wait_for("claude")) << "the tab did not find the assistant: " << fake.read("tab-errors");
    EXPECT_EQ(fake.list("claude"), (std::vector<std::string>{"--", "$HOME"}));
    EXPECT_EQ(fake.read("claude-path"), fake.path_variable());
  }
}

// A prompt longer than the system hands a program in one argument is refused before any terminal
// starts, with how long it may be: the room the terminal's argument leaves it, in bytes as the
// terminal is handed them. The longest named is handed over whole; a byte more is refused.
TEST_F(TerminalTest, APromptLongerThanAnArgumentMayBeIsRefusedWithHowLongItMayBe) {
  ::setenv("SHELL", "/bin/true", 1);
  struct Case {
    TerminalWay way;
    char fill;
    std::size_t per_byte;  // what each byte of the prompt takes as handed over
    std::size_t quotes;    // and the prompt as a whole
  };
  const Case cases[] = {
      {{"gnome-terminal", TerminalWay::Own, "gnome-terminal"}, 'a', 1, 0},
      {{"konsole", TerminalWay::Own, "konsole"}, '$', 5, 0},
      {{"x-terminal-emulator linked to tilix's wrapper", TerminalWay::Linked, "tilix.wrapper"}, 'a', 1, 2},
      {{"x-terminal-emulator linked to terminator", TerminalWay::Linked, "terminator"}, '\\', 5, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way.what);
    const fs::path root = root_ / ("way " + std::to_string(n++));
    testing::FakeTerminal fake = install_way(root, c.way);
    ::setenv("PATH", fake.path_variable().c_str(), 1);
    ::setenv("FAKE_TERMINAL_RECORD", fake.record().c_str(), 1);
    auto launch = [&](std::size_t bytes) {
      LaunchRequest r = request({"claude", "--", std::string(bytes, c.fill)});
      r.ends_with_prompt = true;
      return system_launcher().launch(r);
    };
    const std::string opening = "The prompt is too long: at most ";
    const std::size_t too_long = longest_argument() / c.per_byte + 1;
    const Status refused = launch(too_long);
    ASSERT_FALSE(refused.ok());
    const std::string& text = refused.error().text;
    ASSERT_EQ(text.rfind(opening, 0), 0u) << text;
    const std::size_t room = std::stoul(text.substr(opening.size()));
    EXPECT_EQ(text, opening + std::to_string(room) + " bytes of prompt can be handed to the terminal, and this one " +
                        "takes " + std::to_string(too_long * c.per_byte + c.quotes));
    EXPECT_FALSE(fs::exists(fake.record())) << "a terminal was started";

    const std::size_t longest = (room - c.quotes) / c.per_byte;
    const Status launched = launch(longest);
    ASSERT_TRUE(launched.ok()) << launched.error().text;
    ASSERT_TRUE(fake.wait_for("claude")) << fake.read("tab-errors");
    EXPECT_EQ(fake.list("claude"), (std::vector<std::string>{"--", std::string(longest, c.fill)}));
    fs::remove_all(fake.record());
    EXPECT_FALSE(launch(longest + 1).ok());
    EXPECT_FALSE(fs::exists(fake.record())) << "a terminal was started";
  }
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
  make_file(root_ / "bad/claude", fs::perms::owner_all);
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

// Every kind of terminal the program gives options of its own.
std::vector<Terminal::Kind> every_kind() {
  std::vector<Terminal::Kind> kinds;
  for (int k = 0; k <= static_cast<int>(Terminal::Kind::Urxvt); ++k) kinds.push_back(static_cast<Terminal::Kind>(k));
  return kinds;
}

// The tab's command in a terminal's arguments: what follows the terminal's own options, or the
// command text it splits, split as it does (GLib's g_shell_parse_argv).
std::vector<std::string> tab_command(std::vector<std::string> argv) {
  const auto start = std::find(argv.begin(), argv.end(), "/bin/sh");
  if (start != argv.end()) return std::vector<std::string>(start, argv.end());
  gchar** words = nullptr;
  std::vector<std::string> out;
  if (g_shell_parse_argv(argv.back().c_str(), nullptr, &words, nullptr)) {
    for (gchar** w = words; *w; ++w) out.emplace_back(*w);
  }
  g_strfreev(words);
  return out;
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
  for (const Terminal::Kind kind : every_kind()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + ", " + c.what);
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
      std::vector<std::string> argv = tab_command(terminal_arguments({kind, "/x"}, r, "/usr/bin:/bin"));
      ASSERT_EQ(argv.size(), 8u);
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
    make_file(bin / "claude", fs::perms::owner_all);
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

// Reads a descriptor to its end, a minute at most: none when it had not ended by then.
std::optional<std::string> read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 60000) == 0) return std::nullopt;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// A terminal, or what it leaves running, that goes on past the launch's answer holds nothing of
// ours: once the launch has answered, our error stream ends for a program that reads it to its
// end, however long the window lasts. What the terminal wrote within the watch (its output too)
// reaches our error stream; what it writes later, more than a pipe holds, neither blocks nor kills
// it.
TEST_F(TerminalTest, WhatATerminalLeavesRunningHoldsNothingOfOurs) {
  struct Case {
    const char* what;
    const char* script;
    std::chrono::milliseconds watch;
    const char* reaches_us;  // none: what it wrote before the watch ended, whatever that is
  };
  const char* later =
      "i=0; while [ $i -lt 30000 ]; do echo \"later line $i of what a terminal may say\" >&2; "
      "i=$((i+1)); done; : > \"$REC/finished\"";
  const std::string server = std::string("echo 'first words' >&2; echo 'and an output line'; ") +
                             "( read line < \"$GO\"; " + later + " ) & exit 0";
  const std::string window = std::string(": > \"$REC/spoke\"; read line < \"$GO\"; ") + later;
  const Case cases[] = {
      // Its end ends the watch (a watch far longer than its own), after it has spoken.
      {"a client whose server runs on", server.c_str(), std::chrono::minutes(10), "first words\nand an output line\n"},
      {"a window still open when the watch ends", window.c_str(), kStartWatch, nullptr},
  };
  make_file(root_ / "bin/claude", fs::perms::owner_all);
  ::setenv("PATH", (root_ / "bin").c_str(), 1);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path rec = root_ / ("rec" + std::to_string(n)), go = root_ / ("go" + std::to_string(n));
    ++n;
    fs::create_directories(rec);
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    make_file(root_ / "bin/gnome-terminal", fs::perms::owner_all, std::string("#!/bin/sh\n") + c.script + "\n");
    ::setenv("GO", go.c_str(), 1);
    ::setenv("REC", rec.c_str(), 1);

    // Our error stream is a pipe for the launch.
    int stream[2];
    ASSERT_EQ(::pipe2(stream, O_CLOEXEC), 0);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(stream[1], STDERR_FILENO);
    Status status = TerminalLauncher(c.watch).launch(request({"claude"}));
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(stream[1]);
    EXPECT_TRUE(status.ok()) << status.error().text;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "nothing of ours is left to reap";
    EXPECT_EQ(errno, ECHILD);

    const std::optional<std::string> text = read_to_end(stream[0]);
    ::close(stream[0]);
    EXPECT_TRUE(text) << "our error stream is held while the terminal runs";
    EXPECT_FALSE(fs::exists(rec / "finished")) << "the terminal ended before it was let go";
    if (c.reaches_us && text) {
      EXPECT_EQ(*text, c.reaches_us);
    }

    ASSERT_TRUE(testing::let_go(go)) << "the terminal no longer waits";
    for (int i = 0; i < 6000 && !fs::exists(rec / "finished"); ++i) ::usleep(10000);
    EXPECT_TRUE(fs::exists(rec / "finished")) << "the terminal was blocked or killed";
  }
  ::unsetenv("GO");
  ::unsetenv("REC");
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
    std::vector<std::string> argv =
        terminal_arguments({Terminal::Kind::Xterm, "/x"}, request({"claude"}), "/usr/local/bin:/usr/bin:/bin");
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

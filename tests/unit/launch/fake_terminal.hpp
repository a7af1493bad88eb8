#pragma once

// A fake terminal (and a fake assistant) placed in a folder of their own, to be put first on PATH.
// The terminal records its argv, folder and environment, then runs what it was asked to run; the
// one named konsole records its argv and what it ran after rewriting the words as konsole does, and
// those an x-terminal-emulator may be (install_x_terminal_emulator) do with their options what
// each real one does.
// Both keep what the tab's command writes to its error stream in the record "tab-errors", and
// remove the folder FAKE_TERMINAL_REMOVE names, when it is set, just before the tab's command runs.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mvd::testing {

// Lets a stand-in that waits reading a line from the named pipe `fifo` go on: false when nothing
// has opened it for reading within a minute.
inline bool let_go(const std::filesystem::path& fifo) {
  int writer = -1;
  for (int i = 0; i < 6000 && writer < 0; ++i) {
    writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) ::usleep(10000);
  }
  if (writer < 0) return false;
  const bool written = ::write(writer, "\n", 1) == 1;
  ::close(writer);
  return written;
}

class FakeTerminal {
 public:
  // root: a fresh temporary folder; names: the terminal names to install (gnome-terminal, xterm...).
  FakeTerminal(const std::filesystem::path& root, const std::vector<std::string>& names)
      : bin_(root / "fake-bin"), record_(root / "fake-record"), tools_(install_tools(root)) {
    namespace fs = std::filesystem;
    fs::create_directories(bin_);
    for (const auto& name : names) install_stand_in(name == "konsole" ? "fake-konsole" : "fake-terminal", bin_ / name);
    install_stand_in("fake-claude", bin_ / "claude");
  }

  const std::filesystem::path& bin() const { return bin_; }
  const std::filesystem::path& record() const { return record_; }
  // PATH with the fakes and the few tools their scripts use, nothing else: a terminal that the
  // machine itself has (x-terminal-emulator, xterm, ...) is never found instead of a fake.
  std::string path_variable() const { return bin_.string() + ":" + tools_.string(); }

  // An x-terminal-emulator first on PATH that is, as Debian's alternatives make it, a link to a
  // link to the terminal `target` (konsole, xterm, terminator, tilix.wrapper, qterminal, sakura,
  // lxterminal, urxvt), a stand-in of that name under root/usr-bin.
  void install_x_terminal_emulator(const std::filesystem::path& root, const std::string& target) const {
    namespace fs = std::filesystem;
    const std::string fixture = target == "konsole" ? "fake-konsole"
                                : target == "xterm" ? "fake-terminal"
                                                    : "fake-x-terminals";
    install_stand_in(fixture, root / "usr-bin" / target);
    fs::create_directories(root / "alternatives");
    fs::create_symlink(root / "usr-bin" / target, root / "alternatives/x-terminal-emulator");
    fs::create_symlink(root / "alternatives/x-terminal-emulator", bin_ / "x-terminal-emulator");
  }

  // Copies the stand-in `fixture` ("fake-konsole", "fake-terminal", "fake-x-terminals") to `to`,
  // ready to run.
  static void install_stand_in(const std::string& fixture, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    fs::create_directories(to.parent_path());
    fs::copy_file(fs::path(MORVATHDECK_FIXTURES_DIR) / "launch" / fixture, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all);
  }

  // A folder "fake-tools" under root holding links to the tools the fake scripts run, and only
  // those; answers its path. Idempotent.
  static std::filesystem::path install_tools(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    const fs::path tools = root / "fake-tools";
    fs::create_directories(tools);
    for (const char* name : {"env", "mkdir", "mv", "cat", "rm", "sh"}) {
      for (const char* folder : {"/usr/bin", "/bin"}) {
        const fs::path real = fs::path(folder) / name;
        std::error_code ec;
        if (fs::exists(tools / name, ec) || !fs::exists(real, ec)) continue;
        fs::create_symlink(real, tools / name);
      }
    }
    return tools;
  }

  // Waits for a record file to be written whole (the fakes rename it into place); the child runs
  // on its own, so its record arrives a little after the launch answered.
  bool wait_for(const std::string& name) const {
    for (int i = 0; i < 3000; ++i) {
      if (std::filesystem::exists(record_ / name)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::vector<std::string> list(const std::string& name) const {
    std::vector<std::string> out;
    std::string item;
    for (char c : read(name)) {
      if (c == '\0') {
        out.push_back(item);
        item.clear();
      } else {
        item += c;
      }
    }
    return out;
  }

  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : list("env")) {
      auto eq = entry.find('=');
      out[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    return out;
  }

  // A folder as `pwd` recorded it: its one line break taken off, whatever line breaks its name ends with.
  std::string folder(const std::string& name) const {
    std::string s = read(name);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  std::string line(const std::string& name) const {
    std::string s = read(name);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  std::string read(const std::string& name) const {
    std::ifstream in(record_ / name, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::filesystem::path bin_;
  std::filesystem::path record_;
  std::filesystem::path tools_;
};

}  // namespace mvd::testing

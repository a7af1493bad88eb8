#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace mvd::testing {

// A fresh home folder under the system temporary folder, removed with everything in it at the end.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& home() const { return home_; }
  // $XDG_CONFIG_HOME as harness_environment sets it.
  std::filesystem::path xdg_config() const { return home_ / ".config"; }
  // The program's configuration folder under it.
  std::filesystem::path config_dir() const { return xdg_config() / "Morvathdeck"; }

 private:
  std::filesystem::path home_;
};

using EnvMap = std::map<std::string, std::string>;

// The environment a harness run gets by default: HOME and XDG_CONFIG_HOME/XDG_DATA_HOME inside the
// given home, the caller's PATH, TZ=UTC and LANG=C.UTF-8, the caller's sanitizer settings (when
// set), and nothing else. Add or override entries (USER, USERNAME, ...) before starting.
EnvMap harness_environment(const TempHome& home);

// One answer line of morvathdeck-call, split into its verdict and its JSON.
struct Reply {
  bool ok = false;
  std::string json;  // the answer JSON, or the error as one JSON string
  std::string line;  // the whole line as printed
};

// A running morvathdeck-call (path MORVATHDECK_CALL_PATH) with exactly the given environment.
// Its standard error goes to a file, readable after finish().
class Harness {
 public:
  explicit Harness(const EnvMap& env);
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Sends one line and reads its answer line.
  Reply call(const std::string& line);
  // The same with the name and the arguments apart ("" for none).
  Reply call(const std::string& name, const std::string& args_json);

  void send(const std::string& line);
  // The next line of standard output without its line break; false at end of output. A program
  // silent for a minute is killed, and its output ends there.
  bool read_line(std::string& line);

  // Closes standard input, reads what is left of standard output and waits for the end.
  // Answers the exit status (-1 when the program did not exit normally).
  int finish();
  // What the program wrote to standard output after the last read line (valid after finish()).
  const std::string& remaining_output() const { return remaining_; }
  // What the program wrote to standard error (valid after finish()).
  std::string error_output() const;

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
  std::string remaining_;
  std::filesystem::path stderr_path_;
  int status_ = -1;
};

// Reads a whole file as bytes; empty when it cannot be read.
std::string read_file_text(const std::filesystem::path& path);

// The names of a folder's entries.
std::set<std::string> names_in(const std::filesystem::path& dir);

}  // namespace mvd::testing

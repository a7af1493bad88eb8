// The dispatcher in a temporary home: a run of calls, one per line as morvathdeck-call takes them
// ("name" or "name {json}"), on one application state and real files, ending with the exit
// backup. Oracles: every answer is valid JSON; after every call each stored file the commands
// left reads again (the registry, every data file and backup as a plain document or an envelope)
// and no temporary file is left behind.
//
// The sandbox: HOME and the configuration folder lie in a fresh temporary folder, the terminal
// launcher does nothing, and the backup commands only reach plain file names in the working
// folder (a few backups are placed there), never another path of the machine.
#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "check.hpp"
#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "json/value.hpp"
#include "platform/launcher.hpp"
#include "platform/services.hpp"
#include "records/project.hpp"
#include "records/registry.hpp"
#include "storage/bounded_read.hpp"
#include "storage/crypto.hpp"
#include "storage/envelope.hpp"
#include "storage/lifecycle.hpp"
#include "storage/state.hpp"
#include "text/unicode.hpp"

#ifndef MORVATHDECK_FIXTURES_DIR
#error "MORVATHDECK_FIXTURES_DIR names tests/fixtures"
#endif

namespace {

namespace fs = std::filesystem;
using namespace mvd;

constexpr std::size_t kMostCalls = 16;

class StillClock : public platform::Clock {
 public:
  text::Instant now_utc() override { return {1'767'225'600, 0}; }  // 2026-01-01T00:00:00Z
  std::chrono::steady_clock::time_point monotonic_now() override { return std::chrono::steady_clock::now(); }
};

class CountingRandom : public platform::Random {
 public:
  void fill(std::uint8_t* out, std::size_t size) override {
    for (std::size_t i = 0; i < size; ++i) out[i] = next_++;
  }
  void reset() { next_ = 0; }

 private:
  std::uint8_t next_ = 0;
};

class NoTerminal : public platform::Launcher {
 public:
  Status launch(const platform::LaunchRequest&) override { return {}; }
};

struct Sandbox {
  fs::path root;
  fs::path config;
  fs::path work;

  Sandbox() {
    // In memory where there is such a folder: every save flushes to the disk, which a disk makes slow.
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "mvd-fuzz-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "a temporary folder");
    root = pattern;
    const fs::path home = root / "home";
    config = home / ".config" / "Morvathdeck";
    work = root / "work";
    fs::create_directories(home);
    fs::create_directories(root / "no-bin");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
    setenv("PATH", (root / "no-bin").c_str(), 1);
    setenv("TZ", "UTC", 1);
  }

  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // A fresh configuration folder and working folder for one input, the backups in place.
  void reset() {
    std::error_code ec;
    fs::remove_all(root / "home" / ".config", ec);
    fs::remove_all(work, ec);
    fs::create_directories(work);
    const fs::path fixtures = MORVATHDECK_FIXTURES_DIR;
    fs::copy_file(fixtures / "records" / "full_data.json", work / "plain.json");
    fs::copy_file(fixtures / "storage" / "envelope_pin_2468.json", work / "sealed.json");
    fs::copy_file(fixtures / "dates" / "backup_after_9999.json", work / "late.json");
  }
};

Sandbox& sandbox() {
  static Sandbox box;
  return box;
}

// The backup commands reach only plain file names, taken inside the working folder: the name
// in the arguments becomes that path. False when the call would reach anything else.
bool confine(json::Value& args, std::string_view key, const fs::path& work) {
  const json::Value* value = args.find(key);
  if (value == nullptr || value->kind() != json::Value::Kind::String) return true;  // rejected anyway
  const std::string& name = value->as_string();
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return false;
  args.set(std::string(key), json::Value::string((work / name).string()));
  return true;
}

bool inside_the_sandbox(std::string_view name, json::Value& args, const fs::path& work) {
  if (args.kind() != json::Value::Kind::Object) return true;
  if (name == "export_backup") return confine(args, "destination", work);
  if (name == "restore_backup" || name == "check_backup_encrypted") return confine(args, "source", work);
  return true;
}

// A stored data file or backup: a plain document or an envelope, as unlocking would read it.
void check_data_file(const fs::path& path) {
  Result<std::string> content = storage::read_file(path);
  FUZZ_CHECK_SAYING(content.ok(), "a stored data file reads", path.string());
  FUZZ_CHECK_SAYING(text::is_valid_utf8(*content), "a stored data file is UTF-8", path.string());
  if (deserialize_app_data(std::string_view(*content)).ok()) return;
  Result<storage::EncryptedFile> envelope = storage::deserialize_encrypted_file(*content);
  FUZZ_CHECK_SAYING(envelope.ok() && envelope->encrypted, "a stored data file is a document or an envelope",
                    path.string() + "\n" + *content);
}

void check_stored_files(const fs::path& config) {
  std::error_code ec;
  if (!fs::exists(config, ec)) return;
  for (auto it = fs::recursive_directory_iterator(config, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    FUZZ_CHECK_SAYING(name.find(".tmp") == std::string::npos, "no temporary file is left", it->path().string());
    if (!it->is_regular_file()) continue;
    if (name == "profiles.json") {
      Result<std::string> content = storage::read_file(it->path());
      FUZZ_CHECK(content.ok() && text::is_valid_utf8(*content), "the registry reads");
      Result<ProfilesRegistry> registry = deserialize_profiles_registry(*content);
      FUZZ_CHECK_SAYING(registry.ok(), "the registry parses", *content);
    } else if (name == "data.json" || name.rfind("data.backup.", 0) == 0) {
      check_data_file(it->path());
    }
  }
}

}  // namespace

// As the program starts: the cryptography library is set up before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!storage::crypto::set_up_library()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Sandbox& box = sandbox();
  box.reset();
  static StillClock clock;
  static CountingRandom random;
  static NoTerminal launcher;
  random.reset();
  AppState state;
  commands::Context context{state, clock, random, platform::process_environment(), &launcher};

  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::size_t calls = 0; calls < kMostCalls && !input.empty(); ++calls) {
    const std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

    std::string_view name = line;
    json::Value args = json::Value::object();
    if (const std::size_t space = line.find(' '); space != std::string_view::npos) {
      name = line.substr(0, space);
      json::Expected<json::Value> parsed = json::parse_value(line.substr(space + 1));
      if (!parsed.ok()) continue;  // the bridge refuses what is not JSON before the dispatcher
      args = std::move(parsed).value();
    }
    if (!inside_the_sandbox(name, args, box.work)) continue;

    std::optional<commands::Answer> answer = commands::invoke_dispatcher(context, name, args);
    if (answer) {
      json::Expected<json::Value> value = json::parse_value(answer->json, json::Input::Bytes);
      FUZZ_CHECK_SAYING(value.ok(), "every answer is valid JSON of UTF-8", answer->json);
      if (!answer->ok) FUZZ_CHECK(value->kind() == json::Value::Kind::String, "a failure is one JSON string");
    }
    check_stored_files(box.config);
  }
  run_exit_backup(state);
  check_stored_files(box.config);
  return 0;
}

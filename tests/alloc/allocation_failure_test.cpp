// Memory running out at each allocation of a command, one at a time (this binary's operator new
// and the cryptography library's allocator fail the chosen one): the command is answered, and what
// memory holds agrees with the disk, as the answer says (the new state only with success). Nothing
// outside a command ends the program: the bridge answers every call, the start sets the library up
// or ends, and the start's migration and the exit backup go on.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/pin_change.hpp"
#include "failing_allocation.hpp"
#include "json/value.hpp"
#include "shell/bridge.hpp"
#include "shell/shell_fakes.hpp"
#include "shell/startup.hpp"
#include "storage/child_process.hpp"
#include "storage/envelope.hpp"
#include "storage/lifecycle.hpp"
#include "storage/profile_data.hpp"
#include "storage/registry_file.hpp"
#include "support/command_fixture.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPin = "1357";

// For n = 1, 2, ... until a run in which no allocation failed: `prepare()`, then `body()` with its
// nth allocation failing, then `check(answer of body, whether the nth was reached)` with
// allocations made normally again.
template <class Prepare, class Body, class Check>
void each_allocation(Prepare&& prepare, Body&& body, Check&& check) {
  for (std::uint64_t n = 1;; ++n) {
    prepare();
    std::optional<commands::Answer> answer;
    bool reached = false;
    {
      FailingAllocation failing(n);
      answer = body();
      reached = failing.stop();
    }
    SCOPED_TRACE("allocation " + std::to_string(n));
    check(*answer, reached);
    if (!reached) break;
  }
}

class AllocationFailure : public ProfileCommandTest {
 protected:
  // The dispatcher's answer to a call in another state than the fixture's own.
  static commands::Answer answer(commands::Context& context, std::string_view name, const std::string& args) {
    auto parsed = json::parse_value(args);
    std::optional<commands::Answer> answered = commands::invoke_dispatcher(context, name, *parsed);
    return answered.value_or(commands::Answer{false, "\"no such command\""});
  }

  std::string unlock_args(const std::string& id, const char* pin) const {
    return "{\"profileId\":" + js(id) + ",\"pin\":" + (pin ? js(pin) : std::string("null")) + "}";
  }

  std::string folder(const std::string& name) {
    const fs::path path = home_.home() / "work" / name;
    fs::create_directories(path);
    return path.string();
  }

  void keep() { fs::copy(config_dir(), kept(), fs::copy_options::recursive); }

  // The template in place again, and a state of its own for the run, at the lock screen.
  void locked_afresh() {
    reset();
    state_of_run.emplace();
    context_of_run.emplace(
        commands::Context{*state_of_run, clock_, platform::system_random(), platform::process_environment()});
  }
  // The same with this profile unlocked (with `pin`, none for no PIN), as a new start has it.
  void opened_afresh(const std::string& id, const char* pin = nullptr) {
    locked_afresh();
    EXPECT_TRUE(answer(*context_of_run, "unlock_profile", unlock_args(id, pin)).ok);
  }
  std::optional<AppState> state_of_run;
  std::optional<commands::Context> context_of_run;
  void reset() {
    fs::remove_all(config_dir());
    fs::copy(kept(), config_dir(), fs::copy_options::recursive);
  }
  fs::path kept() const { return home_.home() / "template"; }

  // A project in the unlocked profile, answering its id.
  std::string project(const std::string& name, const std::string& notes) {
    auto made = json::parse_value(ok(
        "create_project", "{\"name\":" + js(name) + ",\"folderPath\":" + js(folder(name)) + ",\"description\":\"\"}"));
    const std::string id = made->find("id")->as_string();
    ok("update_project_notes", "{\"id\":" + js(id) + ",\"notes\":" + js(notes) + "}");
    return id;
  }

  static std::vector<std::string> names_of(const std::vector<Project>& projects) {
    std::vector<std::string> names;
    for (const Project& p : projects) names.push_back(p.name + ": " + p.notes);
    return names;
  }

  // The projects of the profile as a new start opens it with `pin` (none for no PIN).
  std::vector<std::string> opened(const std::string& id, const char* pin) {
    AppState state;
    commands::Context context{state, clock_, platform::system_random(), platform::process_environment()};
    const commands::Answer unlocked = answer(context, "unlock_profile", unlock_args(id, pin));
    EXPECT_TRUE(unlocked.ok) << unlocked.json;
    return names_of(state.lock()->data.projects);
  }
};

// What a command answers when the allocation that failed was its own: "Out of memory"; when it was
// one of the cryptography library's: that, or the error of the library's call that failed.
void expect_answer_of_a_failed_allocation(const commands::Answer& answer) {
  if (!failed_in_library()) {
    EXPECT_EQ(answer.json, "\"Out of memory\"");
    return;
  }
  constexpr std::string_view kLibraryFailures[] = {
      "\"Out of memory\"",      "\"Digest error: ",     "\"Cipher error: ",
      "\"Cipher init failed: ", "\"Encryption error: ", "\"Key derivation failed: "};
  bool known = false;
  for (std::string_view opening : kLibraryFailures) known = known || answer.json.starts_with(opening);
  EXPECT_TRUE(known) << answer.json;
}

// The program's start, in a process that has not used the cryptography library yet: the library's
// set-up counts (the start's first step), then the commands that run where the event loop would,
// not the shell's own steps between them.
class CountingStart final : public shell::Framework {
 public:
  CountingStart(std::uint64_t nth, std::function<void()> loop) : nth_(nth), loop_(std::move(loop)) {}

  bool set_up_reached = false;       // the failing allocation was one of the set-up's
  std::uint64_t set_up_counted = 0;  // the set-up's allocations
  bool loop_ran = false;

  void migrate_old_layout(std::ostream&) override {
    set_up_reached = stop_failing_allocations();
    set_up_counted = allocations_counted();
  }
  void create_state() override {}
  Status open_display(const shell::AppContext&) override { return {}; }
  platform::InstanceRole claim_single_instance() override { return platform::InstanceRole::Ordinary; }
  Status create_main_window(const shell::AppContext&) override { return {}; }
  void run_event_loop() override {
    loop_ran = true;
    // A set-up that answered success after one of its allocations failed: the commands must find
    // the library whole all the same.
    if (!set_up_reached) fail_allocation(nth_ - set_up_counted);
    loop_();
  }
  void release_single_instance() override {}
  void backup_on_exit() override {}
  void clean_up() override {}

 private:
  std::uint64_t nth_;
  std::function<void()> loop_;
};

// One start of the program with its nth allocation failing, as CountingStart counts them, and a
// PIN checked (verify_profile_pin with `check`) where its event loop would run; then, with memory
// enough, the check again.
struct FreshStart {
  bool reached = false;  // the failing allocation was reached
  bool set_up_failed = false;
  std::uint64_t set_up_allocations = 0;
  std::string problems;  // one line each
};

FreshStart start_and_check(std::uint64_t n, const json::Value& check, platform::Clock& clock) {
  FreshStart run;
  const auto expect = [&](bool holds, const std::string& what) {
    if (!holds) run.problems += what + "\n";
  };
  AppState state;
  commands::Context context{state, clock, platform::system_random(), platform::process_environment()};
  std::optional<commands::Answer> checked;
  bool check_reached = false;
  CountingStart start(n, [&] {
    checked = commands::invoke_dispatcher(context, "verify_profile_pin", check);
    check_reached = stop_failing_allocations();
  });
  fail_allocation(n);
  std::ostringstream err;
  const int status = shell::run_application(start, shell::embedded_assets(), err);
  run.set_up_failed = !start.loop_ran;
  if (run.set_up_failed) {
    start.set_up_reached = stop_failing_allocations();
    start.set_up_counted = allocations_counted();
    expect(status == shell::kExitStartupFailure, "a failed set-up ends with " + std::to_string(status));
    expect(err.str().starts_with("failed to set up the cryptography library: "), "it says " + err.str());
    expect(start.set_up_reached, "the set-up failed without a failing allocation");
  } else {
    expect(status == shell::kExitNormal && err.str().empty(),
           "the start ended with " + std::to_string(status) + ": " + err.str());
    expect(checked.has_value(), "the check did not run");
    if (checked && !checked->ok && !failed_in_library()) expect(checked->json == "\"Out of memory\"", checked->json);
    if (checked && checked->ok) expect(checked->json == "true", "the right PIN answered " + checked->json);
    const std::optional<commands::Answer> again = commands::invoke_dispatcher(context, "verify_profile_pin", check);
    expect(again && again->ok && again->json == "true",
           "checked again, the right PIN answered " + (again ? again->json : std::string("nothing")));
  }
  run.reached = start.set_up_reached || check_reached;
  run.set_up_allocations = start.set_up_counted;
  return run;
}

// Each allocation of the start's set-up of the cryptography library and of the library's first use
// (a PIN checked against a protected profile's envelope) failing in turn, each start in a child
// process forked before the library was first used: a start that cannot set the library up says so
// and ends with the start's failure status; one that goes on never meets the library half made (set
// up lazily at a first use instead, a set-up cut short ended the process at a later call, or left
// every later digest failing); the check answers the right PIN true or fails, never false (a digest
// that failed is no answer on the PIN); and a second check, with memory enough, answers true.
TEST_F(AllocationFailure, TheStartSetsTheLibraryUpWholeOrEnds) {
  // A protected profile made without the library: an envelope of the fixtures (PIN 2468).
  const std::string bravo = make_profile("Bravo");
  std::ofstream(data_file(bravo)) << read_file_text(fs::path(MORVATHDECK_FIXTURES_DIR) / "storage" /
                                                    "envelope_pin_2468.json");
  {
    Result<storage::Folder> config = storage::make_config_folder();
    ASSERT_TRUE(config.ok());
    ASSERT_TRUE(commands::set_profile_has_pin(*config, bravo, true, clock_).ok());
  }
  const json::Value check = parse_json("{\"profileId\":" + js(bravo) + ",\"pin\":\"2468\"}");
  int set_up_failures = 0;
  std::uint64_t first_set_up_allocations = 0;
  // The check writes nothing: every start finds the files as the first did.
  for (std::uint64_t n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const int ended = storage::testing::run_in_child([&] {
      ::close(report[0]);
      std::string line;
      try {
        const FreshStart run = start_and_check(n, check, clock_);
        line = std::to_string(run.reached) + " " + std::to_string(run.set_up_failed) + " " +
               std::to_string(run.set_up_allocations) + "\n" + run.problems;
      } catch (...) {
        return 4;
      }
      return ::write(report[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
    });
    ::close(report[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    // A start that ends by a signal (a lock of the library that its set-up never made) reports
    // nothing.
    ASSERT_EQ(ended, 0) << "the start did not end normally";
    std::istringstream lines(text);
    int reached = 0;
    int set_up_failed = 0;
    std::uint64_t set_up_allocations = 0;
    lines >> reached >> set_up_failed >> set_up_allocations;
    if (n == 1) first_set_up_allocations = set_up_allocations;
    set_up_failures += set_up_failed;
    std::string problem;
    std::getline(lines, problem);
    while (std::getline(lines, problem)) ADD_FAILURE() << problem;
    if (!reached) break;
  }
  // The set-up's allocations were the start's: the parent process had not set the library up.
  EXPECT_GT(first_set_up_allocations, 0u);
  EXPECT_GT(set_up_failures, 0);
}

// A sealed backup restored into a profile without a PIN: the registry's flag, the data file, and
// the key and document in memory all stay as they were, or all become the backup's.
TEST_F(AllocationFailure, RestoreOfASealedBackup) {
  const std::string alpha = make_profile("Alpha");
  unlock(alpha);
  project("A1", "alpha notes");
  const std::string bravo = make_profile("Bravo", kPin);
  unlock(bravo, kPin);
  project("B1", "bravo notes");
  const fs::path backup = home_.home() / "bravo.json";
  ok("export_backup", "{\"destination\":" + js(backup.string()) + "}");
  ok("lock_app");
  keep();
  const std::vector<std::string> old_projects = {"A1: alpha notes"};
  const std::vector<std::string> new_projects = {"B1: bravo notes"};
  const json::Value restore = parse_json("{\"source\":" + js(backup.string()) + ",\"pin\":" + js(kPin) + "}");

  int failures = 0;
  each_allocation([&] { opened_afresh(alpha); },
                  [&] { return *commands::invoke_dispatcher(*context_of_run, "restore_backup", restore); },
                  [&](const commands::Answer& restored, bool reached) {
                    if (!reached) {
                      EXPECT_TRUE(restored.ok) << restored.json;
                    }
                    if (!restored.ok) {
                      ++failures;
                      expect_answer_of_a_failed_allocation(restored);
                    }
                    const bool now_protected = restored.ok;
                    {
                      auto guard = state_of_run->lock();
                      EXPECT_EQ(guard->profile_key.has_value(), now_protected);
                      EXPECT_EQ(names_of(guard->data.projects), now_protected ? new_projects : old_projects);
                    }
                    EXPECT_EQ(registry_has_pin(alpha), now_protected);
                    EXPECT_EQ(file_is_envelope(alpha), now_protected);
                    EXPECT_EQ(file_is_plain(alpha), !now_protected);
                    // A later save writes what memory holds, under the key it holds: the next start opens it
                    // as the registry says.
                    EXPECT_TRUE(answer(*context_of_run, "set_show_intro", R"({"show":false})").ok);
                    EXPECT_EQ(opened(alpha, now_protected ? kPin : nullptr),
                              now_protected ? new_projects : old_projects);
                  });
  EXPECT_GT(failures, 0);
}

// A command that changes what opens a profile, or makes a protected one.
struct PinCase {
  const char* name;
  const char* command;
  const char* args;    // {alpha} stands for Alpha's id, {backup} for the path of Bravo's sealed backup
  const char* before;  // the PIN that opens Alpha before the command (nullptr: none)
  const char* after;   // the PIN that opens Alpha once the command answers ok
  bool unlocked;       // the command runs with Alpha unlocked (else at the lock screen)
  bool restores;       // an ok answer brings the backup's projects
  bool creates;        // the command makes the new protected profile Charlie instead
};

constexpr const char* kBackupPin = "1357";
constexpr const char* kNewPin = "2468";

void PrintTo(const PinCase& c, std::ostream* out) { *out << c.name; }

const PinCase kPinCases[] = {
    {"SetPinWithoutOne", "set_pin", R"({"newPin":"2468"})", nullptr, kNewPin, true, false, false},
    {"SetPinOverOne", "set_pin", R"({"currentPin":"8642","newPin":"2468"})", "8642", kNewPin, true, false, false},
    {"ClearPin", "clear_pin", R"({"currentPin":"8642"})", "8642", nullptr, true, false, false},
    {"RestoreOfASealedBackupOverAPin", "restore_backup", R"({"source":{backup},"pin":"1357"})", "8642", kBackupPin,
     true, true, false},
    // Alpha's backups are plain copies: the unlock seals them.
    {"UnlockThatSealsPlainBackups", "unlock_profile", R"({"profileId":{alpha},"pin":"8642"})", "8642", "8642", false,
     false, false},
    {"CreateProfileWithAPin", "create_profile", R"({"name":"Charlie","pin":"2468"})", nullptr, nullptr, false, false,
     true},
};

// Each allocation of such a command failing in turn, the cryptography library's among them: an
// answer of ok comes only with the PIN it set opening the profile, an error leaves the PIN as it was
// (or no profile made); a new start shows that, the backups beside the data file open with a PIN
// that the profile had, and a later save of the state the command left opens the same way.
class PinAllocationFailure : public AllocationFailure, public ::testing::WithParamInterface<PinCase> {
 protected:
  // The backups in the profile's folder that are not plain documents and open with none of `pins`.
  std::vector<std::string> sealed_shut(const std::string& id, std::initializer_list<const char*> pins) {
    std::vector<std::string> shut;
    for (const auto& entry : fs::directory_iterator(config_dir() / "profiles" / id)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("data.backup.")) continue;
      const std::string text = read_file_text(entry.path());
      if (deserialize_app_data(text).ok()) continue;
      Result<storage::EncryptedFile> envelope = storage::deserialize_encrypted_file(text);
      bool opens = false;
      for (const char* pin : pins) {
        if (pin == nullptr || !envelope) continue;
        Result<bool> matched = storage::match_pin(pin, envelope->pin_salt, envelope->pin_hash);
        opens = opens || (matched.ok() && *matched && storage::decrypt_app_data(*envelope, pin).ok());
      }
      if (!opens) shut.push_back(name);
    }
    return shut;
  }

  std::optional<std::string> id_named(const std::string& name) {
    for (const ProfileMeta& meta : storage::load_profiles_registry().profiles)
      if (meta.name == name) return meta.id;
    return std::nullopt;
  }

  static std::string replaced(std::string text, std::string_view mark, const std::string& by) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
      text.replace(at, mark.size(), by);
    return text;
  }
};

TEST_P(PinAllocationFailure, OkOnlyWithThePinThatOpens) {
  const PinCase& c = GetParam();
  const std::string bravo = make_profile("Bravo", kBackupPin);
  unlock(bravo, kBackupPin);
  project("B1", "bravo notes");
  const fs::path backup = home_.home() / "bravo.json";
  ok("export_backup", "{\"destination\":" + js(backup.string()) + "}");
  const std::string alpha = make_profile("Alpha");
  unlock(alpha);
  project("A1", "alpha notes");
  const std::string plain = read_file_text(data_file(alpha));
  if (c.before) ok("set_pin", "{\"newPin\":" + js(c.before) + "}");
  // A plain copy of the data beside it, as an older version or a hand left it.
  {
    const fs::path copy = config_dir() / "profiles" / alpha / "data.backup.2025-01-01.json";
    std::ofstream(copy) << plain;
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
  }
  ok("lock_app");
  keep();
  const std::vector<std::string> old_projects = {"A1: alpha notes"};
  const std::vector<std::string> new_projects = c.restores ? std::vector<std::string>{"B1: bravo notes"} : old_projects;
  const json::Value args =
      parse_json(replaced(replaced(c.args, "{alpha}", js(alpha)), "{backup}", js(backup.string())));

  int failures = 0;
  each_allocation(
      [&] {
        if (c.unlocked) {
          opened_afresh(alpha, c.before);
        } else {
          locked_afresh();
        }
      },
      [&] { return *commands::invoke_dispatcher(*context_of_run, c.command, args); },
      [&](const commands::Answer& answered, bool reached) {
        if (!reached) {
          EXPECT_TRUE(answered.ok) << answered.json;
        }
        if (!answered.ok) {
          ++failures;
          expect_answer_of_a_failed_allocation(answered);
        }
        if (c.creates) {
          // A profile is made exactly when the answer is ok, and opens with its PIN.
          const std::optional<std::string> charlie = id_named("Charlie");
          EXPECT_EQ(charlie.has_value(), answered.ok) << answered.json;
          if (charlie) {
            EXPECT_EQ(registry_has_pin(*charlie), true);
            EXPECT_EQ(opened(*charlie, kNewPin), std::vector<std::string>{});
          }
          return;
        }
        const char* opens = answered.ok ? c.after : c.before;
        const std::vector<std::string>& projects = answered.ok ? new_projects : old_projects;
        EXPECT_EQ(registry_has_pin(alpha), opens != nullptr);
        EXPECT_EQ(opened(alpha, opens), projects);
        EXPECT_EQ(sealed_shut(alpha, {c.before, c.after}), std::vector<std::string>{});
        // What memory holds is what the files hold: the next save keeps the profile opening so.
        if (!state_of_run->lock()->active_profile_id) return;
        EXPECT_EQ(state_of_run->lock()->profile_key.has_value(), opens != nullptr);
        EXPECT_TRUE(answer(*context_of_run, "set_show_intro", R"({"show":false})").ok);
        EXPECT_EQ(opened(alpha, opens), projects);
      });
  EXPECT_GT(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(PinCommands, PinAllocationFailure, ::testing::ValuesIn(kPinCases),
                         [](const ::testing::TestParamInfo<PinCase>& info) { return std::string(info.param.name); });

// A project's notes saved: memory holds the notes the data file holds, the old ones after a
// failure and the new ones after success.
TEST_F(AllocationFailure, SaveOfAProjectsNotes) {
  const std::string alpha = make_profile("Alpha");
  unlock(alpha);
  const std::string id = project("A1", "old notes");
  project("A2", "other notes");
  ok("lock_app");
  keep();
  const json::Value notes = parse_json("{\"id\":" + js(id) + ",\"notes\":" + js(std::string(300, 'n')) + "}");
  const std::vector<std::string> old_projects = {"A1: old notes", "A2: other notes"};
  const std::vector<std::string> new_projects = {"A1: " + std::string(300, 'n'), "A2: other notes"};

  int failures = 0;
  each_allocation([&] { opened_afresh(alpha); },
                  [&] { return *commands::invoke_dispatcher(*context_of_run, "update_project_notes", notes); },
                  [&](const commands::Answer& saved, bool reached) {
                    if (!reached) {
                      EXPECT_TRUE(saved.ok) << saved.json;
                    }
                    if (!saved.ok) {
                      ++failures;
                      EXPECT_EQ(saved.json, "\"Out of memory\"");
                    }
                    const std::vector<std::string>& expected = saved.ok ? new_projects : old_projects;
                    EXPECT_EQ(names_of(state_of_run->lock()->data.projects), expected);
                    Result<AppData> disk = storage::load_plain_app_data(alpha);
                    ASSERT_TRUE(disk.ok());
                    EXPECT_EQ(names_of(disk->projects), expected);
                  });
  EXPECT_GT(failures, 0);
}

// A change that answers a record or a value, called through the dispatcher and through the bridge
// with each allocation failing in turn: an ok answer means the change is in memory and on disk, an
// "Out of memory" answer that neither changed, so that calling again is answered as the first call
// would have been (no duplicate folder).
TEST_F(AllocationFailure, TheAnswerOfAChange) {
  const std::string alpha = make_profile("Alpha");
  unlock(alpha);
  const std::string id = project("A1", "notes");
  const auto id_of = [](const std::string& answered) { return json::parse_value(answered)->find("id")->as_string(); };
  const std::string in_project = "{\"projectId\":" + js(id) + ",";
  const std::string session = id_of(ok("add_session", in_project + "\"sessionId\":\"s-1\",\"label\":\"first\"}"));
  const std::string link = id_of(ok("add_link", in_project + "\"label\":\"docs\",\"url\":\"https://example.com\","
                                                             "\"username\":\"\",\"password\":\"\",\"other\":\"\"}"));
  const std::string new_folder = folder("A2");
  ok("lock_app");
  keep();

  struct Case {
    std::string_view name;
    std::string args;
  };
  const std::vector<Case> cases = {
      {"create_project", "{\"name\":\"A2\",\"folderPath\":" + js(new_folder) + ",\"description\":\"second\"}"},
      {"update_project", "{\"id\":" + js(id) + ",\"name\":\"A1 renamed\",\"folderPath\":" + js(folder("A1")) +
                             ",\"description\":\"changed\",\"color\":\"#123456\"}"},
      {"toggle_favorite", "{\"id\":" + js(id) + "}"},
      {"toggle_skip_permissions", "{\"id\":" + js(id) + "}"},
      {"update_project_notes", "{\"id\":" + js(id) + ",\"notes\":\"new notes\"}"},
      {"add_session", in_project + "\"sessionId\":\"s-2\",\"label\":\"second\"}"},
      {"update_session_label", in_project + "\"sessionId\":" + js(session) + ",\"label\":\"renamed\"}"},
      {"add_link", in_project + "\"label\":\"wiki\",\"url\":\"https://example.org\",\"username\":\"me\","
                                "\"password\":\"secret\",\"other\":\"\"}"},
      {"update_link", in_project + "\"linkId\":" + js(link) +
                          ",\"label\":\"api\",\"url\":\"https://example.net\","
                          "\"username\":\"\",\"password\":\"\",\"other\":\"x\"}"},
      {"toggle_link_favorite", in_project + "\"linkId\":" + js(link) + "}"},
      {"check_all_sessions_health", "{\"projectId\":" + js(id) + "}"},
  };

  shell::FakeDesktop desktop;
  std::optional<shell::Bridge> bridge_of_run;
  // The replies are kept in memory taken before, so that keeping them allocates nothing.
  std::vector<char> reply(std::size_t{1} << 16);
  int replies = 0;
  const shell::Bridge::PageReply keep_reply = [&](const char* text) {
    ++replies;
    std::snprintf(reply.data(), reply.size(), "%s", text);
  };
  // The bridge's envelope read back as the answer it carries.
  const auto replied = [&]() -> commands::Answer {
    EXPECT_EQ(replies, 1);
    const std::string_view text = reply.data();
    constexpr std::string_view ok_opening = "{\"ok\":true,\"value\":";
    if (text.starts_with(ok_opening) && text.ends_with('}')) {
      return {true, std::string(text.substr(ok_opening.size(), text.size() - ok_opening.size() - 1))};
    }
    EXPECT_EQ(text, "{\"ok\":false,\"error\":\"Out of memory\"}");
    return {false, "\"Out of memory\""};
  };

  for (const Case& change : cases) {
    const json::Value args = parse_json(change.args);
    for (const bool through_bridge : {false, true}) {
      SCOPED_TRACE(std::string(change.name) + (through_bridge ? " through the bridge" : " through the dispatcher"));
      // The call itself, and its answer read afterwards (reading the reply allocates).
      const auto call = [&] {
        if (!through_bridge) return *commands::invoke_dispatcher(*context_of_run, change.name, args);
        replies = 0;
        bridge_of_run->call({"main", true}, change.name, change.args, keep_reply);
        return commands::Answer{};
      };
      const auto answer_of = [&](const commands::Answer& given) { return through_bridge ? replied() : given; };
      AppData before;
      const auto memory = [&] { return state_of_run->lock()->data; };
      const auto disk = [&] {
        Result<AppData> stored = storage::load_plain_app_data(alpha);
        EXPECT_TRUE(stored.ok());
        return stored.ok() ? std::move(stored).value() : AppData{};
      };
      int failures = 0;
      each_allocation(
          [&] {
            bridge_of_run.reset();
            opened_afresh(alpha);
            bridge_of_run.emplace(*context_of_run, desktop);
            before = memory();
          },
          call,
          [&](const commands::Answer& given, bool reached) {
            const commands::Answer answered = answer_of(given);
            if (!reached) {
              EXPECT_TRUE(answered.ok) << answered.json;
            }
            EXPECT_TRUE(json::parse_value(answered.json).ok()) << answered.json;
            if (answered.ok) {
              EXPECT_NE(memory(), before);
            } else {
              ++failures;
              EXPECT_EQ(answered.json, "\"Out of memory\"");
              EXPECT_EQ(memory(), before);
              EXPECT_EQ(disk(), before);
              const commands::Answer again = answer_of(call());
              EXPECT_TRUE(again.ok) << again.json;
            }
            EXPECT_EQ(disk(), memory());
          });
      EXPECT_GT(failures, 0);
    }
  }
}

// The bridge answers each call exactly once, with an envelope, whichever allocation fails: those
// of the command and those of the answer's text around it.
TEST_F(AllocationFailure, TheBridgeAnswersEveryCall) {
  const std::string alpha = make_profile("Alpha");
  unlock(alpha);
  for (int i = 0; i < 20; ++i) project("P" + std::to_string(i), std::string(2000, 'x'));
  shell::FakeDesktop desktop;
  shell::Bridge bridge(context_, desktop);
  // The replies are kept in memory taken before, so that keeping them allocates nothing.
  std::vector<char> reply(std::size_t{1} << 20);
  int replies = 0;
  const shell::Bridge::PageReply keep_reply = [&](const char* text) {
    ++replies;
    std::snprintf(reply.data(), reply.size(), "%s", text);
  };
  const std::string ok_opening = "{\"ok\":true,\"value\":";
  for (const std::string_view name : {"list_projects", "get_active_profile", "list_profiles"}) {
    SCOPED_TRACE(std::string(name));
    each_allocation([&] { replies = 0; },
                    [&] {
                      bridge.call({"main", true}, name, "{}", keep_reply);
                      return commands::Answer{};
                    },
                    [&](const commands::Answer&, bool reached) {
                      ASSERT_EQ(replies, 1);
                      const std::string text = reply.data();
                      if (!reached) {
                        EXPECT_TRUE(text.starts_with(ok_opening)) << text;
                      }
                      EXPECT_TRUE(text.starts_with(ok_opening) || text == "{\"ok\":false,\"error\":\"Out of memory\"}")
                          << text;
                      EXPECT_TRUE(json::parse_value(text).ok()) << text;
                    });
  }
}

// The start's migration of profile folders left without a registry: memory running out anywhere
// fails it (reported, nothing thrown), and the next start lists every profile.
TEST_F(AllocationFailure, TheStartsMigration) {
  make_profile("Alpha");
  make_profile("Bravo", kPin);
  fs::remove(config_dir() / "profiles.json");
  keep();
  std::ostringstream err;
  each_allocation(
      [&] {
        reset();
        err.str("");
      },
      [&] {
        bool threw = false;
        try {
          run_startup_migration(err);
          run_startup_cleanup();
        } catch (...) {
          threw = true;
        }
        return commands::Answer{!threw, {}};
      },
      [&](const commands::Answer& went_on, bool reached) {
        EXPECT_TRUE(went_on.ok);
        const std::string reported = err.str();
        if (!reached) {
          EXPECT_EQ(reported, "");
        }
        EXPECT_TRUE(reported.empty() || reported.starts_with("Morvathdeck profile migration failed: ")) << reported;
        std::ostringstream again;
        run_startup_migration(again);
        EXPECT_EQ(again.str(), "");
        EXPECT_EQ(storage::load_profiles_registry().profiles.size(), 2u);
      });
}

// The exit backup: memory running out anywhere leaves the data file and its backups readable,
// and nothing is thrown.
TEST_F(AllocationFailure, TheExitBackup) {
  const std::string alpha = make_profile("Alpha");
  unlock(alpha);
  project("A1", "alpha notes");
  keep();
  each_allocation([&] { reset(); },
                  [&] {
                    bool threw = false;
                    try {
                      run_exit_backup(state_);
                    } catch (...) {
                      threw = true;
                    }
                    return commands::Answer{!threw, {}};
                  },
                  [&](const commands::Answer& went_on, bool) {
                    EXPECT_TRUE(went_on.ok);
                    EXPECT_TRUE(file_is_plain(alpha));
                    for (const auto& entry : fs::directory_iterator(config_dir() / "profiles" / alpha)) {
                      const std::string name = entry.path().filename().string();
                      if (!name.starts_with("data.backup.")) continue;
                      EXPECT_TRUE(deserialize_app_data(read_file_text(entry.path())).ok()) << name;
                    }
                  });
}

}  // namespace
}  // namespace mvd::testing

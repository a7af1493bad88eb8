// The commands that write more than one file, and the start, with each of their file operations
// failing in turn (the fault shim preloaded into morvathdeck-call). Whichever step fails, the answer
// matches what the next start shows: success only when the new state is what opens, an error only
// when the old one still does. What memory holds agrees with the disk: the same run answers
// has_pin as the files say, and a later save in it leaves what the next start shows unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "records/registry.hpp"
#include "storage/backup.hpp"
#include "storage/call_template.hpp"
#include "storage/envelope.hpp"
#include "support/command_fixture.hpp"
#include "support/fault.hpp"
#include "support/harness.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOldPin = "1357";
constexpr const char* kNewPin = "2468";
// Every kind of call that changes a file or reads one, a listing's entries among them.
const std::string kEveryKind = "open,list,readdir,read,write,rename,unlink,rmdir,mkdir,link,fsync";
// Every look at an entry, and the opens, which look too.
const std::string kLooks = "lstat,stat,fstat,open";

// The calls of these kinds failing, one after the other, with this error.
struct StepFault {
  std::string kinds;
  int error;
};
const StepFault kEveryStep{kEveryKind, EIO};
// What a failing disk answers a look, each at every look; and what an open answers for an entry
// that a good lstat found there (not there, no such device), each at every open.
const std::vector<StepFault> kLookFaults = {
    {kLooks, EIO}, {kLooks, EACCES}, {kLooks, ENOMEM}, {"open", ENOENT}, {"open", ENXIO},
};

std::string described(const StepFault& fault) { return fault.kinds + " failing with " + std::strerror(fault.error); }

// The record an answer holds (an object with an id), or none.
std::optional<json::Value> record_in(const Reply& answer) {
  if (!answer.ok) return std::nullopt;
  json::Expected<json::Value> parsed = json::parse_value(answer.json);
  if (!parsed.ok() || parsed->find("id") == nullptr) return std::nullopt;
  return std::move(parsed).value();
}

// A record without the members named, as JSON text.
std::string without(json::Value record, const std::vector<std::string>& keys) {
  std::erase_if(record.as_object(), [&](const json::Value::Member& member) {
    return std::find(keys.begin(), keys.end(), member.key) != keys.end();
  });
  return json::to_json(record, json::Form::Command);
}
// What a run makes anew each time: a new record's id and times.
const std::vector<std::string> kMadeAnew = {"id", "created_at", "last_used_at"};
// What the registry holds of a use after the answer was made (an unlock answers the time before).
const std::vector<std::string> kUse = {"last_used_at"};

// The state with the line of the profile named `name` changed to one that has a PIN and opens with
// `pin`, its projects as they were.
std::string opening_with(std::string state, const std::string& name, const std::string& pin) {
  const std::size_t line = state.starts_with(name + " ") ? 0 : state.find("\n" + name + " ");
  const std::size_t opens = state.find(": opens", line);
  if (line == std::string::npos || opens == std::string::npos) return "no line of " + name + " in " + state;
  state.replace(opens, std::string(": opens").size(), " (PIN): opens with " + pin);
  return state;
}

// What shown() tells, without whether deleted-profiles is there.
std::string without_set_aside(std::string seen) {
  const std::string mark = ", deleted-profiles";
  if (seen.ends_with(mark)) seen.resize(seen.size() - mark.size());
  return seen;
}

class FailingSteps : public CallTemplate {
 public:
  void SetUp() override {
    CallTemplate::SetUp();
    if (IsSkipped()) return;
    if (!fault_shim_built()) GTEST_SKIP() << "the fault shim is not built";
    make_template();
  }

  // Three profiles made by the program, each with a project and its notes: Alpha and Charlie
  // without a PIN, Bravo with the PIN 1357 (and its plain backups sealed). A sealed backup of
  // Bravo's data and a plain one of Charlie's lie outside the configuration folder.
  void make_template() {
    Harness h(env_);
    alpha_ = made_profile(h, "Alpha", nullptr);
    bravo_ = made_profile(h, "Bravo", kOldPin);
    charlie_ = made_profile(h, "Charlie", nullptr);
    fill(h, alpha_, nullptr, "A1", "A1 notes");
    fill(h, bravo_, kOldPin, "B1", "B1 notes");
    ASSERT_TRUE(h.call("export_backup", "{\"destination\":" + js(sealed_backup().string()) + "}").ok);
    ASSERT_TRUE(h.call("lock_app").ok);
    fill(h, charlie_, nullptr, "C1", "C1 notes");
    ASSERT_TRUE(h.call("export_backup", "{\"destination\":" + js(plain_backup().string()) + "}").ok);
    ASSERT_TRUE(h.call("lock_app").ok);
    ASSERT_EQ(h.finish(), 0);
    keep();
  }

  fs::path sealed_backup() const { return home_.home() / "bravo.json"; }
  fs::path plain_backup() const { return home_.home() / "charlie.json"; }

  // How one listed profile shows: its name, colour and PIN flag, which PIN opens it, its projects
  // with their notes.
  static std::string profile_shown(Harness& h, const json::Value& entry) {
    const std::string id = member_text(entry, "id");
    const bool protected_ = entry.find("has_pin")->as_bool();
    std::string seen = member_text(entry, "name") + " " + member_text(entry, "color") + (protected_ ? " (PIN)" : "");
    std::optional<std::string> pin;
    if (protected_) {
      for (const char* candidate : {kOldPin, kNewPin}) {
        if (h.call("verify_profile_pin", id_pin("profileId", id, candidate)).line == "ok true") {
          pin = candidate;
          break;
        }
      }
      if (!pin) return seen + ": no PIN opens it";
    }
    const Reply unlocked = h.call("unlock_profile", id_pin("profileId", id, pin ? pin->c_str() : nullptr));
    if (!unlocked.ok) return seen + ": " + unlocked.line;
    seen += pin ? ": opens with " + *pin : ": opens";
    const Reply projects = h.call("list_projects", "{}");
    if (!projects.ok) return seen + ", list_projects: " + projects.line;
    const json::Value listed = parse_json(projects.json);
    for (const json::Value& project : listed.as_array())
      seen += ", " + member_text(project, "name") + " \"" + member_text(project, "notes") + "\"";
    EXPECT_TRUE(h.call("lock_app").ok);
    return seen;
  }

  // What a start shows, through a running harness: each listed profile as profile_shown tells (in
  // the order of their lines, as opening them changes the order of the list), and the profile
  // folders there are.
  static std::string shown(Harness& h, const fs::path& config) {
    const Reply list = h.call("list_profiles", "{}");
    if (!list.ok) return "list_profiles: " + list.line;
    std::vector<std::string> lines;
    const json::Value profiles = parse_json(list.json);
    for (const json::Value& entry : profiles.as_array()) lines.push_back(profile_shown(h, entry));
    std::sort(lines.begin(), lines.end());
    std::string seen;
    for (const std::string& line : lines) seen += line + "\n";
    std::size_t folders = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(config / "profiles", ec)) folders += entry.is_directory() ? 1 : 0;
    seen += std::to_string(folders) + " profile folders";
    if (fs::exists(config / "deleted-profiles")) seen += ", deleted-profiles";
    return seen;
  }

  // What a new start of the program shows now.
  std::string next_start_shows() {
    Harness h(env_);
    std::string seen = shown(h, config());
    EXPECT_EQ(h.finish(), 0);
    EXPECT_EQ(h.error_output(), "");
    return seen;
  }

  // The profile a new start lists under the id of `record`, as JSON text without its time of use;
  // "not listed" for none.
  std::string listed_as(const json::Value& record) {
    Harness h(env_);
    const Reply list = h.call("list_profiles", "{}");
    EXPECT_EQ(h.finish(), 0);
    if (!list.ok) return "list_profiles: " + list.line;
    const std::string id = member_text(record, "id");
    const json::Value profiles = parse_json(list.json);
    for (const json::Value& entry : profiles.as_array()) {
      if (member_text(entry, "id") == id) return without(entry, kUse);
    }
    return "not listed";
  }

  // What one run answers: the command's answer line, then has_pin and a later save of the
  // unlocked profile (set_show_intro).
  struct Run {
    Reply answer;
    std::string has_pin;
    std::string later_save;
  };

  // A run from the template that unlocks `profile` with `pin` (none when empty), then sends
  // `command` with the file operations that `fault` says failing, then asks has_pin and, when
  // `later_save`, saves the unlocked profile.
  Run run(const std::string& profile, const char* pin, const std::string& command, const std::string& args,
          const Fault& fault, bool later_save = true) {
    reset();
    Harness h(with_fault(env_, config(), fault, log()));
    if (!profile.empty()) {
      EXPECT_TRUE(h.call("unlock_profile", id_pin("profileId", profile, pin)).ok);
    }
    arm(h);
    Run answered{h.call(command, args), "", ""};
    disarm(h);
    answered.has_pin = h.call("has_pin", "{}").line;
    if (later_save) answered.later_save = h.call("set_show_intro", R"({"show":false})").line;
    EXPECT_EQ(h.finish(), 0);
    return answered;
  }

  // The same with the `step`-th counted file operation of any kind failing (none for 0), or with
  // every one from it on (`onwards`).
  Run run(const std::string& profile, const char* pin, const std::string& command, const std::string& args, int step,
          bool onwards = false, bool later_save = true) {
    const std::string nth = step > 0 ? std::to_string(step) + (onwards ? "+" : "") : "";
    return run(profile, pin, command, args, Fault{kEveryKind, "", nth}, later_save);
  }

  // The command run with each of its counted calls of `fault.kinds` failing in turn with
  // `fault.error`, against a run where none fails (the new state) and the template (the old one).
  // The answer says what the next start shows, and the run goes on as it says: an answer of
  // success gives the clean run's answers, a failure the template's (no profile left unlocked by a
  // failed unlock). A record answered (a profile's) is the clean run's but for its id and times,
  // and the one the next start lists (but for the time of use an unlock records). A command that
  // the template refuses (`changes` then false) is refused whatever fails, and changes nothing.
  // Only a command that `changes` shows a new state.
  void each_failure_of(const std::string& profile, const char* pin, const std::string& command, const std::string& args,
                       const StepFault& fault, bool changes = true) {
    SCOPED_TRACE(described(fault));
    // The old state: the profile unlocked (which the registry remembers), the command not sent.
    const Run before = run(profile, pin, "get_show_intro", "{}", 0);
    const std::string old_state = next_start_shows();
    const Run clean = run(profile, pin, command, args, Fault{fault.kinds, "", ""});
    const bool refused = !clean.answer.ok;
    const std::optional<json::Value> clean_record = record_in(clean.answer);
    if (clean_record) {
      EXPECT_EQ(listed_as(*clean_record), without(*clean_record, kUse));
    }
    const std::string new_state = next_start_shows();
    if (changes) {
      ASSERT_FALSE(refused) << clean.answer.line;
      ASSERT_NE(new_state, old_state);
    } else {
      ASSERT_EQ(new_state, old_state);
    }
    const std::size_t steps = counted_calls(log()).size();
    ASSERT_GT(steps, 0u);

    int failures = 0;
    for (int step = 1;; ++step) {
      SCOPED_TRACE("step " + std::to_string(step) + " of " + std::to_string(steps));
      const Run failed = run(profile, pin, command, args, Fault{fault.kinds, "", std::to_string(step), fault.error});
      if (!failed_one()) break;
      const std::vector<std::string> calls = counted_calls(log());
      SCOPED_TRACE(calls[static_cast<std::size_t>(step) - 1]);
      const bool ok = failed.answer.ok;
      if (!ok) ++failures;
      if (refused) {
        EXPECT_FALSE(ok) << failed.answer.line;
      } else if (ok && clean_record) {
        const std::optional<json::Value> record = record_in(failed.answer);
        ASSERT_TRUE(record.has_value()) << failed.answer.line;
        EXPECT_EQ(without(*record, kMadeAnew), without(*clean_record, kMadeAnew));
        EXPECT_EQ(listed_as(*record), without(*record, kUse));
      } else if (ok) {
        EXPECT_EQ(failed.answer.line, clean.answer.line);
      }
      EXPECT_EQ(failed.has_pin, ok ? clean.has_pin : before.has_pin);
      EXPECT_EQ(failed.later_save, ok ? clean.later_save : before.later_save);
      EXPECT_EQ(next_start_shows(), ok ? new_state : old_state) << failed.answer.line;
    }
    EXPECT_GT(failures, 0);
  }

  // The command run with each of its file operations failing in turn.
  void each_step_of(const std::string& profile, const char* pin, const std::string& command, const std::string& args) {
    each_failure_of(profile, pin, command, args, kEveryStep);
  }

  // The command run with each of its looks failing in turn with each error a failing disk
  // answers, and with each open answering "not there" or "no such device" for what is there: a
  // look that fails is an error, never "nothing there".
  void each_look_of(const std::string& profile, const char* pin, const std::string& command, const std::string& args,
                    bool changes = true) {
    for (const StepFault& fault : kLookFaults) each_failure_of(profile, pin, command, args, fault, changes);
  }

  // The command run with the disk failing from each of its file operations on (so that the undo of
  // a failed step fails too). An answer of success shows the new state. An error shows the old
  // state, unless the undo could not take the registry's PIN flag back: the error then ends with
  // `stuck_text`, and the profile named `name` opens with `stuck_pin`, its data as it was. Memory
  // holds what the files hold (has_pin; a later save changes nothing the next start shows).
  void each_disk_failure_of(const std::string& profile, const char* pin, const std::string& command,
                            const std::string& args, const std::string& name, const std::string& stuck_pin,
                            const std::string& stuck_text) {
    const Run before = run(profile, pin, "get_show_intro", "{}", 0);
    const std::string old_state = next_start_shows();
    const std::string stuck_state = opening_with(old_state, name, stuck_pin);
    const Run clean = run(profile, pin, command, args, 0);
    ASSERT_TRUE(clean.answer.ok) << clean.answer.line;
    const std::string new_state = next_start_shows();
    int failures = 0;
    int stuck = 0;
    for (int step = 1;; ++step) {
      SCOPED_TRACE("from step " + std::to_string(step));
      // The state as the failure left it, with nothing saved after it.
      const Run failed = run(profile, pin, command, args, step, true, false);
      if (!failed_one()) break;
      SCOPED_TRACE(counted_calls(log())[static_cast<std::size_t>(step) - 1]);
      const std::string seen = next_start_shows();
      if (failed.answer.ok) {
        EXPECT_EQ(seen, new_state);
        EXPECT_EQ(failed.has_pin, clean.has_pin);
        continue;
      }
      ++failures;
      if (!failed.answer.json.ends_with(stuck_text + "\"")) {
        EXPECT_EQ(seen, old_state) << failed.answer.line;
        EXPECT_EQ(failed.has_pin, before.has_pin);
        continue;
      }
      ++stuck;
      EXPECT_EQ(seen, stuck_state) << failed.answer.line;
      EXPECT_EQ(failed.has_pin, "ok true");
      // What memory holds is saved as the lock screen shows it.
      const Run saved = run(profile, pin, command, args, step, true, true);
      EXPECT_EQ(saved.answer.line, failed.answer.line);
      EXPECT_EQ(saved.later_save, "ok null");
      EXPECT_EQ(next_start_shows(), stuck_state);
    }
    EXPECT_GT(failures, 0);
    EXPECT_GT(stuck, 0);
  }

  // A start from the template changed by `lay_out`, with each of its calls of `faults` failing in
  // turn: a start that reports nothing shows the state a start without failure shows, and the
  // next start shows that state whatever failed.
  void each_step_of_the_start(const std::function<void(FailingSteps&)>& lay_out,
                              const std::vector<StepFault>& faults = {kEveryStep}) {
    for (const StepFault& fault : faults) {
      SCOPED_TRACE(described(fault));
      const auto start = [&](int step, std::string& errors) {
        reset();
        lay_out(*this);
        Fault failing{fault.kinds, "", step > 0 ? std::to_string(step) : "", fault.error};
        failing.from_start = true;
        Harness h(with_fault(env_, config(), failing, log()));
        disarm(h);
        std::string seen = shown(h, config());
        EXPECT_EQ(h.finish(), 0);
        errors = h.error_output();
        return seen;
      };
      std::string errors;
      const std::string new_state = start(0, errors);
      ASSERT_EQ(errors, "");
      ASSERT_EQ(next_start_shows(), new_state);
      const std::size_t steps = counted_calls(log()).size();

      for (int step = 1;; ++step) {
        SCOPED_TRACE("step " + std::to_string(step) + " of " + std::to_string(steps));
        const std::string seen = start(step, errors);
        if (!failed_one()) break;
        SCOPED_TRACE(counted_calls(log())[static_cast<std::size_t>(step) - 1]);
        // Silent, it shows the profiles the new state does; what deletions left aside may wait for
        // the next start.
        if (errors.empty()) {
          EXPECT_EQ(without_set_aside(seen), new_state);
        }
        // What it reports: a migration that failed (and was undone), a removal left for later.
        for (const std::string& line : lines_of(errors)) {
          EXPECT_TRUE(line.starts_with("Morvathdeck profile migration failed: ") ||
                      line.starts_with("WARN app_lib::storage: Profile folder removal failed: "))
              << line;
        }
        EXPECT_EQ(next_start_shows(), new_state) << errors;
      }
    }
  }

  // Deletions cut short: Alpha's folder set aside while the registry still lists it, Charlie's
  // after the registry forgot it.
  void set_deletions_aside() {
    const fs::path aside = config() / "deleted-profiles";
    fs::create_directories(aside);
    fs::rename(dir(alpha_), aside / alpha_);
    fs::rename(dir(charlie_), aside / charlie_);
    Result<ProfilesRegistry> listed = deserialize_profiles_registry(read_file_text(registry()));
    ASSERT_TRUE(listed.ok());
    std::erase_if(listed->profiles, [&](const ProfileMeta& meta) { return meta.id == charlie_; });
    Result<std::string> text = profiles_registry_to_json_pretty(*listed);
    ASSERT_TRUE(text.ok());
    std::ofstream(registry(), std::ios::binary | std::ios::trunc) << *text;
  }

  // Plain backups of the profile's data file beside it, dated before today: their names, oldest
  // first.
  std::vector<std::string> lay_backups(const std::string& id, int count) {
    std::vector<std::string> names;
    for (int day = 1; day <= count; ++day) {
      names.push_back("data.backup.2024-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + ".json");
      fs::copy_file(dir(id) / "data.json", dir(id) / names.back());
    }
    return names;
  }

  // The backups in the profile's folder, by name.
  std::set<std::string> backups_of(const std::string& id) {
    std::set<std::string> names = names_in(dir(id));
    std::erase_if(names, [](const std::string& name) { return !storage::is_backup_name(name); });
    return names;
  }

  std::string alpha_;
  std::string bravo_;
  std::string charlie_;
};

TEST_F(FailingSteps, SetPinOfAProfileWithoutOne) {
  each_step_of(alpha_, nullptr, "set_pin", "{\"currentPin\":null,\"newPin\":" + js(kNewPin) + "}");
}

// The disk stops working during a first PIN, or during a sealed backup's restore into a profile
// without a PIN, so that undoing a failed step fails too.
TEST_F(FailingSteps, SetPinOfAProfileWithoutOneOnAFailingDisk) {
  each_disk_failure_of(alpha_, nullptr, "set_pin", "{\"currentPin\":null,\"newPin\":" + js(kNewPin) + "}", "Alpha",
                       kNewPin, "It could not be undone: the profile now opens with the new PIN.");
}

// The backup's PIN holds, over the profile's own data: the backup is not restored.
TEST_F(FailingSteps, RestoreOfASealedBackupIntoAProfileWithoutAPinOnAFailingDisk) {
  each_disk_failure_of(alpha_, nullptr, "restore_backup",
                       "{\"source\":" + js(sealed_backup().string()) + ",\"pin\":" + js(kOldPin) + "}", "Alpha",
                       kOldPin,
                       "It could not be undone: the profile now opens with the backup's PIN, and still holds its own "
                       "data.");
}

TEST_F(FailingSteps, SetPinOfAProtectedProfile) {
  each_step_of(bravo_, kOldPin, "set_pin", "{\"currentPin\":" + js(kOldPin) + ",\"newPin\":" + js(kNewPin) + "}");
}

TEST_F(FailingSteps, ClearPin) { each_step_of(bravo_, kOldPin, "clear_pin", "{\"currentPin\":" + js(kOldPin) + "}"); }

TEST_F(FailingSteps, RestoreOfASealedBackupIntoAProfileWithoutAPin) {
  each_step_of(alpha_, nullptr, "restore_backup",
               "{\"source\":" + js(sealed_backup().string()) + ",\"pin\":" + js(kOldPin) + "}");
}

TEST_F(FailingSteps, RestoreOfAPlainBackupIntoAProtectedProfile) {
  each_step_of(bravo_, kOldPin, "restore_backup", "{\"source\":" + js(plain_backup().string()) + ",\"pin\":null}");
}

TEST_F(FailingSteps, DeleteProfile) { each_step_of("", nullptr, "delete_profile", id_pin("id", charlie_, nullptr)); }

TEST_F(FailingSteps, DeleteProfileWithAPin) {
  each_step_of("", nullptr, "delete_profile", id_pin("id", bravo_, kOldPin));
}

// The registry's own commands: an answer of failure leaves the registry as it was, and one of
// success is what the next start lists, also when only the flush of the folder after the
// registry's rename failed.
TEST_F(FailingSteps, CreateProfileWithAPin) {
  each_step_of("", nullptr, "create_profile", "{\"name\":\"Delta\",\"pin\":" + js(kNewPin) + "}");
}

TEST_F(FailingSteps, RenameProfile) {
  each_step_of("", nullptr, "rename_profile", "{\"id\":" + js(charlie_) + ",\"newName\":\"Carla\"}");
}

TEST_F(FailingSteps, SetProfileColor) {
  each_step_of("", nullptr, "set_profile_color", "{\"id\":" + js(charlie_) + ",\"color\":\"#123456\"}");
}

// An unlock whose record in the registry fails leaves the profile locked: the commands after it
// answer "No profile is unlocked".
TEST_F(FailingSteps, UnlockProfile) {
  each_failure_of("", nullptr, "unlock_profile", id_pin("profileId", alpha_, nullptr), kEveryStep, false);
}

// A look that fails, at the profiles folder, a profile's folder or its data file, is an error:
// an unlock never opens an empty document in the place of the profile's data (which the next save
// would write over it), nor a PIN check reads as none.
TEST_F(FailingSteps, UnlockWithAFailingLook) {
  each_look_of("", nullptr, "unlock_profile", id_pin("profileId", alpha_, nullptr), false);
}

TEST_F(FailingSteps, UnlockOfAProtectedProfileWithAFailingLook) {
  each_look_of("", nullptr, "unlock_profile", id_pin("profileId", bravo_, kOldPin), false);
}

TEST_F(FailingSteps, VerifyPinWithAFailingLook) {
  each_look_of("", nullptr, "verify_profile_pin", id_pin("profileId", bravo_, kOldPin), false);
}

// Bravo has no backups: whatever look fails, it is never deleted without its PIN.
TEST_F(FailingSteps, DeleteOfAProtectedProfileWithoutItsPinWithAFailingLook) {
  each_look_of("", nullptr, "delete_profile", id_pin("id", bravo_, nullptr), false);
}

TEST_F(FailingSteps, DeleteProfileWithAFailingLook) {
  each_look_of("", nullptr, "delete_profile", id_pin("id", charlie_, nullptr));
}

TEST_F(FailingSteps, SetPinWithAFailingLook) {
  each_look_of(alpha_, nullptr, "set_pin", "{\"currentPin\":null,\"newPin\":" + js(kNewPin) + "}");
}

TEST_F(FailingSteps, StartWithADamagedRegistryAndAFailingLook) {
  each_step_of_the_start(
      [](FailingSteps& t) {
        std::ofstream(t.config() / "profiles.json", std::ios::binary | std::ios::trunc) << "{\"profiles\": [";
      },
      kLookFaults);
}

TEST_F(FailingSteps, StartWithoutARegistry) {
  each_step_of_the_start([](FailingSteps& t) { fs::remove(t.config() / "profiles.json"); });
}

TEST_F(FailingSteps, StartWithADamagedRegistry) {
  each_step_of_the_start([](FailingSteps& t) {
    std::ofstream(t.config() / "profiles.json", std::ios::binary | std::ios::trunc) << "{\"profiles\": [";
  });
}

// The single-file layout of older versions: the protected profile's data file and its backups
// in the configuration folder itself.
TEST_F(FailingSteps, StartWithTheOlderLayout) {
  each_step_of_the_start([](FailingSteps& t) {
    const fs::path bravo = t.dir(t.bravo_);
    for (const auto& entry : fs::directory_iterator(bravo))
      fs::copy(entry.path(), t.config() / entry.path().filename());
    fs::remove_all(t.config() / "profiles");
    fs::remove(t.config() / "profiles.json");
  });
}

// The older layout with its backups, each file operation of the start failing in turn: whatever
// failed, the migration is done only once every backup is in the profile's folder, and a PIN set
// afterwards seals every one of them.
TEST_F(FailingSteps, StartWithTheOlderLayoutMovesEveryBackup) {
  const std::vector<std::string> backups = {"data.backup.2024-05-01.json", "data.backup.2024-05-02.json",
                                            "data.backup.json"};
  const auto lay_out = [&] {
    reset();
    fs::copy_file(dir(alpha_) / "data.json", config() / "data.json");
    for (const std::string& name : backups) fs::copy_file(dir(alpha_) / "data.json", config() / name);
    fs::remove_all(config() / "profiles");
    fs::remove(registry());
  };
  for (int step = 1;; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    lay_out();
    Fault fault{kEveryKind, "", std::to_string(step)};
    fault.from_start = true;
    {
      Harness failing(with_fault(env_, config(), fault, log()));
      disarm(failing);
      EXPECT_EQ(failing.finish(), 0);
    }
    if (!failed_one()) break;
    SCOPED_TRACE(counted_calls(log())[static_cast<std::size_t>(step) - 1]);
    Harness h(env_);
    const Reply list = h.call("list_profiles", "{}");
    ASSERT_TRUE(list.ok) << list.line;
    const json::Value profiles = parse_json(list.json);
    ASSERT_EQ(profiles.as_array().size(), 1u);
    const std::string id = member_text(profiles.as_array().front(), "id");
    ASSERT_TRUE(h.call("unlock_profile", id_pin("profileId", id, nullptr)).ok);
    EXPECT_EQ(h.call("set_pin", "{\"currentPin\":null,\"newPin\":" + js(kNewPin) + "}").line, "ok null");
    EXPECT_EQ(h.finish(), 0);
    for (const std::string& name : backups) {
      EXPECT_FALSE(fs::exists(config() / name)) << name << " stayed in the configuration folder";
      EXPECT_TRUE(read_file_text(dir(id) / name).starts_with("{\n  \"encrypted\": true")) << name << " is not sealed";
    }
  }
}

// Deletions cut short (set_deletions_aside).
TEST_F(FailingSteps, StartAfterDeletionsCutShort) {
  each_step_of_the_start([](FailingSteps& t) { t.set_deletions_aside(); });
}

// Listings cut short at each of their entries in turn are no whole ones. The start's listing of
// what deletions cut short left aside: a start that leaves any of it for the next start says so.
TEST_F(FailingSteps, StartWithTheListingOfDeletionsCutShort) {
  reset();
  set_deletions_aside();
  const std::string finished = next_start_shows();
  int cut = 0;
  for (int step = 1;; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    reset();
    set_deletions_aside();
    Fault fault{"readdir", "deleted-profiles", std::to_string(step)};
    fault.from_start = true;
    std::string errors;
    {
      Harness h(with_fault(env_, config(), fault, log()));
      disarm(h);
      EXPECT_EQ(h.finish(), 0);
      errors = h.error_output();
    }
    if (!failed_one()) break;
    const fs::path aside = config() / "deleted-profiles";
    const std::set<std::string> left = fs::exists(aside) ? names_in(aside) : std::set<std::string>{};
    if (errors.empty()) {
      EXPECT_EQ(left, std::set<std::string>{}) << "left for later without a word";
    } else {
      EXPECT_TRUE(errors.starts_with("WARN app_lib::storage: Profile folder removal failed: ")) << errors;
      ++cut;
    }
    EXPECT_EQ(next_start_shows(), finished) << errors;
  }
  EXPECT_GT(cut, 0);
}

// A profile folder's listing of its backups: a PIN's sealing of them leaves none in the clear
// without saying so, and the exit backup's pruning by a listing cut short prunes nothing (the ten
// newest are kept of a whole one). The registry rebuilt from the listing of profiles/ is the
// damaged registry's start above.
TEST_F(FailingSteps, BackupListingsCutShort) {
  int sealings_cut = 0;
  for (int step = 1;; ++step) {
    SCOPED_TRACE("sealing, step " + std::to_string(step));
    reset();
    const std::vector<std::string> laid = lay_backups(alpha_, 4);
    Harness h(with_fault(env_, config(), Fault{"readdir", alpha_, std::to_string(step)}, log()));
    ASSERT_TRUE(h.call("unlock_profile", id_pin("profileId", alpha_, nullptr)).ok);
    arm(h);
    const Reply answer = h.call("set_pin", "{\"currentPin\":null,\"newPin\":" + js(kNewPin) + "}");
    disarm(h);
    EXPECT_EQ(h.finish(), 0);
    if (!failed_one()) break;
    SCOPED_TRACE(answer.line);
    const bool warned = h.error_output().find("WARN app_lib::storage: Backup sealing failed: ") != std::string::npos;
    sealings_cut += warned ? 1 : 0;
    std::vector<std::string> plain;
    for (const std::string& name : laid) {
      if (!read_file_text(dir(alpha_) / name).starts_with(storage::kEnvelopeOpening)) plain.push_back(name);
    }
    if (answer.ok && !warned) {
      EXPECT_EQ(plain, std::vector<std::string>{}) << "left in the clear without a word";
    }
  }
  EXPECT_GT(sealings_cut, 0);

  int prunings_cut = 0;
  for (int step = 1;; ++step) {
    SCOPED_TRACE("pruning, step " + std::to_string(step));
    reset();
    const std::vector<std::string> laid = lay_backups(charlie_, 12);
    const std::set<std::string> before = backups_of(charlie_);
    {
      Harness h(with_fault(env_, config(), Fault{"readdir", charlie_, std::to_string(step)}, log()));
      ASSERT_TRUE(h.call("unlock_profile", id_pin("profileId", charlie_, nullptr)).ok);
      arm(h);
      EXPECT_EQ(h.finish(), 0);  // the exit backup, with its pruning
    }
    if (!failed_one()) break;
    const std::set<std::string> after = backups_of(charlie_);
    std::set<std::string> whole = after;
    whole.insert(before.begin(), before.end());
    ASSERT_EQ(whole.size(), before.size() + 1) << "the day's backup is written";
    const std::set<std::string> ten_newest(std::next(whole.begin(), static_cast<long>(whole.size() - 10)), whole.end());
    if (after == whole) {
      ++prunings_cut;
    } else {
      EXPECT_EQ(after, ten_newest) << "pruned by a listing that missed some";
    }
  }
  EXPECT_GT(prunings_cut, 0);
}

}  // namespace
}  // namespace mvd::testing

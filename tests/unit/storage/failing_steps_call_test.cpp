// The commands that write more than one file, and the start, with each of their file operations
// failing in turn (the fault shim preloaded into morvathdeck-call). Whichever step fails, the answer
// matches what the next start shows: success only when the new state is what opens, an error only
// when the old one still does. What memory holds agrees with the disk: the same run answers
// has_pin as the files say, and a later save in it leaves what the next start shows unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "records/registry.hpp"
#include "storage/call_template.hpp"
#include "support/command_fixture.hpp"
#include "support/fault.hpp"
#include "support/harness.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOldPin = "1357";
constexpr const char* kNewPin = "2468";
// Every kind of call that changes a file or reads one.
const std::string kEveryKind = "open,list,read,write,rename,unlink,rmdir,mkdir,link,fsync";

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

  // How one listed profile shows: its name and PIN flag, which PIN opens it, its projects with
  // their notes.
  static std::string profile_shown(Harness& h, const json::Value& entry) {
    const std::string id = member_text(entry, "id");
    const bool protected_ = entry.find("has_pin")->as_bool();
    std::string seen = member_text(entry, "name") + (protected_ ? " (PIN)" : "");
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
    seen += pin ? " opens with " + *pin : " opens";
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

  // What one run answers: the command's answer line, then has_pin and a later save of the
  // unlocked profile (set_show_intro).
  struct Run {
    Reply answer;
    std::string has_pin;
    std::string later_save;
  };

  // A run from the template that unlocks `profile` with `pin` (none when empty), then sends
  // `command` with its `step`-th counted file operation failing (none for 0).
  Run run(const std::string& profile, const char* pin, const std::string& command, const std::string& args, int step,
          bool onwards = false) {
    reset();
    const std::string nth = step > 0 ? std::to_string(step) + (onwards ? "+" : "") : "";
    Harness h(with_fault(env_, config(), {kEveryKind, "", nth}, log()));
    if (!profile.empty()) {
      EXPECT_TRUE(h.call("unlock_profile", id_pin("profileId", profile, pin)).ok);
    }
    arm(h);
    Run answered{h.call(command, args), "", ""};
    disarm(h);
    answered.has_pin = h.call("has_pin", "{}").line;
    answered.later_save = h.call("set_show_intro", R"({"show":false})").line;
    EXPECT_EQ(h.finish(), 0);
    return answered;
  }

  // The command run with each of its file operations failing in turn, against a run where none
  // fails (the new state) and the template (the old one).
  void each_step_of(const std::string& profile, const char* pin, const std::string& command, const std::string& args) {
    // The old state: the profile unlocked (which the registry remembers), the command not sent.
    const Run before = run(profile, pin, "get_show_intro", "{}", 0);
    const std::string old_state = next_start_shows();
    const std::string old_has_pin = before.has_pin;
    const Run clean = run(profile, pin, command, args, 0);
    ASSERT_TRUE(clean.answer.ok) << clean.answer.line;
    const std::string new_state = next_start_shows();
    ASSERT_NE(new_state, old_state);
    const std::size_t steps = counted_calls(log()).size();
    ASSERT_GT(steps, 0u);

    int failures = 0;
    for (int step = 1;; ++step) {
      SCOPED_TRACE("step " + std::to_string(step) + " of " + std::to_string(steps));
      const Run failed = run(profile, pin, command, args, step);
      if (!failed_one()) break;
      const std::vector<std::string> calls = counted_calls(log());
      SCOPED_TRACE(calls[static_cast<std::size_t>(step) - 1]);
      if (!failed.answer.ok) ++failures;
      if (failed.answer.ok) {
        EXPECT_EQ(failed.answer.line, "ok null");
      }
      EXPECT_EQ(failed.has_pin, failed.answer.ok ? clean.has_pin : old_has_pin);
      EXPECT_EQ(failed.later_save, clean.later_save);
      EXPECT_EQ(next_start_shows(), failed.answer.ok ? new_state : old_state) << failed.answer.line;
    }
    EXPECT_GT(failures, 0);
  }

  // The command run with the disk failing from each of its file operations on (so that the undo of
  // a failed step fails too): an answer of success shows the new state, and whatever the answer,
  // the next start lists every profile as it opens, with the old PIN or the new one.
  void each_disk_failure_of(const std::string& profile, const char* pin, const std::string& command,
                            const std::string& args) {
    const Run clean = run(profile, pin, command, args, 0);
    ASSERT_TRUE(clean.answer.ok) << clean.answer.line;
    const std::string new_state = next_start_shows();
    int failures = 0;
    for (int step = 1;; ++step) {
      SCOPED_TRACE("from step " + std::to_string(step));
      const Run failed = run(profile, pin, command, args, step, true);
      if (!failed_one()) break;
      SCOPED_TRACE(counted_calls(log())[static_cast<std::size_t>(step) - 1]);
      const std::string seen = next_start_shows();
      if (failed.answer.ok) {
        EXPECT_EQ(seen, new_state);
      } else {
        ++failures;
      }
      for (const std::string& line : lines_of(seen)) {
        if (line.find(" profile folders") != std::string::npos) continue;
        EXPECT_NE(line.find(" opens"), std::string::npos) << line;
        EXPECT_EQ(line.find("no PIN opens it"), std::string::npos) << line;
      }
    }
    EXPECT_GT(failures, 0);
  }

  // A start from the template changed by `lay_out`, with each of its file operations failing in
  // turn: a start that reports nothing shows the state a start without failure shows, and the
  // next start shows that state whatever failed.
  void each_step_of_the_start(const std::function<void(FailingSteps&)>& lay_out) {
    const auto start = [&](int step, std::string& errors) {
      reset();
      lay_out(*this);
      Fault fault{kEveryKind, "", step > 0 ? std::to_string(step) : ""};
      fault.from_start = true;
      Harness h(with_fault(env_, config(), fault, log()));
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
  each_disk_failure_of(alpha_, nullptr, "set_pin", "{\"currentPin\":null,\"newPin\":" + js(kNewPin) + "}");
}

TEST_F(FailingSteps, RestoreOfASealedBackupIntoAProfileWithoutAPinOnAFailingDisk) {
  each_disk_failure_of(alpha_, nullptr, "restore_backup",
                       "{\"source\":" + js(sealed_backup().string()) + ",\"pin\":" + js(kOldPin) + "}");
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

// Deletions cut short: Alpha's folder set aside while the registry still lists it, Charlie's
// after the registry forgot it.
TEST_F(FailingSteps, StartAfterDeletionsCutShort) {
  each_step_of_the_start([](FailingSteps& t) {
    const fs::path aside = t.config() / "deleted-profiles";
    fs::create_directories(aside);
    fs::rename(t.dir(t.alpha_), aside / t.alpha_);
    fs::rename(t.dir(t.charlie_), aside / t.charlie_);
    const fs::path registry = t.config() / "profiles.json";
    Result<ProfilesRegistry> listed = deserialize_profiles_registry(read_file_text(registry));
    ASSERT_TRUE(listed.ok());
    std::erase_if(listed->profiles, [&](const ProfileMeta& meta) { return meta.id == t.charlie_; });
    Result<std::string> text = profiles_registry_to_json_pretty(*listed);
    ASSERT_TRUE(text.ok());
    std::ofstream(registry, std::ios::binary | std::ios::trunc) << *text;
  });
}

}  // namespace
}  // namespace mvd::testing

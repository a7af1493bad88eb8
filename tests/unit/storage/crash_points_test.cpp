// Every operation that changes more than one stored file is killed (SIGKILL, in a forked child)
// right after each of its steps in turn (a replacing write in place, a rename, a removal), and the
// configuration folder is then opened by a clean start: the start-up migration and clean-up, then
// each profile the way list_profiles shows it. A listed profile opens without a PIN where the list
// says none, else with the PIN it had before or after the change; it holds its last saved data;
// once it is opened with a PIN, no file of its folder holds its data in the clear. A profile being
// deleted is gone, with no file in the configuration folder holding its notes, or still opens and
// can be deleted; the other profiles are untouched.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "records/reference_link.hpp"
#include "storage/bounded_read.hpp"
#include "storage/replacing_write.hpp"
#include "storage/backup.hpp"
#include "storage/lifecycle.hpp"
#include "support/command_fixture.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;
using Pin = std::optional<std::string>;

constexpr std::string_view kSecret = "link-password-5f2d9c";
// The legacy fixture's profile: a plain document whose settings carry the check of PIN 2468.
constexpr const char* kLegacyId = "5d3f8e2a-1c4b-4e6f-8a9d-0b2c4e6f8a1d";
constexpr std::string_view kLegacyText = "kept from the single-file layout";
constexpr std::string_view kDoomedNotes = "notes-of-the-deleted-profile-3e81";
const std::set<std::string> kBackups = {"data.backup.2026-01-01.json", "data.backup.2026-01-02.json"};

int steps_before_kill = 0;
void kill_at_step(const fs::path&) {
  if (--steps_before_kill == 0) ::raise(SIGKILL);
}

class CrashPoints : public ProfileCommandTest {
 protected:
  // What a profile may be after the restart.
  struct Expected {
    std::vector<Pin> pins;            // the PIN before the operation and the one after
    std::set<std::string> documents;  // the project names it may hold: before and after
    std::string_view marker;          // a text of its data that no file may hold in the clear
  };
  struct Scenario {
    const char* name;
    std::function<void(CrashPoints&)> prepare;  // lays out the files as before the operation
    std::function<void(CrashPoints&)> act;      // the operation, run in the child
    std::function<void(CrashPoints&)> check;    // what the restart must find
  };

  // Runs the operation in a child killed right after its k-th step: true when it was killed
  // there, false when the operation ended first.
  bool killed_after_step(int k, const Scenario& s) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      steps_before_kill = k;
      storage::after_file_step = kill_at_step;
      s.act(*this);
      ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // A clean start on the folder: nothing unlocked, then the start-up migration and clean-up.
  void restart() {
    ok("lock_app");
    std::ostringstream err;
    run_startup_migration(err);
    EXPECT_EQ(err.str(), "");
    run_startup_cleanup();
  }

  std::optional<bool> listed_has_pin(const std::string& id) {
    json::Value listed = parse_json(ok("list_profiles"));
    for (const json::Value& entry : listed.as_array()) {
      if (member_text(entry, "id") == id) return entry.find("has_pin")->as_bool();
    }
    return std::nullopt;
  }

  static std::string id_pin(const char* key, const std::string& id, const Pin& pin) {
    return "{\"" + std::string(key) + "\":\"" + id + "\",\"pin\":" + (pin ? quoted(*pin) : std::string("null")) + "}";
  }

  // Opens the listed profile as the lock screen shows it, and checks what it holds.
  void opens(const std::string& id, const Expected& e) {
    SCOPED_TRACE("profile " + id);
    ok("lock_app");
    const std::optional<bool> has_pin = listed_has_pin(id);
    ASSERT_TRUE(has_pin.has_value()) << "not listed";
    if (!*has_pin) {
      ASSERT_NE(std::find(e.pins.begin(), e.pins.end(), Pin()), e.pins.end()) << "listed without a PIN";
      ok("unlock_profile", id_pin("profileId", id, std::nullopt));
    } else {
      EXPECT_EQ(ok("verify_profile_pin", id_pin("profileId", id, "0000")), "false");
      Pin opens;
      for (const Pin& pin : e.pins) {
        if (pin && ok("verify_profile_pin", id_pin("profileId", id, pin)) == "true") opens = pin;
      }
      ASSERT_TRUE(opens.has_value()) << "listed with a PIN that neither PIN opens";
      ok("unlock_profile", id_pin("profileId", id, opens));
    }
    std::string names;
    for (const Project& p : state_.lock()->data.projects) names += p.name;
    EXPECT_EQ(e.documents.count(names), 1u) << names;
    if (*has_pin) {
      for (const auto& entry : fs::directory_iterator(data_file(id).parent_path())) {
        EXPECT_EQ(read_file_text(entry.path()).find(e.marker), std::string::npos) << entry.path().filename();
      }
    }
  }

  // A new profile (id_), unlocked, holding a project with a link password and two automatic
  // backups of its data file.
  void open_new_profile(const char* name, const Pin& pin, const char* project, std::string_view notes = "") {
    id_ = make_profile(name, pin);
    unlock(id_, pin);
    add_project_and_backups(project, notes);
  }

  // A project holding a link password and the notes, saved; then two automatic backups of the
  // data file as it is.
  void add_project_and_backups(const char* name, std::string_view notes = "") {
    Project project = new_project(name, "/srv/alpha", "", clock_, platform::system_random());
    project.notes = std::string(notes);
    project.links.push_back(new_reference_link("Db", "https://db.example", "admin", std::string(kSecret), "", clock_,
                                               platform::system_random()));
    state_.lock()->data.projects.push_back(std::move(project));
    ok("set_show_intro", R"({"show":false})");
    for (const std::string& backup : kBackups) fs::copy_file(data_file(id_), data_file(id_).parent_path() / backup);
  }

  // The older single-file layout: a profile's data file and its backups moved up into the
  // configuration folder, with no registry and no profile folder.
  void older_layout(const Pin& pin) {
    open_new_profile("Old", pin, "Alpha");
    ok("lock_app");
    for (const auto& entry : fs::directory_iterator(data_file(id_).parent_path())) {
      fs::rename(entry.path(), config_dir() / entry.path().filename());
    }
    fs::remove_all(config_dir() / "profiles");
    fs::remove(config_dir() / "profiles.json");
  }

  // What the restart finds after a cut-short migration: one profile, holding the older data file
  // and every backup, with nothing of the older layout left behind.
  void lists_the_migrated_profile(const Pin& pin) {
    json::Value listed = parse_json(ok("list_profiles"));
    ASSERT_EQ(listed.as_array().size(), 1u);
    const std::string id = member_text(listed.as_array()[0], "id");
    opens(id, {{pin}, {"Alpha"}, kSecret});
    std::set<std::string> expected = kBackups;
    expected.insert("data.json");
    EXPECT_EQ(names_in(data_file(id).parent_path()), expected);
    EXPECT_EQ(names_in(config_dir()), (std::set<std::string>{"profiles", "profiles.json", "profiles.json.lock"}));
  }

  // A profile that stays (keeper_, without a PIN, holding "Kept") and the one to delete (id_).
  void two_profiles(const Pin& doomed_pin) {
    open_new_profile("Keeper", std::nullopt, "Kept");
    keeper_ = id_;
    ok("lock_app");
    open_new_profile("Doomed", doomed_pin, "Alpha", kDoomedNotes);
    ok("lock_app");
  }

  // After a cut-short deletion: the other profile as it was; the deleted one gone, with nothing
  // of it left, or still opening with its data and deletable.
  void deleted_or_deletable(const Pin& pin) {
    opens(keeper_, {{std::nullopt}, {"Kept"}, kSecret});
    if (listed_has_pin(id_)) {
      opens(id_, {{pin}, {"Alpha"}, kSecret});
      ok("delete_profile", id_pin("id", id_, pin));
    }
    EXPECT_FALSE(listed_has_pin(id_).has_value());
    for (const auto& entry : fs::recursive_directory_iterator(config_dir())) {
      if (!entry.is_directory()) {
        EXPECT_EQ(read_file_text(entry.path()).find(kDoomedNotes), std::string::npos) << entry.path();
      }
    }
  }

  static Scenario pin_change(const char* name, std::function<void(CrashPoints&)> prepare, std::string command,
                             std::function<std::string(CrashPoints&)> args, Expected expected) {
    return {name, std::move(prepare), [command, args](CrashPoints& t) { (void)t.call(command, args(t)); },
            [expected](CrashPoints& t) { t.opens(t.id_, expected); }};
  }

  static Scenario migration(const char* name, Pin pin) {
    return {name, [pin](CrashPoints& t) { t.older_layout(pin); },
            [](CrashPoints&) {
              std::ostringstream err;
              run_startup_migration(err);
            },
            [pin](CrashPoints& t) { t.lists_the_migrated_profile(pin); }};
  }

  static Scenario deletion(const char* name, Pin pin) {
    return {name, [pin](CrashPoints& t) { t.two_profiles(pin); },
            [pin](CrashPoints& t) { (void)t.call("delete_profile", id_pin("id", t.id_, pin)); },
            [pin](CrashPoints& t) { t.deleted_or_deletable(pin); }};
  }

  static std::vector<Scenario> scenarios() {
    const auto constant = [](std::string text) { return [text](CrashPoints&) { return text; }; };
    return {
        pin_change("set_pin on a profile without one",
                   [](CrashPoints& t) { t.open_new_profile("Work", std::nullopt, "Alpha"); }, "set_pin",
                   constant(R"({"newPin":"5678"})"), {{std::nullopt, "5678"}, {"Alpha"}, kSecret}),
        pin_change("set_pin changing the PIN", [](CrashPoints& t) { t.open_new_profile("Work", "1234", "Alpha"); },
                   "set_pin", constant(R"({"currentPin":"1234","newPin":"5678"})"),
                   {{"1234", "5678"}, {"Alpha"}, kSecret}),
        pin_change("clear_pin", [](CrashPoints& t) { t.open_new_profile("Work", "1234", "Alpha"); }, "clear_pin",
                   constant(R"({"currentPin":"1234"})"), {{"1234", std::nullopt}, {"Alpha"}, kSecret}),
        pin_change(
            "restore of an encrypted backup into a profile without a PIN",
            [](CrashPoints& t) {
              t.open_new_profile("Source", "1111", "FromBackup");
              t.ok("export_backup", "{\"destination\":\"" + (t.home_.home() / "enc.json").string() + "\"}");
              t.ok("lock_app");
              t.open_new_profile("Target", std::nullopt, "Mine");
            },
            "restore_backup",
            [](CrashPoints& t) {
              return "{\"source\":\"" + (t.home_.home() / "enc.json").string() + "\",\"pin\":\"1111\"}";
            },
            {{std::nullopt, "1111"}, {"Mine", "FromBackup"}, kSecret}),
        pin_change(
            "first unlock of a migrated document that carries a PIN",
            [](CrashPoints& t) {
              t.id_ = kLegacyId;
              const fs::path fixtures = fs::path(MORVATHDECK_FIXTURES_DIR) / "dispatch";
              const fs::path dir = t.data_file(t.id_).parent_path();
              fs::create_directories(dir);
              fs::copy_file(fixtures / "legacy_pin_registry.json", t.config_dir() / "profiles.json");
              fs::copy_file(fixtures / "legacy_pin_data.json", dir / "data.json");
              for (const char* day : {"2025-03-01", "2025-03-02"}) {
                fs::copy_file(fixtures / "legacy_pin_data.json", dir / ("data.backup." + std::string(day) + ".json"));
              }
            },
            "unlock_profile", [](CrashPoints& t) { return id_pin("profileId", t.id_, "2468"); },
            {{"2468"}, {"Old project"}, kLegacyText}),
        migration("the start-up migration of a plain older data file", std::nullopt),
        migration("the start-up migration of an encrypted older data file", "2468"),
        deletion("delete_profile of a profile without a PIN", std::nullopt),
        deletion("delete_profile of a profile with a PIN", "1357"),
    };
  }

  std::string id_;
  std::string keeper_;
};

TEST_F(CrashPoints, AKillAfterAnyStepLeavesEveryProfileAsTheLockScreenShowsIt) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    int kill_points = 0;
    for (int k = 1;; ++k) {
      SCOPED_TRACE("killed after step " + std::to_string(k));
      ok("lock_app");
      fs::remove_all(config_dir());
      fs::remove_all(home_.home() / "enc.json");
      s.prepare(*this);
      const bool killed = killed_after_step(k, s);
      restart();
      s.check(*this);
      if (HasFatalFailure() || !killed) break;
      ++kill_points;
      ASSERT_LT(k, 50) << "the operation never ended";
    }
    EXPECT_GE(kill_points, 2);  // two files at least
  }
}

}  // namespace
}  // namespace mvd::testing

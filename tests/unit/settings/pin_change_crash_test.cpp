// The PIN changes write the data file, the registry and the backups one after the other. Each is
// killed (SIGKILL, in a forked child) right after each of its writes in turn, and the profile is then
// opened the way list_profiles shows it: without a PIN where the registry says none, else with the
// PIN it had before or the new one; with its last saved data; and once it is opened with a PIN, no
// file of its folder holds its data in the clear.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "records/reference_link.hpp"
#include "storage/atomic_file.hpp"
#include "storage/backup.hpp"
#include "support/command_fixture.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;
using Pin = std::optional<std::string>;

constexpr std::string_view kSecret = "link-password-5f2d9c";
// The legacy fixture's profile: a plain document whose settings carry the check of PIN 2468.
constexpr const char* kLegacyId = "5d3f8e2a-1c4b-4e6f-8a9d-0b2c4e6f8a1d";
constexpr std::string_view kLegacyText = "kept from the single-file layout";

int writes_before_kill = 0;
void kill_at_write(const fs::path&) {
  if (--writes_before_kill == 0) ::raise(SIGKILL);
}

class PinChangeCrash : public ProfileCommandTest {
 protected:
  struct Scenario {
    const char* name;
    std::function<void(PinChangeCrash&)> prepare;  // lays out the profile (id_), as before the change
    std::string command;
    std::function<std::string(PinChangeCrash&)> args;
    std::vector<Pin> pins;            // the PIN before the change and the one after
    std::set<std::string> documents;  // the project names it may hold: before and after
    std::string_view marker;          // a text of the data that no file may hold in the clear
  };

  // Runs the command in a child killed right after its k-th replacing write: true when it was
  // killed there, false when the command ended first.
  bool killed_after_write(int k, const std::string& command, const std::string& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      writes_before_kill = k;
      storage::after_replacing_write = kill_at_write;
      (void)call(command, args);
      ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  std::optional<bool> listed_has_pin() {
    json::Value listed = parse_json(ok("list_profiles"));
    for (const json::Value& entry : listed.as_array()) {
      if (member_text(entry, "id") == id_) return entry.find("has_pin")->as_bool();
    }
    return std::nullopt;
  }

  std::string unlock_args(const Pin& pin) {
    return "{\"profileId\":\"" + id_ + "\",\"pin\":" + (pin ? quoted(*pin) : std::string("null")) + "}";
  }

  // Opens the profile as the lock screen shows it and checks what it holds.
  void reopen(const Scenario& s) {
    ok("lock_app");
    const std::optional<bool> has_pin = listed_has_pin();
    ASSERT_TRUE(has_pin.has_value());
    if (!*has_pin) {
      ASSERT_NE(std::find(s.pins.begin(), s.pins.end(), Pin()), s.pins.end()) << "listed without a PIN";
      ok("unlock_profile", unlock_args(std::nullopt));
    } else {
      EXPECT_EQ(ok("verify_profile_pin", unlock_args("0000")), "false");
      Pin opens;
      for (const Pin& pin : s.pins) {
        if (pin && ok("verify_profile_pin", unlock_args(pin)) == "true") opens = pin;
      }
      ASSERT_TRUE(opens.has_value()) << "listed with a PIN that neither PIN opens";
      ok("unlock_profile", unlock_args(opens));
    }
    std::string names;
    for (const Project& p : state_.lock()->data.projects) names += p.name;
    EXPECT_EQ(s.documents.count(names), 1u) << names;
    if (*has_pin) {
      for (const auto& e : fs::directory_iterator(data_file(id_).parent_path())) {
        EXPECT_EQ(read_file_text(e.path()).find(s.marker), std::string::npos) << e.path().filename();
      }
    }
  }

  // A new profile (id_), unlocked, holding a project with a link password and two automatic
  // backups of its data file.
  void open_new_profile(const char* name, const Pin& pin, const char* project) {
    id_ = make_profile(name, pin);
    unlock(id_, pin);
    add_project_and_backups(project);
  }

  // A project holding a link password, saved; then two automatic backups of the data file as it is.
  void add_project_and_backups(const char* name) {
    Project project = new_project(name, "/srv/alpha", "", clock_, platform::system_random());
    project.links.push_back(new_reference_link("Db", "https://db.example", "admin", std::string(kSecret), "", clock_,
                                               platform::system_random()));
    state_.lock()->data.projects.push_back(std::move(project));
    ok("set_show_intro", R"({"show":false})");
    for (const char* day : {"2026-01-01", "2026-01-02"}) {
      fs::copy_file(data_file(id_), data_file(id_).parent_path() / ("data.backup." + std::string(day) + ".json"));
    }
  }

  static std::vector<Scenario> scenarios() {
    return {
        {"set_pin on a profile without one",
         [](PinChangeCrash& t) { t.open_new_profile("Work", std::nullopt, "Alpha"); },
         "set_pin",
         [](PinChangeCrash&) { return std::string(R"({"newPin":"5678"})"); },
         {std::nullopt, "5678"},
         {"Alpha"},
         kSecret},
        {"set_pin changing the PIN",
         [](PinChangeCrash& t) { t.open_new_profile("Work", "1234", "Alpha"); },
         "set_pin",
         [](PinChangeCrash&) { return std::string(R"({"currentPin":"1234","newPin":"5678"})"); },
         {"1234", "5678"},
         {"Alpha"},
         kSecret},
        {"clear_pin",
         [](PinChangeCrash& t) { t.open_new_profile("Work", "1234", "Alpha"); },
         "clear_pin",
         [](PinChangeCrash&) { return std::string(R"({"currentPin":"1234"})"); },
         {"1234", std::nullopt},
         {"Alpha"},
         kSecret},
        {"restore of an encrypted backup into a profile without a PIN",
         [](PinChangeCrash& t) {
           t.open_new_profile("Source", "1111", "FromBackup");
           t.ok("export_backup", "{\"destination\":\"" + (t.home_.home() / "enc.json").string() + "\"}");
           t.ok("lock_app");
           t.open_new_profile("Target", std::nullopt, "Mine");
         },
         "restore_backup",
         [](PinChangeCrash& t) {
           return "{\"source\":\"" + (t.home_.home() / "enc.json").string() + "\",\"pin\":\"1111\"}";
         },
         {std::nullopt, "1111"},
         {"Mine", "FromBackup"},
         kSecret},
        {"first unlock of a migrated document that carries a PIN",
         [](PinChangeCrash& t) {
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
         "unlock_profile",
         [](PinChangeCrash& t) { return t.unlock_args("2468"); },
         {"2468"},
         {"Old project"},
         kLegacyText},
    };
  }

  std::string id_;
};

TEST_F(PinChangeCrash, AKillAfterAnyWriteLeavesAProfileThatOpensAsListed) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    int kill_points = 0;
    for (int k = 1;; ++k) {
      SCOPED_TRACE("killed after write " + std::to_string(k));
      ok("lock_app");
      fs::remove_all(config_dir());
      fs::remove_all(home_.home() / "enc.json");
      s.prepare(*this);
      const bool killed = killed_after_write(k, s.command, s.args(*this));
      reopen(s);
      if (HasFatalFailure() || !killed) break;
      ++kill_points;
      ASSERT_LT(k, 50) << "the change never ended";
    }
    EXPECT_GE(kill_points, 2);  // the data file and the registry at least
  }
}

}  // namespace
}  // namespace mvd::testing

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "storage/child_process.hpp"
#include "storage/lifecycle.hpp"
#include "support/command_fixture.hpp"
#include "support/fault.hpp"
#include "support/harness.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

// The profile commands driven from outside through morvathdeck-call, one run per test.
class ProfileScenario : public ::testing::Test {
 protected:
  void SetUp() override { harness_ = std::make_unique<Harness>(harness_environment(home_)); }

  Reply call(const std::string& name, const std::string& args = "") { return harness_->call(name, args); }

  // Creates a profile and answers its entry.
  json::Value create(const std::string& args) {
    Reply reply = call("create_profile", args);
    EXPECT_TRUE(reply.ok) << reply.line;
    return parse_json(reply.json);
  }

  json::Value registry() const { return parse_json(read_file_text(home_.config_dir() / "profiles.json")); }
  fs::path data_file(const std::string& id) const { return home_.config_dir() / "profiles" / id / "data.json"; }

  TempHome home_;
  std::unique_ptr<Harness> harness_;
};

std::string err(const std::string& message) { return "err " + json::quote(message); }

TEST_F(ProfileScenario, CreatesProfilesWithAndWithoutPin) {
  json::Value work = create(R"({"name":"  Work  "})");
  EXPECT_EQ(member_text(work, "name"), "Work");
  EXPECT_EQ(member_text(work, "color"), "#3B82F6");
  EXPECT_FALSE(work.find("has_pin")->as_bool());
  EXPECT_FALSE(work.find("needs_naming")->as_bool());
  EXPECT_EQ(member_text(work, "created_at"), member_text(work, "last_used_at"));
  EXPECT_EQ(member_text(work, "id").size(), 36u);
  // A plain data file holding the empty document.
  json::Value plain = parse_json(read_file_text(data_file(member_text(work, "id"))));
  EXPECT_EQ(plain.find("projects")->as_array().size(), 0u);
  EXPECT_EQ(plain.find("encrypted"), nullptr);

  json::Value home = create(R"({"name":"Home","pin":"1234","color":null})");
  EXPECT_TRUE(home.find("has_pin")->as_bool());
  EXPECT_EQ(member_text(home, "color"), "#10B981");
  json::Value envelope = parse_json(read_file_text(data_file(member_text(home, "id"))));
  EXPECT_TRUE(envelope.find("encrypted")->as_bool());
  EXPECT_EQ(envelope.find("pin_length")->as_u64(), 4u);

  // An empty PIN protects nothing; a blank colour is chosen from the palette, any other is kept.
  json::Value open = create(R"({"name":"Open","pin":"","color":"  "})");
  EXPECT_FALSE(open.find("has_pin")->as_bool());
  EXPECT_EQ(member_text(open, "color"), "#8B5CF6");
  EXPECT_EQ(member_text(create(R"({"name":"Red","color":"red"})"), "color"), "red");

  json::Value reg = registry();
  EXPECT_EQ(reg.find("profiles")->as_array().size(), 4u);
  EXPECT_TRUE(reg.find("last_active_id")->is_null());
  EXPECT_EQ(call("get_active_profile").line, "ok null");  // created profiles stay locked
}

TEST_F(ProfileScenario, RefusesDuplicateAndBlankNames) {
  EXPECT_EQ(call("create_profile", R"({"name":"   "})").line, err("Profile name is required"));
  EXPECT_FALSE(fs::exists(home_.config_dir()));  // nothing written

  create(R"({"name":"Work"})");
  EXPECT_EQ(call("create_profile", R"({"name":"WORK"})").line, err("A profile with that name already exists"));
  EXPECT_EQ(call("create_profile", R"({"name":" work"})").line, err("A profile with that name already exists"));
  // Only ASCII letters fold.
  create(R"({"name":"Wörk"})");
  create(R"({"name":"WÖRK"})");
  EXPECT_EQ(call("list_profiles").ok, true);
  EXPECT_EQ(registry().find("profiles")->as_array().size(), 3u);
}

// A registry that lists one id twice (a hand edit) lists that profile once, as its first entry:
// deleting it takes the profile away whole, and a profile listed twice beside no other is still
// the only profile.
TEST_F(ProfileScenario, AnIdListedTwiceIsOneProfile) {
  const std::string alpha = member_text(create(R"({"name":"Alpha"})"), "id");
  const std::string bravo = member_text(create(R"({"name":"Bravo"})"), "id");
  const fs::path path = home_.config_dir() / "profiles.json";
  const ProfilesRegistry both = *deserialize_profiles_registry(read_file_text(path));
  struct Case {
    std::string name;
    bool with_bravo;
    std::string deleted;  // the answer of deleting Alpha
    std::vector<std::string> left;
  };
  for (const Case& c : {Case{"alone", false, err("Cannot delete the only profile"), {"Alpha"}},
                        Case{"beside another profile", true, "ok null", {"Bravo"}}}) {
    SCOPED_TRACE(c.name);
    ProfilesRegistry edited = both;
    edited.profiles.clear();
    ProfileMeta copy = both.profiles[0];
    copy.name = "Alpha copy";
    copy.color = "#EF4444";
    edited.profiles.push_back(both.profiles[0]);
    if (c.with_bravo) edited.profiles.push_back(both.profiles[1]);
    edited.profiles.push_back(copy);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << *profiles_registry_to_json_pretty(edited);

    const Reply listed = call("list_profiles");
    ASSERT_TRUE(listed.ok) << listed.line;
    std::vector<std::string> names = column({true, listed.json}, "name");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.with_bravo ? (std::vector<std::string>{"Alpha", "Bravo"}) : std::vector<std::string>{"Alpha"});
    EXPECT_EQ(call("delete_profile", "{\"id\":" + js(alpha) + "}").line, c.deleted);
    EXPECT_EQ(column({true, call("list_profiles").json}, "name"), c.left);
    EXPECT_EQ(fs::exists(home_.config_dir() / "profiles" / alpha), c.left == std::vector<std::string>{"Alpha"});
    EXPECT_TRUE(fs::exists(home_.config_dir() / "profiles" / bravo));
  }
}

// A registry that cannot be written (its rename fails) fails create_profile after the data file
// was saved: the new profile's folder goes again, so retries leave nothing behind.
TEST_F(ProfileScenario, AFailedRegistryWriteLeavesNoProfileFolder) {
  if (!fault_shim_built()) GTEST_SKIP() << "the fault shim is not built";
  harness_ = std::make_unique<Harness>(with_fault(harness_environment(home_), home_.config_dir(),
                                                  {"rename", "profiles.json", "every", EIO, true},
                                                  home_.home() / "fault.log"));
  for (const char* args : {R"({"name":"Work"})", R"({"name":"Work","pin":"1234"})", R"({"name":"Work"})"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(call("create_profile", args).line, err("IO error: Input/output error (os error 5)"));
    EXPECT_TRUE(fs::is_empty(home_.config_dir() / "profiles"));
    EXPECT_EQ(names_in(home_.config_dir()), (std::set<std::string>{"profiles", "profiles.json.lock"}))
        << "profiles and the registry's lock only: no temporary file is left";
  }
  EXPECT_EQ(harness_->finish(), 0);
  harness_ = std::make_unique<Harness>(harness_environment(home_));
  json::Value work = create(R"({"name":"Work"})");
  EXPECT_EQ(std::distance(fs::directory_iterator(home_.config_dir() / "profiles"), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(data_file(member_text(work, "id"))));
}

TEST_F(ProfileScenario, RenamesProfiles) {
  const std::string a = member_text(create(R"({"name":"Alpha"})"), "id");
  const std::string b = member_text(create(R"({"name":"Beta"})"), "id");

  EXPECT_EQ(call("rename_profile", R"({"id":")" + a + R"(","newName":"beta"})").line,
            err("A profile with that name already exists"));
  EXPECT_EQ(call("rename_profile", R"({"id":"nope","newName":"Beta"})").line,
            err("A profile with that name already exists"));
  EXPECT_EQ(call("rename_profile", R"({"id":"nope","newName":"Gamma"})").line, err("Profile not found"));
  EXPECT_EQ(call("rename_profile", R"({"id":")" + a + R"(","newName":" \t "})").line, err("Profile name is required"));

  // A case variant of its own name, which also clears needs_naming.
  fs::path reg_path = home_.config_dir() / "profiles.json";
  std::string text = read_file_text(reg_path);
  text.replace(text.find("\"needs_naming\": false"), 21, "\"needs_naming\": true");
  std::ofstream(reg_path, std::ios::binary | std::ios::trunc) << text;
  EXPECT_EQ(call("rename_profile", R"({"id":")" + a + R"(","newName":"  ALPHA "})").line, "ok null");
  const json::Value reg = registry();
  const json::Value& first = reg.find("profiles")->as_array()[0];
  EXPECT_EQ(member_text(first, "name"), "ALPHA");
  EXPECT_FALSE(first.find("needs_naming")->as_bool());
  EXPECT_EQ(member_text(registry().find("profiles")->as_array()[1], "id"), b);
}

TEST_F(ProfileScenario, RecoloursWithHexColoursOnly) {
  const std::string id = member_text(create(R"({"name":"Alpha"})"), "id");
  struct Case {
    const char* color;
    const char* stored;  // nullptr: refused
  } cases[] = {{"#abc", "#abc"}, {" #A1B2C3 ", "#A1B2C3"}, {"#abcd", nullptr},
               {"abc", nullptr}, {"#12345G", nullptr},     {"", nullptr}};
  for (const auto& c : cases) {
    Reply reply = call("set_profile_color", R"({"id":")" + id + R"(","color":")" + c.color + "\"}");
    if (c.stored != nullptr) {
      EXPECT_EQ(reply.line, "ok null") << c.color;
      EXPECT_EQ(member_text(registry().find("profiles")->as_array()[0], "color"), c.stored);
    } else {
      EXPECT_EQ(reply.line, err("Invalid hex color")) << c.color;
    }
    // The colour test comes before the lookup.
    EXPECT_EQ(call("set_profile_color", std::string(R"({"id":"nope","color":")") + c.color + "\"}").line,
              c.stored ? err("Profile not found") : err("Invalid hex color"));
  }
}

TEST_F(ProfileScenario, SuggestsTheFirstUnusedColour) {
  EXPECT_EQ(call("suggest_profile_color").line, "ok \"#3B82F6\"");
  // Colours compare as exact text: a lower-case #3b82f6 leaves #3B82F6 free.
  create(R"({"name":"B","color":"#3b82f6"})");
  EXPECT_EQ(call("suggest_profile_color").line, "ok \"#3B82F6\"");
  create(R"({"name":"A"})");
  EXPECT_EQ(call("suggest_profile_color").line, "ok \"#10B981\"");
  // All eight in use among nine entries: position 9 modulo 8.
  for (int i = 0; i < 7; ++i) create(R"({"name":"P)" + std::to_string(i) + "\"}");
  EXPECT_EQ(member_text(registry().find("profiles")->as_array()[8], "color"), "#EF4444");
  EXPECT_EQ(call("suggest_profile_color").line, "ok \"#10B981\"");
}

TEST_F(ProfileScenario, DeletesProfiles) {
  const std::string only = member_text(create(R"({"name":"Only","pin":"1234"})"), "id");
  EXPECT_EQ(call("delete_profile", R"({"id":")" + only + R"(","pin":"1234"})").line,
            err("Cannot delete the only profile"));
  EXPECT_EQ(call("delete_profile", R"({"id":"nope"})").line, err("Profile not found"));

  const std::string open = member_text(create(R"({"name":"Open"})"), "id");
  const std::string third = member_text(create(R"({"name":"Third"})"), "id");
  EXPECT_EQ(call("delete_profile", R"({"id":")" + only + R"(","pin":"9999"})").line, err("PIN is incorrect"));
  EXPECT_EQ(call("delete_profile", R"({"id":")" + only + "\"}").line, err("PIN is incorrect"));
  EXPECT_TRUE(fs::exists(data_file(only)));

  // The unlocked profile: deleting it locks the state; last_active_id moves to the first entry left.
  ASSERT_TRUE(call("unlock_profile", R"({"profileId":")" + open + "\"}").ok);
  EXPECT_EQ(member_text(registry(), "last_active_id"), open);
  EXPECT_EQ(call("delete_profile", R"({"id":")" + open + R"(","pin":"ignored"})").line, "ok null");
  EXPECT_EQ(call("get_active_profile").line, "ok null");
  EXPECT_FALSE(fs::exists(data_file(open).parent_path()));
  EXPECT_EQ(member_text(registry(), "last_active_id"), only);

  // Another profile than the unlocked one: the unlocked one stays unlocked.
  ASSERT_TRUE(call("unlock_profile", R"({"profileId":")" + third + "\"}").ok);
  EXPECT_EQ(call("delete_profile", R"({"id":")" + only + R"(","pin":"1234"})").line, "ok null");
  EXPECT_FALSE(fs::exists(data_file(only).parent_path()));
  EXPECT_EQ(member_text(parse_json(call("get_active_profile").json), "id"), third);
  EXPECT_EQ(registry().find("profiles")->as_array().size(), 1u);
}

TEST_F(ProfileScenario, ProtectedEntryWithoutEnvelopeCannotBeDeleted) {
  const std::string a = member_text(create(R"({"name":"A"})"), "id");
  create(R"({"name":"B"})");
  // Marked as protected, but its data file is the plain empty document without PIN fields.
  fs::path reg_path = home_.config_dir() / "profiles.json";
  std::string text = read_file_text(reg_path);
  text.replace(text.find("\"has_pin\": false"), 16, "\"has_pin\": true");
  std::ofstream(reg_path, std::ios::binary | std::ios::trunc) << text;
  EXPECT_EQ(call("delete_profile", R"({"id":")" + a + R"(","pin":"1234"})").line,
            err("Profile data file is unreadable"));
  EXPECT_EQ(call("unlock_profile", R"({"profileId":")" + a + R"(","pin":"1234"})").line,
            err("Profile data file is unreadable"));
}

TEST_F(ProfileScenario, UnlocksAndLocks) {
  const std::string open = member_text(create(R"({"name":"Open"})"), "id");
  const json::Value secret_entry = create(R"({"name":"Secret","pin":"2468"})");
  const std::string secret = member_text(secret_entry, "id");

  Reply unlocked = call("unlock_profile", R"({"profileId":")" + open + R"(","pin":"whatever"})");
  ASSERT_TRUE(unlocked.ok) << unlocked.line;
  json::Value answer = parse_json(unlocked.json);
  EXPECT_EQ(member_text(answer, "id"), open);
  EXPECT_EQ(member_text(answer, "last_used_at"), member_text(answer, "created_at"));  // the time before
  EXPECT_EQ(member_text(parse_json(call("get_active_profile").json), "id"), open);
  json::Value reg = registry();
  EXPECT_EQ(member_text(reg, "last_active_id"), open);
  EXPECT_NE(member_text(reg.find("profiles")->as_array()[0], "last_used_at"), member_text(answer, "last_used_at"));
  // list_profiles shows the new time, newest first.
  json::Value listed = parse_json(call("list_profiles").json);
  EXPECT_EQ(member_text(listed.as_array()[0], "id"), open);

  EXPECT_EQ(call("unlock_profile", R"({"profileId":")" + secret + R"(","pin":"1111"})").line, err("Incorrect PIN"));
  EXPECT_EQ(call("unlock_profile", R"({"profileId":")" + secret + R"(","pin":null})").line, err("Incorrect PIN"));
  EXPECT_EQ(member_text(parse_json(call("get_active_profile").json), "id"), open);  // unchanged
  EXPECT_EQ(call("verify_profile_pin", R"({"profileId":")" + secret + R"(","pin":"2468"})").line, "ok true");
  unlocked = call("unlock_profile", R"({"profileId":")" + secret + R"(","pin":"2468"})");
  ASSERT_TRUE(unlocked.ok) << unlocked.line;
  EXPECT_EQ(parse_json(unlocked.json), secret_entry);
  EXPECT_EQ(member_text(registry(), "last_active_id"), secret);
  EXPECT_EQ(member_text(parse_json(call("list_profiles").json).as_array()[0], "id"), secret);

  EXPECT_EQ(call("unlock_profile", R"({"profileId":"nope"})").line, err("Profile not found"));
  EXPECT_EQ(call("lock_app").line, "ok null");
  EXPECT_EQ(call("get_active_profile").line, "ok null");
}

TEST_F(ProfileScenario, FiveWrongPinsLockEveryProtectedUnlockOut) {
  const std::string open = member_text(create(R"({"name":"Open"})"), "id");
  const std::string secret = member_text(create(R"({"name":"Secret","pin":"2468"})"), "id");
  const std::string verify_wrong = R"({"profileId":")" + secret + R"(","pin":"0000"})";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(call("verify_profile_pin", verify_wrong).line, "ok false") << i;
  const auto fifth = std::chrono::steady_clock::now();
  EXPECT_EQ(call("verify_profile_pin", verify_wrong).line, "ok false");

  // Afterwards: 30 seconds left, less what has passed since the fifth failure (the harness runs on
  // the real clock, and a slow machine may take seconds between two calls), even for the right
  // PIN, and for unlock_profile too.
  auto expect_locked_out = [&](const std::string& name) {
    const std::string line = call(name, R"({"profileId":")" + secret + R"(","pin":"2468"})").line;
    const auto passed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - fifth);
    const std::string start = err("Too many attempts. Try again in ");
    ASSERT_EQ(line.rfind(start.substr(0, start.size() - 1), 0), 0u) << name << ": " << line;
    const int left = std::atoi(line.c_str() + start.size() - 1);
    EXPECT_EQ(line, err("Too many attempts. Try again in " + std::to_string(left) + " seconds.")) << name;
    EXPECT_LE(left, 30) << name;
    EXPECT_GE(left, 30 - static_cast<int>(passed.count())) << name;
  };
  expect_locked_out("verify_profile_pin");
  expect_locked_out("unlock_profile");
  // A profile without a PIN still opens, and that ends the lockout.
  EXPECT_TRUE(call("unlock_profile", R"({"profileId":")" + open + "\"}").ok);
  EXPECT_EQ(call("verify_profile_pin", R"({"profileId":")" + secret + R"(","pin":"2468"})").line, "ok true");
}

}  // namespace
}  // namespace mvd::testing

namespace mvd::testing {
namespace {

class ProfileCommands : public CommandTest {
 protected:
  std::string create(const std::string& name) {
    commands::Answer answer = call("create_profile", R"({"name":")" + name + "\"}");
    EXPECT_TRUE(answer.ok) << answer.json;
    return member_text(parse_json(answer.json), "id");
  }
};

TEST_F(ProfileCommands, ListsNewestFirstAndKeepsStoredOrderOnTies) {
  const std::string a = create("A");
  const std::string b = create("B");  // same instant as A
  clock_.advance(std::chrono::seconds(5));
  const std::string c = create("C");
  json::Value listed = parse_json(call("list_profiles").json);
  ASSERT_EQ(listed.as_array().size(), 3u);
  EXPECT_EQ(member_text(listed.as_array()[0], "id"), c);
  EXPECT_EQ(member_text(listed.as_array()[1], "id"), a);
  EXPECT_EQ(member_text(listed.as_array()[2], "id"), b);
}

TEST_F(ProfileCommands, ActiveProfileMissingFromTheRegistryIsNone) {
  const std::string a = create("A");
  create("B");
  ASSERT_TRUE(call("unlock_profile", R"({"profileId":")" + a + "\"}").ok);
  EXPECT_EQ(member_text(parse_json(call("get_active_profile").json), "id"), a);
  std::filesystem::remove(config_dir() / "profiles.json");
  EXPECT_EQ(call("get_active_profile"), (commands::Answer{true, "null"}));
  EXPECT_EQ(state_.lock()->active_profile_id, a);  // still unlocked in memory
}

// Deleting a profile whose files are not all there, or cannot all be removed.
class Deletion : public ProfileCommandTest {
 protected:
  std::string delete_args(const std::string& id, std::optional<std::string_view> pin) {
    return "{\"id\":\"" + id + "\",\"pin\":" + (pin ? quoted(*pin) : std::string("null")) + "}";
  }
  bool listed(const std::string& id) { return registry_has_pin(id).has_value(); }
  fs::path dir_of(const std::string& id) const { return data_file(id).parent_path(); }

  // A profile without a PIN whose project holds the notes, locked again.
  std::string profile_with_notes(std::string_view name, std::string_view notes) {
    const std::string id = make_profile(name);
    unlock(id);
    const std::string project =
        member_text(parse_json(ok("create_project", "{\"name\":\"P\",\"folderPath\":" + js(home_.home().string()) +
                                                        ",\"description\":\"\"}")),
                    "id");
    ok("update_project_notes", "{\"id\":" + js(project) + ",\"notes\":" + js(std::string(notes)) + "}");
    ok("lock_app");
    return id;
  }
  // The files under the configuration folder that hold the text.
  std::vector<fs::path> files_holding(std::string_view text) const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(config_dir())) {
      if (!entry.is_directory() && read_file_text(entry.path()).find(text) != std::string::npos) {
        found.push_back(entry.path());
      }
    }
    return found;
  }
};

// What a deletion of an earlier version, killed half-way, left: an entry with a PIN whose data file
// is gone. It is deleted with the PIN that its backups still check, or without one where nothing
// of it carries a check.
TEST_F(Deletion, AProtectedProfileWithoutItsDataFileCanStillBeDeleted) {
  const std::string keeper = make_profile("Keeper");
  const std::string ghost = make_profile("Ghost", "1234");
  for (const char* day : {"2026-01-01", "2026-01-02"}) {
    fs::copy_file(data_file(ghost), dir_of(ghost) / ("data.backup." + std::string(day) + ".json"));
  }
  fs::remove(data_file(ghost));
  EXPECT_EQ(fails("delete_profile", delete_args(ghost, "9999")), quoted("PIN is incorrect"));
  EXPECT_EQ(fails("delete_profile", delete_args(ghost, std::nullopt)), quoted("PIN is incorrect"));
  EXPECT_TRUE(listed(ghost));
  EXPECT_EQ(ok("delete_profile", delete_args(ghost, "1234")), "null");
  EXPECT_FALSE(listed(ghost));
  EXPECT_FALSE(fs::exists(dir_of(ghost)));

  // Nothing of it left, the folder gone or empty: no PIN is asked for.
  for (bool folder_left : {false, true}) {
    SCOPED_TRACE(folder_left ? "an empty folder" : "no folder");
    const std::string bare = make_profile(folder_left ? "Empty" : "Bare", "1234");
    fs::remove_all(dir_of(bare));
    if (folder_left) fs::create_directory(dir_of(bare));
    EXPECT_EQ(ok("delete_profile", delete_args(bare, std::nullopt)), "null");
    EXPECT_FALSE(listed(bare));
  }
  EXPECT_TRUE(listed(keeper));
}

// The folder's removal fails half-way (its files go, its folders cannot): the profile is gone from
// the list all the same, the others keep their files, and what was left is removed by the next
// deletion.
TEST_F(Deletion, ARemovalThatFailsHalfWayLeavesTheProfileGone) {
  if (!storage::testing::kCanDenySyscalls) GTEST_SKIP() << "seccomp filter only built for x86-64";
  const std::string keeper = make_profile("Keeper");
  const std::string doomed = make_profile("Doomed", "1234");
  const std::string later = make_profile("Later");
  fs::create_directory(dir_of(doomed) / "attachments");
  fs::copy_file(data_file(doomed), dir_of(doomed) / "data.backup.2026-01-01.json");
  const std::string kept = read_file_text(data_file(keeper));

  const int status = storage::testing::run_in_child([&] {
    if (!storage::testing::deny_syscalls({SYS_rmdir}, EACCES)) return 2;
    const commands::Answer answer = call("delete_profile", delete_args(doomed, "1234"));
    return answer.ok && answer.json == "null" ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(listed(doomed));
  EXPECT_FALSE(fs::exists(dir_of(doomed)));
  EXPECT_EQ(read_file_text(data_file(keeper)), kept);
  unlock(keeper);

  EXPECT_EQ(ok("delete_profile", delete_args(later, std::nullopt)), "null");
  EXPECT_EQ(names_in(config_dir()), (std::set<std::string>{"profiles", "profiles.json", "profiles.json.lock"}));
  EXPECT_EQ(names_in(config_dir() / "profiles"), (std::set<std::string>{keeper}));
}

// The folder cannot be set aside for good (its move does not reach the disk): the deletion fails
// before the registry is written, and the profile stays as it was, listed, whole and deletable.
TEST_F(Deletion, AFolderThatCannotBeSetAsideLeavesTheProfileAsItWas) {
  if (!storage::testing::kCanDenySyscalls) GTEST_SKIP() << "seccomp filter only built for x86-64";
  make_profile("Keeper");
  const std::string doomed = profile_with_notes("Doomed", "notes-kept-7a2c");
  const std::string before = read_file_text(data_file(doomed));

  const int status = storage::testing::run_in_child([&] {
    if (!storage::testing::fail_fsync_of(config_dir() / "profiles", EIO)) return 2;
    const commands::Answer answer = call("delete_profile", delete_args(doomed, std::nullopt));
    return answer.json == quoted("IO error: Input/output error (os error 5)") ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(listed(doomed));
  EXPECT_EQ(read_file_text(data_file(doomed)), before);
  unlock(doomed);
  EXPECT_EQ(ok("delete_profile", delete_args(doomed, std::nullopt)), "null");
  EXPECT_TRUE(files_holding("notes-kept-7a2c").empty());
}

// The registry's rename goes through but the flush after it fails: the profile is gone from the
// list all the same, so its folder goes too, and the deletion is done.
TEST_F(Deletion, ARegistryReportedFailedAfterItsRenameStillDeletesEverything) {
  if (!storage::testing::kCanDenySyscalls) GTEST_SKIP() << "seccomp filter only built for x86-64";
  const std::string keeper = make_profile("Keeper");
  const std::string doomed = profile_with_notes("Doomed", "notes-gone-5d10");
  // Already there, so that the configuration folder is flushed by the registry write alone.
  fs::create_directory(config_dir() / "deleted-profiles");

  const int status = storage::testing::run_in_child([&] {
    if (!storage::testing::fail_fsync_of(config_dir(), EIO)) return 2;
    const commands::Answer answer = call("delete_profile", delete_args(doomed, std::nullopt));
    return answer.ok && answer.json == "null" ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(listed(doomed));
  EXPECT_TRUE(listed(keeper));
  EXPECT_TRUE(files_holding("notes-gone-5d10").empty());
  EXPECT_EQ(names_in(config_dir()), (std::set<std::string>{"profiles", "profiles.json", "profiles.json.lock"}));
}

// The profile's files cannot be removed: it is gone from the list (the deletion is done, as the page
// is told), and the next start removes what is left.
TEST_F(Deletion, FilesThatCannotBeRemovedAreRemovedByTheNextStart) {
  if (!storage::testing::kCanDenySyscalls) GTEST_SKIP() << "seccomp filter only built for x86-64";
  const std::string keeper = make_profile("Keeper");
  const std::string doomed = profile_with_notes("Doomed", "notes-left-91be");

  const int status = storage::testing::run_in_child([&] {
    if (!storage::testing::deny_syscalls({SYS_unlink, SYS_unlinkat}, EACCES)) return 2;
    const commands::Answer answer = call("delete_profile", delete_args(doomed, std::nullopt));
    return answer.ok && answer.json == "null" ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(listed(doomed));
  EXPECT_FALSE(fs::exists(dir_of(doomed)));
  EXPECT_FALSE(files_holding("notes-left-91be").empty());

  run_startup_cleanup();
  EXPECT_TRUE(files_holding("notes-left-91be").empty());
  EXPECT_EQ(names_in(config_dir()), (std::set<std::string>{"profiles", "profiles.json", "profiles.json.lock"}));
  unlock(keeper);
}

}  // namespace
}  // namespace mvd::testing

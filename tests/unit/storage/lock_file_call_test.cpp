// The registry's lock file, profiles.json.lock, holds no data: whatever stands at its name that is
// no regular file of this user (a link to a file outside, to /dev/zero, leading nowhere; a FIFO;
// a folder; another user's file, as a start under sudo leaves one) traps no command. It is removed
// (a folder moved aside as it is, never entered), the lock file made anew, and every command that
// changes the registry works; nothing outside the configuration folder changes. (That the lock
// holds while its file is exchanged: registry_lock_test.)
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "storage/call_template.hpp"
#include "support/command_fixture.hpp"
#include "support/harness.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPin = "1357";

class LockFile : public CallTemplate {
 public:
  void SetUp() override {
    CallTemplate::SetUp();
    if (IsSkipped()) return;
    Harness h(env_);
    alpha_ = made_profile(h, "Alpha", nullptr);
    bravo_ = made_profile(h, "Bravo", kPin);
    ASSERT_EQ(h.finish(), 0);
    keep();
  }

  fs::path lock() const { return config() / "profiles.json.lock"; }
  fs::path outside() const { return home_.home() / "outside"; }

  // The names the registry lists, with " (PIN)" for a protected profile, by a new start.
  std::set<std::string> listed() {
    Harness h(env_);
    const Reply list = h.call("list_profiles", "{}");
    EXPECT_TRUE(list.ok) << list.line;
    std::set<std::string> names;
    const json::Value profiles = parse_json(list.json);
    for (const json::Value& entry : profiles.as_array())
      names.insert(member_text(entry, "name") + (entry.find("has_pin")->as_bool() ? " (PIN)" : ""));
    EXPECT_EQ(h.finish(), 0);
    return names;
  }

  std::string alpha_;
  std::string bravo_;
};

struct LockState {
  std::string name;
  std::function<void(LockFile&)> lay_out;
  bool root_only = false;
};

// Every command that takes the lock answers ok, one after the other, and the lock file is then a
// regular file of this user with mode 0600.
void run_commands(LockFile& t, const LockState& c) {
  SCOPED_TRACE(c.name);
  t.reset();
  fs::remove_all(t.outside());
  fs::create_directories(t.outside());
  std::ofstream(t.outside() / "secret") << "the user's own";
  fs::remove(t.lock());
  c.lay_out(t);
  {
    Harness h(t.env_);
    const Reply made = h.call("create_profile", R"({"name":"Delta"})");
    ASSERT_TRUE(made.ok) << made.line;
    const std::string delta = member_text(parse_json(made.json), "id");
    EXPECT_EQ(h.call("rename_profile", "{\"id\":" + js(t.alpha_) + ",\"newName\":\"Alfa\"}").line, "ok null");
    EXPECT_EQ(h.call("set_profile_color", "{\"id\":" + js(t.alpha_) + ",\"color\":\"#123456\"}").line, "ok null");
    EXPECT_TRUE(h.call("unlock_profile", LockFile::id_pin("profileId", t.alpha_, nullptr)).ok);
    EXPECT_EQ(h.call("set_pin", R"({"currentPin":null,"newPin":"2468"})").line, "ok null");
    EXPECT_EQ(h.call("delete_profile", LockFile::id_pin("id", t.bravo_, kPin)).line, "ok null");
    EXPECT_EQ(h.call("delete_profile", LockFile::id_pin("id", delta, nullptr)).line, "ok null");
    EXPECT_EQ(h.finish(), 0);
  }
  EXPECT_EQ(t.listed(), (std::set<std::string>{"Alfa (PIN)"}));
  struct stat st {};
  ASSERT_EQ(::lstat(t.lock().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(names_in(t.outside()), (std::set<std::string>{"secret"}));
  EXPECT_EQ(read_file_text(t.outside() / "secret"), "the user's own");
}

TEST_F(LockFile, WhatStandsAtItsNameTrapsNoCommand) {
  const std::vector<LockState> states = {
      {"a link to a file outside", [](LockFile& t) { fs::create_symlink(t.outside() / "secret", t.lock()); }},
      {"a link to /dev/zero", [](LockFile& t) { fs::create_symlink("/dev/zero", t.lock()); }},
      {"a link leading nowhere", [](LockFile& t) { fs::create_symlink(t.outside() / "gone", t.lock()); }},
      {"a FIFO", [](LockFile& t) { ASSERT_EQ(::mkfifo(t.lock().c_str(), 0600), 0); }},
      {"a folder holding a file",
       [](LockFile& t) {
         fs::create_directories(t.lock());
         std::ofstream(t.lock() / "inside") << "kept";
         // A link inside to the outside folder is never entered.
         fs::create_directory_symlink(t.outside(), t.lock() / "to-outside");
       }},
  };
  for (const LockState& state : states) run_commands(*this, state);

  // The folder was moved aside as it was.
  int aside = 0;
  for (const std::string& name : names_in(config())) {
    if (!name.starts_with("profiles.json.lock.unusable-")) continue;
    ++aside;
    EXPECT_EQ(read_file_text(config() / name / "inside"), "kept");
    EXPECT_EQ(fs::read_symlink(config() / name / "to-outside"), outside());
  }
  EXPECT_EQ(aside, 1);
}

// A start under sudo leaves a lock file of root's.
TEST_F(LockFile, AnotherUsersLockFileTrapsNoCommand) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a file of another user";
  run_commands(*this, {"another user's file", [](LockFile& t) {
                         std::ofstream(t.lock()) << "";
                         ASSERT_EQ(::chown(t.lock().c_str(), 65534, 65534), 0);
                         ASSERT_EQ(::chmod(t.lock().c_str(), 0600), 0);
                       }});
}

}  // namespace
}  // namespace mvd::testing

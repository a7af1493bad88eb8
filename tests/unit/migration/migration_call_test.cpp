// The migration as the program runs it: first thing at start-up, seen through morvathdeck-call.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "json/value.hpp"
#include "support/file_size_limit.hpp"
#include "support/harness.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

// Serves both as the source of the copy and as the expected content after the move.
fs::path fixture(const char* name) { return fs::path(MORVATHDECK_FIXTURES_DIR) / "migration" / name; }

// Every Harness started on the same home runs the start-up migration again, so a test can call
// run_list repeatedly to see what a later start makes of the files an earlier one left.
class MigrationCall : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here returns from SetUp and keeps the test body from running.
    if (std::string(MORVATHDECK_CALL_PATH).empty()) GTEST_SKIP() << "morvathdeck-call is not built";
    env = harness_environment(home);
  }
  // Expects no data.json in place, since copy_file throws when the target exists. Of the three
  // backups, the two ending in .json are to move with the data, and the .txt one is to stay.
  void old_layout(const char* fixture_name) {
    fs::create_directories(home.config_dir());
    fs::copy_file(fixture(fixture_name), home.config_dir() / "data.json");
    for (const char* name : {"data.backup.2024-05-01.json", "data.backup.json", "data.backup.old.txt"})
      std::ofstream(home.config_dir() / name) << name;
  }
  // The profiles list of a fresh run, its standard error and exit status.
  json::Value run_list(std::string* err = nullptr) {
    Harness h(env);
    Reply r = h.call("list_profiles", "{}");
    EXPECT_TRUE(r.ok) << r.line;
    // Ends the run before its standard error is read, so the text compared is complete.
    EXPECT_EQ(h.finish(), 0);
    if (err) *err = h.error_output();
    // A reply that does not parse is reported and answered with a default Value, because a fatal
    // assertion cannot be used in a function that returns a value.
    auto v = json::parse_value(r.json);
    EXPECT_TRUE(v.ok()) << r.json;
    return v.ok() ? *v : json::Value();
  }
  // The key must be present: the result of find is dereferenced unchecked.
  static std::string text(const json::Value& profile, const char* key) { return profile.find(key)->as_string(); }
  static bool flag(const json::Value& profile, const char* key) { return profile.find(key)->as_bool(); }

  TempHome home;
  EnvMap env;
};

TEST_F(MigrationCall, Variants) {
  struct Case {
    const char* fixture;
    const char* username;  // nullptr: not set
    const char* user;
    std::string name;
    bool has_pin;
  };
  // USERNAME wins whenever it is set, even if blank: "   " gives "Default" although USER is "bob".
  // USER counts only when USERNAME is missing, and a name that is not blank keeps its spaces.
  const Case cases[] = {
      {"plain.json", "  Ann  ", "bob", "  Ann  ", false},
      {"plain.json", "   ", "bob", "Default", false},
      {"plain.json", nullptr, "bob", "bob", false},
      {"plain.json", nullptr, nullptr, "Default", false},
      {"encrypted.json", "ann", nullptr, "ann", true},
      {"not_json.txt", "ann", nullptr, "ann", false},
      {"pin_in_settings.json", "ann", nullptr, "ann", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " / " + c.name);
    // A registry left by the round before would stop the next migration.
    fs::remove_all(home.config_dir());
    old_layout(c.fixture);
    // env outlives a round: without this, the "   " of the second case would turn the third case's
    // "bob" into "Default".
    env.erase("USERNAME");
    env.erase("USER");
    if (c.username) env["USERNAME"] = c.username;
    if (c.user) env["USER"] = c.user;

    std::string err;
    const json::Value list = run_list(&err);
    EXPECT_EQ(err, "");
    // Fatal checks, since the element access below needs a list that is not empty.
    ASSERT_EQ(list.kind(), json::Value::Kind::Array);
    ASSERT_EQ(list.as_array().size(), 1u);
    const json::Value& p = list.as_array()[0];
    EXPECT_EQ(text(p, "name"), c.name);
    EXPECT_EQ(text(p, "color"), "#3B82F6");
    EXPECT_EQ(flag(p, "has_pin"), c.has_pin);
    EXPECT_TRUE(flag(p, "needs_naming"));
    const fs::path dir = home.config_dir() / "profiles" / text(p, "id");
    // The file moves unchanged, whether it is plain, encrypted or not JSON at all.
    EXPECT_EQ(read_file_text(dir / "data.json"), read_file_text(fixture(c.fixture)));
    EXPECT_TRUE(fs::exists(dir / "data.backup.2024-05-01.json"));
    EXPECT_TRUE(fs::exists(dir / "data.backup.json"));
    EXPECT_TRUE(fs::exists(home.config_dir() / "data.backup.old.txt"));
    EXPECT_FALSE(fs::exists(home.config_dir() / "data.json"));
  }
}

TEST_F(MigrationCall, NothingToMigrateOrARegistryAlreadyThere) {
  std::string err;
  EXPECT_EQ(run_list(&err).as_array().size(), 0u);
  EXPECT_EQ(err, "");
  EXPECT_FALSE(fs::exists(home.config_dir() / "profiles.json"));

  old_layout("plain.json");
  // A registry listing no profiles is still a registry, so data.json stays unlisted and unmoved.
  std::ofstream(home.config_dir() / "profiles.json") << R"({"schema_version": 1, "profiles": []})";
  EXPECT_EQ(run_list(&err).as_array().size(), 0u);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(fs::exists(home.config_dir() / "data.json"));
  EXPECT_FALSE(fs::exists(home.config_dir() / "profiles"));
}

TEST_F(MigrationCall, AFailedRegistryWriteIsReportedRolledBackAndRetried) {
  old_layout("plain.json");
  // Room for the message on standard error (a file), none for the registry of one profile.
  FileSizeLimit blocked(200);
  std::string err;
  // The failure does not end the program: it still answers the call, with an empty list, and exits
  // with 0.
  EXPECT_EQ(run_list(&err).as_array().size(), 0u);
  blocked.unblock();
  // The message is 77 characters with its newline, so it fits under the limit of 200.
  EXPECT_EQ(err, "Morvathdeck profile migration failed: IO error: File too large (os error 27)\n");
  EXPECT_EQ(read_file_text(home.config_dir() / "data.json"), read_file_text(fixture("plain.json")));
  EXPECT_TRUE(fs::exists(home.config_dir() / "data.backup.json"));

  // Same home, now writable: the data put back is migrated, and nothing is reported.
  EXPECT_EQ(run_list(&err).as_array().size(), 1u);
  EXPECT_EQ(err, "");
}

TEST_F(MigrationCall, APinInAnOlderPlainDocumentOpensAndSealsIt) {
  old_layout("pin_in_settings.json");
  // One Harness serves all the calls, as has_pin below depends on the unlock made earlier in the
  // same run.
  Harness h(env);
  auto list = json::parse_value(h.call("list_profiles", "{}").json);
  ASSERT_TRUE(list.ok());
  const std::string id = text(list->as_array().at(0), "id");
  // A wrong PIN is refused first and must not keep the right one from working afterwards.
  EXPECT_FALSE(h.call("unlock_profile", "{\"profileId\":\"" + id + "\",\"pin\":\"0000\"}").ok);
  Reply unlocked = h.call("unlock_profile", "{\"profileId\":\"" + id + "\",\"pin\":\"1234\"}");
  EXPECT_TRUE(unlocked.ok) << unlocked.line;
  EXPECT_EQ(h.call("has_pin", "{}").json, "true");
  EXPECT_EQ(h.finish(), 0);
  const std::string stored = read_file_text(home.config_dir() / "profiles" / id / "data.json");
  // The migration moved this document as plain text, so the envelope must come from the calls made
  // after it.
  EXPECT_NE(stored.find("\"encrypted\": true"), std::string::npos) << stored;
}

}  // namespace
}  // namespace mvd::testing

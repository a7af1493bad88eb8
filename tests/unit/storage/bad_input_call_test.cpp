// Stored files under bad input, seen from outside through morvathdeck-call as the page sees them:
// files that are no regular file, date-times that could not be written back, texts that are not
// UTF-8. Each is refused where it arrives, and every stored file stays readable.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "support/command_fixture.hpp"
#include "support/harness.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

fs::path fixture(const char* name) { return fs::path(MORVATHDECK_FIXTURES_DIR) / "dates" / name; }

std::string err(const std::string& message) { return "err " + json::quote(message); }

std::string one(const char* key, const std::string& text) { return "{\"" + std::string(key) + "\":" + js(text) + "}"; }

std::string id_of(const Reply& reply) {
  EXPECT_TRUE(reply.ok) << reply.line;
  return member_text(parse_json(reply.ok ? reply.json : "{}"), "id");
}

void write_text(const fs::path& path, const std::string& text) {
  fs::remove(path);
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  }
  return out;
}

// What stands at a stored file's place instead of a regular file.
enum class Odd { Fifo, LinkToDevZero };

void make_odd(Odd kind, const fs::path& path) {
  fs::remove(path);
  if (kind == Odd::Fifo) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  } else {
    fs::create_symlink("/dev/zero", path);
  }
}

class BadInputCall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(MORVATHDECK_CALL_PATH).empty()) GTEST_SKIP() << "morvathdeck-call is not built";
  }
};

// A FIFO would block the first read forever and /dev/zero never ends: every file the program reads
// or writes by name (data, registry, backups to check, restore or export, the exit backup's
// source) is refused at once with one clear text, and the program goes on.
TEST_F(BadInputCall, FilesThatAreNoRegularFileAreRefusedAtOnce) {
  for (Odd kind : {Odd::Fifo, Odd::LinkToDevZero}) {
    SCOPED_TRACE(kind == Odd::Fifo ? "fifo" : "link to /dev/zero");
    TempHome home;
    const EnvMap env = harness_environment(home);
    const fs::path odd = home.home() / "odd.json";
    make_odd(kind, odd);
    {
      Harness h(env);
      const std::string plain = id_of(h.call("create_profile", R"({"name":"Plain"})"));
      const std::string safe = id_of(h.call("create_profile", R"({"name":"Safe","pin":"1234"})"));
      const fs::path plain_file = home.config_dir() / "profiles" / plain / "data.json";
      const fs::path safe_file = home.config_dir() / "profiles" / safe / "data.json";
      const std::string plain_text = read_file_text(plain_file);
      make_odd(kind, plain_file);
      make_odd(kind, safe_file);

      EXPECT_EQ(h.call("unlock_profile", one("profileId", plain)).line, err("IO error: not a regular file"));
      EXPECT_EQ(h.call("verify_profile_pin", R"({"profileId":)" + js(safe) + R"(,"pin":"1234"})").line, "ok false");
      EXPECT_EQ(h.call("unlock_profile", R"({"profileId":)" + js(safe) + R"(,"pin":"1234"})").line,
                err("Profile data file is unreadable"));
      EXPECT_EQ(h.call("check_backup_encrypted", one("source", odd.string())).line,
                err("Failed to read file: not a regular file"));
      EXPECT_EQ(h.call("restore_backup", one("source", odd.string())).line,
                err("Failed to read backup: not a regular file"));

      write_text(plain_file, plain_text);
      ASSERT_TRUE(h.call("unlock_profile", one("profileId", plain)).ok);
      EXPECT_EQ(h.call("export_backup", one("destination", odd.string())).line,
                err("Backup failed: not a regular file"));
      EXPECT_EQ(h.call("restore_backup", one("source", odd.string())).line,
                err("Failed to read backup: not a regular file"));
      EXPECT_EQ(read_file_text(plain_file), plain_text);

      // The exit backup of the unlocked profile finds its data file gone odd.
      make_odd(kind, plain_file);
      EXPECT_EQ(h.finish(), 0);
      EXPECT_EQ(h.error_output(), "WARN app_lib::storage: Auto-backup failed: not a regular file\n");
      EXPECT_TRUE(names_starting(plain_file.parent_path(), "data.backup.").empty());
    }
    // A registry that is no regular file reads as no registry: the start lists the profile folders
    // again.
    make_odd(kind, home.config_dir() / "profiles.json");
    Harness h(env);
    EXPECT_EQ(column({true, h.call("list_profiles").json}, "name"), (std::vector<std::string>{"Default", "Default 2"}));
    EXPECT_EQ(h.finish(), 0);
    EXPECT_EQ(h.error_output(), "");
  }
}

// A symbolic link to a regular file is read through, for every file above.
TEST_F(BadInputCall, LinksToRegularFilesStillWork) {
  TempHome home;
  const EnvMap env = harness_environment(home);
  Harness h(env);
  const std::string id = id_of(h.call("create_profile", R"({"name":"Plain"})"));
  const fs::path data = home.config_dir() / "profiles" / id / "data.json";
  const fs::path registry = home.config_dir() / "profiles.json";
  for (const fs::path& file : {data, registry}) {
    const fs::path elsewhere = home.home() / (file.filename().string() + ".elsewhere");
    fs::rename(file, elsewhere);
    fs::create_symlink(elsewhere, file);
  }
  const fs::path backup = home.home() / "backup-link.json";
  fs::create_symlink(fixture("../records/default_data.json"), backup);

  EXPECT_EQ(column({true, h.call("list_profiles").json}, "name"), std::vector<std::string>{"Plain"});
  EXPECT_TRUE(h.call("unlock_profile", one("profileId", id)).ok);
  EXPECT_EQ(h.call("check_backup_encrypted", one("source", backup.string())).line, "ok false");
  EXPECT_EQ(h.call("restore_backup", one("source", backup.string())).line, "ok null");
  EXPECT_EQ(h.finish(), 0);
  EXPECT_EQ(h.error_output(), "");
}

// A date-time whose instant in UTC lies outside the years 0000-9999 is refused where it is read,
// with the reader's position, so no value is ever accepted that could not be written back.
TEST_F(BadInputCall, DateTimesBeyondTheCalendarAreRefused) {
  TempHome home;
  const EnvMap env = harness_environment(home);
  {
    Harness h(env);
    const std::string id = id_of(h.call("create_profile", R"({"name":"Plain"})"));
    ASSERT_TRUE(h.call("unlock_profile", one("profileId", id)).ok);
    ASSERT_TRUE(h.call("create_project", R"({"name":"Keep","folderPath":)" + js(home.home().string()) +
                                             R"(,"description":""})")
                    .ok);
    const fs::path data = home.config_dir() / "profiles" / id / "data.json";
    const std::string before = read_file_text(data);

    const std::string backup = fixture("backup_after_9999.json").string();
    EXPECT_EQ(h.call("check_backup_encrypted", one("source", backup)).line, "ok false");
    EXPECT_EQ(h.call("restore_backup", one("source", backup)).line,
              err("Invalid backup file: input is out of range at line 15 column 47"));
    EXPECT_EQ(read_file_text(data), before);
    EXPECT_EQ(column({true, h.call("list_projects").json}, "name"), std::vector<std::string>{"Keep"});
    EXPECT_EQ(h.finish(), 0);
  }

  // A registry holding such a value is unreadable as a whole: it is kept aside, byte for byte,
  // before the start replaces it with one the reader takes, which lists the profile folder again.
  const fs::path registry = home.config_dir() / "profiles.json";
  const std::string odd = read_file_text(fixture("registry_before_0000.json"));
  write_text(registry, odd);
  Harness h(env);
  EXPECT_EQ(column({true, h.call("list_profiles").json}, "name"), std::vector<std::string>{"Default"});
  ASSERT_TRUE(h.call("create_profile", R"({"name":"Next"})").ok);
  EXPECT_EQ(column({true, h.call("list_profiles").json}, "name"), (std::vector<std::string>{"Next", "Default"}));
  const std::vector<std::string> kept = names_starting(home.config_dir(), "profiles.json.unreadable-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file_text(home.config_dir() / kept[0]), odd);
  EXPECT_EQ(h.finish(), 0);
}

// Texts that are not UTF-8 never reach a command: the profile keeps opening and its exit backup
// is a readable copy.
TEST_F(BadInputCall, ArgumentsThatAreNotUtf8AreRefusedBeforeAnyCommandRuns) {
  TempHome home;
  const EnvMap env = harness_environment(home);
  auto refused = [](const char* key, const char* command) {
    return err(std::string("invalid args `") + key + "` for command `" + command +
               "`: stream did not contain valid UTF-8");
  };
  std::string id;
  std::string before;
  {
    Harness h(env);
    EXPECT_EQ(h.call("create_profile", "{\"name\":\"Bad\xFF\"}").line, refused("name", "create_profile"));
    EXPECT_FALSE(fs::exists(home.config_dir()));
    id = id_of(h.call("create_profile", R"({"name":"Plain"})"));
    ASSERT_TRUE(h.call("unlock_profile", one("profileId", id)).ok);
    const std::string project =
        id_of(h.call("create_project", R"({"name":"Keep","folderPath":)" + js(home.home().string()) +
                                           R"(,"description":""})"));
    before = read_file_text(home.config_dir() / "profiles" / id / "data.json");

    EXPECT_EQ(h.call("update_project_notes", "{\"id\":" + js(project) + ",\"notes\":\"caf\xC3\"}").line,
              refused("notes", "update_project_notes"));
    EXPECT_EQ(h.call("add_link", "{\"projectId\":" + js(project) +
                                     ",\"label\":\"l\",\"url\":\"u\",\"username\":\"n\",\"password\":"
                                     "\"\xED\xA0\x80\",\"other\":\"\"}")
                  .line,
              refused("password", "add_link"));
    EXPECT_EQ(h.call("create_project", "{\"name\":\"\xC0\xAF\",\"folderPath\":\"/\",\"description\":\"\"}").line,
              refused("name", "create_project"));
    EXPECT_EQ(read_file_text(home.config_dir() / "profiles" / id / "data.json"), before);
    EXPECT_EQ(h.finish(), 0);
    EXPECT_EQ(h.error_output(), "");
  }
  const std::vector<std::string> backups = names_starting(home.config_dir() / "profiles" / id, "data.backup.");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_file_text(home.config_dir() / "profiles" / id / backups[0]), before);
  Harness h(env);
  EXPECT_TRUE(h.call("unlock_profile", one("profileId", id)).ok);
  EXPECT_EQ(column({true, h.call("list_projects").json}, "name"), std::vector<std::string>{"Keep"});
}

}  // namespace
}  // namespace mvd::testing

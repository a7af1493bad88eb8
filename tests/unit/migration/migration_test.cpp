#include "storage/migration.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "storage/child_process.hpp"
#include "storage/registry_file.hpp"
#include "storage/support.hpp"
#include "storage/temp_home.hpp"
#include "support/file_size_limit.hpp"
#include "support/harness.hpp"

namespace mvd::storage {
namespace {

namespace fs = std::filesystem;

class FakeEnvironment : public platform::Environment {
 public:
  std::map<std::string, std::string> vars;
  std::optional<std::string> get(const std::string& name) const override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
};

fs::path fixture(const char* name) { return fs::path(MORVATHDECK_FIXTURES_DIR) / "migration" / name; }

using mvd::testing::names_in;

class Migration : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    env.vars["USERNAME"] = "ann";
  }
  // The older layout: the given file as data.json, with backups beside it.
  void old_layout(const char* fixture_name) {
    fs::create_directories(config());
    fs::copy_file(fixture(fixture_name), config() / "data.json");
    for (const char* name : {"data.backup.2024-05-01.json", "data.backup.json", "data.backup.old.txt"})
      std::ofstream(config() / name) << name;
  }
  Result<std::optional<ProfileMeta>> migrate() {
    return migrate_profiles(env, platform::system_clock(), platform::system_random());
  }
  FakeEnvironment env;
};

TEST_F(Migration, NothingToMigrate) {
  auto none = migrate();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(fs::exists(config()));

  // A registry already present: data.json stays where it is.
  old_layout("plain.json");
  std::ofstream(config() / "profiles.json") << "{}";
  auto still_none = migrate();
  ASSERT_TRUE(still_none.ok());
  EXPECT_FALSE(still_none->has_value());
  EXPECT_TRUE(fs::exists(config() / "data.json"));
  EXPECT_FALSE(fs::exists(config() / "profiles"));
}

TEST_F(Migration, MovesTheDataFileAndItsBackupsIntoANewProfile) {
  struct Case {
    const char* fixture;
    bool has_pin;
  };
  for (const Case& c : {Case{"plain.json", false}, Case{"encrypted.json", true}, Case{"not_json.txt", false},
                        Case{"pin_in_settings.json", true}}) {
    SCOPED_TRACE(c.fixture);
    fs::remove_all(config());
    old_layout(c.fixture);
    auto migrated = migrate();
    ASSERT_TRUE(migrated.ok()) << migrated.error().text;
    ASSERT_TRUE(migrated->has_value());
    const ProfileMeta& meta = **migrated;

    const fs::path dir = config() / "profiles" / meta.id;
    EXPECT_EQ(mvd::testing::read_file_text(dir / "data.json"), mvd::testing::read_file_text(fixture(c.fixture)));
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"data.json", "data.backup.2024-05-01.json", "data.backup.json"}));
    EXPECT_EQ(names_in(config()),
              (std::set<std::string>{"profiles", "profiles.json", "profiles.json.lock", "data.backup.old.txt"}));

    EXPECT_EQ(meta.id.size(), 36u);
    EXPECT_EQ(meta.name, "ann");
    EXPECT_EQ(meta.color, "#3B82F6");
    EXPECT_EQ(meta.has_pin, c.has_pin);
    EXPECT_TRUE(meta.needs_naming);
    EXPECT_EQ(meta.created_at, meta.last_used_at);

    const ProfilesRegistry registry = load_profiles_registry();
    ASSERT_EQ(registry.profiles.size(), 1u);
    EXPECT_EQ(registry.profiles[0], meta);
    EXPECT_EQ(registry.last_active_id, meta.id);
    EXPECT_EQ(registry.schema_version, 1u);

    // A second start finds a registry and does nothing.
    auto again = migrate();
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again->has_value());
  }
}

// What the older layout held with wider modes leaves the migration with the modes the program
// gives its own files and folders; a link among the backups is none of its files: neither moved nor
// followed.
TEST_F(Migration, MovedFilesBecomePrivate) {
  old_layout("plain.json");
  const fs::path outside = home() / "outside.json";
  std::ofstream(outside) << "not ours";
  ::chmod(outside.c_str(), 0644);
  fs::create_symlink(outside, config() / "data.backup.2024-05-02.json");
  fs::create_directories(config() / "profiles");
  for (const char* name : {"data.json", "data.backup.2024-05-01.json", "data.backup.json", "data.backup.old.txt"})
    ::chmod((config() / name).c_str(), 0644);
  ::chmod(config().c_str(), 0755);
  ::chmod((config() / "profiles").c_str(), 0755);

  auto migrated = migrate();
  ASSERT_TRUE(migrated.ok() && migrated->has_value());
  const fs::path dir = config() / "profiles" / (*migrated)->id;
  for (const fs::path& folder : {config(), config() / "profiles", dir})
    EXPECT_EQ(testing::mode_of(folder), 0700u) << folder;
  for (const char* name : {"data.json", "data.backup.2024-05-01.json", "data.backup.json"})
    EXPECT_EQ(testing::mode_of(dir / name), 0600u) << name;
  EXPECT_EQ(testing::mode_of(config() / "profiles.json"), 0600u);
  EXPECT_TRUE(fs::is_symlink(config() / "data.backup.2024-05-02.json")) << "left where it was";
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "data.backup.2024-05-02.json")));
  EXPECT_EQ(testing::mode_of(outside), 0644u);
  EXPECT_EQ(testing::mode_of(config() / "data.backup.old.txt"), 0644u) << "left where it was, as it was";
}

TEST_F(Migration, NamesTheProfileAfterTheUser) {
  struct Case {
    std::optional<std::string> username, user;
    std::string name;
  };
  const Case cases[] = {
      {"  Ann Lee  ", "bob", "  Ann Lee  "},  // kept as read, blanks included
      {" \t", "bob", "Default"},              // set but blank: USER is not looked at
      {std::nullopt, "bob", "bob"},
      {std::nullopt, "\xC2\xA0", "Default"},
      {std::nullopt, std::nullopt, "Default"},
      {"\xFF", "bob", "bob"},  // not valid Unicode counts as not set
      {"Zo\xC3\xAB", std::nullopt, "Zo\xC3\xAB"},
  };
  for (const Case& c : cases) {
    fs::remove_all(config());
    old_layout("plain.json");
    env.vars.clear();
    if (c.username) env.vars["USERNAME"] = *c.username;
    if (c.user) env.vars["USER"] = *c.user;
    auto migrated = migrate();
    ASSERT_TRUE(migrated.ok() && migrated->has_value());
    EXPECT_EQ((*migrated)->name, c.name);
  }
}

TEST_F(Migration, AFailedRegistryWritePutsEverythingBack) {
  old_layout("plain.json");
  // The registry's temporary file cannot be filled.
  mvd::testing::FileSizeLimit blocked(0);
  auto failed = migrate();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, AppError::Kind::Io);
  EXPECT_EQ(mvd::testing::read_file_text(config() / "data.json"), mvd::testing::read_file_text(fixture("plain.json")));
  EXPECT_TRUE(fs::exists(config() / "data.backup.2024-05-01.json"));
  EXPECT_TRUE(fs::exists(config() / "data.backup.json"));
  EXPECT_FALSE(fs::exists(config() / "profiles.json"));
  EXPECT_TRUE(!fs::exists(config() / "profiles") || fs::is_empty(config() / "profiles"));

  // The next start tries again.
  blocked.unblock();
  auto migrated = migrate();
  ASSERT_TRUE(migrated.ok() && migrated->has_value());
  EXPECT_EQ(load_profiles_registry().profiles.size(), 1u);
}

// The registry's rename goes through but the flush of the folder after it fails, so its write is
// reported failed: the registry it left goes too, else the next start would find it pointing at
// an empty profile and migrate nothing.
TEST_F(Migration, ARegistryReportedFailedAfterItsRenameIsRemovedToo) {
  if (!testing::kCanDenySyscalls) GTEST_SKIP() << "seccomp filter only built for x86-64";
  old_layout("plain.json");
  // Already there, so that the configuration folder is flushed by the registry write alone.
  fs::create_directories(config() / "profiles");
  int status = testing::run_in_child([&] {
    if (!testing::fail_fsync_of(config(), EIO)) return 2;
    auto failed = migrate();
    if (failed.ok()) return 3;
    return failed.error() == app_error_from_io(EIO) ? 0 : 4;
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(mvd::testing::read_file_text(config() / "data.json"), mvd::testing::read_file_text(fixture("plain.json")));
  EXPECT_TRUE(fs::exists(config() / "data.backup.json"));
  EXPECT_FALSE(fs::exists(config() / "profiles.json"));
  EXPECT_TRUE(fs::is_empty(config() / "profiles"));

  // The next start tries again and keeps the data.
  auto migrated = migrate();
  ASSERT_TRUE(migrated.ok() && migrated->has_value());
  EXPECT_EQ(load_profiles_registry().profiles.size(), 1u);
  EXPECT_EQ(mvd::testing::read_file_text(config() / "profiles" / (*migrated)->id / "data.json"),
            mvd::testing::read_file_text(fixture("plain.json")));
}

// What a migration cut short after its data file moved leaves (a crash, or an earlier version that
// was killed there): no registry, no older data file, one profile folder holding a data file. The
// next start finishes it: the backups still in the configuration folder follow, and that folder's
// profile is listed.
TEST_F(Migration, AProfileFolderLeftWithoutARegistryIsListed) {
  const std::string id = "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";
  const fs::path dir = config() / "profiles" / id;
  for (const auto& [fixture_name, has_pin] : {std::pair{"plain.json", false}, std::pair{"encrypted.json", true}}) {
    SCOPED_TRACE(fixture_name);
    fs::remove_all(config());
    fs::create_directories(dir);
    fs::copy_file(fixture(fixture_name), dir / "data.json");
    std::ofstream(dir / "data.backup.2024-05-01.json") << "moved before the crash";
    std::ofstream(config() / "data.backup.json") << "still where it was";
    fs::create_directories(config() / "profiles" / "7c6d5e4f-3a2b-4c1d-8e0f-a1b2c3d4e5f6");  // killed before its move

    auto migrated = migrate();
    ASSERT_TRUE(migrated.ok()) << migrated.error().text;
    ASSERT_TRUE(migrated->has_value());
    const ProfileMeta& meta = **migrated;
    EXPECT_EQ(meta.id, id);
    EXPECT_EQ(meta.name, "ann");
    EXPECT_EQ(meta.has_pin, has_pin);
    EXPECT_TRUE(meta.needs_naming);
    EXPECT_EQ(mvd::testing::read_file_text(dir / "data.json"), mvd::testing::read_file_text(fixture(fixture_name)));
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"data.json", "data.backup.2024-05-01.json", "data.backup.json"}));
    const ProfilesRegistry registry = load_profiles_registry();
    ASSERT_EQ(registry.profiles.size(), 1u);
    EXPECT_EQ(registry.profiles[0], meta);
    EXPECT_EQ(registry.last_active_id, id);
  }

  // Two folders with a data file are no migration's, but no registry hides them: both are listed,
  // by folder name, named apart; the configuration folder's backups stay where they are.
  fs::remove_all(config());
  const char* const two[] = {"0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d", "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"};
  for (const char* other : two) {
    fs::create_directories(config() / "profiles" / other);
    fs::copy_file(fixture("plain.json"), config() / "profiles" / other / "data.json");
  }
  std::ofstream(config() / "data.backup.json") << "whose it is nobody knows";
  auto listed = migrate();
  ASSERT_TRUE(listed.ok());
  ASSERT_TRUE(listed->has_value());
  const ProfilesRegistry registry = load_profiles_registry();
  ASSERT_EQ(registry.profiles.size(), 2u);
  EXPECT_EQ(registry.profiles[0], **listed);
  EXPECT_EQ(registry.profiles[0].id, two[0]);
  EXPECT_EQ(registry.profiles[1].id, two[1]);
  EXPECT_EQ(registry.profiles[0].name, "ann");
  EXPECT_EQ(registry.profiles[1].name, "ann 2");
  EXPECT_TRUE(registry.profiles[1].needs_naming);
  EXPECT_EQ(registry.last_active_id, two[0]);
  EXPECT_TRUE(fs::exists(config() / "data.backup.json"));
}

TEST_F(Migration, AFolderThatCannotBeMadeStopsWithIo) {
  old_layout("plain.json");
  std::ofstream(config() / "profiles") << "a file where the folder should be";
  auto failed = migrate();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, AppError::Kind::Io);
  EXPECT_TRUE(fs::exists(config() / "data.json"));
}

// Each profile is listed as its data file opens: an envelope is protected, a plain document without
// a PIN check is not; a plain document with a check, an envelope of another form, a damaged or
// missing file tell nothing, and their flags stay.
TEST_F(Migration, PinFlagsAreMendedByTheDataFiles) {
  struct Case {
    const char* what;
    std::optional<std::string> data;  // the data file's text; none for no file
    bool flag;
    bool mended;
  };
  const std::string envelope = mvd::testing::read_file_text(fixture("encrypted.json"));
  const std::string plain = mvd::testing::read_file_text(fixture("plain.json"));
  const std::string with_check = mvd::testing::read_file_text(fixture("pin_in_settings.json"));
  const std::string compact_envelope = R"({"encrypted":true,"argon2_salt":"00","nonce":"00","ciphertext":"00"})";
  const Case cases[] = {
      {"an envelope marked without a PIN", envelope, false, true},
      {"an envelope marked with one", envelope, true, true},
      {"a plain document marked with a PIN", plain, true, false},
      {"a plain document marked without one", plain, false, false},
      {"a plain document with a PIN check marked with a PIN", with_check, true, true},
      {"a plain document with a PIN check marked without one", with_check, false, false},
      {"an envelope of another form marked with a PIN", compact_envelope, true, true},
      {"an envelope of another form marked without one", compact_envelope, false, false},
      {"a damaged file marked with a PIN", std::string("{ not json"), true, true},
      {"a damaged file marked without one", std::string("{ not json"), false, false},
      {"no data file, marked with a PIN", std::nullopt, true, true},
      {"no data file, marked without one", std::nullopt, false, false},
  };
  ProfilesRegistry registry;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ProfileMeta meta;
    meta.id = "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c" + std::to_string(10 + i);
    meta.has_pin = cases[i].flag;
    fs::create_directories(config() / "profiles" / meta.id);
    if (cases[i].data) std::ofstream(config() / "profiles" / meta.id / "data.json") << *cases[i].data;
    registry.profiles.push_back(meta);
  }
  EXPECT_TRUE(mend_pin_flags(registry));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(registry.profiles[i].has_pin, cases[i].mended);
  }
  // Flags that agree with their files: nothing changes.
  EXPECT_FALSE(mend_pin_flags(registry));
}

}  // namespace
}  // namespace mvd::storage

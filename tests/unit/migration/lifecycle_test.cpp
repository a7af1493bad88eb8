/*
 * Drives the start-up and exit steps against a temporary home and checks what they leave on disk.
 * Migration is run with nothing to do, with a failing registry write and again once writing works;
 * cleanup is run on one folder layout under readable and unreadable registries; the exit backup is
 * run on three AppState objects that share one profile folder. Each case lays out its files first,
 * since the functions under test take their input from the configuration folder.
 */
#include "storage/lifecycle.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "storage/registry_file.hpp"
#include "storage/state.hpp"
#include "storage/temp_home.hpp"
#include "support/file_size_limit.hpp"
#include "support/harness.hpp"

namespace mvd {
namespace {

namespace fs = std::filesystem;

using Lifecycle = storage::testing::TempHome;

// Counts by name prefix only, directly inside dir, each match adding 1. The folder must exist,
// otherwise directory_iterator throws.
std::size_t backups_in(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().starts_with("data.backup.");
  return n;
}

TEST_F(Lifecycle, StartupMigrationReportsAFailureAndGoesOn) {
  std::ostringstream quiet;
  run_startup_migration(quiet);  // nothing to migrate
  EXPECT_EQ(quiet.str(), "");

  fs::create_directories(config());
  // Written before the limit below, which would keep this file from being filled too.
  std::ofstream(config() / "data.json") << R"({"schema_version": 1, "projects": []})";
  mvd::testing::FileSizeLimit blocked(0);  // the registry's temporary file cannot be filled
  std::ostringstream err;
  run_startup_migration(err);
  EXPECT_EQ(err.str(), "Morvathdeck profile migration failed: IO error: File too large (os error 27)\n");

  blocked.unblock();
  std::ostringstream ok;
  run_startup_migration(ok);
  EXPECT_EQ(ok.str(), "");
  // One profile on the retry shows that the failed run left data.json where the next start finds
  // it.
  EXPECT_EQ(storage::load_profiles_registry().profiles.size(), 1u);
}

// What deletions left in deleted-profiles is finished by the registry: a profile it still lists
// gets its folder back, one it no longer lists loses what is left of it, and nothing is touched
// while the registry cannot be read.
TEST_F(Lifecycle, StartupCleanupFinishesWhatDeletionsLeftByTheRegistry) {
  const fs::path deleted = config() / "deleted-profiles";
  // Starts from nothing each time, which also removes the registry of the round before; the caller
  // writes its own afterwards.
  auto lay_out = [&] {
    fs::remove_all(config());
    fs::create_directories(config() / "profiles" / "kept");
    std::ofstream(config() / "profiles" / "kept" / "data.json") << "kept";
    fs::create_directories(deleted / "listed");
    std::ofstream(deleted / "listed" / "data.json") << "listed";
    fs::create_directories(deleted / "gone" / "attachments");
    std::ofstream(deleted / "gone" / "data.json") << "gone";
    std::ofstream(deleted / "gone" / "attachments" / "a.txt") << "gone too";
  };
  // Lists "kept" and "listed" but not "gone", the difference that decides what happens to each
  // folder.
  const std::string registry = R"({"schema_version": 1, "profiles": [)"
                               R"({"id": "kept", "name": "K", "color": "#3B82F6", "has_pin": false,)"
                               R"( "created_at": "2026-01-01T00:00:00Z", "last_used_at": "2026-01-01T00:00:00Z"},)"
                               R"({"id": "listed", "name": "L", "color": "#3B82F6", "has_pin": false,)"
                               R"( "created_at": "2026-01-01T00:00:00Z", "last_used_at": "2026-01-01T00:00:00Z"}],)"
                               R"( "last_active_id": null})";

  lay_out();
  std::ofstream(config() / "profiles.json") << registry;
  run_startup_cleanup();
  // The emptied deleted-profiles folder itself must be gone as well.
  EXPECT_EQ(mvd::testing::names_in(config()),
            (std::set<std::string>{"profiles", "profiles.json", "profiles.json.lock"}));
  EXPECT_EQ(mvd::testing::names_in(config() / "profiles"), (std::set<std::string>{"kept", "listed"}));
  EXPECT_EQ(mvd::testing::read_file_text(config() / "profiles" / "listed" / "data.json"), "listed");

  // An empty file, JSON cut off inside its list, and a marker for writing no file at all.
  for (const char* unreadable : {"", "{\"schema_version\": 1, \"profiles\": [", "no registry"}) {
    SCOPED_TRACE(unreadable);
    lay_out();
    if (std::string(unreadable) != "no registry") std::ofstream(config() / "profiles.json") << unreadable;
    run_startup_cleanup();
    EXPECT_EQ(mvd::testing::names_in(deleted), (std::set<std::string>{"gone", "listed"}));
    // Looks inside "gone" too, as a half-done deletion would still leave its name above.
    EXPECT_EQ(mvd::testing::names_in(deleted / "gone"), (std::set<std::string>{"attachments", "data.json"}));
  }
}

TEST_F(Lifecycle, ExitBackupOnlyForAnUnlockedProfileAndASoundLock) {
  const fs::path dir = config() / "profiles" / "p1";
  fs::create_directories(dir);
  std::ofstream(dir / "data.json") << "{}";

  AppState locked;
  run_exit_backup(locked);
  EXPECT_EQ(backups_in(dir), 0u);

  AppState broken;
  // An active profile is set first, so that only the broken lock can explain the missing backup.
  broken.lock()->active_profile_id = "p1";
  try {
    // Unwinding destroys the guard while the exception is in flight, which marks the lock as
    // broken.
    auto guard = broken.lock();
    throw std::runtime_error("a holder ends abnormally");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(broken.lock_broken());
  run_exit_backup(broken);
  EXPECT_EQ(backups_in(dir), 0u);

  AppState unlocked;
  unlocked.lock()->active_profile_id = "p1";
  run_exit_backup(unlocked);
  // Same folder and id as before, so the zeros above are not due to the data file.
  EXPECT_EQ(backups_in(dir), 1u);
}

}  // namespace
}  // namespace mvd

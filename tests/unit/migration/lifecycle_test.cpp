#include "storage/lifecycle.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "storage/registry_file.hpp"
#include "storage/state.hpp"
#include "storage/temp_home.hpp"
#include "support/file_size_limit.hpp"

namespace mvd {
namespace {

namespace fs = std::filesystem;

using Lifecycle = storage::testing::TempHome;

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
  std::ofstream(config() / "data.json") << R"({"schema_version": 1, "projects": []})";
  mvd::testing::FileSizeLimit blocked(0);  // the registry's temporary file cannot be filled
  std::ostringstream err;
  run_startup_migration(err);
  EXPECT_EQ(err.str(), "Morvathdeck profile migration failed: IO error: File too large (os error 27)\n");

  blocked.unblock();
  std::ostringstream ok;
  run_startup_migration(ok);
  EXPECT_EQ(ok.str(), "");
  EXPECT_EQ(storage::load_profiles_registry().profiles.size(), 1u);
}

TEST_F(Lifecycle, ExitBackupOnlyForAnUnlockedProfileAndASoundLock) {
  const fs::path dir = config() / "profiles" / "p1";
  fs::create_directories(dir);
  std::ofstream(dir / "data.json") << "{}";

  AppState locked;
  run_exit_backup(locked);
  EXPECT_EQ(backups_in(dir), 0u);

  AppState broken;
  broken.lock()->active_profile_id = "p1";
  try {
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
  EXPECT_EQ(backups_in(dir), 1u);
}

}  // namespace
}  // namespace mvd

// Only the program's own backups count toward the ten kept: entries named like the newest backups
// that are no regular file of this user (a folder, links, another user's file) neither push real
// backups out nor are pruned; they stay as they are.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "storage/backup.hpp"
#include "storage/temp_home.hpp"
#include "support/harness.hpp"

namespace mvd::storage {
namespace {

namespace fs = std::filesystem;

// 2026-03-07T12:00:00Z
constexpr text::Instant kMarch7{1772884800, 0};

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string dated(int day) {
  return "data.backup.2026-02-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + ".json";
}

struct NotABackup {
  std::string name;
  std::function<void(const fs::path& at, const fs::path& outside)> make;
  bool root_only = false;
};

class KeptBackups : public testing::TempHome {};

TEST_F(KeptBackups, OnlyThisUsersFilesCountAndArePruned) {
  const std::vector<NotABackup> others = {
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
      {"a link to a file outside",
       [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside / "file", at); }},
      {"a link to a folder outside",
       [](const fs::path& at, const fs::path& outside) { fs::create_directory_symlink(outside, at); }},
      {"a link leading nowhere",
       [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside / "gone", at); }},
      {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"another user's file",
       [](const fs::path& at, const fs::path&) {
         write(at, "theirs");
         ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
       },
       true},
  };
  const fs::path dir = config() / "profiles" / "p1";
  const fs::path outside = home() / "outside";
  fs::create_directories(dir);
  fs::create_directories(outside);
  write(outside / "file", "the user's own");
  write(dir / "data.json", "today");
  // Twelve real backups, and the entries that are none named as newer and as older ones.
  for (int day = 1; day <= 12; ++day) write(dir / dated(day), "old");
  std::set<std::string> left_as_they_are;
  int year = 0;
  for (const NotABackup& other : others) {
    if (other.root_only && ::geteuid() != 0) {
      std::cout << "[ SKIPPED  ] " << other.name << ": only root makes another user's file\n";
      continue;
    }
    // Named newer than every real backup, and older.
    for (int at : {2090 + year, 1990 + year}) {
      const std::string name = "data.backup." + std::to_string(at) + "-01-01.json";
      other.make(dir / name, outside);
      left_as_they_are.insert(name);
    }
    ++year;
  }
  const std::set<std::string> before_outside = mvd::testing::names_in(outside);

  auto_backup("p1", kMarch7);

  // Today's backup and the nine newest of the twelve.
  std::set<std::string> expected = left_as_they_are;
  expected.insert("data.json");
  expected.insert("data.backup.2026-03-07.json");
  for (int day = 4; day <= 12; ++day) expected.insert(dated(day));
  EXPECT_EQ(mvd::testing::names_in(dir), expected);
  for (const std::string& name : left_as_they_are) {
    struct stat st {};
    EXPECT_EQ(::lstat((dir / name).c_str(), &st), 0) << name;
    EXPECT_FALSE(S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) << name;
  }
  EXPECT_EQ(mvd::testing::names_in(outside), before_outside);
  EXPECT_EQ(mvd::testing::read_file_text(outside / "file"), "the user's own");
}

}  // namespace
}  // namespace mvd::storage

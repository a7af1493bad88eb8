/*
 * Runs the automatic backup of a profile's data file in a temporary home and checks which names
 * count as backups, what a run writes and which older backups it removes. A typical fixture test
 * puts data.json into the folder of profile p1, calls auto_backup with a fixed instant and reads
 * the folder back as a set of names. Because the instant is passed in, the dated names follow from
 * kMarch7 and not from the day of the run. A failed run shows up as text on std::cerr, which
 * CaptureErr collects.
 */
#include "storage/backup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "storage/temp_home.hpp"
#include "support/harness.hpp"

namespace mvd::storage {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDay = 86400;
// 2026-03-07T12:00:00Z
constexpr text::Instant kMarch7{1772884800, 0};

// Noon UTC is the same calendar date at local offsets from -12:00 up to, but not including,
// +12:00. Whole-day steps therefore give a new file name each: days_later(10) is noon on
// 2026-03-17.
text::Instant days_later(int n) { return text::Instant{kMarch7.seconds + n * kDay, 0}; }

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Directory order is unspecified, so a set lets a test compare the whole folder at once. Folders
// are listed as well as files.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Captures what the diagnostic log writes.
class CaptureErr {
 public:
  CaptureErr() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {}
  // Puts the former buffer back while buffer_ still exists, so std::cerr is not left pointing at a
  // destroyed one.
  ~CaptureErr() { std::cerr.rdbuf(old_); }
  std::string text() const { return buffer_.str(); }

 private:
  // Must stay declared before old_: members are initialized in declaration order, and the
  // initializer of old_ hands this stream's buffer to std::cerr.
  std::ostringstream buffer_;
  std::streambuf* old_;
};

class AutoBackup : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    dir_ = config() / "profiles" / "p1";
    fs::create_directories(dir_);
  }
  fs::path dir_;
};

// The prefix and the suffix may share a dot: data.backup.json has 16 characters, one fewer than
// "data.backup." and ".json" together. What stands between them is free, even a byte that is not
// UTF-8, but case counts.
TEST(BackupName, TheNameTest) {
  for (const char* yes : {"data.backup.2026-03-07.json", "data.backup.json", "data.backup.notes.json",
                          "data.backup.\xFF.json"})
    EXPECT_TRUE(is_backup_name(yes)) << yes;
  for (const char* no : {"data.json", "data.backup.old.txt", "data.backup.", "Data.backup.x.json",
                         "data.backup.2026-03-07.json.tmp", "xdata.backup.json", "data.backup.jso"})
    EXPECT_FALSE(is_backup_name(no)) << no;
}

TEST(BackupName, UsesTheLocalDate) {
  const char* old = getenv("TZ");
  // Copied because the setenv calls below may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  // 2026-03-07T20:00:00Z is already March 8 thirteen hours east.
  const text::Instant evening{kMarch7.seconds + 8 * 3600, 0};
  setenv("TZ", "UTC", 1);
  EXPECT_EQ(backup_file_name(evening), "data.backup.2026-03-07.json");
  // POSIX TZ offsets count westward, so -13 means 13 hours east: 20:00 UTC becomes 09:00 on March
  // 8.
  setenv("TZ", "XYZ-13", 1);
  EXPECT_EQ(backup_file_name(evening), "data.backup.2026-03-08.json");
  // An unset TZ is removed again, not set to an empty string, which would be a different setting.
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// A missing data file is no failure: the run stays silent, whether the folder lacks data.json or
// the test made no folder for the profile.
TEST_F(AutoBackup, NothingWithoutADataFile) {
  CaptureErr err;
  auto_backup("p1", kMarch7);
  auto_backup("never-saved", kMarch7);
  EXPECT_TRUE(names_in(dir_).empty());
  EXPECT_EQ(err.text(), "");
}

TEST_F(AutoBackup, ASecondRunOnTheSameDayReplacesThatDaysBackup) {
  write(dir_ / "data.json", "first");
  auto_backup("p1", kMarch7);
  write(dir_ / "data.json", "second");
  auto_backup("p1", text::Instant{kMarch7.seconds + 3600, 0});
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"data.json", "data.backup.2026-03-07.json"}));
  EXPECT_EQ(mvd::testing::read_file_text(dir_ / "data.backup.2026-03-07.json"), "second");
  EXPECT_EQ(fs::status(dir_ / "data.backup.2026-03-07.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(AutoBackup, KeepsTheTenGreatestNames) {
  write(dir_ / "data.json", "today");
  // Twelve earlier days, a non-date name and the bare name, a folder that passes the name test,
  // and files that do not count.
  for (int d = 1; d <= 12; ++d) {
    std::ostringstream name;
    // The zero keeps name order equal to date order; without it, day 9 would sort after day 10.
    name << "data.backup.2026-02-" << (d < 10 ? "0" : "") << d << ".json";
    write(dir_ / name.str(), "old");
  }
  // Letters sort after digits, so this name and the bare one rank above every dated name and
  // outlast them.
  write(dir_ / "data.backup.notes.json", "notes");
  write(dir_ / "data.backup.json", "bare");
  fs::create_directory(dir_ / "data.backup.2000-01-01.json");
  write(dir_ / "data.backup.old.txt", "ignored");

  auto_backup("p1", kMarch7);

  // 12 dated + notes + bare + today = 15 counted (the folder is no backup); the five smallest
  // names are removed: ten backup files and the folder remain.
  EXPECT_EQ(names_in(dir_),
            (std::set<std::string>{"data.json", "data.backup.old.txt", "data.backup.2000-01-01.json",
                                   "data.backup.2026-02-06.json", "data.backup.2026-02-07.json", "data.backup.2026-02-08.json",
                                   "data.backup.2026-02-09.json", "data.backup.2026-02-10.json",
                                   "data.backup.2026-02-11.json", "data.backup.2026-02-12.json",
                                   "data.backup.2026-03-07.json", "data.backup.json", "data.backup.notes.json"}));
  EXPECT_EQ(mvd::testing::read_file_text(dir_ / "data.backup.2026-03-07.json"), "today");
}

TEST_F(AutoBackup, ANewDayWithTenBackupsDropsTheOldest) {
  write(dir_ / "data.json", "x");
  for (int d = 0; d < 10; ++d) auto_backup("p1", days_later(d));
  // Ten backups, March 7 to 16, and data.json. The eleventh run adds March 17 and removes March 7,
  // so the count stays at 11.
  ASSERT_EQ(names_in(dir_).size(), 11u);
  auto_backup("p1", days_later(10));
  const auto names = names_in(dir_);
  EXPECT_EQ(names.size(), 11u);
  EXPECT_FALSE(names.count("data.backup.2026-03-07.json"));
  EXPECT_TRUE(names.count("data.backup.2026-03-17.json"));
}

TEST_F(AutoBackup, AFailedCopyWarnsAndPrunesNothing) {
  write(dir_ / "data.json", "x");
  // Eleven old backups are already one over the limit, so a pruning pass would remove 2026-02-01.
  // That it survives shows the failed copy stops the run before pruning.
  for (int d = 1; d <= 11; ++d) {
    std::ostringstream name;
    name << "data.backup.2026-02-" << (d < 10 ? "0" : "") << d << ".json";
    write(dir_ / name.str(), "old");
  }
  // Today's name is taken by a non-empty folder, so the copy cannot replace it.
  fs::create_directories(dir_ / "data.backup.2026-03-07.json" / "inside");
  CaptureErr err;
  auto_backup("p1", kMarch7);
  EXPECT_EQ(err.text(), "WARN app_lib::storage: Auto-backup failed: Is a directory (os error 21)\n");
  EXPECT_TRUE(names_in(dir_).count("data.backup.2026-02-01.json"));
}

}  // namespace
}  // namespace mvd::storage

#include "storage/profile_data.hpp"

#include <gtest/gtest.h>

#include <string>

#include "child_process.hpp"
#include "storage/atomic_file.hpp"
#include "storage/envelope.hpp"
#include "storage/paths.hpp"
#include "support.hpp"
#include "temp_home.hpp"

namespace mvd::storage {
namespace {

using testing::mode_of;
using testing::slurp;
using testing::spit;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

class ProfileDataTest : public testing::TempHome {
 protected:
  std::filesystem::path data_path() const { return config() / "profiles" / kId / "data.json"; }

  static AppData sample() {
    AppData data = default_app_data();
    Project project;
    project.id = "11111111-2222-4333-8444-555555555555";
    project.name = "Caf\xc3\xa9";
    project.folder_path = "/srv/cafe";
    project.created_at = project.updated_at = text::Instant{1700000000, 0};
    data.projects.push_back(project);
    data.settings.lock_timeout_minutes = 0;
    return data;
  }
};

TEST_F(ProfileDataTest, MissingFileReadsAsTheDefaultDocumentAndWritesNothing) {
  auto data = load_plain_app_data(kId);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(*data, default_app_data());
  EXPECT_FALSE(std::filesystem::exists(config()));
  // An id that names no folder has no file either.
  EXPECT_EQ(*load_plain_app_data("../elsewhere"), default_app_data());
}

TEST_F(ProfileDataTest, FirstSaveCreatesPrivateFoldersAndFile) {
  ASSERT_TRUE(save_app_data(sample(), std::nullopt, kId).ok());
  for (auto dir : {config(), config() / "profiles", config() / "profiles" / kId}) {
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
  }
  EXPECT_EQ(mode_of(data_path()), 0600u);
  EXPECT_EQ(slurp(data_path()), *app_data_to_json_pretty(sample()));
  EXPECT_FALSE(std::filesystem::exists(temporary_path(data_path())));
  auto back = load_plain_app_data(kId);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, sample());
}

TEST_F(ProfileDataTest, UnreadableFilesFailWithTheirKind) {
  struct Case { const char* what; std::string content; AppError::Kind kind; std::string text_start; };
  const Case cases[] = {
      {"invalid JSON", "{\"schema_version\": 1", AppError::Kind::Serialization, "EOF while parsing an object at line 1"},
      {"empty", "", AppError::Kind::Serialization, "EOF while parsing a value at line 1 column 0"},
      {"not UTF-8", "{\"schema_version\": 1, \"projects\": [], \"x\": \"\xc3\x28\"}", AppError::Kind::Io,
       "stream did not contain valid UTF-8"},
      {"an envelope", slurp(testing::fixture("envelope_pin_2468.json")), AppError::Kind::Serialization,
       "missing field `schema_version`"},
  };
  for (const Case& c : cases) {
    spit(data_path(), c.content);
    auto data = load_plain_app_data(kId);
    ASSERT_FALSE(data.ok()) << c.what;
    EXPECT_EQ(data.error().kind, c.kind) << c.what;
    EXPECT_EQ(data.error().text.rfind(c.text_start, 0), 0u) << c.what << ": " << data.error().text;
  }
}

TEST_F(ProfileDataTest, AnIdThatIsNoPlainComponentIsNeverAPath) {
  for (const char* id : {"", ".", "..", "../escape", "a/b", "a\\b"}) {
    auto saved = save_app_data(sample(), std::nullopt, id);
    ASSERT_FALSE(saved.ok()) << id;
    EXPECT_EQ(saved.error(), app_error_from_io(EINVAL)) << id;
  }
  EXPECT_FALSE(std::filesystem::exists(config()));
  EXPECT_FALSE(std::filesystem::exists(home() / ".config" / "escape"));
}

// A save whose rename fails leaves data.json unchanged and data.json.tmp holding the new text;
// the next successful save replaces both.
TEST_F(ProfileDataTest, FailedRenameKeepsThePreviousFile) {
  if (!testing::kCanDenySyscalls) GTEST_SKIP() << "seccomp filter only built for x86-64";
  ASSERT_TRUE(save_app_data(default_app_data(), std::nullopt, kId).ok());
  const std::string before = slurp(data_path());
  int status = testing::run_in_child([&] {
    if (!testing::deny_syscalls(testing::kRenameCalls, EACCES)) return 2;
    Status saved = save_app_data(sample(), std::nullopt, kId);
    return !saved.ok() && saved.error() == app_error_from_io(EACCES) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(slurp(data_path()), before);
  EXPECT_EQ(slurp(temporary_path(data_path())), *app_data_to_json_pretty(sample()));

  ASSERT_TRUE(save_app_data(sample(), std::nullopt, kId).ok());
  EXPECT_EQ(slurp(data_path()), *app_data_to_json_pretty(sample()));
  EXPECT_FALSE(std::filesystem::exists(temporary_path(data_path())));
}

TEST_F(ProfileDataTest, SaveWithAKeyWritesTheEnvelope) {
  testing::CountingRandom random(0);
  auto key = new_profile_key("2468", random);
  ASSERT_TRUE(key.ok());
  ASSERT_TRUE(save_app_data(sample(), *key, kId, random).ok());
  EXPECT_EQ(mode_of(data_path()), 0600u);
  EXPECT_EQ(slurp(data_path()).find("Caf"), std::string::npos);  // nothing in the clear
  auto file = read_encrypted_file(kId);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->lock_timeout_minutes, 0u);
  auto opened = decrypt_app_data(*file, "2468");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->data, sample());
}

}  // namespace
}  // namespace mvd::storage

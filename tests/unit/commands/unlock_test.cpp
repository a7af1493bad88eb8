#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "json/writer.hpp"
#include "storage/envelope.hpp"
#include "support/command_fixture.hpp"
#include "support/harness.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commands::Answer;

Answer err(const std::string& message) { return {false, json::quote(message)}; }
const Answer kFalse{true, "false"};
const Answer kTrue{true, "true"};

class Unlocking : public CommandTest {
 protected:
  std::string create(const std::string& args) {
    Answer answer = call("create_profile", args);
    EXPECT_TRUE(answer.ok) << answer.json;
    return member_text(parse_json(answer.json), "id");
  }
  Answer verify(const std::string& id, const std::string& pin) {
    return call("verify_profile_pin", R"({"profileId":")" + id + R"(","pin":")" + pin + "\"}");
  }
  Answer unlock(const std::string& id, const std::string& pin) {
    return call("unlock_profile", R"({"profileId":")" + id + R"(","pin":")" + pin + "\"}");
  }
  std::uint32_t failures() { return state_.lock()->failed_pin_attempts; }
  bool locked_out() { return state_.lock()->lockout_until.has_value(); }

  void SetUp() override {
    CommandTest::SetUp();
    open_ = create(R"({"name":"Open"})");
    secret_ = create(R"({"name":"Secret","pin":"2468"})");
  }

  std::string open_;
  std::string secret_;
};

const Answer kLockout30 = err("Too many attempts. Try again in 30 seconds.");

TEST_F(Unlocking, LockoutRunsThirtySecondsThenClears) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(verify(secret_, "0000"), kFalse) << i;
  EXPECT_EQ(verify(secret_, "2468"), err("Too many attempts. Try again in 31 seconds."));  // 30 s left exactly
  clock_.advance(1ms);
  EXPECT_EQ(verify(secret_, "2468"), kLockout30);
  clock_.advance(599ms);  // 29.4 s left
  EXPECT_EQ(verify(secret_, "2468"), kLockout30);
  clock_.advance(29s);  // 0.4 s left
  EXPECT_EQ(unlock(secret_, "2468"), err("Too many attempts. Try again in 1 seconds."));
  EXPECT_EQ(failures(), 5u);  // nothing counted while locked out

  clock_.advance(400ms);  // exactly over: the next check clears the lockout and the count
  for (int i = 0; i < 4; ++i) EXPECT_EQ(verify(secret_, "0000"), kFalse) << i;
  EXPECT_FALSE(locked_out());
  EXPECT_EQ(verify(secret_, "0000"), kFalse);  // the fifth starts a new one
  EXPECT_TRUE(locked_out());
  clock_.advance(1ms);
  EXPECT_EQ(verify(secret_, "2468"), kLockout30);
}

TEST_F(Unlocking, ARightPinResetsTheCount) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(verify(secret_, "1"), kFalse);
  EXPECT_EQ(verify(secret_, "2468"), kTrue);
  EXPECT_EQ(failures(), 0u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(verify(secret_, "1"), kFalse);
  EXPECT_FALSE(locked_out());
}

TEST_F(Unlocking, BothCommandsCountTowardOneLockout) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(verify(secret_, "1"), kFalse);
  EXPECT_EQ(unlock(secret_, "1"), err("Incorrect PIN"));
  EXPECT_EQ(call("unlock_profile", R"({"profileId":")" + secret_ + R"(","pin":null})"), err("Incorrect PIN"));
  EXPECT_TRUE(locked_out());
  clock_.advance(1ms);
  EXPECT_EQ(unlock(secret_, "2468"), kLockout30);
}

TEST_F(Unlocking, ProfilesWithoutPinOrUnknownIdsCountNothing) {
  EXPECT_EQ(verify(open_, ""), kFalse);
  EXPECT_EQ(verify("nope", "2468"), kFalse);
  EXPECT_EQ(failures(), 0u);
  // During a lockout a profile without a PIN still opens, ending the lockout.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(verify(secret_, "1"), kFalse);
  EXPECT_TRUE(unlock(open_, "").ok);
  EXPECT_FALSE(locked_out());
  EXPECT_EQ(failures(), 0u);
}

TEST_F(Unlocking, InstallsTheProfileAndRecordsItsUse) {
  clock_.advance(90s);
  Answer answer = unlock(secret_, "2468");
  ASSERT_TRUE(answer.ok) << answer.json;
  json::Value entry = parse_json(answer.json);
  EXPECT_EQ(member_text(entry, "last_used_at"), "2026-01-01T00:00:00Z");  // from before this unlock
  {
    auto guard = state_.lock();
    EXPECT_EQ(guard->active_profile_id, secret_);
    ASSERT_TRUE(guard->profile_key.has_value());
    EXPECT_EQ(guard->profile_key->pin_length, 4u);
  }
  json::Value reg = parse_json(read_file_text(config_dir() / "profiles.json"));
  EXPECT_EQ(member_text(reg, "last_active_id"), secret_);
  EXPECT_EQ(member_text(reg.find("profiles")->as_array()[1], "last_used_at"), "2026-01-01T00:01:30Z");
  EXPECT_EQ(member_text(reg.find("profiles")->as_array()[0], "last_used_at"), "2026-01-01T00:00:00Z");

  // A profile without a PIN replaces it, key and all.
  ASSERT_TRUE(unlock(open_, "").ok);
  auto guard = state_.lock();
  EXPECT_EQ(guard->active_profile_id, open_);
  EXPECT_FALSE(guard->profile_key.has_value());
}

TEST_F(Unlocking, DataFilesOfTheWrongKind) {
  // Without a PIN: a missing data file opens empty; an envelope does not parse as a document.
  fs::remove(config_dir() / "profiles" / open_ / "data.json");
  ASSERT_TRUE(unlock(open_, "").ok);
  EXPECT_EQ(state_.lock()->data, default_app_data());

  fs::copy_file(config_dir() / "profiles" / secret_ / "data.json", config_dir() / "profiles" / open_ / "data.json");
  Answer answer = unlock(open_, "");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json.rfind("\"Serialization error: ", 0), 0u) << answer.json;
}

// Where the registry's flag and the data file's form disagree (as a PIN change of an earlier
// version cut short left them), the unlock answers as before and corrects the flag: the lock screen's
// next reading shows the profile the way it opens.
TEST_F(Unlocking, AFlagThatDisagreesWithTheDataFileIsCorrected) {
  const auto has_pin = [&](const std::string& id) {
    const json::Value listed = parse_json(call("list_profiles").json);
    for (const json::Value& entry : listed.as_array())
      if (member_text(entry, "id") == id) return entry.find("has_pin")->as_bool();
    ADD_FAILURE() << id << " is not listed";
    return false;
  };
  const fs::path open_data = config_dir() / "profiles" / open_ / "data.json";
  const fs::path secret_data = config_dir() / "profiles" / secret_ / "data.json";
  const std::string plain = read_file_text(open_data);

  // An envelope behind a registry entry without a PIN.
  fs::copy_file(secret_data, open_data, fs::copy_options::overwrite_existing);
  Answer answer = call("unlock_profile", R"({"profileId":")" + open_ + R"(","pin":null})");
  EXPECT_EQ(answer.json.rfind("\"Serialization error: ", 0), 0u) << answer.json;
  EXPECT_TRUE(has_pin(open_));
  EXPECT_EQ(verify(open_, "2468"), kTrue);
  EXPECT_TRUE(unlock(open_, "2468").ok);

  // A plain document without a PIN check behind an entry with one.
  ASSERT_TRUE(call("lock_app").ok);
  std::ofstream(secret_data, std::ios::binary | std::ios::trunc) << plain;
  EXPECT_EQ(unlock(secret_, "2468"), err("Profile data file is unreadable"));
  EXPECT_FALSE(has_pin(secret_));
  EXPECT_TRUE(call("unlock_profile", R"({"profileId":")" + secret_ + R"(","pin":null})").ok);

  // A damaged file is no reason to change the flag.
  ASSERT_TRUE(call("lock_app").ok);
  std::ofstream(open_data, std::ios::binary | std::ios::trunc) << "{ damaged";
  EXPECT_FALSE(unlock(open_, "2468").ok);
  EXPECT_TRUE(has_pin(open_));
}

// A profile moved over from the single-file layout with a PIN keeps a plain data file whose settings
// carry the PIN check text.
class LegacyPinProfile : public CommandTest {
 protected:
  static constexpr const char* kId = "5d3f8e2a-1c4b-4e6f-8a9d-0b2c4e6f8a1d";
  static constexpr const char* kOther = "e7a1c3b5-9d2f-4a6b-8c0e-1f3a5b7c9d2e";

  void SetUp() override {
    CommandTest::SetUp();
    const fs::path fixtures = fs::path(MORVATHDECK_FIXTURES_DIR) / "dispatch";
    fs::create_directories(data_path().parent_path());
    fs::copy_file(fixtures / "legacy_pin_registry.json", config_dir() / "profiles.json");
    fs::copy_file(fixtures / "legacy_pin_data.json", data_path());
  }
  fs::path data_path() const { return config_dir() / "profiles" / kId / "data.json"; }
  Answer unlock(const std::string& pin) {
    return call("unlock_profile", std::string(R"({"profileId":")") + kId + R"(","pin":")" + pin + "\"}");
  }
};

TEST_F(LegacyPinProfile, UnlocksAndIsSealedAtOnce) {
  const std::string before = read_file_text(data_path());
  EXPECT_EQ(call("verify_profile_pin", std::string(R"({"profileId":")") + kId + R"(","pin":"2468"})"), kTrue);
  EXPECT_EQ(unlock("1357"), err("Incorrect PIN"));
  EXPECT_EQ(state_.lock()->failed_pin_attempts, 1u);
  EXPECT_EQ(read_file_text(data_path()), before);  // a wrong PIN changes nothing

  Answer answer = unlock("2468");
  ASSERT_TRUE(answer.ok) << answer.json;
  {
    auto guard = state_.lock();
    EXPECT_EQ(guard->active_profile_id, kId);
    EXPECT_EQ(guard->failed_pin_attempts, 0u);
    ASSERT_EQ(guard->data.projects.size(), 1u);
    EXPECT_EQ(guard->data.projects[0].name, "Old project");
    EXPECT_EQ(guard->data.settings.lock_timeout_minutes, 10u);
    ASSERT_TRUE(guard->profile_key.has_value());
  }
  // The data file is now an envelope under a new key from that PIN, and opens with it.
  std::optional<storage::EncryptedFile> envelope = storage::read_encrypted_file(kId);
  ASSERT_TRUE(envelope.has_value());
  EXPECT_NE(envelope->pin_salt, "3c5a0e9f1b2d4c6e8a0b1c2d3e4f5a6b");
  EXPECT_EQ(envelope->pin_hash, storage::hash_pin("2468", envelope->pin_salt).value());
  auto opened = storage::decrypt_app_data(*envelope, "2468");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->data.projects.size(), 1u);

  // From here on it is an ordinary protected profile.
  ASSERT_TRUE(call("lock_app").ok);
  EXPECT_EQ(unlock("1357"), err("Incorrect PIN"));
  EXPECT_TRUE(unlock("2468").ok);
}

TEST_F(LegacyPinProfile, WrongPinsCountTowardTheLockout) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(unlock("0000"), err("Incorrect PIN")) << i;
  clock_.advance(1ms);
  EXPECT_EQ(unlock("2468"), err("Too many attempts. Try again in 30 seconds."));
}

TEST_F(LegacyPinProfile, DeletionChecksTheDocumentsPin) {
  const std::string del = std::string(R"({"id":")") + kId + "\"";
  EXPECT_EQ(call("delete_profile", del + R"(,"pin":"1357"})"), err("PIN is incorrect"));
  EXPECT_EQ(call("delete_profile", del + "}"), err("PIN is incorrect"));
  EXPECT_TRUE(fs::exists(data_path()));
  EXPECT_EQ(call("delete_profile", del + R"(,"pin":"2468"})"), (Answer{true, "null"}));
  EXPECT_FALSE(fs::exists(data_path().parent_path()));
  json::Value reg = parse_json(read_file_text(config_dir() / "profiles.json"));
  EXPECT_EQ(member_text(reg, "last_active_id"), kOther);
}

}  // namespace
}  // namespace mvd::testing

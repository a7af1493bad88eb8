#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/command_fixture.hpp"
#include "support/file_size_limit.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

using SettingsCommands = ProfileCommandTest;

TEST_F(SettingsCommands, WhileLockedTheReadersAnswerTheDefaultsAndTheChangersRefuse) {
  EXPECT_EQ(ok("has_pin"), "false");
  EXPECT_EQ(ok("get_pin_length"), "0");
  EXPECT_EQ(ok("get_lock_timeout"), "5");
  EXPECT_EQ(ok("get_show_intro"), "true");
  const std::string refused = quoted("No profile is unlocked");
  EXPECT_EQ(fails("set_pin", R"({"newPin":"1234"})"), refused);
  EXPECT_EQ(fails("clear_pin", R"({"currentPin":"1234"})"), refused);
  EXPECT_EQ(fails("set_lock_timeout", R"({"minutes":0})"), refused);
  EXPECT_EQ(fails("set_show_intro", R"({"show":false})"), refused);
  // Nothing changed, not even the locked state's empty document.
  EXPECT_EQ(state_.lock().fields(), AppStateFields{});
  EXPECT_FALSE(fs::exists(config_dir() / "profiles"));
}

TEST_F(SettingsCommands, SetChangeAndClearKeepStateFileAndRegistryInStep) {
  const std::string id = make_profile("Work");
  unlock(id);
  ASSERT_TRUE(file_is_plain(id) || !fs::exists(data_file(id)));

  // A profile without a PIN ignores currentPin.
  EXPECT_EQ(ok("set_pin", R"({"currentPin":"whatever","newPin":"123456"})"), "null");
  EXPECT_EQ(ok("has_pin"), "true");
  EXPECT_EQ(ok("get_pin_length"), "6");
  EXPECT_TRUE(file_is_envelope(id));
  EXPECT_EQ(registry_has_pin(id), true);
  {
    auto guard = state_.lock();
    EXPECT_EQ(guard->data.settings.pin_length, 6u);
    EXPECT_EQ(guard->data.settings.pin_hash, guard->profile_key->pin_hash);
  }

  // Changing needs the current PIN; failures count toward no lockout.
  EXPECT_EQ(fails("set_pin", R"({"newPin":"9999"})"), quoted("Current PIN is required"));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(fails("set_pin", R"({"currentPin":"000000","newPin":"9999"})"), quoted("Current PIN is incorrect"));
  EXPECT_EQ(state_.lock()->failed_pin_attempts, 0u);
  EXPECT_EQ(ok("set_pin", R"({"currentPin":"123456","newPin":"12\u00e94"})"), "null");
  EXPECT_EQ(ok("get_pin_length"), "5");  // four characters, one of two bytes
  EXPECT_TRUE(file_is_envelope(id));

  // The file opens with the new PIN only.
  ok("lock_app");
  EXPECT_EQ(fails("unlock_profile", "{\"profileId\":\"" + id + "\",\"pin\":\"123456\"}"), quoted("Incorrect PIN"));
  unlock(id, "12\xC3\xA9" "4");
  EXPECT_EQ(ok("has_pin"), "true");

  // Clearing.
  EXPECT_EQ(fails("clear_pin", R"({"currentPin":"123456"})"), quoted("PIN is incorrect"));
  EXPECT_EQ(ok("clear_pin", R"({"currentPin":"12\u00e94"})"), "null");
  EXPECT_EQ(ok("has_pin"), "false");
  EXPECT_EQ(ok("get_pin_length"), "0");
  EXPECT_TRUE(file_is_plain(id));
  EXPECT_EQ(registry_has_pin(id), false);
  {
    auto guard = state_.lock();
    EXPECT_FALSE(guard->data.settings.pin_hash);
    EXPECT_FALSE(guard->data.settings.pin_salt);
    EXPECT_FALSE(guard->data.settings.pin_length);
  }
  EXPECT_EQ(fails("clear_pin", R"({"currentPin":""})"), quoted("No PIN is set"));

  ok("lock_app");
  unlock(id);
  EXPECT_EQ(ok("has_pin"), "false");
}

TEST_F(SettingsCommands, AnEmptyPinIsAPin) {
  const std::string id = make_profile("Work");
  unlock(id);
  EXPECT_EQ(ok("set_pin", R"({"newPin":""})"), "null");
  EXPECT_EQ(ok("get_pin_length"), "0");
  EXPECT_EQ(ok("has_pin"), "true");
  ok("lock_app");
  ok("unlock_profile", "{\"profileId\":\"" + id + "\",\"pin\":null}");
  EXPECT_EQ(ok("has_pin"), "true");
}

TEST_F(SettingsCommands, SetPinWithoutARegistryEntrySavesAndSucceeds) {
  const std::string id = make_profile("Work");
  unlock(id);
  fs::remove(config_dir() / "profiles.json");
  EXPECT_EQ(ok("set_pin", R"({"newPin":"4321"})"), "null");
  EXPECT_TRUE(file_is_envelope(id));
  EXPECT_FALSE(fs::exists(config_dir() / "profiles.json"));
}

TEST_F(SettingsCommands, LockTimeoutIsStoredAndAnsweredExactlyZeroIncluded) {
  const std::string id = make_profile("Work");
  unlock(id);
  for (const char* minutes : {"0", "1000000", "4294967295", "15"}) {
    EXPECT_EQ(ok("set_lock_timeout", std::string("{\"minutes\":") + minutes + "}"), "null");
    EXPECT_EQ(ok("get_lock_timeout"), minutes);
    auto stored = storage::load_plain_app_data(id);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(std::to_string(stored->settings.lock_timeout_minutes), minutes);
  }
  ok("lock_app");
  unlock(id);
  EXPECT_EQ(ok("get_lock_timeout"), "15");
}

TEST_F(SettingsCommands, ShowIntroIsStored) {
  const std::string id = make_profile("Work", "1234");
  unlock(id, "1234");
  EXPECT_EQ(ok("set_show_intro", R"({"show":false})"), "null");
  EXPECT_EQ(ok("get_show_intro"), "false");
  EXPECT_TRUE(file_is_envelope(id));  // saved under the held key
  ok("lock_app");
  EXPECT_EQ(ok("get_show_intro"), "true");
  unlock(id, "1234");
  EXPECT_EQ(ok("get_show_intro"), "false");
}

TEST_F(SettingsCommands, AFailedSaveKeepsTheChangeInMemory) {
  const std::string id = make_profile("Work");
  unlock(id);
  ok("set_lock_timeout", R"({"minutes":7})");
  const std::string before = read_file_text(data_file(id));
  // The replacing write cannot fill its temporary file.
  FileSizeLimit blocked(0);

  EXPECT_EQ(fails("set_lock_timeout", R"({"minutes":30})"), quoted("IO error: File too large (os error 27)"));
  EXPECT_EQ(ok("get_lock_timeout"), "30");
  EXPECT_EQ(read_file_text(data_file(id)), before);

  blocked.unblock();
  ok("set_show_intro", R"({"show":true})");  // the next good save writes it
  ok("lock_app");
  unlock(id);
  EXPECT_EQ(ok("get_lock_timeout"), "30");
}

// A PIN save that fails puts the previous PIN back in memory: the next good save of any command
// then writes what the registry expects, and the profile still opens with its old PIN.
TEST_F(SettingsCommands, AFailedPinSaveKeepsTheOldPin) {
  struct Case {
    const char* name;
    std::optional<std::string_view> pin;  // the profile's PIN before and after
    const char* command;
    const char* args;
  };
  const Case cases[] = {
      {"First", std::nullopt, "set_pin", R"({"newPin":"5678"})"},
      {"Change", "1234", "set_pin", R"({"currentPin":"1234","newPin":"5678"})"},
      {"Clear", "1234", "clear_pin", R"({"currentPin":"1234"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = make_profile(c.name, c.pin);
    unlock(id, c.pin);
    ok("set_lock_timeout", R"({"minutes":7})");  // a data file exists
    const AppStateFields before = state_.lock().fields();
    const std::string file_before = read_file_text(data_file(id));
    FileSizeLimit blocked(0);

    EXPECT_EQ(fails(c.command, c.args), quoted("IO error: File too large (os error 27)"));
    EXPECT_TRUE(state_.lock().fields() == before);
    EXPECT_EQ(ok("has_pin"), c.pin ? "true" : "false");
    EXPECT_EQ(registry_has_pin(id), c.pin.has_value());
    EXPECT_EQ(read_file_text(data_file(id)), file_before);

    blocked.unblock();
    ok("set_show_intro", R"({"show":false})");
    EXPECT_TRUE(c.pin ? file_is_envelope(id) : file_is_plain(id));
    ok("lock_app");
    unlock(id, c.pin);
    EXPECT_EQ(ok("get_show_intro"), "false");
    EXPECT_EQ(ok("has_pin"), c.pin ? "true" : "false");
    ok("lock_app");
  }
}

}  // namespace
}  // namespace mvd::testing

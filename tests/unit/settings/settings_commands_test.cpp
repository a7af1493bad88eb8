#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "records/reference_link.hpp"
#include "storage/bounded_read.hpp"
#include "storage/found_entries.hpp"
#include "storage/backup.hpp"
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

// Room for the plain document but not for its envelope: set_pin fails with the write's error and
// everything is as before, the registry's flag included; the profile opens without a PIN.
TEST_F(SettingsCommands, AnEnvelopeThatCannotBeWrittenLeavesTheProfileWithoutAPin) {
  const std::string id = make_profile("Work");
  unlock(id);
  state_.lock()->data.projects.push_back(new_project("Alpha", "/srv/alpha", "", clock_, platform::system_random()));
  state_.lock()->data.projects[0].notes = std::string(64 * 1024, 'n');
  ok("set_show_intro", R"({"show":false})");
  const auto plain_size = fs::file_size(data_file(id));
  {
    FileSizeLimit room_for_plain(plain_size + 1024);
    EXPECT_EQ(fails("set_pin", R"({"newPin":"2468"})"), quoted("IO error: File too large (os error 27)"));
  }
  EXPECT_EQ(registry_has_pin(id), false);
  EXPECT_EQ(ok("has_pin"), "false");
  EXPECT_TRUE(file_is_plain(id));
  ok("lock_app");
  unlock(id);
  EXPECT_EQ(state_.lock()->data.projects.at(0).notes.size(), 64u * 1024);
  EXPECT_FALSE(state_.lock()->data.settings.pin_hash.has_value());
}

// Saves killed by SIGKILL leave their temporaries, and a profile without a PIN has plain automatic
// backups. By the next unlock no temporary is left; once a PIN is set no file of the profile's
// folder holds the data in the clear, and the backups restore with the new PIN. A backup sealed
// under an earlier PIN, and a file that is no backup document, stay as they are.
TEST_F(SettingsCommands, KilledSavesAndPlainBackupsLeaveNoPlainCopyOnceAPinIsSet) {
  constexpr std::string_view kSecret = "link-password-8c1f0e";
  const std::string id = make_profile("Work");
  unlock(id);
  const fs::path dir = data_file(id).parent_path();
  AppData document = default_app_data();
  document.projects.push_back(new_project("Alpha", "/srv/alpha", "", clock_, platform::system_random()));
  document.projects[0].links.push_back(new_reference_link("Db", "https://db.example", "admin", std::string(kSecret), "",
                                                          clock_, platform::system_random()));
  // Large enough that a kill often finds a save under way.
  document.projects[0].notes = std::string(3 * 1024 * 1024, 'n');
  ASSERT_TRUE(storage::save_app_data(document, std::nullopt, id).ok());
  storage::auto_backup(id);
  const fs::path notes = dir / "data.backup.notes.json";
  std::ofstream(notes, std::ios::binary) << "my own notes, no document";

  auto temporaries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
      if (storage::is_temporary_name(e.path().filename().string())) names.push_back(e.path().filename().string());
    return names;
  };
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  // Each writer is killed once its temporary is there, a moment later; the last rounds go on
  // until a kill has left one behind.
  for (int round = 0; round < 25 || (temporaries().empty() && round < 500); ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (;;) (void)storage::save_app_data(document, std::nullopt, id);
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (temporaries().empty() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ASSERT_FALSE(temporaries().empty()) << "no kill left a temporary behind";

  ok("lock_app");
  unlock(id);
  EXPECT_TRUE(temporaries().empty());

  ok("set_pin", R"({"newPin":"2468"})");
  ok("set_show_intro", R"({"show":false})");
  fs::path backup;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(storage::is_temporary_name(name)) << name;
    EXPECT_EQ(read_file_text(e.path()).find(kSecret), std::string::npos) << name;
    if (storage::is_backup_name(name) && e.path() != notes) backup = e.path();
  }
  EXPECT_EQ(read_file_text(notes), "my own notes, no document");
  ASSERT_FALSE(backup.empty());
  const std::string restore = "{\"source\":\"" + backup.string() + "\",\"pin\":\"2468\"}";
  EXPECT_EQ(ok("restore_backup", restore), "null");
  EXPECT_EQ(state_.lock()->data.projects.at(0).links.at(0).password, kSecret);

  // Under a new PIN, what an earlier PIN sealed stays as it is and still opens with that PIN.
  const fs::path earlier = dir / "data.backup.2000-01-01.json";
  fs::copy_file(backup, earlier);
  const std::string sealed = read_file_text(earlier);
  ok("set_pin", R"({"currentPin":"2468","newPin":"1357"})");
  EXPECT_EQ(read_file_text(earlier), sealed);
  EXPECT_EQ(ok("restore_backup", "{\"source\":\"" + earlier.string() + "\",\"pin\":\"2468\"}"), "null");
}

// A sealing that a full disk cut short is finished by the next unlock with the PIN, and so is a
// plain backup put back by hand; a file of a backup's name that is no document and a document under
// another name stay as they are.
TEST_F(SettingsCommands, EachUnlockWithAPinSealsThePlainBackups) {
  constexpr std::string_view kSecret = "link-password-71be3a";
  const std::string id = make_profile("Work");
  unlock(id);
  const fs::path dir = data_file(id).parent_path();
  {
    auto guard = state_.lock();
    guard->data.projects.push_back(new_project("Alpha", "/srv/alpha", "", clock_, platform::system_random()));
    guard->data.projects[0].links.push_back(new_reference_link(
        "Db", "https://db.example", "admin", std::string(kSecret), "", clock_, platform::system_random()));
    guard->data.projects[0].notes = std::string(64 * 1024, 'n');
  }
  ok("set_show_intro", R"({"show":false})");
  const std::string plain_backup = read_file_text(data_file(id));
  for (const char* name : {"data.backup.2026-01-01.json", "data.backup.2026-01-02.json"})
    fs::copy_file(data_file(id), dir / name);
  // The document sealed now is small: its envelope fits under the limit, the backups' do not.
  state_.lock()->data.projects[0].notes.clear();
  ok("set_show_intro", R"({"show":true})");
  {
    FileSizeLimit nearly_full(32 * 1024);
    EXPECT_EQ(ok("set_pin", R"({"newPin":"2468"})"), "null");
  }
  EXPECT_TRUE(file_is_envelope(id));
  EXPECT_EQ(read_file_text(dir / "data.backup.2026-01-01.json"), plain_backup);

  // Put back by hand, and two files that are no backups of a document.
  const auto write_text = [](const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  };
  write_text(dir / "data.backup.2000-01-01.json", plain_backup);
  write_text(dir / "data.backup.notes.json", "my own notes, no document");
  write_text(dir / "notes.json", plain_backup);
  ok("lock_app");
  unlock(id, "2468");
  for (const char* name :
       {"data.backup.2026-01-01.json", "data.backup.2026-01-02.json", "data.backup.2000-01-01.json"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file_text(dir / name).find(kSecret), std::string::npos);
    EXPECT_EQ(ok("restore_backup", "{\"source\":\"" + (dir / name).string() + "\",\"pin\":\"2468\"}"), "null");
    EXPECT_EQ(state_.lock()->data.projects.at(0).notes.size(), 64u * 1024);
  }
  EXPECT_EQ(read_file_text(dir / "data.backup.notes.json"), "my own notes, no document");
  EXPECT_EQ(read_file_text(dir / "notes.json"), plain_backup);
}

// The sealing at each unlock tells what the program sealed by its first bytes and reads only what
// may be a plain document: a backup of a terabyte (sparse) that opens as an envelope is never read,
// an envelope in another form is read and, being no document, left; a plain one is sealed, and
// opens as every envelope the program writes.
TEST_F(SettingsCommands, AnUnlockTellsSealedBackupsByTheirFirstBytes) {
  const std::string id = make_profile("Work", "2468");
  const fs::path dir = data_file(id).parent_path();
  const auto write_text = [](const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  };
  const fs::path huge = dir / "data.backup.2026-01-01.json";
  write_text(huge, storage::kEnvelopeOpening);
  ASSERT_EQ(::truncate(huge.c_str(), off_t{1} << 40), 0);
  const std::optional<storage::EncryptedFile> envelope = storage::read_encrypted_file(id);
  ASSERT_TRUE(envelope.has_value());
  const std::string compact = storage::serialize_encrypted_file(*envelope, JsonForm::Command);
  write_text(dir / "data.backup.2026-01-02.json", compact);
  write_text(dir / "data.backup.2026-01-03.json", *app_data_to_json_pretty(default_app_data()));

  unlock(id, "2468");
  EXPECT_EQ(fs::file_size(huge), std::uintmax_t{1} << 40);
  EXPECT_EQ(read_file_text(dir / "data.backup.2026-01-02.json"), compact);
  for (const char* name : {"data.json", "data.backup.2026-01-03.json"}) {
    EXPECT_EQ(read_file_text(dir / name).rfind(storage::kEnvelopeOpening, 0), 0u) << name;
  }
}

}  // namespace
}  // namespace mvd::testing

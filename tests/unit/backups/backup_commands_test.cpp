/*
 * Drives the export, encryption check and restore commands as the page would, with JSON arguments
 * and JSON answers. A test usually makes and unlocks a profile, adds a project (which also saves
 * the data file), exports that file or writes one by hand, and restores it. It then compares the
 * projects in memory, the PIN state and the form of the file on disk. Tests that use several
 * profiles lock the one in use before unlocking the next. Automatic backups are made by calling
 * storage::auto_backup directly, since they must restore like exported ones.
 */
#include <climits>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "storage/bounded_read.hpp"
#include "storage/backup.hpp"
#include "support/command_fixture.hpp"
#include "support/file_size_limit.hpp"

namespace mvd::testing {
namespace {

namespace fs = std::filesystem;

class BackupCommands : public ProfileCommandTest {
 protected:
  // The path goes into the JSON text unescaped, so it must hold no quote, backslash or control
  // character.
  std::string path_arg(std::string_view key, const fs::path& p) {
    return "{\"" + std::string(key) + "\":\"" + p.string() + "\"}";
  }
  std::string restore_args(const fs::path& p, std::optional<std::string_view> pin) {
    std::string a = "{\"source\":\"" + p.string() + "\"";
    // Without a PIN the key is left out altogether, so a test can tell a PIN that was not given
    // from a wrong one.
    if (pin) a += ",\"pin\":\"" + std::string(*pin) + "\"";
    return a + "}";
  }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  // A project in the unlocked document, saved with it (the intro setting's save writes it all).
  void add_project(const char* name) {
    // Needs an unlocked profile, or the save below fails. The guard from lock() is a temporary
    // that ends with this statement, so the state is not held while the command runs.
    state_.lock()->data.projects.push_back(
        new_project(name, "/tmp", "", platform::system_clock(), platform::system_random()));
    ok("set_show_intro", R"({"show":true})");
  }
  fs::path out(const char* name) const { return home_.home() / name; }
  // A protected profile ("Source", PIN 1111, one project "FromBackup") exported to out(name),
  // then locked.
  void export_encrypted_backup(const char* name) {
    const std::string source = make_profile("Source", "1111");
    unlock(source, "1111");
    add_project("FromBackup");
    ok("export_backup", path_arg("destination", out(name)));
    ok("lock_app");
  }
  // An automatic backup in the profile's folder, or an empty path.
  fs::path automatic_backup(const std::string& id) const {
    // With several backups the last one the iterator meets wins, in no fixed order, so callers
    // make just one. The profile's folder must exist, or the iterator throws.
    fs::path backup;
    for (const auto& e : fs::directory_iterator(data_file(id).parent_path()))
      if (storage::is_backup_name(e.path().filename().string())) backup = e.path();
    return backup;
  }
  // Each name ends in a semicolon, so one comparison with "Alpha;" checks the names, their number
  // and their order. No projects give an empty string.
  std::string project_names() {
    std::string names;
    for (const auto& p : state_.lock()->data.projects) names += p.name + ";";
    return names;
  }
};

TEST_F(BackupCommands, ExportCopiesTheStoredFileUnchanged) {
  EXPECT_EQ(fails("export_backup", path_arg("destination", out("b.json"))), quoted("No profile is unlocked"));

  const std::string id = make_profile("Work", "1234");
  unlock(id, "1234");
  add_project("Alpha");
  write(out("b.json"), "an older file that is replaced");
  EXPECT_EQ(ok("export_backup", path_arg("destination", out("b.json"))), "null");
  // The stored bytes are copied as they are, so the export of a profile with a PIN is already
  // sealed and needs no PIN of its own.
  EXPECT_EQ(read_file_text(out("b.json")), read_file_text(data_file(id)));
  EXPECT_EQ(ok("check_backup_encrypted", path_arg("source", out("b.json"))), "true");

  EXPECT_EQ(fails("export_backup", path_arg("destination", home_.home() / "missing" / "b.json")),
            quoted("Backup failed: No such file or directory (os error 2)"));
  // The profile stays unlocked with its document in memory, yet the export fails: it copies the
  // file on disk and does not write one from memory.
  fs::remove(data_file(id));
  EXPECT_EQ(fails("export_backup", path_arg("destination", out("c.json"))), quoted("No data file to backup"));
}

// A destination that is a symbolic link is written through to its target, as a copy to that
// path would be, whether the target exists yet or not.
TEST_F(BackupCommands, ExportThroughASymbolicLink) {
  const std::string id = make_profile("Work");
  unlock(id);
  add_project("Alpha");
  // The first pass links to an existing file, the second to a path that does not exist yet.
  for (bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists);
    const fs::path target = out(target_exists ? "target.json" : "new-target.json");
    const fs::path link = out(target_exists ? "link.json" : "dangling.json");
    if (target_exists) write(target, "an older file that is replaced");
    fs::create_symlink(target, link);
    EXPECT_EQ(ok("export_backup", path_arg("destination", link)), "null");
    // Moving a finished file onto the link's own path would replace the link, so the export has to
    // work on the path the link leads to.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file_text(target), read_file_text(data_file(id)));
    EXPECT_EQ(ok("check_backup_encrypted", path_arg("source", link)), "false");
    EXPECT_EQ(ok("restore_backup", restore_args(link, std::nullopt)), "null");
    EXPECT_EQ(project_names(), "Alpha;");
  }
}

// An export that cannot be written whole (here: no file may grow past half the new text) leaves
// the backup it would have replaced as it was, and nothing of its own beside it.
TEST_F(BackupCommands, AFailedExportKeepsTheBackupItWouldReplace) {
  const std::string id = make_profile("Work");
  unlock(id);
  add_project("Alpha");
  ASSERT_EQ(ok("export_backup", path_arg("destination", out("b.json"))), "null");
  const std::string good = read_file_text(out("b.json"));
  // Changed in memory only; the command on the next line saves it, which matters because the
  // export reads the file and not the document.
  state_.lock()->data.projects.front().notes = std::string(64 * 1024, 'n');
  ok("set_show_intro", R"({"show":false})");
  const auto bigger = fs::file_size(data_file(id));
  // This keeps the limit of bigger / 2 at or above the size of the old backup. With 1,000 bytes
  // before and 67,000 now, the limit would be 33,500: the old text would fit, and the new one
  // fails partway.
  ASSERT_GT(bigger, 2 * good.size());
  {
    // Scoped to this block, because the restore further down has to write the data file.
    FileSizeLimit limit(bigger / 2);
    EXPECT_EQ(fails("export_backup", path_arg("destination", out("b.json"))),
              quoted("Backup failed: File too large (os error 27)"));
  }
  EXPECT_EQ(read_file_text(out("b.json")), good);
  EXPECT_EQ(ok("restore_backup", restore_args(out("b.json"), std::nullopt)), "null");
  EXPECT_EQ(project_names(), "Alpha;");
  // Looks in the folder that holds b.json, where the unfinished temporary would have been left.
  for (const auto& e : fs::directory_iterator(home_.home()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();

  // Written whole, it replaces the old one and stays private.
  ok("set_show_intro", R"({"show":false})");
  EXPECT_EQ(ok("export_backup", path_arg("destination", out("b.json"))), "null");
  EXPECT_EQ(read_file_text(out("b.json")), read_file_text(data_file(id)));
  EXPECT_EQ(fs::status(out("b.json")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Wherever the destination's own name fits, so does its temporary's: the longest names, cut in
// the middle of a character too.
TEST_F(BackupCommands, ExportToTheLongestNames) {
  const std::string id = make_profile("Work");
  unlock(id);
  add_project("Alpha");
  const fs::path folder = home_.home() / "exports";
  fs::create_directories(folder);
  // With NAME_MAX at 255, the names are 250, 255, 255, 255 and 255 bytes long; the last is 243 + 3
  // + 9. Nothing can be added to a full-length name, so the temporary's name must be made from a
  // shortened one, and the cut may fall inside a character of several bytes.
  for (const std::string& name : {std::string(245, 'b') + ".json", std::string(250, 'c') + ".json",
                                  std::string(NAME_MAX - 1, 'd') + "e", "\xC3\xA9" + std::string(NAME_MAX - 2, 'f'),
                                  std::string(NAME_MAX - 12, 'g') + "\xE2\x82\xAC" + std::string(9, 'h')}) {
    SCOPED_TRACE(name.substr(0, 4) + "... " + std::to_string(name.size()) + " bytes");
    ASSERT_LE(name.size(), static_cast<std::size_t>(NAME_MAX));
    EXPECT_EQ(ok("export_backup", path_arg("destination", folder / name)), "null");
    EXPECT_EQ(read_file_text(folder / name), read_file_text(data_file(id)));
  }
  for (const auto& e : fs::directory_iterator(folder))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// Restoring an encrypted backup into a profile without a PIN protects it: the automatic backups
// taken while it was plain are sealed under the backup's PIN and restore with it.
TEST_F(BackupCommands, AnEncryptedRestoreSealsThePlainBackups) {
  export_encrypted_backup("enc.json");
  const std::string target = make_profile("Target");
  unlock(target);
  add_project("Mine");
  storage::auto_backup(target);
  const fs::path backup = automatic_backup(target);
  ASSERT_FALSE(backup.empty());
  // Shows that the backup starts out plain, so the opposite answer after the restore is the work
  // of the restore.
  ASSERT_EQ(ok("check_backup_encrypted", path_arg("source", backup)), "false");

  EXPECT_EQ(ok("restore_backup", restore_args(out("enc.json"), "1111")), "null");
  // The same path is checked again: the backup is sealed in place and keeps its name.
  EXPECT_EQ(ok("check_backup_encrypted", path_arg("source", backup)), "true");
  EXPECT_EQ(read_file_text(backup).find("Mine"), std::string::npos);
  // The backup was taken before the profile had a PIN, yet it now opens with 1111, the PIN that
  // came with enc.json, and puts Mine back in place of FromBackup.
  EXPECT_EQ(ok("restore_backup", restore_args(backup, "1111")), "null");
  EXPECT_EQ(project_names(), "Mine;");
}

TEST_F(BackupCommands, CheckEncryptedLooksOnlyAtTheEnvelope) {
  const std::string id = make_profile("Plain");
  unlock(id);
  ok("set_lock_timeout", R"({"minutes":9})");  // make sure a data file exists
  ok("export_backup", path_arg("destination", out("plain.json")));
  EXPECT_EQ(ok("check_backup_encrypted", path_arg("source", out("plain.json"))), "false");

  write(out("other.json"), R"({"hello": "world"})");
  write(out("text.txt"), "not json at all");
  // Has the look of an envelope, but the flag is false, so the field names alone do not make a
  // file encrypted.
  write(out("false.json"), R"({"encrypted": false, "argon2_salt": "00", "nonce": "00", "pin_hash": "",
    "pin_salt": "", "pin_length": 4, "lock_timeout_minutes": 5, "ciphertext": ""})");
  for (const char* name : {"other.json", "text.txt", "false.json"})
    EXPECT_EQ(ok("check_backup_encrypted", path_arg("source", out(name))), "false") << name;

  EXPECT_EQ(fails("check_backup_encrypted", path_arg("source", out("none.json"))),
            quoted("Failed to read file: No such file or directory (os error 2)"));
  // The byte FF cannot occur in UTF-8, so this file fails while being read. Readable text that is
  // not JSON, like text.txt above, is simply not encrypted and answers false.
  write(out("bad.json"), "{\"a\": \"\xFF\"}");
  EXPECT_EQ(fails("check_backup_encrypted", path_arg("source", out("bad.json"))),
            quoted("Failed to read file: stream did not contain valid UTF-8"));
}

// No profile is unlocked in this test, yet the first two answers are about the file: it must exist
// and be readable before the lock state is looked at.
TEST_F(BackupCommands, RestoreChecksTheFileFirst) {
  EXPECT_EQ(fails("restore_backup", restore_args(out("none.json"), std::nullopt)), quoted("Backup file not found"));
  write(out("bad.json"), "\xFF");
  EXPECT_EQ(fails("restore_backup", restore_args(out("bad.json"), std::nullopt)),
            quoted("Failed to read backup: stream did not contain valid UTF-8"));
  write(out("ok.json"), R"({"schema_version": 1, "projects": []})");
  EXPECT_EQ(fails("restore_backup", restore_args(out("ok.json"), std::nullopt)), quoted("No profile is unlocked"));
}

TEST_F(BackupCommands, RestoreAnEncryptedBackupTakesItsPin) {
  // The backup: a protected profile with one project.
  export_encrypted_backup("enc.json");

  // Restored into a profile without a PIN.
  const std::string target = make_profile("Target");
  unlock(target);
  add_project("Mine");
  EXPECT_EQ(fails("restore_backup", restore_args(out("enc.json"), std::nullopt)),
            quoted("This backup is encrypted. Please provide the PIN used when it was created."));
  // Wrong PINs for a backup do not count as failed attempts on the profile: after five of them the
  // counter is still 0, and neither the document nor the plain data file has changed.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(fails("restore_backup", restore_args(out("enc.json"), "2222")), quoted("Incorrect PIN for this backup"));
  EXPECT_EQ(state_.lock()->failed_pin_attempts, 0u);
  EXPECT_EQ(project_names(), "Mine;");
  EXPECT_FALSE(file_is_envelope(target));

  EXPECT_EQ(ok("restore_backup", restore_args(out("enc.json"), "1111")), "null");
  EXPECT_EQ(project_names(), "FromBackup;");
  // The profile takes over the backup's PIN, and the running state, the registry and the data file
  // must all agree on it.
  EXPECT_EQ(ok("has_pin"), "true");
  EXPECT_EQ(registry_has_pin(target), true);
  EXPECT_TRUE(file_is_envelope(target));
  // Locking and unlocking again shows that the new PIN and the restored document hold beyond the
  // running state.
  ok("lock_app");
  EXPECT_EQ(fails("unlock_profile", "{\"profileId\":\"" + target + "\"}"), quoted("Incorrect PIN"));
  unlock(target, "1111");
  EXPECT_EQ(project_names(), "FromBackup;");
}

TEST_F(BackupCommands, RestoreAPlainBackupKeepsTheProfilesPin) {
  const std::string source = make_profile("Source");
  unlock(source);
  add_project("FromBackup");
  ok("export_backup", path_arg("destination", out("plain.json")));
  ok("lock_app");

  const std::string target = make_profile("Target", "4321");
  unlock(target, "4321");
  // A plain backup needs no PIN, so the one given has no effect: it is neither checked nor made
  // the profile's own, and 4321 still opens the profile below.
  EXPECT_EQ(ok("restore_backup", restore_args(out("plain.json"), "ignored")), "null");
  EXPECT_EQ(project_names(), "FromBackup;");
  EXPECT_TRUE(file_is_envelope(target));
  EXPECT_EQ(registry_has_pin(target), true);
  ok("lock_app");
  unlock(target, "4321");
  EXPECT_EQ(project_names(), "FromBackup;");

  // Into a profile without a PIN it stays plain.
  ok("lock_app");
  const std::string third = make_profile("Third");
  unlock(third);
  EXPECT_EQ(ok("restore_backup", restore_args(out("plain.json"), std::nullopt)), "null");
  EXPECT_TRUE(file_is_plain(third));
  EXPECT_EQ(project_names(), "FromBackup;");
}

TEST_F(BackupCommands, RestoreRefusesWhatIsNoDocument) {
  const std::string id = make_profile("Work");
  unlock(id);
  add_project("Mine");
  write(out("text.txt"), "not json");
  write(out("noproj.json"), R"({"schema_version": 1})");
  write(out("false.json"), R"({"encrypted": false, "argon2_salt": "00", "nonce": "00", "pin_hash": "",
    "pin_salt": "", "pin_length": 4, "lock_timeout_minutes": 5, "ciphertext": ""})");
  // Taken after the project is saved, so that a refused restore can be shown to leave both the
  // file and the memory alone.
  const std::string before = read_file_text(data_file(id));
  // false.json is not taken for an encrypted backup: the answer calls it invalid and does not ask
  // for a PIN.
  for (const char* name : {"text.txt", "noproj.json", "false.json"}) {
    const std::string answer = fails("restore_backup", restore_args(out(name), std::nullopt));
    EXPECT_TRUE(answer.starts_with("\"Invalid backup file: ")) << answer;
  }
  EXPECT_EQ(fails("restore_backup", restore_args(out("noproj.json"), std::nullopt)),
            quoted("Invalid backup file: missing field `projects` at line 1 column 20"));
  EXPECT_EQ(project_names(), "Mine;");
  EXPECT_EQ(read_file_text(data_file(id)), before);
}

TEST_F(BackupCommands, AnAutomaticBackupRestoresLikeAnExportedOne) {
  const std::string id = make_profile("Work", "1234");
  unlock(id, "1234");
  add_project("Kept");
  storage::auto_backup(id);
  // Empties the list in memory without a save, so Kept can only come back through the restore. The
  // backup was copied from a sealed file and therefore needs the profile's PIN.
  state_.lock()->data.projects.clear();
  const fs::path backup = automatic_backup(id);
  ASSERT_FALSE(backup.empty());
  EXPECT_EQ(ok("restore_backup", restore_args(backup, "1234")), "null");
  EXPECT_EQ(project_names(), "Kept;");
}

}  // namespace
}  // namespace mvd::testing

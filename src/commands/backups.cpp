#include "commands/backups.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "commands/change.hpp"
#include "commands/pin_change.hpp"
#include "storage/backup.hpp"
#include "storage/bounded_read.hpp"
#include "storage/envelope.hpp"
#include "storage/found_entries.hpp"
#include "storage/paths.hpp"
#include "storage/profile_data.hpp"
#include "storage/replacing_write.hpp"
#include "storage/state.hpp"

namespace mvd::commands {

namespace {

// The unlocked profile's id and the folder it was opened from.
struct UnlockedProfile {
  std::string id;
  std::optional<storage::FolderIdentity> folder;
};

Result<UnlockedProfile> unlocked_profile(AppState& state) {
  auto guard = state.lock();
  if (Status unlocked = require_unlocked(*guard); !unlocked.ok()) return std::move(unlocked).error();
  return UnlockedProfile{*guard->active_profile_id, guard->profile_folder};
}

// A backup is never written over the program's own files (the registry, a profile's data file).
Status outside_config(const storage::Folder& destination, const storage::Folder& config) {
  Result<bool> inside = storage::lies_in_config(destination, config);
  if (!inside) return std::move(inside).error();
  if (*inside) {
    return AppError::message("the destination is inside the configuration folder (" + config.path().string() +
                             "); nothing was written");
  }
  return {};
}

}  // namespace

Status export_backup(Context& context, std::string_view destination) {
  Result<UnlockedProfile> profile = unlocked_profile(context.state);
  if (!profile.ok()) return std::move(profile).error();
  const auto failed = [](const AppError& error) { return AppError::message("Backup failed: " + error.text); };
  const AppError no_data = AppError::message("No data file to backup");
  Result<storage::Subfolder> opened = storage::open_config_folder();
  if (!opened) return failed(opened.error());
  if (opened->kind != storage::Subfolder::Kind::Opened) return no_data;
  const storage::Folder* config = &opened->folder;
  // A data file that cannot be looked at is no missing one; a profile deleted meanwhile has none.
  Result<std::optional<storage::Folder>> dir =
      storage::open_unlocked_profile_folder(*config, profile->id, profile->folder);
  if (!dir) return failed(dir.error());
  if (!dir->has_value()) return no_data;
  Outcome<std::string, storage::FileFailure> bytes = storage::read_entry(**dir, "data.json");
  if (!bytes) {
    if (bytes.error().why == storage::ReadFailure::Missing) return no_data;
    return failed(bytes.error().error);
  }
  // The copy is private like the data file itself: a plain backup holds link passwords.
  if (Status written = storage::write_replacing_chosen(
          std::filesystem::path(destination), *bytes,
          [&](const storage::Folder& folder) { return outside_config(folder, *config); });
      !written) {
    return failed(written.error());
  }
  return {};
}

Result<bool> check_backup_encrypted(std::string_view source) {
  Result<std::string> content = storage::read_text_file(std::string(source));
  if (!content) return AppError::message("Failed to read file: " + content.error().text);
  Result<storage::EncryptedFile> envelope = storage::deserialize_encrypted_file(*content);
  return envelope && envelope->encrypted;
}

Status restore_backup(Context& context, std::string_view source, const std::optional<std::string>& pin) {
  const auto unreadable = [](const AppError& error) {
    return AppError::message("Failed to read backup: " + error.text);
  };
  // Only a look that says nothing is there is a missing backup.
  if (struct stat st{}; ::stat(std::string(source).c_str(), &st) != 0) {
    if (errno == ENOENT) return AppError::message("Backup file not found");
    return unreadable(app_error_from_io(errno));
  }
  Result<std::string> content = storage::read_text_file(std::string(source));
  if (!content) return unreadable(content.error());

  auto guard = context.state.lock();
  if (Status unlocked = require_unlocked(*guard); !unlocked.ok()) return unlocked;
  const std::string id = *guard->active_profile_id;
  Result<storage::Folder> config = storage::open_unlocked_config(guard->profile_folder);
  if (!config) return std::move(config).error();

  Result<storage::EncryptedFile> envelope = storage::deserialize_encrypted_file(*content);
  if (!envelope || !envelope->encrypted) {
    // A plain backup: the profile keeps its own protection.
    Result<AppData> data = deserialize_app_data(std::string_view(*content));
    if (!data) return AppError::message("Invalid backup file: " + data.error().text);
    // A file in place whose folder could not be flushed is what the next start opens.
    bool in_place = false;
    Status saved =
        storage::save_unlocked_profile(*config, *guard, *data, guard->profile_key, context.random, &in_place);
    if (!saved && !in_place) return saved;
    guard->data = std::move(data).value();
    return {};
  }

  // Not counted toward the unlock lockout: the profile is already open.
  if (!pin) return AppError::message("This backup is encrypted. Please provide the PIN used when it was created.");
  Result<bool> matched = storage::match_pin(*pin, envelope->pin_salt, envelope->pin_hash);
  if (!matched) return std::move(matched).error();
  if (!*matched) return AppError::message("Incorrect PIN for this backup");
  Result<storage::DecryptedProfile> opened = storage::decrypt_app_data(*envelope, *pin);
  if (!opened) return std::move(opened).error();
  // From now on the profile is protected by the backup's PIN; the registry says so before the
  // envelope is written, and a failed step or memory running out puts everything back.
  constexpr std::string_view kBackupPinOpens =
      "the profile now opens with the backup's PIN, and still holds its own data.";
  PinChange change(context, *guard, *config);
  if (Status marked = change.mark_protected(opened->key); !marked)
    return change.failed(std::move(marked), kBackupPinOpens);
  std::optional<ProfileKey> key = std::move(opened->key);
  if (Status saved = change.save(opened->data, key); !saved) return change.failed(std::move(saved), kBackupPinOpens);
  change.done();
  guard->data = std::move(opened->data);
  guard->profile_key = std::move(key);
  // The profile may have had no PIN until now: no plain copy of its data stays beside the envelope.
  storage::seal_plain_backups(*config, id, guard->profile_folder, *guard->profile_key, context.random);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Dispatcher rows

Result<std::string> handle_export_backup(Context& context, const Args& args) {
  return answer_null(export_backup(context, args.text("destination")));
}

Result<std::string> handle_check_backup_encrypted(Context&, const Args& args) {
  return answer_bool(check_backup_encrypted(args.text("source")));
}

Result<std::string> handle_restore_backup(Context& context, const Args& args) {
  return answer_null(restore_backup(context, args.text("source"), args.optional_text("pin")));
}

}  // namespace mvd::commands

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

Result<std::string> unlocked_profile_id(AppState& state) {
  auto guard = state.lock();
  if (Status unlocked = require_unlocked(*guard); !unlocked.ok()) return std::move(unlocked).error();
  return *guard->active_profile_id;
}

}  // namespace

Status export_backup(Context& context, std::string_view destination) {
  Result<std::string> id = unlocked_profile_id(context.state);
  if (!id.ok()) return std::move(id).error();
  const auto failed = [](const AppError& error) { return AppError::message("Backup failed: " + error.text); };
  // A data file that cannot be looked at is no missing one.
  Outcome<std::optional<std::string>, storage::FileFailure> bytes = storage::read_profile_data_file(*id);
  if (!bytes) return failed(bytes.error().error);
  if (!bytes->has_value()) return AppError::message("No data file to backup");
  // The copy is private like the data file itself: a plain backup holds link passwords.
  if (Status written = storage::write_replacing_chosen(std::filesystem::path(destination), **bytes); !written) {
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

  Result<storage::EncryptedFile> envelope = storage::deserialize_encrypted_file(*content);
  if (!envelope || !envelope->encrypted) {
    // A plain backup: the profile keeps its own protection.
    Result<AppData> data = deserialize_app_data(std::string_view(*content));
    if (!data) return AppError::message("Invalid backup file: " + data.error().text);
    // A file in place whose folder could not be flushed is what the next start opens.
    bool in_place = false;
    Status saved = storage::save_app_data(*data, guard->profile_key, id, context.random, &in_place);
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
  PinChange change(context, *guard);
  if (Status marked = change.mark_protected(opened->key); !marked)
    return change.failed(std::move(marked), kBackupPinOpens);
  std::optional<ProfileKey> key = std::move(opened->key);
  if (Status saved = change.save(opened->data, key); !saved) return change.failed(std::move(saved), kBackupPinOpens);
  change.done();
  guard->data = std::move(opened->data);
  guard->profile_key = std::move(key);
  // The profile may have had no PIN until now: no plain copy of its data stays beside the envelope.
  storage::seal_plain_backups(id, *guard->profile_key, context.random);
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

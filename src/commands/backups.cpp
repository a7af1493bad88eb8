#include "commands/backups.hpp"

#include <sys/stat.h>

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

bool has_metadata(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> unlocked_profile_id(AppState& state) {
  auto guard = state.lock();
  if (Status unlocked = require_unlocked(*guard); !unlocked.ok()) return std::move(unlocked).error();
  return *guard->active_profile_id;
}

}  // namespace

Status export_backup(Context& context, std::string_view destination) {
  Result<std::string> id = unlocked_profile_id(context.state);
  if (!id.ok()) return std::move(id).error();
  const std::optional<std::filesystem::path> source = storage::own_profile_data_path(*id);
  if (!source || !has_metadata(source->string())) return AppError::message("No data file to backup");
  // The copy is private like the data file itself: a plain backup holds link passwords.
  Result<std::string> bytes = storage::read_file(*source);
  Status written =
      bytes ? storage::write_replacing_chosen(std::filesystem::path(destination), *bytes) : Status(bytes.error());
  if (!written) return AppError::message("Backup failed: " + written.error().text);
  return {};
}

Result<bool> check_backup_encrypted(std::string_view source) {
  Result<std::string> content = storage::read_text_file(std::string(source));
  if (!content) return AppError::message("Failed to read file: " + content.error().text);
  Result<storage::EncryptedFile> envelope = storage::deserialize_encrypted_file(*content);
  return envelope && envelope->encrypted;
}

Status restore_backup(Context& context, std::string_view source, const std::optional<std::string>& pin) {
  if (!has_metadata(std::string(source))) return AppError::message("Backup file not found");
  Result<std::string> content = storage::read_text_file(std::string(source));
  if (!content) return AppError::message("Failed to read backup: " + content.error().text);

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
  if (!storage::pin_matches(*pin, envelope->pin_salt, envelope->pin_hash))
    return AppError::message("Incorrect PIN for this backup");
  Result<storage::DecryptedProfile> opened = storage::decrypt_app_data(*envelope, *pin);
  if (!opened) return std::move(opened).error();
  // From now on the profile is protected by the backup's PIN; the registry says so before the
  // envelope is written, and a failed step or memory running out puts everything back.
  PinChange change(context, *guard);
  if (Status marked = change.mark_protected(opened->key); !marked) return marked;
  std::optional<ProfileKey> key = std::move(opened->key);
  if (Status saved = change.save(opened->data, key); !saved) return saved;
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

#include "commands/backups.hpp"

#include <sys/stat.h>

#include <optional>
#include <utility>

#include "commands/settings.hpp"
#include "storage/atomic_file.hpp"
#include "storage/envelope.hpp"
#include "storage/paths.hpp"
#include "storage/profile_data.hpp"
#include "storage/state.hpp"
#include "text/unicode.hpp"

namespace mvd::commands {

namespace {

bool has_metadata(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The whole file as UTF-8 text; the error text is the OS's, or the one of content that is not
// UTF-8.
Result<std::string> read_utf8(const std::string& path) {
  Result<std::string> bytes = storage::read_file(path);
  if (!bytes) return std::move(bytes).error();
  if (!text::is_valid_utf8(*bytes)) return app_error_from_io_message("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace

Result<std::string> export_backup(Context& context, const Args& args) {
  const std::string& destination = args.text("destination");
  std::string id;
  {
    auto guard = context.state.lock();
    if (!guard->active_profile_id) return AppError::message("No profile is unlocked");
    id = *guard->active_profile_id;
  }
  const std::optional<std::filesystem::path> source = storage::profile_data_path(id);
  if (!source || !has_metadata(source->string())) return AppError::message("No data file to backup");
  // The copy is private like the data file itself: a plain backup holds link passwords. The
  // destination is the user's own choice, so a link there is written through like any copy.
  Result<std::string> bytes = storage::read_file(*source);
  Status written =
      bytes ? storage::write_private_file(destination, *bytes, storage::Links::Follow) : Status(bytes.error());
  if (!written) return AppError::message("Backup failed: " + written.error().text);
  return std::string("null");
}

Result<std::string> check_backup_encrypted(Context&, const Args& args) {
  Result<std::string> content = read_utf8(args.text("source"));
  if (!content) return AppError::message("Failed to read file: " + content.error().text);
  Result<storage::EncryptedFile> envelope = storage::deserialize_encrypted_file(*content);
  return std::string(envelope && envelope->encrypted ? "true" : "false");
}

Result<std::string> restore_backup(Context& context, const Args& args) {
  const std::string& source = args.text("source");
  const std::optional<std::string>& pin = args.optional_text("pin");
  if (!has_metadata(source)) return AppError::message("Backup file not found");
  Result<std::string> content = read_utf8(source);
  if (!content) return AppError::message("Failed to read backup: " + content.error().text);

  std::string id;
  {
    auto guard = context.state.lock();
    if (!guard->active_profile_id) return AppError::message("No profile is unlocked");
    id = *guard->active_profile_id;

    Result<storage::EncryptedFile> envelope = storage::deserialize_encrypted_file(*content);
    if (!envelope || !envelope->encrypted) {
      // A plain backup: the profile keeps its own protection.
      Result<AppData> data = deserialize_app_data(std::string_view(*content));
      if (!data) return AppError::message("Invalid backup file: " + data.error().text);
      if (Status saved = storage::save_app_data(*data, guard->profile_key, id, context.random); !saved)
        return std::move(saved).error();
      guard->data = std::move(data).value();
      return std::string("null");
    }

    // Not counted toward the unlock lockout: the profile is already open.
    if (!pin)
      return AppError::message("This backup is encrypted. Please provide the PIN used when it was created.");
    if (storage::hash_pin(*pin, envelope->pin_salt) != envelope->pin_hash)
      return AppError::message("Incorrect PIN for this backup");
    Result<storage::DecryptedProfile> opened = storage::decrypt_app_data(*envelope, *pin);
    if (!opened) return std::move(opened).error();
    std::optional<ProfileKey> key = std::move(opened->key);
    if (Status saved = storage::save_app_data(opened->data, key, id, context.random); !saved)
      return std::move(saved).error();
    guard->data = std::move(opened->data);
    guard->profile_key = std::move(key);
  }
  // From now on the profile is protected by the backup's PIN.
  if (Status written = set_profile_has_pin(id, true, context.clock); !written) return std::move(written).error();
  return std::string("null");
}

}  // namespace mvd::commands

#include "commands/unlock.hpp"

#include <utility>

#include "commands/pin_change.hpp"
#include "commands/profiles.hpp"
#include "storage/backup.hpp"
#include "storage/bounded_read.hpp"
#include "storage/folder.hpp"
#include "storage/found_entries.hpp"
#include "storage/migration.hpp"
#include "storage/paths.hpp"
#include "storage/profile_data.hpp"
#include "storage/registry_file.hpp"
#include "text/unicode.hpp"

namespace mvd::commands {

Result<bool> StoredPinCheck::match(std::string_view pin) const { return storage::match_pin(pin, pin_salt, pin_hash); }

namespace {

// The PIN check that a stored file's text carries, with the envelope or the plain document it
// came from: an envelope's, or (as the single-file layout kept it) the one in a plain document's
// settings.
std::optional<StoredPinCheck> pin_check_in(std::string_view text) {
  if (Result<storage::EncryptedFile> envelope = storage::deserialize_encrypted_file(text);
      envelope && envelope->encrypted) {
    StoredPinCheck check{envelope->pin_hash, envelope->pin_salt, std::nullopt, std::nullopt};
    check.envelope = std::move(envelope).value();
    return check;
  }
  Result<AppData> plain = deserialize_app_data(text);
  if (!plain) return std::nullopt;
  std::optional<storage::PlainPinCheck> kept = storage::plain_document_pin_check(plain->settings);
  if (!kept) return std::nullopt;
  return StoredPinCheck{std::move(kept->pin_hash), std::move(kept->pin_salt), std::nullopt, std::move(plain).value()};
}

}  // namespace

Result<std::optional<StoredPinCheck>> read_stored_pin_check(const storage::Subfolder& place) {
  Outcome<std::optional<std::string>, storage::FileFailure> bytes = storage::read_profile_data_file(place);
  if (!bytes) {
    if (bytes.error().why == storage::ReadFailure::Unreadable) return std::move(bytes).error().error;
    return std::optional<StoredPinCheck>{};
  }
  if (!bytes->has_value() || !text::is_valid_utf8(**bytes)) return std::optional<StoredPinCheck>{};
  return pin_check_in(**bytes);
}

Result<std::optional<StoredPinCheck>> read_backup_pin_check(const storage::Subfolder& place) {
  if (place.kind != storage::Subfolder::Kind::Opened) return std::optional<StoredPinCheck>{};
  Result<std::vector<std::string>> backups = storage::list_backups(place.folder);
  if (!backups) return std::move(backups).error();
  for (const std::string& name : *backups) {
    Outcome<std::string, storage::FileFailure> bytes = storage::read_entry(place.folder, name);
    if (!bytes) {
      if (bytes.error().why == storage::ReadFailure::Unreadable) return std::move(bytes).error().error;
      continue;
    }
    if (!text::is_valid_utf8(*bytes)) continue;
    if (std::optional<StoredPinCheck> check = pin_check_in(*bytes)) return check;
  }
  return std::optional<StoredPinCheck>{};
}

Status check_lockout(AppStateFields& fields, std::chrono::steady_clock::time_point now) {
  if (!fields.lockout_until) return {};
  if (now < *fields.lockout_until) {
    auto left = std::chrono::duration_cast<std::chrono::seconds>(*fields.lockout_until - now).count() + 1;
    return AppError::message("Too many attempts. Try again in " + std::to_string(left) + " seconds.");
  }
  fields.lockout_until.reset();
  fields.failed_pin_attempts = 0;
  return {};
}

void count_wrong_pin(AppStateFields& fields, std::chrono::steady_clock::time_point now) {
  if (fields.failed_pin_attempts < UINT32_MAX) ++fields.failed_pin_attempts;
  if (fields.failed_pin_attempts >= kMaxPinAttempts) fields.lockout_until = now + kLockoutDuration;
}

Result<bool> verify_profile_pin(Context& context, std::string_view profile_id, std::string_view pin) {
  {
    auto guard = context.state.lock();
    if (Status open = check_lockout(*guard, context.clock.monotonic_now()); !open.ok()) {
      return std::move(open).error();
    }
  }
  Result<storage::Subfolder> config = storage::open_config_folder();
  if (!config) return storage::registry_unreadable(config.error());
  // No configuration folder: no registry, no profile.
  if (config->kind != storage::Subfolder::Kind::Opened) return false;
  Result<ProfilesRegistry> registry = storage::load_registry(config->folder);
  if (!registry) return std::move(registry).error();
  const ProfileMeta* entry = find_profile_by_id(registry->profiles, profile_id);
  if (entry == nullptr) return false;

  Result<storage::Subfolder> place = storage::open_profile_folder(config->folder, entry->id);
  if (!place) return std::move(place).error();
  Result<std::optional<StoredPinCheck>> check = read_stored_pin_check(*place);
  if (!check) return std::move(check).error();
  // Only a profile registered as protected is checked against a plain document's PIN.
  if (!check->has_value() || (!(*check)->envelope && !entry->has_pin)) return false;

  Result<bool> matched = (*check)->match(pin);
  if (!matched) return std::move(matched).error();
  auto guard = context.state.lock();
  if (*matched) {
    guard->failed_pin_attempts = 0;
  } else {
    count_wrong_pin(*guard, context.clock.monotonic_now());
  }
  return matched;
}

bool holds_plain_document(const storage::Subfolder& place) {
  Outcome<std::optional<std::string>, storage::FileFailure> bytes = storage::read_profile_data_file(place);
  return bytes && bytes->has_value() && text::is_valid_utf8(**bytes) &&
         deserialize_app_data(std::string_view(**bytes)).ok();
}

Result<ProfileMeta> unlock_profile(Context& context, std::string_view profile_id,
                                   const std::optional<std::string>& pin) {
  const AppError not_found = AppError::message("Profile not found");
  // One configuration folder for every step: the registry, its lock, the profile's folder.
  Result<storage::Subfolder> opened = storage::open_config_folder();
  if (!opened) return std::move(opened).error();
  if (opened->kind != storage::Subfolder::Kind::Opened) return not_found;
  const storage::Folder& config = opened->folder;
  ProfileMeta answer;
  {
    Result<storage::RegistryLock> lock = storage::RegistryLock::take(config);
    if (!lock) return std::move(lock).error();
    Result<ProfilesRegistry> read = storage::load_registry(config);
    if (!read) return std::move(read).error();
    const ProfileMeta* found = find_profile_by_id(read->profiles, profile_id);
    if (found == nullptr) return not_found;
    answer = *found;
    // A folder that a deletion cut short left aside goes back before the profile opens: opened
    // without it, the profile would show an empty document, and a save would take its place.
    if (Status back = storage::put_profile_folder_back_if_aside(config, answer.id); !back) return back.error();
  }

  // Opened once: what is read here is where its saves go.
  Result<storage::Subfolder> place = storage::open_profile_folder(config, answer.id);
  if (!place) return std::move(place).error();
  AppData data;
  std::optional<ProfileKey> key;
  if (answer.has_pin) {
    {
      auto guard = context.state.lock();
      if (Status open = check_lockout(*guard, context.clock.monotonic_now()); !open.ok()) {
        return std::move(open).error();
      }
    }
    Result<std::optional<StoredPinCheck>> read_check = read_stored_pin_check(*place);
    if (!read_check) return std::move(read_check).error();
    std::optional<StoredPinCheck>& check = *read_check;
    if (!check) {
      // A plain document without a PIN check opens without a PIN: the registry is told so, and
      // the lock screen shows the profile that way from its next reading on.
      if (holds_plain_document(*place)) (void)set_profile_has_pin(config, answer.id, false, context.clock);
      return AppError::message("Profile data file is unreadable");
    }
    const std::string_view given = pin ? std::string_view(*pin) : std::string_view();
    Result<bool> matched = check->match(given);
    if (!matched) return std::move(matched).error();
    if (!*matched) {
      auto guard = context.state.lock();
      count_wrong_pin(*guard, context.clock.monotonic_now());
      return AppError::message("Incorrect PIN");
    }
    if (check->envelope) {
      Result<storage::DecryptedProfile> decrypted = storage::decrypt_app_data(*check->envelope, given);
      if (!decrypted.ok()) return std::move(decrypted).error();
      data = std::move(decrypted->data);
      key = std::move(decrypted->key);
    } else {
      // A plain document that carries a PIN: seal it now under a new key from that PIN, so that
      // from here on it is stored like every protected profile.
      Result<ProfileKey> made = storage::new_profile_key(given, context.random);
      if (!made.ok()) return std::move(made).error();
      data = std::move(*check->plain_document);
      storage::set_pin_check(data.settings, *made);
      key = std::move(made).value();
      if (Status sealed = storage::write_app_data(place->folder, data, key, context.random); !sealed.ok()) {
        return std::move(sealed).error();
      }
    }
  } else {
    Result<AppData> plain = storage::load_plain_app_data(*place);
    if (!plain.ok()) {
      // An envelope needs its PIN: the registry is told so for the lock screen's next reading.
      if (storage::read_encrypted_file(*place)) (void)set_profile_has_pin(config, answer.id, true, context.clock);
      return std::move(plain).error();
    }
    data = std::move(plain).value();
    // PIN check values in a document that opens without a PIN are what a PIN change cut short
    // left behind; the next save leaves them out.
    storage::clear_pin_check(data.settings);
  }
  std::optional<storage::FolderIdentity> folder;
  if (place->kind == storage::Subfolder::Kind::Opened) {
    Result<storage::FolderIdentity> identity = storage::identity_of(place->folder);
    if (!identity) return std::move(identity).error();
    folder = *identity;
  }

  // The unlock is recorded before the profile opens, so that an answer of failure leaves it locked.
  bool in_place = false;
  const Status recorded = storage::change_profiles_registry(
      config, context.clock,
      [&](ProfilesRegistry& registry) -> Result<bool> {
        ProfileMeta* entry = find_profile_by_id(registry.profiles, profile_id);
        // Deleted meanwhile by another process.
        if (entry == nullptr) return not_found;
        entry->last_used_at = context.clock.now_utc();
        registry.last_active_id = std::string(profile_id);
        return true;
      },
      &in_place);
  if (!recorded && !in_place) return recorded.error();

  {
    auto guard = context.state.lock();
    guard->active_profile_id = answer.id;
    guard->profile_folder = folder;
    guard->data = std::move(data);
    guard->profile_key = std::move(key);
    guard->failed_pin_attempts = 0;
    guard->lockout_until.reset();
    // Sealing that a PIN change could not finish (a full disk, a crash), and plain copies put back
    // by hand: once a profile has a PIN, no backup beside its envelope stays in the clear.
    if (guard->profile_key && place->kind == storage::Subfolder::Kind::Opened) {
      storage::seal_plain_backups(place->folder, *guard->profile_key, context.random);
    }
  }
  // Saves that were killed in an earlier run left their temporaries, in the clear.
  if (place->kind == storage::Subfolder::Kind::Opened) storage::remove_stale_temporaries(place->folder);
  return answer;
}

Result<std::string> handle_verify_profile_pin(Context& context, const Args& args) {
  Result<bool> matched = verify_profile_pin(context, args.text("profileId"), args.text("pin"));
  if (!matched.ok()) return std::move(matched).error();
  return std::string(*matched ? "true" : "false");
}

Result<std::string> handle_unlock_profile(Context& context, const Args& args) {
  Result<ProfileMeta> unlocked = unlock_profile(context, args.text("profileId"), args.optional_text("pin"));
  if (!unlocked.ok()) return std::move(unlocked).error();
  return serialize_profile_meta(*unlocked, JsonForm::Command);
}

}  // namespace mvd::commands

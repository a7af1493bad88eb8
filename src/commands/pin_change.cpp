#include "commands/pin_change.hpp"

#include <string>
#include <utility>

#include "storage/envelope.hpp"
#include "storage/profile_data.hpp"
#include "storage/registry_file.hpp"
#include "text/error.hpp"

namespace mvd::commands {

namespace {

PinInMemory remember_pin(const AppStateFields& fields) {
  const Settings& settings = fields.data.settings;
  return {fields.profile_key, settings.pin_hash, settings.pin_salt, settings.pin_length};
}

void restore_pin(AppStateFields& fields, PinInMemory&& kept) noexcept {
  fields.profile_key = std::move(kept.key);
  Settings& settings = fields.data.settings;
  settings.pin_hash = std::move(kept.pin_hash);
  settings.pin_salt = std::move(kept.pin_salt);
  settings.pin_length = kept.pin_length;
}

// Whether a write took effect: it succeeded, or its file was renamed into place and only the flush
// of the folder after it failed.
bool took_effect(const Status& written, bool in_place) { return written.ok() || in_place; }

}  // namespace

Status set_profile_has_pin(const storage::Folder& config, std::string_view profile_id, bool has_pin,
                           platform::Clock& clock, bool* in_place) {
  return storage::change_profiles_registry(
      config, clock,
      [&](ProfilesRegistry& registry) -> Result<bool> {
        for (ProfileMeta& meta : registry.profiles) {
          if (meta.id == profile_id) {
            meta.has_pin = has_pin;
            return true;
          }
        }
        return false;
      },
      in_place);
}

PinChange::PinChange(Context& context, AppStateFields& fields, const storage::Folder& config)
    : context_(context),
      fields_(fields),
      config_(config),
      id_(*fields.active_profile_id),
      had_pin_(fields.profile_key.has_value()),
      previous_(remember_pin(fields)) {}

PinChange::~PinChange() {
  if (done_) return;
  try {
    (void)undo();
  } catch (...) {
    // Memory ran out again: what cannot be undone stays as a crash there would leave it, a
    // profile that opens as the lock screen shows it.
  }
}

bool PinChange::undo() {
  done_ = true;
  if (registry_touched_) {
    // The write first, then the test of where it got: in_place is set by the write.
    bool in_place = false;
    const Status put_back = set_profile_has_pin(config_, id_, had_pin_, context_.clock, &in_place);
    if (!took_effect(put_back, in_place)) {
      // The registry keeps the new flag, and the data file (the plain document with the new PIN's
      // check) opens with the new PIN: memory takes that protection too, so that the next save
      // writes what the lock screen asks for. Undoing the older steps would leave a profile that
      // opens with neither PIN.
      return hold_new_protection();
    }
  }
  restore_pin(fields_, std::move(previous_));
  if (data_touched_) {
    (void)storage::save_unlocked_profile(config_, fields_, fields_.data, fields_.profile_key, context_.random);
  }
  return false;
}

Status PinChange::failed(Status why, std::string_view new_pin_holds) {
  if (!undo()) return why;
  return AppError::message(app_error_display(why.error()) + ". It could not be undone: " + std::string(new_pin_holds));
}

Status PinChange::save_plain_with_check(const ProfileKey& key) {
  Settings& settings = fields_.data.settings;
  const PinInMemory own = remember_pin(fields_);
  storage::set_pin_check(settings, key);
  bool in_place = false;
  Status saved =
      storage::save_unlocked_profile(config_, fields_, fields_.data, std::nullopt, context_.random, &in_place);
  restore_pin(fields_, PinInMemory(own));
  if (!took_effect(saved, in_place)) return saved;
  data_touched_ = true;
  return {};
}

Status PinChange::mark_registry(bool has_pin) {
  bool in_place = false;
  Status marked = set_profile_has_pin(config_, id_, has_pin, context_.clock, &in_place);
  if (!took_effect(marked, in_place)) return marked;
  // Only a flag that changed has anything to undo.
  if (has_pin != had_pin_) registry_touched_ = true;
  return {};
}

Status PinChange::mark_protected(const ProfileKey& key) {
  if (!had_pin_) {
    if (Status bridged = save_plain_with_check(key); !bridged) return bridged;
    new_key_ = key;
  }
  return mark_registry(true);
}

bool PinChange::hold_new_protection() {
  if (!new_key_) return false;
  storage::set_pin_check(fields_.data.settings, *new_key_);
  fields_.profile_key = std::move(new_key_);
  return true;
}

Status PinChange::save(const AppData& data, const std::optional<ProfileKey>& key) {
  bool in_place = false;
  Status saved = storage::save_unlocked_profile(config_, fields_, data, key, context_.random, &in_place);
  if (!took_effect(saved, in_place)) return saved;
  data_touched_ = true;
  return {};
}

}  // namespace mvd::commands

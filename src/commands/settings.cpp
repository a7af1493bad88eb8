#include "commands/settings.hpp"

#include <optional>
#include <utility>

#include "commands/change.hpp"
#include "platform/idle.hpp"
#include "storage/backup.hpp"
#include "storage/envelope.hpp"
#include "storage/profile_data.hpp"
#include "storage/registry_file.hpp"
#include "storage/state.hpp"

namespace mvd::commands {

namespace {

std::string json_u64(std::uint64_t v) { return std::to_string(v); }

// The PIN as memory holds it, kept across a PIN change so that a failed step can put it back: a
// key or PIN fields that the data file and the registry do not know would be written by the next
// good save of any command and leave the profile unopenable.
struct PinInMemory {
  std::optional<ProfileKey> key;
  std::optional<std::string> pin_hash;
  std::optional<std::string> pin_salt;
  std::optional<std::uint32_t> pin_length;
};

PinInMemory remember_pin(const AppStateFields& fields) {
  const Settings& settings = fields.data.settings;
  return {fields.profile_key, settings.pin_hash, settings.pin_salt, settings.pin_length};
}

void restore_pin(AppStateFields& fields, PinInMemory&& kept) {
  fields.profile_key = std::move(kept.key);
  Settings& settings = fields.data.settings;
  settings.pin_hash = std::move(kept.pin_hash);
  settings.pin_salt = std::move(kept.pin_salt);
  settings.pin_length = kept.pin_length;
}

// The plain document with the check values of the key's PIN in its settings; the document keeps
// its own settings.
Status save_plain_with_pin_check(AppData& data, const ProfileKey& key, std::string_view id, platform::Random& random) {
  const Settings kept = data.settings;
  storage::set_pin_check(data.settings, key);
  Status saved = storage::save_app_data(data, std::nullopt, id, random);
  data.settings = kept;
  return saved;
}

}  // namespace

Status set_profile_has_pin(std::string_view profile_id, bool has_pin, platform::Clock& clock) {
  ProfilesRegistry registry = storage::load_profiles_registry();
  for (ProfileMeta& meta : registry.profiles) {
    if (meta.id == profile_id) {
      meta.has_pin = has_pin;
      return storage::save_profiles_registry(registry, clock);
    }
  }
  return {};
}

Status mark_pin_before_envelope(Context& context, AppData& current, bool had_pin, const ProfileKey& key,
                                std::string_view id) {
  if (!had_pin) {
    if (Status bridged = save_plain_with_pin_check(current, key, id, context.random); !bridged) return bridged;
  }
  return set_profile_has_pin(id, true, context.clock);
}

bool has_pin(AppState& state) { return state.lock()->profile_key.has_value(); }

std::uint32_t get_pin_length(AppState& state) {
  auto guard = state.lock();
  return guard->profile_key ? guard->profile_key->pin_length : 0;
}

// The registry says PIN before the data file becomes the envelope (mark_pin_before_envelope), and
// the plain backups are sealed last, so that a crash between any two writes leaves a profile that
// opens as the lock screen shows it.
Status set_pin(Context& context, const std::optional<std::string>& current_pin, std::string_view new_pin) {
  auto guard = context.state.lock();
  if (Status unlocked = require_unlocked(*guard); !unlocked.ok()) return unlocked;
  if (const auto& key = guard->profile_key) {
    // Not counted toward the unlock lockout: the profile is already open.
    if (!current_pin) return AppError::message("Current PIN is required");
    if (!storage::pin_matches(*current_pin, key->pin_salt, key->pin_hash))
      return AppError::message("Current PIN is incorrect");
  }
  Result<ProfileKey> made = storage::new_profile_key(new_pin, context.random);
  if (!made.ok()) return std::move(made).error();

  const std::string id = *guard->active_profile_id;
  const bool had_pin = guard->profile_key.has_value();
  if (Status marked = mark_pin_before_envelope(context, guard->data, had_pin, *made, id); !marked) return marked;

  PinInMemory previous = remember_pin(*guard);
  storage::set_pin_check(guard->data.settings, *made);
  guard->profile_key = std::move(made).value();
  if (Status saved = save_unlocked(*guard, context.random); !saved) {
    // The registry names a PIN that the data file does not hold yet: it gets its old flag back.
    if (!had_pin) (void)set_profile_has_pin(id, false, context.clock);
    restore_pin(*guard, std::move(previous));
    return saved;
  }
  // No plain copy of the data stays beside the envelope.
  storage::seal_plain_backups(id, *guard->profile_key, context.random);
  return {};
}

// The mirror of set_pin: the plain document first keeps the old PIN's check (it opens with that
// PIN while the registry still says PIN, and without one once it says none), then the registry
// says no PIN, then the plain document without the check is saved.
Status clear_pin(Context& context, std::string_view current_pin) {
  auto guard = context.state.lock();
  if (Status unlocked = require_unlocked(*guard); !unlocked.ok()) return unlocked;
  if (!guard->profile_key) return AppError::message("No PIN is set");
  if (!storage::pin_matches(current_pin, guard->profile_key->pin_salt, guard->profile_key->pin_hash))
    return AppError::message("PIN is incorrect");

  const std::string id = *guard->active_profile_id;
  if (Status bridged = save_plain_with_pin_check(guard->data, *guard->profile_key, id, context.random); !bridged)
    return bridged;
  if (Status marked = set_profile_has_pin(id, false, context.clock); !marked) return marked;

  guard->profile_key.reset();
  storage::clear_pin_check(guard->data.settings);
  // A failure leaves the change in memory, as the registry already has it: the data file opens
  // without a PIN, and the next good save leaves the old PIN's check out of it.
  return save_unlocked(*guard, context.random);
}

std::uint32_t get_lock_timeout(AppState& state) { return state.lock()->data.settings.lock_timeout_minutes; }

Status set_lock_timeout(Context& context, std::uint32_t minutes) {
  return change_data(context, [&](AppStateFields& fields) -> Status {
    if (Status unlocked = require_unlocked(fields); !unlocked.ok()) return unlocked;
    fields.data.settings.lock_timeout_minutes = minutes;
    return {};
  });
}

bool get_show_intro(AppState& state) { return state.lock()->data.settings.show_intro_on_launch; }

Status set_show_intro(Context& context, bool show) {
  return change_data(context, [&](AppStateFields& fields) -> Status {
    if (Status unlocked = require_unlocked(fields); !unlocked.ok()) return unlocked;
    fields.data.settings.show_intro_on_launch = show;
    return {};
  });
}

// ---------------------------------------------------------------------------------------------
// Dispatcher rows

Result<std::string> handle_has_pin(Context& context, const Args&) { return answer_bool(has_pin(context.state)); }

Result<std::string> handle_get_pin_length(Context& context, const Args&) {
  return json_u64(get_pin_length(context.state));
}

Result<std::string> handle_set_pin(Context& context, const Args& args) {
  return answer_null(set_pin(context, args.optional_text("currentPin"), args.text("newPin")));
}

Result<std::string> handle_clear_pin(Context& context, const Args& args) {
  return answer_null(clear_pin(context, args.text("currentPin")));
}

Result<std::string> handle_get_lock_timeout(Context& context, const Args&) {
  return json_u64(get_lock_timeout(context.state));
}

Result<std::string> handle_set_lock_timeout(Context& context, const Args& args) {
  return answer_null(set_lock_timeout(context, args.u32("minutes")));
}

Result<std::string> handle_get_idle_seconds(Context&, const Args&) { return json_u64(platform::idle_seconds()); }

Result<std::string> handle_get_show_intro(Context& context, const Args&) {
  return answer_bool(get_show_intro(context.state));
}

Result<std::string> handle_set_show_intro(Context& context, const Args& args) {
  return answer_null(set_show_intro(context, args.boolean("show")));
}

}  // namespace mvd::commands

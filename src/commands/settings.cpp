#include "commands/settings.hpp"

#include <optional>
#include <utility>

#include "commands/change.hpp"
#include "platform/idle.hpp"
#include "storage/backup.hpp"
#include "storage/envelope.hpp"
#include "storage/registry_file.hpp"
#include "storage/state.hpp"

namespace mvd::commands {

namespace {

std::string json_u64(std::uint64_t v) { return std::to_string(v); }

// The PIN as memory holds it, kept across a PIN save so that a failed save can put it back: a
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

// The PIN commands' change under the held lock: `change` sets the new PIN in memory, the document
// is saved, and a failed save puts the previous PIN back. Answers the unlocked profile's id.
template <class Change>
Result<std::string> change_pin(AppStateFields& fields, platform::Random& random, Change&& change) {
  PinInMemory previous = remember_pin(fields);
  change(fields);
  if (Status saved = save_unlocked(fields, random); !saved.ok()) {
    restore_pin(fields, std::move(previous));
    return std::move(saved).error();
  }
  return *fields.active_profile_id;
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

bool has_pin(AppState& state) { return state.lock()->profile_key.has_value(); }

std::uint32_t get_pin_length(AppState& state) {
  auto guard = state.lock();
  return guard->profile_key ? guard->profile_key->pin_length : 0;
}

Status set_pin(Context& context, const std::optional<std::string>& current_pin, std::string_view new_pin) {
  Result<std::string> id = [&]() -> Result<std::string> {
    auto guard = context.state.lock();
    if (Status unlocked = require_unlocked(*guard); !unlocked.ok()) return std::move(unlocked).error();
    if (const auto& key = guard->profile_key) {
      // Not counted toward the unlock lockout: the profile is already open.
      if (!current_pin) return AppError::message("Current PIN is required");
      if (!storage::pin_matches(*current_pin, key->pin_salt, key->pin_hash))
        return AppError::message("Current PIN is incorrect");
    }
    Result<ProfileKey> made = storage::new_profile_key(new_pin, context.random);
    if (!made.ok()) return std::move(made).error();
    Result<std::string> saved = change_pin(*guard, context.random, [&](AppStateFields& fields) {
      Settings& settings = fields.data.settings;
      settings.pin_hash = made->pin_hash;
      settings.pin_salt = made->pin_salt;
      settings.pin_length = made->pin_length;
      fields.profile_key = std::move(made).value();
    });
    // No plain copy of the data stays beside the envelope.
    if (saved.ok()) storage::seal_plain_backups(*saved, *guard->profile_key, context.random);
    return saved;
  }();
  if (!id.ok()) return std::move(id).error();
  return set_profile_has_pin(*id, true, context.clock);
}

Status clear_pin(Context& context, std::string_view current_pin) {
  Result<std::string> id = [&]() -> Result<std::string> {
    auto guard = context.state.lock();
    if (Status unlocked = require_unlocked(*guard); !unlocked.ok()) return std::move(unlocked).error();
    if (!guard->profile_key) return AppError::message("No PIN is set");
    if (!storage::pin_matches(current_pin, guard->profile_key->pin_salt, guard->profile_key->pin_hash))
      return AppError::message("PIN is incorrect");
    return change_pin(*guard, context.random, [](AppStateFields& fields) {
      fields.profile_key.reset();
      Settings& settings = fields.data.settings;
      settings.pin_hash.reset();
      settings.pin_salt.reset();
      settings.pin_length.reset();
    });
  }();
  if (!id.ok()) return std::move(id).error();
  return set_profile_has_pin(*id, false, context.clock);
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

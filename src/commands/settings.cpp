#include "commands/settings.hpp"

#include <optional>
#include <utility>

#include "platform/idle.hpp"
#include "storage/envelope.hpp"
#include "storage/profile_data.hpp"
#include "storage/registry_file.hpp"
#include "storage/state.hpp"

namespace mvd::commands {

namespace {

constexpr const char* kNoProfile = "No profile is unlocked";

std::string json_bool(bool v) { return v ? "true" : "false"; }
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

Result<std::string> has_pin(Context& context, const Args&) {
  auto guard = context.state.lock();
  return json_bool(guard->profile_key.has_value());
}

Result<std::string> get_pin_length(Context& context, const Args&) {
  auto guard = context.state.lock();
  return json_u64(guard->profile_key ? guard->profile_key->pin_length : 0);
}

Result<std::string> set_pin(Context& context, const Args& args) {
  const std::optional<std::string>& current_pin = args.optional_text("currentPin");
  const std::string& new_pin = args.text("newPin");
  std::string id;
  {
    auto guard = context.state.lock();
    if (!guard->active_profile_id) return AppError::message(kNoProfile);
    id = *guard->active_profile_id;
    if (const auto& key = guard->profile_key) {
      // Not counted toward the unlock lockout: the profile is already open.
      if (!current_pin) return AppError::message("Current PIN is required");
      if (storage::hash_pin(*current_pin, key->pin_salt) != key->pin_hash)
        return AppError::message("Current PIN is incorrect");
    }
    Result<ProfileKey> made = storage::new_profile_key(new_pin, context.random);
    if (!made) return std::move(made).error();
    PinInMemory previous = remember_pin(*guard);
    Settings& settings = guard->data.settings;
    settings.pin_hash = made->pin_hash;
    settings.pin_salt = made->pin_salt;
    settings.pin_length = made->pin_length;
    guard->profile_key = std::move(made).value();
    if (Status saved = storage::save_app_data(guard->data, guard->profile_key, id, context.random); !saved) {
      restore_pin(*guard, std::move(previous));
      return std::move(saved).error();
    }
  }
  if (Status written = set_profile_has_pin(id, true, context.clock); !written) return std::move(written).error();
  return std::string("null");
}

Result<std::string> clear_pin(Context& context, const Args& args) {
  const std::string& current_pin = args.text("currentPin");
  std::string id;
  {
    auto guard = context.state.lock();
    if (!guard->active_profile_id) return AppError::message(kNoProfile);
    id = *guard->active_profile_id;
    if (!guard->profile_key) return AppError::message("No PIN is set");
    if (storage::hash_pin(current_pin, guard->profile_key->pin_salt) != guard->profile_key->pin_hash)
      return AppError::message("PIN is incorrect");
    PinInMemory previous = remember_pin(*guard);
    guard->profile_key.reset();
    Settings& settings = guard->data.settings;
    settings.pin_hash.reset();
    settings.pin_salt.reset();
    settings.pin_length.reset();
    if (Status saved = storage::save_app_data(guard->data, std::nullopt, id, context.random); !saved) {
      restore_pin(*guard, std::move(previous));
      return std::move(saved).error();
    }
  }
  if (Status written = set_profile_has_pin(id, false, context.clock); !written) return std::move(written).error();
  return std::string("null");
}

Result<std::string> get_lock_timeout(Context& context, const Args&) {
  auto guard = context.state.lock();
  return json_u64(guard->data.settings.lock_timeout_minutes);
}

Result<std::string> set_lock_timeout(Context& context, const Args& args) {
  const std::uint32_t minutes = args.u32("minutes");
  auto guard = context.state.lock();
  if (!guard->active_profile_id) return AppError::message(kNoProfile);
  guard->data.settings.lock_timeout_minutes = minutes;
  if (Status saved = storage::save_app_data(guard->data, guard->profile_key, *guard->active_profile_id, context.random);
      !saved)
    return std::move(saved).error();
  return std::string("null");
}

Result<std::string> get_idle_seconds(Context&, const Args&) { return json_u64(platform::idle_seconds()); }

Result<std::string> get_show_intro(Context& context, const Args&) {
  auto guard = context.state.lock();
  return json_bool(guard->data.settings.show_intro_on_launch);
}

Result<std::string> set_show_intro(Context& context, const Args& args) {
  const bool show = args.boolean("show");
  auto guard = context.state.lock();
  if (!guard->active_profile_id) return AppError::message(kNoProfile);
  guard->data.settings.show_intro_on_launch = show;
  if (Status saved = storage::save_app_data(guard->data, guard->profile_key, *guard->active_profile_id, context.random);
      !saved)
    return std::move(saved).error();
  return std::string("null");
}

}  // namespace mvd::commands

#include "commands/settings.hpp"

#include <optional>
#include <utility>

#include "commands/change.hpp"
#include "commands/pin_change.hpp"
#include "platform/idle.hpp"
#include "storage/backup.hpp"
#include "storage/envelope.hpp"
#include "storage/profile_data.hpp"
#include "storage/registry_file.hpp"
#include "storage/state.hpp"

namespace mvd::commands {

namespace {

std::string json_u64(std::uint64_t v) { return std::to_string(v); }

// One setting of the unlocked profile set and saved; memory running out takes it back.
template <class T>
Status change_setting(Context& context, T Settings::*field, T value) {
  std::optional<T> before;
  return change_data(
      context,
      [&](AppStateFields& fields) -> Status {
        if (Status unlocked = require_unlocked(fields); !unlocked.ok()) return unlocked;
        before = fields.data.settings.*field;
        fields.data.settings.*field = value;
        return {};
      },
      [&](AppStateFields& fields) {
        if (before) fields.data.settings.*field = *before;
      });
}

}  // namespace

bool has_pin(AppState& state) { return state.lock()->profile_key.has_value(); }

std::uint32_t get_pin_length(AppState& state) {
  auto guard = state.lock();
  return guard->profile_key ? guard->profile_key->pin_length : 0;
}

// The registry says PIN before the data file becomes the envelope, and the plain backups are
// sealed last, so that a crash between any two writes leaves a profile that opens as the lock
// screen shows it.
Status set_pin(Context& context, const std::optional<std::string>& current_pin, std::string_view new_pin) {
  auto guard = context.state.lock();
  if (Status unlocked = require_unlocked(*guard); !unlocked.ok()) return unlocked;
  if (const auto& key = guard->profile_key) {
    // Not counted toward the unlock lockout: the profile is already open.
    if (!current_pin) return AppError::message("Current PIN is required");
    Result<bool> matched = storage::match_pin(*current_pin, key->pin_salt, key->pin_hash);
    if (!matched) return std::move(matched).error();
    if (!*matched) return AppError::message("Current PIN is incorrect");
  }
  Result<ProfileKey> made = storage::new_profile_key(new_pin, context.random);
  if (!made.ok()) return std::move(made).error();

  constexpr std::string_view kNewPinOpens = "the profile now opens with the new PIN.";
  Result<storage::Folder> config = storage::open_unlocked_config(guard->profile_folder);
  if (!config) return std::move(config).error();
  PinChange change(context, *guard, *config);
  if (Status marked = change.mark_protected(*made); !marked) return change.failed(std::move(marked), kNewPinOpens);
  storage::set_pin_check(guard->data.settings, *made);
  guard->profile_key = std::move(made).value();
  if (Status saved = change.save(guard->data, guard->profile_key); !saved) {
    return change.failed(std::move(saved), kNewPinOpens);
  }
  change.done();
  // No plain copy of the data stays beside the envelope.
  storage::seal_plain_backups(*config, change.id(), guard->profile_folder, *guard->profile_key, context.random);
  return {};
}

// The mirror of set_pin: the plain document first keeps the old PIN's check (it opens with that
// PIN while the registry still says PIN, and without one once it says none), then the registry
// says no PIN, then the plain document without the check is saved.
Status clear_pin(Context& context, std::string_view current_pin) {
  auto guard = context.state.lock();
  if (Status unlocked = require_unlocked(*guard); !unlocked.ok()) return unlocked;
  if (!guard->profile_key) return AppError::message("No PIN is set");
  Result<bool> matched = storage::match_pin(current_pin, guard->profile_key->pin_salt, guard->profile_key->pin_hash);
  if (!matched) return std::move(matched).error();
  if (!*matched) return AppError::message("PIN is incorrect");

  Result<storage::Folder> config = storage::open_unlocked_config(guard->profile_folder);
  if (!config) return std::move(config).error();
  {
    // The registry's step is the last: a failure before it always goes back to the PIN as it was.
    PinChange change(context, *guard, *config);
    if (Status bridged = change.save_plain_with_check(*guard->profile_key); !bridged) return bridged;
    if (Status marked = change.mark_registry(false); !marked) return marked;
    change.done();
  }
  // The profile opens without a PIN from here on, whatever follows: the save below only leaves the
  // old PIN's check out of the data file, and the next good save of any command does the same
  // when it cannot.
  guard->profile_key.reset();
  storage::clear_pin_check(guard->data.settings);
  try {
    (void)save_unlocked(*config, *guard, context.random);
  } catch (const std::exception&) {
  }
  return {};
}

std::uint32_t get_lock_timeout(AppState& state) { return state.lock()->data.settings.lock_timeout_minutes; }

Status set_lock_timeout(Context& context, std::uint32_t minutes) {
  return change_setting(context, &Settings::lock_timeout_minutes, minutes);
}

bool get_show_intro(AppState& state) { return state.lock()->data.settings.show_intro_on_launch; }

Status set_show_intro(Context& context, bool show) {
  return change_setting(context, &Settings::show_intro_on_launch, show);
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

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "storage/state.hpp"
#include "text/result.hpp"

namespace mvd::commands {

// The unlocked profile's own settings: its PIN, lock timeout and introduction, and the idle time.
// The changing commands check for an unlocked profile before they change anything and set no
// project's updated_at.

// The bodies.
// Whether a ProfileKey is held (the state only, never the registry).
bool has_pin(AppState& state);
// The held key's pin_length, 0 without one.
std::uint32_t get_pin_length(AppState& state);
// New key material for new_pin and the data file sealed under it, with the registry entry's
// has_pin set to true before the envelope is written (for a profile without a PIN, after its plain
// document has been saved with the new PIN's check), then the automatic backups that were plain
// sealed too. With a PIN set, current_pin must match it ("Current PIN is required", "Current PIN
// is incorrect"; not counted toward the unlock lockout). A failed step puts the previous PIN back
// in memory, in the registry and in the data file (PinChange).
Status set_pin(Context& context, const std::optional<std::string>& current_pin, std::string_view new_pin);
// Saves the plain document with the old PIN's check, sets has_pin false in the registry (a failure
// up to here puts the PIN back, PinChange), then drops the key and saves the plain document without
// the check. Once the registry says no PIN the profile opens without one: a failure of that last
// save leaves the check for the next save to leave out, and the answer is success.
Status clear_pin(Context& context, std::string_view current_pin);
// The stored lock timeout in minutes, exactly as stored (0 means the automatic lock is off).
std::uint32_t get_lock_timeout(AppState& state);
// Stored as given, no range check.
Status set_lock_timeout(Context& context, std::uint32_t minutes);
bool get_show_intro(AppState& state);
Status set_show_intro(Context& context, bool show);

// The dispatcher's rows. get_idle_seconds answers whole seconds since the user's last input (0
// when that cannot be read).
Result<std::string> handle_has_pin(Context& context, const Args& args);
Result<std::string> handle_get_pin_length(Context& context, const Args& args);
Result<std::string> handle_set_pin(Context& context, const Args& args);
Result<std::string> handle_clear_pin(Context& context, const Args& args);
Result<std::string> handle_get_lock_timeout(Context& context, const Args& args);
Result<std::string> handle_set_lock_timeout(Context& context, const Args& args);
Result<std::string> handle_get_idle_seconds(Context& context, const Args& args);
Result<std::string> handle_get_show_intro(Context& context, const Args& args);
Result<std::string> handle_set_show_intro(Context& context, const Args& args);

}  // namespace mvd::commands

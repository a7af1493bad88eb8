#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "platform/services.hpp"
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
// New key material for new_pin, the data file sealed under it, the automatic backups that were
// plain sealed too, then the registry entry's has_pin set to true. With a PIN set, current_pin
// must match it ("Current PIN is required", "Current PIN is incorrect"; not counted toward the
// unlock lockout). A failed save puts the previous PIN back in memory.
Status set_pin(Context& context, const std::optional<std::string>& current_pin, std::string_view new_pin);
// Drops the key, saves the plain document, then has_pin false in the registry.
Status clear_pin(Context& context, std::string_view current_pin);
// The stored lock timeout in minutes, exactly as stored (0 means the automatic lock is off).
std::uint32_t get_lock_timeout(AppState& state);
// Stored as given, no range check.
Status set_lock_timeout(Context& context, std::uint32_t minutes);
bool get_show_intro(AppState& state);
Status set_show_intro(Context& context, bool show);

// Sets has_pin of the registry entry with this id and writes the registry; succeeds without
// writing when no entry has the id. Not a command; also used by restore_backup.
Status set_profile_has_pin(std::string_view profile_id, bool has_pin, platform::Clock& clock);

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

#pragma once

#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "platform/services.hpp"
#include "text/result.hpp"

namespace mvd::commands {

// The unlocked profile's own settings: its PIN, lock timeout and introduction, and the idle time.
// The changing commands check for an unlocked profile before they change anything and set no
// project's updated_at.

// boolean: whether a ProfileKey is held (the state only, never the registry).
Result<std::string> has_pin(Context& context, const Args& args);
// u32: the held key's pin_length, 0 without one.
Result<std::string> get_pin_length(Context& context, const Args& args);
// currentPin (optional text), newPin (text): new key material, the data file sealed under it,
// then the registry entry's has_pin set to true.
Result<std::string> set_pin(Context& context, const Args& args);
// currentPin (text): drops the key, saves the plain document, then has_pin false in the registry.
Result<std::string> clear_pin(Context& context, const Args& args);
// u32: the stored lock timeout in minutes, exactly as stored (0 means the automatic lock is off).
Result<std::string> get_lock_timeout(Context& context, const Args& args);
// minutes (u32): stored as given, no range check.
Result<std::string> set_lock_timeout(Context& context, const Args& args);
// u64: whole seconds since the user's last input; 0 when that cannot be read.
Result<std::string> get_idle_seconds(Context& context, const Args& args);
// boolean: show_intro_on_launch.
Result<std::string> get_show_intro(Context& context, const Args& args);
// show (boolean).
Result<std::string> set_show_intro(Context& context, const Args& args);

// Sets has_pin of the registry entry with this id and writes the registry; succeeds without
// writing when no entry has the id. Not a command; also used by restore_backup.
Status set_profile_has_pin(std::string_view profile_id, bool has_pin, platform::Clock& clock);

}  // namespace mvd::commands

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "platform/services.hpp"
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

// Sets has_pin of the registry entry with this id and writes the registry; succeeds without
// writing when no entry has the id. Not a command; also used by restore_backup. `in_place` as
// storage::save_profiles_registry sets it.
Status set_profile_has_pin(std::string_view profile_id, bool has_pin, platform::Clock& clock, bool* in_place = nullptr);

// The key material and PIN check that memory holds for the unlocked profile.
struct PinInMemory {
  std::optional<ProfileKey> key;
  std::optional<std::string> pin_hash;
  std::optional<std::string> pin_salt;
  std::optional<std::uint32_t> pin_length;
};

// A change of the unlocked profile's protection that writes both its data file and its registry
// entry (set_pin, clear_pin, restore_backup of an envelope), in steps ordered so that a crash
// between any two leaves a profile that opens as the lock screen shows it. A step counts as taken
// once its file is in place, also when only the flush of the folder after its rename failed. When
// the change ends before done(), by a failed step or by an exception (memory running out), every
// step taken is undone, newest first: the registry entry gets its flag back, the data file the
// document memory holds under the key held before, and memory that key and PIN check. So a
// failure answered leaves the PIN as it was, in the files and in memory alike, and an answer of
// success comes only once the new protection is what opens. The caller holds the state lock for
// the change's whole life.
class PinChange {
 public:
  PinChange(Context& context, AppStateFields& fields);
  PinChange(const PinChange&) = delete;
  PinChange& operator=(const PinChange&) = delete;
  ~PinChange();

  const std::string& id() const { return id_; }

  // The data file as the plain document memory holds, with the check of `key`'s PIN in its
  // settings: it opens with that PIN while the registry says PIN, and without one while it does
  // not. The document in memory keeps its own settings.
  Status save_plain_with_check(const ProfileKey& key);
  // The registry entry's has_pin.
  Status mark_registry(bool has_pin);
  // The steps before the data file becomes an envelope under `key`: a profile without a PIN first
  // saves its plain document with the key's check (save_plain_with_check), then the registry says
  // PIN.
  Status mark_protected(const ProfileKey& key);
  // The data file as `data`, under `key` (plain without one).
  Status save(const AppData& data, const std::optional<ProfileKey>& key);
  // Every step is taken: nothing is undone.
  void done() { done_ = true; }

 private:
  Context& context_;
  AppStateFields& fields_;
  std::string id_;
  bool had_pin_;
  PinInMemory previous_;
  bool data_touched_ = false;
  bool registry_touched_ = false;
  bool done_ = false;
};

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

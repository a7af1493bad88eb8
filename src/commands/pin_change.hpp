#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/context.hpp"
#include "platform/services.hpp"
#include "storage/folder.hpp"
#include "storage/state.hpp"
#include "text/result.hpp"

namespace mvd::commands {

// Sets has_pin of the registry entry with this id and writes the registry, in the opened
// configuration folder; succeeds without writing when no entry has the id. Not a command; also
// used by restore_backup. `in_place` as storage::save_profiles_registry sets it.
Status set_profile_has_pin(const storage::Folder& config, std::string_view profile_id, bool has_pin,
                           platform::Clock& clock, bool* in_place = nullptr);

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
// success comes only once the new protection is what opens. When an undo fails in turn, the undo
// stops there: what the files then hold is the state after the steps still standing, which opens
// with the new PIN or the old, and memory holds the protection of that state; failed() then says
// which. Every step is taken in the configuration folder `config`, opened once for the command. The
// caller holds the state lock for the change's whole life.
class PinChange {
 public:
  PinChange(Context& context, AppStateFields& fields, const storage::Folder& config);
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
  // A step failed with `why`: every step taken is undone now, and the answer is `why`, unless the
  // undo could not take the registry's flag back and the profile now opens with the new PIN: the
  // answer is then the Message of why's text followed by ". It could not be undone: " and
  // `new_pin_holds`, which tells the user what opens the profile now.
  Status failed(Status why, std::string_view new_pin_holds);

 private:
  // Undoes every step taken, newest first; answers whether the profile was left under the new
  // protection (the registry's flag could not be put back).
  bool undo();
  // What memory holds when the registry's flag cannot be put back: the key that mark_protected
  // made the data file's check of. Answers whether there was one.
  bool hold_new_protection();

  Context& context_;
  AppStateFields& fields_;
  const storage::Folder& config_;
  std::string id_;
  bool had_pin_;
  PinInMemory previous_;
  std::optional<ProfileKey> new_key_;  // the key whose check a profile without a PIN was saved with
  bool data_touched_ = false;
  bool registry_touched_ = false;
  bool done_ = false;
};

}  // namespace mvd::commands

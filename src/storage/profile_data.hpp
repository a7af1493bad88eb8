#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/services.hpp"
#include "records/project.hpp"
#include "records/registry.hpp"
#include "storage/bounded_read.hpp"
#include "storage/state.hpp"
#include "text/result.hpp"

namespace mvd::storage {

// The bytes of <config>/profiles/<id>/data.json (a link there is read through): none when the
// profile has no data file (nothing stands at the profile's place or at data.json, or what stands
// at the profile's place is no folder of its own, open_profile_folder); the failure, told apart,
// when a look or the read fails (a look that fails is Unreadable, never "no data file").
Outcome<std::optional<std::string>, FileFailure> read_profile_data_file(std::string_view id);

// The profile's plain AppData from <config>/profiles/<id>/data.json.
// - When the profile has no data file (read_profile_data_file), the default AppData, and nothing
//   is read or written.
// - A look or a read that fails, text that is not UTF-8: Io.
// - Not an AppData (an encrypted envelope included): Serialization with the reader's text.
Result<AppData> load_plain_app_data(std::string_view id);

// Writes the whole document to <config>/profiles/<id>/data.json through write_replacing, creating
// the profile's folder and its parents first (0700); where something else than a real folder of
// this user stands at the profiles folder's or the profile's place, the save fails with Io
// (make_profile_folder) and nothing there is touched. Without a key the plain file form; with a key
// the encryption envelope sealed with the held key (never derived again) and a fresh nonce drawn
// from `random`. Fails with Io, Serialization, or the envelope's Message; an id that is not a plain
// path component fails with Io (EINVAL) and nothing is created. On failure the previous file is
// unchanged, unless `in_place` is set: the new file was renamed into place and only the flush of
// the folder after it failed (write_replacing).
Status save_app_data(const AppData& data, const std::optional<ProfileKey>& key, std::string_view id,
                     platform::Random& random, bool* in_place = nullptr);
// The same with the system random generator.
Status save_app_data(const AppData& data, const std::optional<ProfileKey>& key, std::string_view id);

// A profile's deletion moves its folder aside before the registry forgets the profile, and removes
// it there afterwards, so that a kill or a failure at any moment leaves the profile either whole
// and listed or gone, and what a deletion leaves is finished by the next start. Each rename and
// removal is a step (file_step_done); nothing is ever followed through a link.

// Removes <config>/profiles/<id> with everything in it (remove_entry), for a folder the caller
// made: nothing when the profiles folder is none of the program's own. Fails with Io.
Status remove_profile_folder(std::string_view id);

// Moves the profile's folder into <config>/deleted-profiles in one rename, and flushes both
// folders, so that the move is on the disk before the registry no longer lists the profile. Only a
// real folder of this user is moved (found_entries): a profile without one (or whose id has none)
// has nothing to move, and what stands at its place stays. A copy of the same profile that an
// earlier deletion left there is removed first. Fails with Io, also where deleted-profiles or the
// copy's place holds something else (ENOTDIR, EEXIST), which is left as it is; the folder is then
// where it was (or, when even the move back fails, aside for finish_profile_deletions to put back;
// deleted-profiles goes again when the move back leaves it empty).
Status set_profile_folder_aside(std::string_view id);

// Moves the folder set aside back to its place, for a profile that the registry still lists, then
// removes deleted-profiles when it is left empty. Fails with Io.
Status put_profile_folder_back(std::string_view id);

// The same, for a profile that the registry lists, only when a real folder of this user is aside
// (a deletion was cut short and the start could not put it back) and nothing stands at its place.
// Nothing to do (also when deleted-profiles, or what stands aside, is no such folder) is success.
// Fails with Io.
Status put_profile_folder_back_if_aside(std::string_view id);

// Removes the folder set aside, with everything in it, then deleted-profiles itself when it is
// empty. Never fails: what cannot be removed stays there for finish_profile_deletions at the next
// start, and the warning "Profile folder removal failed: " + the error text is logged.
void remove_set_aside_folder(std::string_view id);

// Finishes what deletions left in deleted-profiles (a kill, a failed removal), by the registry as
// read (never call it without one that read): the folder of a profile that it still lists is put
// back where nothing stands at its place, and never removed; every other folder there is removed,
// then deleted-profiles itself when it is empty. Only real folders of this user are moved or
// removed: anything else in deleted-profiles, or a deleted-profiles that is no such folder, stays
// as it is. Never fails: what cannot be done stays for the next call, and the warning "Profile
// folder removal failed: " + the error text is logged.
void finish_profile_deletions(const ProfilesRegistry& registry);

}  // namespace mvd::storage
